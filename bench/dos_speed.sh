#!/usr/bin/env bash
# How slow a DOS machine may be: the test build QXPLAY.COM in DOSBox at fixed speeds, its keys
# against the Linux build's for the same line.
#   bench/dos_speed.sh [BUILD_DIR [CYCLES...]]
# BUILD_DIR is a build folder with the DOS program (default: build). Without CYCLES the
# sweep runs from 1000 to 20000 cycles a millisecond (DOSBox's cycles=fixed, about one
# instruction each). For each setting it shows whether every key decoded, and how late the
# program saw a frame's first fall and the other changes of the line (the playback's report).
# Then the lowest setting from which every setting of the sweep decodes every key.
set -u
build=$(realpath "${1:-build}")
shift || true
sweep=("$@")
[ ${#sweep[@]} -gt 0 ] ||
  sweep=(1000 1250 1500 1750 2000 2250 2500 2750 3000 3500 4000 5000 6000 8000 10000 12000 15000 20000)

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

run_one() {  # run_one CYCLES: DOSBox's results in $dir/CYCLES
  local cycles=$1 d=$dir/$1
  mkdir -p "$d/c" "$d/home"
  cp "$play" "$d/c/QXPLAY.COM"
  cp "$qxtest" "$d/c/QXTEST.COM"
  printf '@ECHO OFF\r\nQXTEST L\r\nQXPLAY OUT.TXT > R.SCR\r\n' >"$d/c/T.BAT"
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
  run_one "$cycles" &
  running=$((running + 1))
  if [ $running -ge 4 ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

printf '%8s  %-6s  %16s  %16s\n' cycles keys "frame start late" "other changes"
lowest=
for cycles in "${sweep[@]}"; do
  d=$dir/$cycles/c
  result=wrong
  if [ -f "$d/OUT.TXT" ] && [ "$(tr -d '\r\n' <"$d/OUT.TXT" | shape)" = "$expected" ]; then
    result=right
  fi
  late_idle=- late_frame=-
  if [ -f "$d/QXPOLL.TXT" ]; then
    read -r late_idle late_frame _ < <(tr -d '\r' <"$d/QXPOLL.TXT")
    late_idle="$(awk -v c="$late_idle" 'BEGIN { printf "%.0f us", c / 1.193182 }')"
    late_frame="$(awk -v c="$late_frame" 'BEGIN { printf "%.0f us", c / 1.193182 }')"
  fi
  printf '%8s  %-6s  %16s  %16s\n' "$cycles" "$result" "$late_idle" "$late_frame"
  if [ "$result" = right ]; then
    [ -n "$lowest" ] || lowest=$cycles
  else
    lowest=
  fi
done
if [ -n "$lowest" ]; then
  echo "every key decodes from cycles=fixed $lowest up"
else
  echo "keys go wrong at the sweep's fastest setting"
  exit 1
fi
