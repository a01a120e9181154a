#!/usr/bin/env bash
# The rooms of the house include only what they may, as cmake/rooms.cmake says and the build
# enforces: every quoted include of every file of every room is looked up in that room's view
# (BUILD/rooms/<room>/), also in the files no build here compiles and in headers no unit of
# their own room includes. The rooms, their files and their views come from the rules the
# configure wrote (BUILD/rooms/rules.txt); this script holds no rule of its own.
#     layering_check.sh BUILD/rooms/rules.txt
set -u
rules=${1:?usage: layering_check.sh BUILD/rooms/rules.txt}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
[ -s "$rules" ] || { echo "no rooms in $rules: configure the build again"; exit 1; }

# The rooms' files: a file named by a room is that room's, even in another room's folder.
declare -A room_of view_of built_of
while IFS=$'\t' read -r room view sources built; do
  view_of[$room]=$view
  built_of[$room]=" $built "
  for source in $sources; do
    if [ -d "$source" ]; then
      for file in "$source"/*.h "$source"/*.cpp; do
        [ -e "$file" ] && [ -z "${room_of[$file]:-}" ] && room_of[$file]=$room
      done
    else
      room_of[$source]=$room
    fi
  done
done <"$rules"

status=0
for file in "${!room_of[@]}"; do
  room=${room_of[$file]}
  while IFS=: read -r line include; do
    include=${include#*\"}
    include=${include%%\"*}
    [ -e "${view_of[$room]}/$include" ] && continue
    [[ ${built_of[$room]} == *" $include "* ]] && continue
    echo "$file:$line: room $room may not include \"$include\" (cmake/rooms.cmake)"
    status=1
  done < <(grep -n '^#include "' "$file")
done
[ $status = 0 ] && echo "layering: every room includes only what it may"
exit $status
