#!/usr/bin/env bash
# The DOS build refuses what a real-mode program cannot have: tests/dos/build_rules.sh ENV
# (ENV: the build's tools and flags, made by CMake). Each sample stands in for the program's
# QxMain, is compiled with the DOS build's own flags and linked with its start-up and
# services: a plain one links and passes the stack check; a static constructor, a 64-bit
# division (a libgcc helper) and a 40 KB array on the stack each fail, saying why.
set -u
# shellcheck disable=SC1090
. "$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

objects=$dos_objects
# The call graphs of the compiled objects (nasm's have none), as the build checks them.
graphs=
for object in $objects; do
  case $object in
    *_asm.o) ;;
    *) graphs="$graphs ${object%.o}.ci" ;;
  esac
done

# build NAME: compiles $dir/NAME.cpp, links it, checks the stack; the output in $dir/NAME.log.
build() {
  local name=$1
  (
    cd "$dir" &&
      # shellcheck disable=SC2086
      $dos_cxx $dos_cxx_flags -c "$name.cpp" -o "$name.o" &&
      # shellcheck disable=SC2086
      $dos_ld $dos_ld_flags -o "$name.elf" $objects "$name.o" &&
      # shellcheck disable=SC2086
      bash "$dos_source/dos/stack_check.sh" dos_main "$name.elf" "$dos_stack_reserve" $graphs "$name.ci"
  ) >"$dir/$name.log" 2>&1
}

expect_built() {
  if ! build "$1"; then
    echo "FAIL: $1 does not build:"
    cat "$dir/$1.log"
    failures=$((failures + 1))
  fi
}

expect_refused() {  # expect_refused NAME REASON
  if build "$1"; then
    echo "FAIL: $1 was built"
    failures=$((failures + 1))
  elif ! grep -q -- "$2" "$dir/$1.log"; then
    echo "FAIL: $1 was refused, but not for \"$2\":"
    cat "$dir/$1.log"
    failures=$((failures + 1))
  fi
}

main_header='#include <stdint.h>
#include "reception/driver.h"
'
printf '%s' "$main_header" >"$dir/plain.cpp"
echo 'int QxMain(int argc, char**) { return argc; }' >>"$dir/plain.cpp"

printf '%s' "$main_header" >"$dir/static_constructor.cpp"
cat >>"$dir/static_constructor.cpp" <<'CPP'
struct Counter {
  Counter();
  int value;
};
Counter::Counter() : value(7) {}
Counter counter;
int QxMain(int, char**) { return counter.value; }
CPP

printf '%s' "$main_header" >"$dir/division_64.cpp"
cat >>"$dir/division_64.cpp" <<'CPP'
volatile uint64_t numerator = 1000000000000ull;
volatile uint64_t denominator = 7;
int QxMain(int, char**) { return (int)(numerator / denominator); }
CPP

printf '%s' "$main_header" >"$dir/stack_array.cpp"
cat >>"$dir/stack_array.cpp" <<'CPP'
int QxMain(int argc, char**) {
  volatile char lines[40000];
  lines[argc] = 1;
  return lines[1];
}
CPP

expect_built plain
expect_refused static_constructor "static initialisers are not allowed"
expect_refused division_64 "undefined reference to \`__udivdi3'"
expect_refused stack_array "do not fit in the"

if [ "$failures" != 0 ]; then exit 1; fi
echo "PASS: the DOS build refuses static constructors, libgcc helpers and a stack too deep"
