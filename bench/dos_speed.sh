#!/usr/bin/env bash
# How slow a DOS machine may be: the test build QXPLAY.COM in DOSBox at fixed speeds, its keys
# against the Linux build's for the same line.
#   bench/dos_speed.sh [BUILD_DIR [CYCLES...]]
# BUILD_DIR is a build folder with the DOS program (default: build). Without CYCLES the
# sweep runs from 750 to 20000 cycles a millisecond (DOSBox's cycles=fixed, about one
# instruction each). Each setting runs at several start phases (QXTEST P): phase n starts the
# program n hundred clocks of the 8253 after an edge of the BIOS tick (655 a tick), which
# moves where the BIOS's ticks fall against the line, and the test build adds n clocks to
# each idle stretch of its line, which moves where each frame begins against the program's
# idle passes (a frame's first run is measured short by as much as the pass that finds its
# start is late). PHASES says which (default: 16 of them, 0 to 615). For each setting it shows
# in how many phases every key decoded (or how many ended as too slow, status 5), and how
# late the program saw a frame's first fall and the other changes of the line, the latest
# of all phases (the playback's report). Then the lowest setting from which every setting of
# the sweep decodes every key in every phase.
set -u
build=$(realpath "${1:-build}")
shift || true
sweep=("$@")
[ ${#sweep[@]} -gt 0 ] ||
  sweep=(750 1000 1250 1500 1750 2000 2250 2500 2750 3000 3500 4000 5000 6000 8000 10000 12000 15000 20000)
read -r -a phases <<<"${PHASES:-0 41 82 123 164 205 246 287 328 369 410 451 492 533 574 615}"

play=$build/dos/QXPLAY.COM
qxtest=$build/dos/QXTEST.COM
line=$build/dos/playback.vcd
qx_read=$build/qx_read
for file in "$play" "$qxtest" "$line" "$qx_read"; do
  [ -f "$file" ] || { echo "dos_speed: $file: not built" >&2; exit 2; }
done
command -v dosbox >/dev/null || { echo "dos_speed: dosbox is not installed" >&2; exit 2; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# What the keys should be: the text outside the parenthesised run lengths, and how many runs
# each unrecognised frame has.
shape() { sed -E 's/[0-9]+\.[0-9][0-9]/n/g; s/ //g'; }
(cd "$dir" && QX_CONSOLE=cp866 QX_LINE="vcd:$line" "$qx_read" linux.txt >/dev/null 2>&1) ||
  { echo "dos_speed: the Linux build failed on $line" >&2; exit 2; }
expected=$(tr -d '\r\n' <"$dir/linux.txt" | shape)

run_one() {  # run_one CYCLES PHASE: DOSBox's results in $dir/CYCLES-PHASE
  local cycles=$1 phase=$2 d=$dir/$1-$2
  mkdir -p "$d/c" "$d/home"
  cp "$play" "$d/c/QXPLAY.COM"
  cp "$qxtest" "$d/c/QXTEST.COM"
  printf '@ECHO OFF\r\nQXTEST L\r\nQXTEST P %s\r\nQXPLAY OUT.TXT > R.SCR\r\n' "$phase" >"$d/c/T.BAT"
  # (DOSBox opens a line's redirection even when its IF is false.)
  printf 'IF ERRORLEVEL 5 GOTO SLOW\r\nGOTO END\r\n:SLOW\r\nECHO 5 > R.RC\r\n:END\r\n' >>"$d/c/T.BAT"
  cat >"$d/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=normal
cputype=auto
cycles=fixed $cycles
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[autoexec]
mount c "$d/c"
c:
call T.BAT
exit
CONF
  HOME=$d/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 90 dosbox -conf "$d/dosbox.conf" -noconsole >"$d/log" 2>&1
}

# Four at a time.
running=0
for cycles in "${sweep[@]}"; do
  for phase in "${phases[@]}"; do
    run_one "$cycles" "$phase" &
    running=$((running + 1))
    if [ $running -ge 4 ]; then
      wait -n
      running=$((running - 1))
    fi
  done
done
wait

us() { awk -v c="$1" 'BEGIN { printf "%.0f us", c / 1.193182 }'; }
printf '%8s  %-16s  %16s  %16s\n' cycles "keys right" "frame start late" "other changes"
lowest=
for cycles in "${sweep[@]}"; do
  right=0 slow=0 late_idle=0 late_frame=0 seen=0
  for phase in "${phases[@]}"; do
    d=$dir/$cycles-$phase/c
    if [ -f "$d/R.RC" ]; then
      slow=$((slow + 1))
    elif [ -f "$d/OUT.TXT" ] && [ "$(tr -d '\r\n' <"$d/OUT.TXT" | shape)" = "$expected" ]; then
      right=$((right + 1))
    fi
    if [ -f "$d/QXPOLL.TXT" ]; then
      read -r idle frame _ < <(tr -d '\r' <"$d/QXPOLL.TXT")
      [ "$idle" -gt "$late_idle" ] && late_idle=$idle
      [ "$frame" -gt "$late_frame" ] && late_frame=$frame
      seen=1
    fi
  done
  result="$right of ${#phases[@]}"
  [ $slow -gt 0 ] && result="$result, $slow too slow"
  if [ $seen = 1 ]; then
    printf '%8s  %-16s  %16s  %16s\n' "$cycles" "$result" "$(us "$late_idle")" "$(us "$late_frame")"
  else
    printf '%8s  %-16s  %16s  %16s\n' "$cycles" "$result" - -
  fi
  if [ $right = ${#phases[@]} ]; then
    [ -n "$lowest" ] || lowest=$cycles
  else
    lowest=
  fi
done
if [ -n "$lowest" ]; then
  echo "every key decodes from cycles=fixed $lowest up, in every phase"
else
  echo "keys go wrong at the sweep's fastest setting"
  exit 1
fi
