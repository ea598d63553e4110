#!/usr/bin/env bash
# Builds the Debian packages from a build directory, unpacks them into temporary roots with dpkg-deb
# and runs the unpacked fmres: its version must be the package's, its files where Debian puts them,
# its Depends must name the runtime libraries, and it must render the packaged demo song. Then the
# library's packages (libfmres0, libfmres-dev) are unpacked into a root of their own, and a program
# built against them with `pkg-config --cflags --libs fmres` (and one with CMake's
# find_package(fmres)) must render the demo song.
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

lib_deb=$(ls "$tmp"/pkg/libfmres0_*.deb)
dev_deb=$(ls "$tmp"/pkg/libfmres-dev_*.deb)
for d in "$lib_deb" "$dev_deb"; do
  dpkg-deb -f "$d" Package Version Depends
  [ "$(dpkg-deb -f "$d" Version)" = "$version" ] || { echo "$d: version is not $version"; exit 1; }
done
grep -q "libfmres0 (= $version)" <<<"$(dpkg-deb -f "$dev_deb" Depends)" ||
  { echo "libfmres-dev does not depend on its libfmres0"; exit 1; }
for d in "$lib_deb" "$dev_deb"; do dpkg-deb -x "$d" "$tmp/libroot"; done
libdir=$(dirname "$(find "$tmp/libroot" -name 'libfmres.so.0' | head -1)")
for f in usr/include/fmres.h "${libdir#"$tmp/libroot/"}/libfmres.a" \
         "${libdir#"$tmp/libroot/"}/libfmres.so" "${libdir#"$tmp/libroot/"}/pkgconfig/fmres.pc" \
         "${libdir#"$tmp/libroot/"}/cmake/fmres/fmresConfig.cmake" \
         usr/share/doc/libfmres0/copyright usr/share/doc/libfmres-dev/examples/play_sdl.c; do
  [ -e "$tmp/libroot/$f" ] || { echo "the library packages lack /$f"; exit 1; }
done
cat >"$tmp/embed.c" <<'C'
#include <fmres.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  static unsigned char song[1 << 20];
  FILE* f = fopen(argv[1], "rb");
  if (!f || argc < 2) return 2;
  size_t size = fread(song, 1, sizeof song, f), written = 0, total = 0;
  fclose(f);
  fmres_machine_options options;
  fmres_machine_options_init(&options);
  options.emulator = "silent";
  fmres_machine* m = NULL;
  char error[256];
  if (fmres_create(&options, &m, error, sizeof error) != FMRES_OK) return puts(error), 1;
  if (fmres_load_song(m, song, size) || fmres_start(m, NULL)) return puts(fmres_error(m)), 1;
  static int16_t block[4096];
  do {
    if (fmres_render_s16(m, block, 4096, &written) != FMRES_OK) return puts(fmres_error(m)), 1;
    total += written;
  } while (written == 4096);
  fmres_destroy(m);
  printf("libfmres %s: %zu frames\n", fmres_version(), total);
  return total > 44100 ? 0 : 1;
}
C
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046  # the flags are words
cc -std=c99 -Wall -Werror -o "$tmp/embed" "$tmp/embed.c" $(pkg-config --cflags --libs fmres)
got=$(LD_LIBRARY_PATH="$libdir" "$tmp/embed" "$tmp/root/usr/share/doc/fmres/examples/demo.mid")
echo "$got"
[ "$got" = "libfmres $version: $(sed -n 's/.*: //p' <<<"$got")" ] || { echo "the program built against the packages failed"; exit 1; }
# The static library, with the shared libraries it needs (pkg-config's private ones of fmres).
# shellcheck disable=SC2046
cc -std=c99 -o "$tmp/embed_static" "$tmp/embed.c" $(pkg-config --cflags fmres) "$libdir/libfmres.a" \
  $(pkg-config --libs adplug sndfile zlib fmt) -lx86emu -lstdc++ -lm -lpthread
[ "$("$tmp/embed_static" "$tmp/root/usr/share/doc/fmres/examples/demo.mid")" = "$got" ] ||
  { echo "the program linked statically renders differently"; exit 1; }

mkdir -p "$tmp/cmake_consumer"
cp "$tmp/embed.c" "$tmp/cmake_consumer/"
cat >"$tmp/cmake_consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(embed C)
find_package(fmres 0 REQUIRED)
add_executable(embed embed.c)
target_link_libraries(embed PRIVATE fmres::fmres)
CMAKE
cmake -S "$tmp/cmake_consumer" -B "$tmp/cmake_consumer/build" -DCMAKE_PREFIX_PATH="$tmp/libroot/usr" \
  >"$tmp/consumer.log" 2>&1 && cmake --build "$tmp/cmake_consumer/build" >>"$tmp/consumer.log" 2>&1 ||
  { cat "$tmp/consumer.log"; echo "find_package(fmres) did not build a program"; exit 1; }
[ "$(LD_LIBRARY_PATH="$libdir" "$tmp/cmake_consumer/build/embed" \
     "$tmp/root/usr/share/doc/fmres/examples/demo.mid")" = "$got" ] ||
  { echo "the program built with find_package(fmres) failed"; exit 1; }
echo "package test: $(basename "$lib_deb") and $(basename "$dev_deb") ok"
