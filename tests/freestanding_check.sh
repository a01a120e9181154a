#!/usr/bin/env bash
# The program's own code (decode/, reception/, hw/) must also build freestanding for
# real-mode DOS: g++ -m16, no exceptions, no RTTI, no library beyond hw/dos.h. Compiles
# every file so and checks that the objects need nothing but each other, the services of
# hw/dos.h and the four memory routines a freestanding compiler may call.
set -euo pipefail
shopt -s nullglob
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cxx=${CXX:-g++}
for source in "$root"/decode/*.cpp "$root"/hw/*.cpp "$root"/reception/*.cpp; do
  name=$(basename "$(dirname "$source")")_$(basename "$source" .cpp)
  "$cxx" -std=c++20 -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-pic -fno-pie \
    -Wall -Wextra -Werror -O2 -I"$root" -c "$source" -o "$out/$name.o"
done
services="inportb outportb dos_get_vector dos_set_vector routine_address bios_equipment_list peek poke
far_address kbhit getch break_pressed con_printf file_create file_write file_close mem_calloc mem_free
memcpy memset memmove memcmp"
nm --defined-only -j "$out"/*.o 2>/dev/null | grep -v ':$' | grep -v '^$' | sort -u > "$out/defined"
for name in $services; do echo "$name"; done | sort -u > "$out/services"
c++filt < "$out/services" > /dev/null
missing=$(nm -u -j "$out"/*.o | grep -v ':$' | grep -v '^$' | sort -u | comm -23 - "$out/defined" |
  while read -r symbol; do
    plain=$(echo "$symbol" | c++filt | sed 's/(.*//')
    grep -qx "$plain" "$out/services" || echo "$symbol ($plain)"
  done)
if [ -n "$missing" ]; then
  echo "the program needs more than hw/dos.h when built for DOS:"
  echo "$missing"
  exit 1
fi
echo "freestanding: $(ls "$out"/*.o | wc -l) files build for real-mode DOS"
