#!/usr/bin/env bash
# The rooms of the house include only what they may: the program (decode/ reception/ hw/) its
# own headers; the line sources (lines/) their own; the PC (pc/) its own, the program's
# platform header and the line sources' interface. The app, tools, tests and benchmarks may
# use everything.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
status=0
# check ROOM ALLOWED-REGEX: every quoted include in ROOM's files must match
check() {
  local room=$1 allowed=$2
  local bad
  bad=$(grep -n '^#include "' "$room"/*.h "$room"/*.cpp 2>/dev/null | grep -v -E "#include \"($allowed)\"")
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
check pc 'pc/[a-z_0-9]+\.h|hw/dos\.h|lines/(line_source|host_clock)\.h'
[ $status = 0 ] && echo "layering: every room includes only what it may"
exit $status
