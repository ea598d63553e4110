#!/usr/bin/env bash
# Builds the Debian package from a build directory, unpacks it into a temporary root with dpkg-deb
# and runs the unpacked fmres: its version must be the package's, its files where Debian puts them,
# its Depends must name the runtime libraries, and it must render the packaged demo song.
#
# Usage: deb_test.sh BUILD_DIR VERSION [WITH_DOS_EXAMPLES (1, the default, or 0)]
set -euo pipefail
build=$1
version=$2
with_dos_examples=${3:-1}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

(cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log") || { cat "$tmp/cpack.log"; exit 1; }
deb=$(ls "$tmp"/pkg/fmres_*.deb)
dpkg-deb -f "$deb" Package Version Depends Suggests
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "package version is not $version"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libadplug libsndfile1 libsdl2 libfmt libx86emu; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib: $depends"; exit 1; }
done
grep -q freedoom <<<"$(dpkg-deb -f "$deb" Suggests)" || { echo "freedoom is not suggested"; exit 1; }

dpkg-deb -x "$deb" "$tmp/root"
files="usr/bin/fmres usr/share/man/man1/fmres.1.gz usr/share/doc/fmres/copyright
       usr/share/doc/fmres/README.md usr/share/doc/fmres/examples/demo.mid"
[ "$with_dos_examples" = 1 ] && files="$files usr/share/doc/fmres/examples/dos/PLAY.COM"
for f in $files; do
  [ -f "$tmp/root/$f" ] || { echo "the package lacks /$f"; dpkg-deb -c "$deb"; exit 1; }
done
got=$("$tmp/root/usr/bin/fmres" --version)
[ "$got" = "fmres $version" ] || { echo "fmres --version says '$got', the package carries $version"; exit 1; }
"$tmp/root/usr/bin/fmres" render --emulator silent --cap 3 \
  "$tmp/root/usr/share/doc/fmres/examples/demo.mid" -o "$tmp/demo.wav" --log "$tmp/demo.log"
[ -s "$tmp/demo.wav" ] && grep -q ' B0 ' "$tmp/demo.log" || { echo "the unpacked fmres rendered nothing"; exit 1; }
echo "package test: $(basename "$deb") ok"
