#!/usr/bin/env bash
# QX_READ.COM in DOSBox, headless, against the Linux build:
#   tests/dos/dosbox_test.sh CASE QX_READ.COM QXPLAY.COM QXTEST.COM QX_READ LINE.vcd RESERVE
# QXPLAY.COM is the test build that plays LINE.vcd's line on its status port; QXTEST.COM sets
# DOSBox's machine up (tests/dos/qxtest.asm); RESERVE is the stack's bytes kept for others. Each case compares the DOS program's screen,
# file and status with what the Linux build shows for the same line (QX_CONSOLE=cp866). The
# DOS screen ends its lines with CR LF, the Linux one with LF: the Linux screen is compared
# with each LF made CR LF. Exit 77: dosbox is not installed.
set -u
case_name=$1
qx_read_com=$2
qx_play_com=$3
qxtest_com=$4
qx_read=$5
line_vcd=$6
stack_reserve=$7

if ! command -v dosbox >/dev/null 2>&1; then
  echo "SKIP: dosbox is not installed (apt-get install dosbox): QX_READ.COM is built but not run"
  exit 77
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/c" "$dir/home" "$dir/linux"
c=$dir/c
cp "$qx_read_com" "$c/QX_READ.COM"
cp "$qx_play_com" "$c/QXPLAY.COM"
cp "$qxtest_com" "$c/QXTEST.COM"
# The test builds whose processor check fails, beside QXPLAY.COM.
for missing in 386 387; do
  cp "$(dirname "$qx_play_com")/QXNO$missing.COM" "$c/" 2>/dev/null
done
fail() {
  echo "FAIL: $case_name: $*"
  echo "--- DOSBox's log (start):"
  head -c 2000 "$dir/dosbox.log" 2>/dev/null
  exit 1
}

# The batch file DOSBox runs. step NAME COMMAND...: COMMAND's screen goes to NAME.SCR and its
# exit status to NAME.RC. (DOSBox opens a line's redirection even when its IF is false, so
# the status is found with GOTOs.)
batch=$c/T.BAT
printf '@ECHO OFF\r\n' >"$batch"
step() {
  local name=$1
  shift
  {
    printf '%s > %s.SCR\r\n' "$*" "$name"
    for n in 9 8 7 6 5 4 3 2 1; do printf 'IF ERRORLEVEL %s GOTO %s%s\r\n' "$n" "$name" "$n"; done
    printf 'ECHO 0 > %s.RC\r\nGOTO %sE\r\n' "$name" "$name"
    for n in 1 2 3 4 5 6 7 8 9; do
      printf ':%s%s\r\nECHO %s > %s.RC\r\nGOTO %sE\r\n' "$name" "$n" "$n" "$name" "$name"
    done
    printf ':%sE\r\n' "$name"
  } >>"$batch"
}

# Runs the batch file in DOSBox at its default speed (cycles=auto: about 3000 cycles a
# millisecond in real mode), without a window or sound, its log capped. With disney=true the
# machine is DOSBox's own as a user meets it: LPT1 at 378h, where the Disney sound device's
# status port reads the line low.
disney=false
cycles=auto
dosbox_run() {
  cat >"$dir/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=auto
cputype=auto
cycles=$cycles
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
oplmode=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=$disney
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
[dos]
xms=true
ems=true
umb=true
[autoexec]
mount c "$c"
c:
call T.BAT
exit
CONF
  HOME=$dir/home SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 60 dosbox -conf "$dir/dosbox.conf" -noconsole 2>&1 | head -c 100000 >"$dir/dosbox.log"
  local status=${PIPESTATUS[0]}
  [ "$status" = 0 ] || fail "DOSBox ended with status $status (124: still running after 60 s)"
}

# The status a step left.
status_of() {
  [ -f "$c/$1.RC" ] || fail "step $1 left no status"
  tr -d ' \r\n' <"$c/$1.RC"
}

# The Linux build in its own folder: screen in $dir/linux/screen (LF made CR LF), status in
# linux_status.
linux() {
  (cd "$dir/linux" && env QX_CONSOLE=cp866 "$@" >screen.lf 2>stderr.txt)
  linux_status=$?
  sed -z 's/\n/\r\n/g' "$dir/linux/screen.lf" >"$dir/linux/screen"
}

