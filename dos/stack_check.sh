#!/usr/bin/env bash
# The deepest stack the program can use, from the call graphs g++ wrote (-fcallgraph-info=su):
# dos/stack_check.sh ROOT PROGRAM.elf RESERVE FILE.ci...
#
# Adds up the frames along every call path from ROOT (each call also pushes its 32-bit
# return address) and fails when the deepest path and RESERVE bytes (for interrupt handlers,
# the BIOS and DOS, which run on the program's stack) do not fit in the linked program's
# stack (__stack_bottom to __stack_top). A routine with no graph of its own (the assembly
# ones) counts as 16 bytes; recursion, or a frame whose size the compiler could not bound,
# fails the check.
set -euo pipefail
root=$1
elf=$2
reserve=$3
shift 3
symbol() { echo $((16#$(nm "$elf" | awk -v name="$1" '$3 == name { print $1 }'))); }
size=$(( $(symbol __stack_top) - $(symbol __stack_bottom) ))
awk -v root="$root" -v size="$size" -v reserve="$reserve" '
  function deepest(f,    i, n, d, best, callee) {
    if (f in done) return done[f]
    if (f in active) { print "stack check: recursion through " f > "/dev/stderr"; failed = 1; return 0 }
    active[f] = 1
    best = 0
    n = calls[f]
    for (i = 1; i <= n; i++) {
      callee = callee_of[f, i]
      d = deepest(callee) + 4
      if (d > best) { best = d; via[f] = callee }
    }
    delete active[f]
    if (!(f in frame)) frame[f] = 16
    done[f] = frame[f] + best
    return done[f]
  }
  /^node:/ {
    match($0, /title: "[^"]*"/); name = substr($0, RSTART + 8, RLENGTH - 9)
    if (match($0, /\\n[0-9]+ bytes \([^)]*\)/)) {
      text = substr($0, RSTART + 2, RLENGTH - 2)
      split(text, parts, " ")
      frame[name] = parts[1] + 0
      if (text !~ /static|bounded/) { print "stack check: unbounded frame in " name > "/dev/stderr"; failed = 1 }
    }
  }
  /^edge:/ {
    match($0, /sourcename: "[^"]*"/); from = substr($0, RSTART + 13, RLENGTH - 14)
    match($0, /targetname: "[^"]*"/); to = substr($0, RSTART + 13, RLENGTH - 14)
    if (!((from, to) in seen)) { seen[from, to] = 1; calls[from]++; callee_of[from, calls[from]] = to }
  }
  END {
    total = deepest(root)
    path = root; f = root
    while (f in via) { f = via[f]; path = path " > " f }
    printf "stack: %d bytes on the deepest path (%s), %d reserved, %d in the stack\n", total, path, reserve, size
    if (failed) exit 1
    if (total + reserve > size) {
      printf "stack check: %d + %d bytes do not fit in the %d-byte stack\n", total, reserve, size > "/dev/stderr"
      exit 1
    }
  }' "$@"
