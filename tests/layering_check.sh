#!/usr/bin/env bash
# The rooms of the house include only what they may. The build enforces it between rooms
# (each room compiles against a view of what it may use, cmake/rooms.cmake); this check says
# so for every room without a build, and holds the finer rules within the program: decode/
# its own headers and the tick; reception/ the program's; hw/ its own. The line sources'
# common part (lines/) its own; each family of lines (lines/vcd/, lines/sigrok/, ...) its own
# and the common part; the PC (pc/) its own, the program's platform header and the line
# sources' interface; the DOS machine (dos/) its own, hw/dos.h and the program's interface;
# the Linux program (app/) what it wires; the tools (tools/) theirs and the line sources,
# but for the decoder's table writer, which sees what the Linux program sees.
# Tests, benchmarks and fuzz targets may use everything.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
status=0
# check ROOM ALLOWED-REGEX [EXCEPT-FILE]: every quoted include in ROOM's files (but
# EXCEPT-FILE) must match
check() {
  local room=$1 allowed=$2 except=${3:-}
  local bad
  bad=$(grep -n '^#include "' "$room"/*.h "$room"/*.cpp 2>/dev/null | grep -v -E "#include \"($allowed)\"" |
        { if [ -n "$except" ]; then grep -v "^$except:"; else cat; fi; })
  if [ -n "$bad" ]; then
    echo "$room/ includes what it may not:"
    echo "$bad"
    status=1
  fi
}
check decode 'decode/[a-z_]+\.h|hw/(dos|timer)\.h'
check reception 'reception/[a-z_]+\.h|decode/[a-z_]+\.h|hw/[a-z_0-9]+\.h'
check hw 'hw/[a-z_0-9]+\.h'
check lines 'lines/[a-z_]+\.h'
for family in vcd sigrok live rig handset; do
  check "lines/$family" "lines/$family/[a-z_]+\\.h|lines/[a-z_]+\\.h"
done
check pc 'pc/[a-z_0-9]+\.h|hw/dos\.h|lines/(line_source|host_clock)\.h'
check dos 'dos/[a-z_]+\.h|hw/dos\.h|reception/driver\.h|decode/fcvt\.h|dos_playback_line\.h'
app_allowed='app/[a-z_0-9]+\.h|pc/[a-z_0-9]+\.h|lines/([a-z]+/)?[a-z_]+\.h|hw/(dos|timer)\.h|reception/driver\.h|decode/(decode|fcvt|protocol|text_buffer)\.h'
check app "$app_allowed"
check tools 'tools/[a-z_]+\.h|lines/([a-z]+/)?[a-z_]+\.h' tools/decoder_tables.cpp
bad=$(grep -n '^#include "' tools/decoder_tables.cpp | grep -v -E "#include \"(tools/[a-z_]+\.h|$app_allowed)\"")
[ -z "$bad" ] || { echo "tools/decoder_tables.cpp includes what it may not:"; echo "$bad"; status=1; }
[ $status = 0 ] && echo "layering: every room includes only what it may"
exit $status
