#!/usr/bin/env bash
# The embedding examples run: render_wav writes the samples of `fmres render`'s WAV of the same
# song, and play_sdl plays on SDL's dummy audio driver for a moment and stops.
#
# Usage: examples_test.sh RENDER_WAV PLAY_SDL FMRES SONG TMPDIR
set -euo pipefail
render_wav=$1 play_sdl=$2 fmres=$3 song=$4 tmp=$5
rm -rf "$tmp" && mkdir -p "$tmp"
"$render_wav" "$song" "$tmp/lib.wav"
"$fmres" render -q "$song" -o "$tmp/cmd.wav"
python3 - "$tmp/lib.wav" "$tmp/cmd.wav" <<'PY'
import sys, wave
def frames(path):
    with wave.open(path) as w:
        return w.getparams()[:3], w.readframes(w.getnframes())
a, b = frames(sys.argv[1]), frames(sys.argv[2])
assert a[0] == b[0], f"formats differ: {a[0]} {b[0]}"
assert a[1] == b[1], f"samples differ ({len(a[1])} and {len(b[1])} bytes)"
print(f"render_wav: {len(a[1])} bytes of samples, as fmres render's")
PY
out=$(SDL_AUDIODRIVER=dummy "$play_sdl" "$song" 0.5)
echo "$out"
grep -q '^played [1-9][0-9]* frames$' <<<"$out" || { echo "play_sdl played nothing"; exit 1; }