# The program's run (step R) with the machine looked at around it: the vectors (V, W), the
# time of day (S, T), the keyboard buffer (Y) and the BIOS clock (C).
run_watched() {  # run_watched PROGRAM ARGUMENTS...
  step V QXTEST.COM V
  step S QXTEST.COM T
  step R "$@"
  step T QXTEST.COM T
  step Y QXTEST.COM Y
  step C QXTEST.COM C
  step W QXTEST.COM V
}

# What run_watched saw: the machine as the program found it, the clock on time.
expect_machine_as_before() {
  expect_clock_after C
  expect_vectors_back V W
  expect_time_kept S T
  [ "$(status_of Y)" = 0 ] || fail "a key was left in the keyboard buffer for the next command"
}

# The BIOS clock after the program (QXTEST C): vector 08h back, 182 ticks in 10 s within 2 %.
expect_clock_after() {  # expect_clock_after STEP
  local rate
  rate=$(tr -d '\r\n' <"$c/$1.SCR")
  [ "$(status_of "$1")" = 0 ] ||
    fail "the clock afterwards: QXTEST C status $(status_of "$1") (1: vector 08h not put back, 2: slow, 3: fast; $((16#${rate:-0})) ticks in 10 s)"
}

# The BIOS clock's rate while the program ran (QXTEST R after E's hook timed it).
expect_rate_kept() {  # expect_rate_kept STEP
  local ticks clocks
  read -r ticks clocks < <(tr -d '\r' <"$c/$1.SCR") || fail "no rate shown"
  awk -v t=$((16#$ticks)) -v c=$((16#$clocks)) 'BEGIN {
    printf "the BIOS clock while the fast tick ran: %d ticks in %d clocks of the 8253", t, c
    if (t > 0) printf " (%.1f a tick, 65536 expected)", c / t
    printf "\n"
  }'
  [ "$(status_of "$1")" = 0 ] || fail "the BIOS clock ran at the wrong rate while the fast tick ran (QXTEST R status $(status_of "$1"))"
}

# A line that stays low for 12 s: a line fault, then the whole wait.
low_vcd() {
  printf '$timescale 1 ns $end\n$scope module qx_read $end\n$var wire 1 ! TXD $end\n'
  printf '$upscope $end\n$enddefinitions $end\n#0 0!\n#12000000000\n'
}

# A line that stays idle for 0.1 s (the Linux build presses ESC a second after its end).
idle_vcd() {
  printf '$timescale 1 ns $end\n$scope module qx_read $end\n$var wire 1 ! TXD $end\n'
  printf '$upscope $end\n$enddefinitions $end\n#0 1!\n#100000000\n'
}

expect_same() {  # expect_same WHAT DOS_FILE LINUX_FILE
  cmp -s "$2" "$3" || fail "$1 differs: DOS $(od -An -c "$2" | head -c 600) / Linux $(od -An -c "$3" | head -c 600)"
}

# Tokens of a text: run lengths (digits, point, two decimals) and what lies between them.
tokens() {
  grep -a -o -E '[0-9]+\.[0-9][0-9]|[^0-9]+|[0-9]+' "$1"
}

# The same text, except that each run length may differ by what the polling explains: the
# DOS program sees a change of the line up to one pass of its loop late, at each end of a run,
# and counts whole ticks, as the Linux build does. FIRST and OTHER are the largest differences
# (ms) allowed for the first run of a frame (whose start an idle pass finds) and for the rest.
expect_close() {  # expect_close WHAT DOS_FILE LINUX_FILE FIRST OTHER
  tokens "$2" >"$dir/dos.tokens"
  tokens "$3" >"$dir/linux.tokens"
  awk -v what="$1" -v first="$4" -v other="$5" '
    NR == FNR { linux[FNR] = $0; n = FNR; next }
    {
      m = FNR
      allowed = opened ? first : other
      opened = $0 ~ /\($/
      if ($0 == linux[FNR]) next
      if ($0 ~ /^[0-9]+\.[0-9][0-9]$/ && linux[FNR] ~ /^[0-9]+\.[0-9][0-9]$/) {
        d = $0 - linux[FNR]
        if (d < 0) d = -d
        if (d <= allowed + 0.0001) next
      }
      printf "%s: DOS \"%s\" against Linux \"%s\" (piece %d, %.2f ms allowed)\n", what, $0, linux[FNR], FNR, allowed
      bad = 1
    }
    END { if (m != n) { printf "%s: %d pieces against %d\n", what, m, n; bad = 1 } exit bad }
  ' "$dir/linux.tokens" "$dir/dos.tokens" || fail "$1 differs"
}

cp866() { printf '%s' "$1" | iconv -f UTF-8 -t CP866; }

# The vectors a program may take over (QXTEST V's screens), the same after as before.
expect_vectors_back() {  # expect_vectors_back BEFORE AFTER
  [ -s "$c/$1.SCR" ] || fail "no vectors shown before"
  cmp -s "$c/$1.SCR" "$c/$2.SCR" ||
    fail "vectors 08h 1Bh 23h 24h not put back: before $(tr '\r\n' '  ' <"$c/$1.SCR"), after $(tr '\r\n' '  ' <"$c/$2.SCR")"
}

# The BIOS time of day (QXTEST T's screens) has kept step with the CMOS clock, within 1 s:
# 18.2065 ticks a second, 1 573 040 ticks a day.
expect_time_kept() {  # expect_time_kept BEFORE AFTER
  local t0 s0 t1 s1
  read -r t0 s0 < <(tr -d '\r' <"$c/$1.SCR") || fail "no time of day before"
  read -r t1 s1 < <(tr -d '\r' <"$c/$2.SCR") || fail "no time of day after"
  awk -v t0=$((16#$t0)) -v s0=$((16#$s0)) -v t1=$((16#$t1)) -v s1=$((16#$s1)) 'BEGIN {
    seconds = (s1 - s0 + 86400) % 86400
    ticks = (t1 - t0 + 1573040) % 1573040
    late = seconds - ticks / (1193182 / 65536)
    printf "time of day: %d s on the CMOS clock, %d BIOS ticks (%.2f s behind)\n", seconds, ticks, late
    exit (late < -1 || late > 1)
  }' || fail "the time of day did not keep step with the CMOS clock"
}

case $case_name in
  usage)
    # No argument, and two.
    step U QX_READ.COM
    step W QX_READ.COM A.TXT B.TXT
    dosbox_run
    linux "$qx_read"
    [ "$linux_status" = 0 ] || fail "Linux status $linux_status"
    for name in U W; do
      [ "$(status_of $name)" = 0 ] || fail "$name: status $(status_of $name)"
      expect_same "usage screen" "$c/$name.SCR" "$dir/linux/screen"
    done
    [ ! -e "$c/A.TXT" ] && [ ! -e "$c/B.TXT" ] || fail "a file was created"
    ;;
  no-port)
    step P QXTEST.COM N
    step R QX_READ.COM OUT.TXT
    dosbox_run
    linux QX_LINE=parport:/dev/parport7 "$qx_read" out.txt
    [ "$(status_of P)" = 0 ] || fail "QXTEST N: status $(status_of P)"
    [ "$(status_of R)" = 1 ] || fail "status $(status_of R)"
    [ "$linux_status" = 1 ] || fail "Linux status $linux_status"
    [ ! -e "$c/OUT.TXT" ] || fail "a file was created"
    expect_same "screen" "$c/R.SCR" "$dir/linux/screen"
    ;;
  no-file)
    step P QXTEST.COM L
    step R QX_READ.COM NODIR/OUT.TXT
    dosbox_run
    linux QX_LINE=handset:0 "$qx_read" NODIR/OUT.TXT
    [ "$(status_of R)" = 3 ] || fail "status $(status_of R)"
    [ "$linux_status" = 3 ] || fail "Linux status $linux_status"
    expect_same "screen" "$c/R.SCR" "$dir/linux/screen"
    ;;
  no-memory)
    # DOS leaves the program room for its code, data and stack but not for the text buffer;
    # then, in a second run, not even for those.
    size_kb=$(($(stat -c %s "$qx_read_com") / 1024 + 1))
    step P QXTEST.COM L
    step M QXTEST.COM M $((size_kb + 16))
    step R QX_READ.COM OUT.TXT
    step N QXTEST.COM M $((size_kb + 1))
    step S QX_READ.COM OUT2.TXT
    dosbox_run
    idle_vcd >"$dir/idle.vcd"
    linux "QX_LINE=vcd:$dir/idle.vcd" "$qx_read" out.txt
    [ "$(status_of M)" = 0 ] || fail "QXTEST M: status $(status_of M)"
    [ "$(status_of R)" = 4 ] || fail "status $(status_of R)"
    [ -f "$c/OUT.TXT" ] && [ ! -s "$c/OUT.TXT" ] || fail "the file is missing or not empty"
    { cat "$dir/linux/screen"; cp866 $'Недостаточно памяти\r\n'; } >"$dir/expected"
    expect_same "screen" "$c/R.SCR" "$dir/expected"
    [ "$(status_of S)" = 4 ] || fail "without room for the stack: status $(status_of S)"
    cp866 $'Недостаточно памяти\r\n' >"$dir/expected"
    expect_same "screen without room for the stack" "$c/S.SCR" "$dir/expected"
    [ ! -e "$c/OUT2.TXT" ] || fail "without room for the stack: a file was created"
    ;;
  esc | ctrl-break | ctrl-c)
    # The keyboard answers the 2000th status call (some 0.1 s of idle passes at the fast tick)
    # with ESC, Ctrl-C or a Ctrl-Break: reception ends through the normal shutdown, and the
    # BIOS clock runs as before.
    # ESC comes later, at the 60000th call (several seconds): the idle passes' time must reach
    # the time of day too.
    calls=2000
    case $case_name in
      esc) event=E calls=60000 ;;
      ctrl-c) event=K ;;
      ctrl-break) event=B ;;
    esac
    step P QXTEST.COM L
    step K QXTEST.COM $event $calls
    run_watched QX_READ.COM OUT.TXT
    [ "$case_name" = esc ] && step G QXTEST.COM R
    dosbox_run
    idle_vcd >"$dir/idle.vcd"
    linux "QX_LINE=vcd:$dir/idle.vcd" "$qx_read" out.txt
    [ "$(status_of K)" = 0 ] || fail "QXTEST $event: status $(status_of K)"
    [ "$(status_of R)" = 0 ] || fail "status $(status_of R)"
    [ -f "$c/OUT.TXT" ] && [ ! -s "$c/OUT.TXT" ] || fail "the file is missing or not empty"
    expect_same "screen" "$c/R.SCR" "$dir/linux/screen"
    expect_machine_as_before
    # While the fast tick ran, the BIOS clock counted one tick in 65536 clocks of the 8253
    # (timed by channel 2 on the keyboard calls of the idle passes), to within 0.5 %: the
    # handler passes its interrupts on at the rate SetTimer set.
    [ "$case_name" = esc ] && expect_rate_kept G
    ;;
  slow-hooks)
    # Resident programs that make every INT 21h call some 1 ms longer and INT 1Ch longer than a
    # fast period: the fast interrupts must never reach the BIOS's routine (whose INT 1Ch would
    # then take all the time there is, and each of which would add a BIOS tick). The program
    # starts, keeps the time of day and ends with ESC.
    step P QXTEST.COM L
    step K QXTEST.COM E 2000
    step Z QXTEST.COM S 3000 100
    run_watched QX_READ.COM OUT.TXT
    dosbox_run
    idle_vcd >"$dir/idle.vcd"
    linux "QX_LINE=vcd:$dir/idle.vcd" "$qx_read" out.txt
    [ "$(status_of Z)" = 0 ] || fail "QXTEST S: status $(status_of Z)"
    [ "$(status_of R)" = 0 ] || fail "status $(status_of R)"
    expect_same "screen" "$c/R.SCR" "$dir/linux/screen"
    expect_machine_as_before
    ;;
  fault-end | fault-ctrl-c | fault-ctrl-break | fault-esc)
    # DOSBox's own machine: the line reads low, so "?" and the 10 s wait for the idle level;
    # it ends by itself, or by a Ctrl-C or Ctrl-Break typed 2 s (36 BIOS ticks) into it. An
    # ESC typed then is not read during the wait, which ends by itself. The text ("?")
    # reaches the file; the timer, the vectors and the time of day are as they should be, and
    # no key is left for the next command.
    disney=true
    case $case_name in
      fault-ctrl-c) step Q QXTEST.COM Q 36 ;;
      fault-ctrl-break) step Q QXTEST.COM X 36 ;;
      fault-esc) step Q QXTEST.COM A 36 ;;
    esac
    run_watched QX_READ.COM OUT.TXT
    dosbox_run
    low_vcd >"$dir/low.vcd"
    linux "QX_LINE=vcd:$dir/low.vcd" "$qx_read" out.txt
    [ "$(status_of R)" = 0 ] || fail "status $(status_of R)"
    [ "$linux_status" = 0 ] || fail "Linux status $linux_status"
    expect_same "screen" "$c/R.SCR" "$dir/linux/screen"
    expect_same "file" "$c/OUT.TXT" "$dir/linux/out.txt"
    read -r s0 < <(tr -d '\r' <"$c/S.SCR")
    read -r s1 < <(tr -d '\r' <"$c/T.SCR")
    took=$(( (16#${s1#* } - 16#${s0#* } + 86400) % 86400 ))
    echo "the run took $took s on the CMOS clock"
    if [ "$case_name" = fault-end ] || [ "$case_name" = fault-esc ]; then
      [ "$took" -ge 10 ] || fail "the wait ended after $took s"
    else
      [ "$took" -le 6 ] || fail "the break did not end the wait ($took s)"
    fi
    expect_machine_as_before
    ;;
  too-slow)
    # A machine too slow for the fast tick (DOSBox at 700 cycles a millisecond, where the
    # handler alone needs some 800): the handler notices that the capture loop no longer gets
    # on and puts the slow rate back; the program ends with its message and status 5, the
    # text written and the machine as it was, long before the ESC would come. (The BIOS clock
    # loses the interrupts the handler could not take meanwhile: some 0.3 s here.)
    cycles="fixed 700"
    step P QXTEST.COM L
    step K QXTEST.COM E 30000
    run_watched QX_READ.COM OUT.TXT
    dosbox_run
    idle_vcd >"$dir/idle.vcd"
    linux "QX_LINE=vcd:$dir/idle.vcd" "$qx_read" out.txt
    [ "$(status_of R)" = 5 ] || fail "status $(status_of R)"
    { cat "$dir/linux/screen"; cp866 $'\r\nСлишком медленный компьютер: прием прерван\r\n'; } >"$dir/expected"
    expect_same "screen" "$c/R.SCR" "$dir/expected"
    [ -f "$c/OUT.TXT" ] && [ ! -s "$c/OUT.TXT" ] || fail "the file is missing or not empty"
    expect_machine_as_before
    ;;
  lpt-3bc)
    # LPT1 at 3BCh: its address shown with the letters of %X; idle polling of its status port
    # until ESC. The screen is the Linux build's with that address.
    step P QXTEST.COM H
    step K QXTEST.COM E 2000
    step R QX_READ.COM OUT.TXT
    dosbox_run
    idle_vcd >"$dir/idle.vcd"
    linux "QX_LINE=vcd:$dir/idle.vcd" "$qx_read" out.txt
    [ "$(status_of P)" = 0 ] || fail "QXTEST H: status $(status_of P)"
    [ "$(status_of R)" = 0 ] || fail "status $(status_of R)"
    grep -q 'LPT1 - 378' "$dir/linux/screen" || fail "the Linux screen shows no LPT1 at 378"
    sed 's/LPT1 - 378/LPT1 - 3BC/' "$dir/linux/screen" >"$dir/expected"
    expect_same "screen" "$c/R.SCR" "$dir/expected"
    ;;
  reception)
    # Every key of the key table, frames that match no key, too many runs and a line fault,
    # played back on the status port of the test build: the keys byte for byte, the run
    # lengths of unknown frames within 2 ticks; the clock runs afterwards; the stack's depth.
    step P QXTEST.COM L
    run_watched QXPLAY.COM OUT.TXT
    dosbox_run
    linux "QX_LINE=vcd:$line_vcd" "$qx_read" out.txt
    [ "$linux_status" = 0 ] || fail "Linux status $linux_status: $(cat "$dir/linux/stderr.txt")"
    [ "$(status_of R)" = 0 ] || fail "status $(status_of R)"
    [ -f "$c/OUT.TXT" ] || fail "no file"
    # The file: 80-byte lines with CR LF between them, whatever the run lengths' digits.
    tr -d '\r\n' <"$c/OUT.TXT" >"$dir/dos.text"
    { fold -b -w 80 "$dir/dos.text" && echo; } | sed -z 's/\n/\r\n/g' | head -c -2 >"$dir/dos.lines"
    expect_same "the file's lines" "$c/OUT.TXT" "$dir/dos.lines"
    [ "$(grep -c . "$c/OUT.TXT")" -ge 3 ] || fail "the file has fewer than three lines"
    tr -d '\r\n' <"$dir/linux/out.txt" >"$dir/linux.text"
    # What the polling explains: the DOS program's lateness (QXPOLL.TXT, 8253 clocks), the
    # Linux build's (4 us for an idle pass, 1 us for a measuring one), a tick each side; in
    # the ms the program shows, which count 20 us a tick of 19.28 us.
    read -r late_idle late_frame missed < <(tr -d '\r' <"$c/QXPOLL.TXT") || fail "no polling report"
    echo "polling: a frame's start seen up to $late_idle clocks late, other changes up to $late_frame; $missed runs missed"
    [ "$missed" = 0 ] || fail "the program missed $missed runs whole"
    allowed() {  # allowed LATE_START_CLOCKS LINUX_LATE_START_US
      awk -v s="$1" -v e="$late_frame" -v l="$2" \
        'BEGIN { printf "%.4f", ((s + e) / 1193.182 + (l + 1) / 1000) * 20 / 19.28 + 0.04 }'
    }
    first=$(allowed "$late_idle" 4)
    other=$(allowed "$late_frame" 1)
    echo "allowed: $first ms for a frame's first run, $other ms for the others"
    expect_close "file" "$dir/dos.text" "$dir/linux.text" "$first" "$other"
    expect_close "screen" "$c/R.SCR" "$dir/linux/screen" "$first" "$other"
    echo "DOS file:   $(iconv -f CP866 -t UTF-8 "$dir/dos.text" | tr '\001\005\036\037' '@&^v')"
    echo "Linux file: $(iconv -f CP866 -t UTF-8 "$dir/linux.text" | tr '\001\005\036\037' '@&^v')"
    expect_machine_as_before
    read -r used stack < <(tr -d '\r' <"$c/QXSTACK.TXT") || fail "no stack report"
    echo "stack: $used of $stack bytes used at the deepest"
    [ $((used + stack_reserve)) -le "$stack" ] ||
      fail "the stack's use ($used bytes) leaves less than $stack_reserve of $stack"
    ;;
  disk-error)
    # A disk error while the program runs (DOS calls INT 24h): the program's handler fails the
    # DOS call, so that its error reaches the program, rather than abort it with the timer fast.
    step P QXTEST.COM L
    step K QXTEST.COM D 2000
    step R QX_READ.COM OUT.TXT
    step F QXTEST.COM F
    dosbox_run
    [ "$(status_of R)" = 0 ] || fail "status $(status_of R)"
    [ "$(status_of F)" = 0 ] || fail "the disk error's answer was not 'fail' (QXTEST F status $(status_of F))"
    ;;
  no-386 | no-387)
    # The processor check, told to fail: one line saying what is missing, status 1, before
    # anything is changed (no file, the vectors as they were).
    missing=${case_name#no-}
    [ -f "$c/QXNO$missing.COM" ] || fail "no test build QXNO$missing.COM"
    step V QXTEST.COM V
    step R QXNO$missing.COM OUT.TXT
    step W QXTEST.COM V
    dosbox_run
    [ "$(status_of R)" = 1 ] || fail "status $(status_of R)"
    [ ! -e "$c/OUT.TXT" ] || fail "a file was created"
    case $missing in
      386) cp866 $'Нужен процессор 386 или выше\r\n' >"$dir/expected" ;;
      387) cp866 $'Нужен математический сопроцессор 387\r\n' >"$dir/expected" ;;
    esac
    expect_same "screen" "$c/R.SCR" "$dir/expected"
    expect_vectors_back V W
    ;;
  *)
    fail "no such case"
    ;;
esac
echo "PASS: $case_name"
