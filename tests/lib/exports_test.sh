#!/usr/bin/env bash
# The shared library exports its C interface and nothing else: every defined dynamic symbol is an
# fmres_ function of version node FMRES_0 (no C++ symbol, nothing of the libraries inside).
#
# Usage: exports_test.sh LIBFMRES.so
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed "s/@.*//")
echo "$symbols"
others=$(grep -v '^fmres_' <<<"$symbols" | grep -v '^FMRES_0$' || true)
[ -z "$others" ] || { echo "exported besides fmres_*: $others"; exit 1; }
for call in fmres_render_s16 fmres_set_timer_callback fmres_convert_gm fmres_song_info_json \
  fmres_free; do
  grep -q "^$call\$" <<<"$symbols" || { echo "$call is not exported"; exit 1; }
done
versions=$(objdump -T "$lib" | awk '/ fmres_/ {print $(NF-1)}' | sort -u)
[ "$versions" = "FMRES_0" ] || { echo "symbol versions are not FMRES_0: $versions"; exit 1; }
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
[ "$soname" = "libfmres.so.0" ] || { echo "SONAME is $soname, not libfmres.so.0"; exit 1; }
echo "exports ok"
