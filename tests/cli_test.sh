#!/usr/bin/env bash
# Command-line smoke tests of the built qx_read: tests/cli_test.sh QX_READ CASE [QX_LINEGEN]
# (exit 77: the case cannot run here)
set -u
qx_read=$1
case_name=$2
fixtures=$(cd "$(dirname "$0")/fixtures" && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
fail() { echo "FAIL: $case_name: $*"; exit 1; }

# Runs qx_read with the given environment and arguments; sets status, out, err.
run() {
  env "$@" >out.bin 2>err.txt </dev/null
  status=$?
  out=$(cat out.bin)
  err=$(cat err.txt)
}

# Skips a case when the program was built without libsigrok.
needs_sigrok() {
  run QX_LINE=sr:none.sr "$qx_read" out.txt
  if grep -q 'built without libsigrok' err.txt; then echo "SKIP: built without libsigrok"; exit 77; fi
}

case $case_name in
  usage)
    run QX_CONSOLE=utf8 "$qx_read"
    [ "$status" = 0 ] || fail "status $status"
    grep -q 'qx_read.exe fileName' out.bin || fail "no usage screen: $out"
    ;;
  handset)
    run QX_CONSOLE=utf8 QX_LINE='handset:0123456789*#П☺' "$qx_read" keys.txt
    [ "$status" = 0 ] || fail "status $status: $err"
    [ -z "$err" ] || fail "stderr: $err"
    printf '0123456789*#\x8f\x01' | cmp -s - keys.txt || fail "file: $(od -c keys.txt)"
    grep -q '0123456789\*#П☺$' out.bin || fail "screen: $out"
    ;;
  cp866-console)
    run QX_CONSOLE=cp866 QX_LINE='handset:С▲' "$qx_read" keys.txt
    [ "$status" = 0 ] || fail "status $status: $err"
    [ "$(tail -c 2 out.bin | od -An -tx1 | tr -d ' ')" = "911e" ] || fail "screen: $(od -An -tx1 out.bin)"
    ;;
  no-port)
    run -u QX_LINE QX_CONSOLE=utf8 "$qx_read" out.txt
    [ "$status" = 1 ] || fail "status $status"
    grep -q 'принтерных портов LPT' out.bin || fail "screen: $out"
    [ ! -e out.txt ] || fail "file created"
    ;;
  bad-setting)
    for setting in QX_LINE=serial:/dev/ttyS0 QX_LINE=handset:0x9 QX_KEYS=soon:ESC QX_CONSOLE=koi8 \
                   QX_LINE=vcd:missing.vcd QX_SKIP=maybe QX_REALTIME=yes; do
      run "$setting" QX_LINE_DUMMY=1 "$qx_read" out.txt
      [ "$status" = 2 ] || fail "$setting: status $status"
      [ "$(wc -l <err.txt)" = 1 ] || fail "$setting: stderr: $err"
      [ -z "$out" ] || fail "$setting: stdout: $out"
      [ ! -e out.txt ] || fail "$setting: file created"
    done
    ;;
  skip-switch)
    # A recording replayed with the polling skipped and with every read: the same bytes.
    for skip in on off; do
      run QX_CONSOLE=cp866 QX_SKIP=$skip "QX_LINE=vcd:$fixtures/handset_keys.vcd#TXD" \
        'QX_KEYS=0.2:x,0.35:y' "$qx_read" "out-$skip.txt"
      [ "$status" = 0 ] || fail "QX_SKIP=$skip: status $status: $err"
      [ -z "$err" ] || fail "QX_SKIP=$skip: stderr: $err"
      cp out.bin "screen-$skip.bin"
    done
    cmp -s screen-on.bin screen-off.bin || fail "screens differ: $(cat -v screen-on.bin) / $(cat -v screen-off.bin)"
    cmp -s out-on.txt out-off.txt || fail "files differ"
    [ -s out-on.txt ] || fail "no text"
    ;;
  vcd-malformed)
    # The line turns x after four keys: the keys are kept, the fault named, the status 2.
    run QX_CONSOLE=utf8 "QX_LINE=vcd:$fixtures/x_after_four_keys.vcd#TXD" "$qx_read" out.txt
    [ "$status" = 2 ] || fail "status $status"
    [ "$(cat out.txt)" = 0123 ] || fail "file: $(cat out.txt)"
    [ "$err" = "qx_read: $fixtures/x_after_four_keys.vcd:30: x on signal TXD" ] || fail "stderr: $err"
    ;;
  parport-missing)
    run QX_LINE=parport:/dev/parport7 QX_CONSOLE=utf8 "$qx_read" out.txt
    [ "$status" = 1 ] || fail "status $status: $err"
    grep -q 'принтерных портов LPT' out.bin || fail "screen: $out"
    [ ! -e out.txt ] || fail "file created"
    ;;
  parport-denied)
    # A port this user may not open: one line saying what to do, status 2.
    [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null || { echo "SKIP: needs root and setpriv"; exit 77; }
    touch parport0 && chmod 600 parport0 && chmod 755 "$dir"
    run QX_LINE="parport:$dir/parport0" setpriv --reuid 65534 --regid 65534 --clear-groups \
      "$qx_read" out.txt
    [ "$status" = 2 ] || fail "status $status"
    [ "$(wc -l <err.txt)" = 1 ] || fail "stderr: $err"
    grep -q 'permission denied: add yourself to group lp' err.txt || fail "stderr: $err"
    [ -z "$out" ] || fail "stdout: $out"
    ;;
  live-errors)
    for setting in QX_LINE=gpio:gpiochip99:17 "QX_LINE=shm:$dir/no-generator" QX_LINE=parport:/dev/null; do
      run "$setting" "$qx_read" out.txt
      [ "$status" = 2 ] || fail "$setting: status $status"
      [ "$(wc -l <err.txt)" = 1 ] || fail "$setting: stderr: $err"
      [ -z "$out" ] || fail "$setting: stdout: $out"
      [ ! -e out.txt ] || fail "$setting: file created"
    done
    ;;
  record-replay)
    # What pin 13 did, recorded, replays to the same text.
    run QX_CONSOLE=utf8 QX_RECORD=rec.vcd 'QX_LINE=handset:0123456789*#П☺+-' "$qx_read" first.txt
    [ "$status" = 0 ] || fail "status $status: $err"
    grep -q '^\$timescale 1 ns \$end' rec.vcd || fail "recording: $(head -3 rec.vcd)"
    run QX_CONSOLE=utf8 QX_LINE=vcd:rec.vcd "$qx_read" second.txt
    [ "$status" = 0 ] || fail "replay status $status: $err"
    cmp -s first.txt second.txt || fail "replay: $(od -c second.txt)"
    printf '0123456789*#\x8f\x01+-' | cmp -s - first.txt || fail "file: $(od -c first.txt)"
    run QX_RECORD=/nonexistent/rec.vcd QX_LINE=handset:1 "$qx_read" out.txt
    [ "$status" = 2 ] && [ "$(wc -l <err.txt)" = 1 ] || fail "bad QX_RECORD: $status: $err"
    ;;
  sr-replay)
    # Sessions exported from a VCD (at its 1 MHz, and at 250 kHz) replay to the VCD's screen
    # and file.
    needs_sigrok
    run QX_CONSOLE=utf8 "QX_LINE=vcd:$fixtures/handset_keys.vcd#TXD" "$qx_read" vcd.txt
    [ "$status" = 0 ] || fail "VCD: status $status: $err"
    cp out.bin vcd-screen.bin
    for session in handset_keys.sr handset_keys_250k.sr; do
      run QX_CONSOLE=utf8 "QX_LINE=sr:$fixtures/$session#TXD" "$qx_read" session.txt
      [ "$status" = 0 ] || fail "$session: status $status: $err"
      [ -z "$err" ] || fail "$session: stderr: $err"
      cmp -s out.bin vcd-screen.bin || fail "$session: screen: $(cat -v out.bin)"
      cmp -s session.txt vcd.txt || fail "$session: file: $(od -c session.txt)"
    done
    [ -s vcd.txt ] || fail "no text"
    ;;
  sr-damaged)
    # A session that cannot be replayed: one line, status 2, the program not started.
    needs_sigrok
    head -c 1500 "$fixtures/handset_keys.sr" >truncated.sr
    for session in truncated.sr "$fixtures/session_no_metadata.sr" \
                   "$fixtures/session_no_samplerate.sr" "$fixtures/session_no_logic.sr" \
                   "$fixtures/handset_keys.sr#RXD"; do
      run "QX_LINE=sr:$session" "$qx_read" out.txt
      [ "$status" = 2 ] || fail "$session: status $status"
      [ "$(wc -l <err.txt)" = 1 ] || fail "$session: stderr: $err"
      [[ $err == "qx_read: ${session%#*}: "* ]] || fail "$session: stderr: $err"
      [ -z "$out" ] || fail "$session: stdout: $out"
      [ ! -e out.txt ] || fail "$session: file created"
    done
    # Sample data that ends short: the keys before it are kept, the fault named, status 2.
    run QX_CONSOLE=utf8 "QX_LINE=sr:$fixtures/session_damaged_chunk.sr#TXD" "$qx_read" out.txt
    [ "$status" = 2 ] || fail "damaged chunk: status $status"
    [ "$(cat out.txt)" = '0123456789*' ] || fail "damaged chunk: file: $(cat out.txt)"
    [ "$err" = "qx_read: $fixtures/session_damaged_chunk.sr: damaged sample data: chunk 2 of 2 ends after 0 of its 1206151 samples" ] ||
      fail "damaged chunk: stderr: $err"
    ;;
  sr-record)
    # QX_RECORD=PATH.sr: a session that replays to the same text ...
    needs_sigrok
    run QX_CONSOLE=utf8 QX_RECORD=rec.sr 'QX_LINE=handset:0123456789*#П☺+-' "$qx_read" first.txt
    [ "$status" = 0 ] || fail "status $status: $err"
    run QX_CONSOLE=utf8 QX_LINE=sr:rec.sr "$qx_read" second.txt
    [ "$status" = 0 ] || fail "replay status $status: $err"
    printf '0123456789*#\x8f\x01+-' | cmp -s - first.txt || fail "file: $(od -c first.txt)"
    cmp -s first.txt second.txt || fail "replay: $(od -c second.txt)"
    # sigrok's own tools (PulseView reads it through the same libsigrok) see a session of TXD.
    if command -v sigrok-cli >/dev/null; then
      sigrok-cli -i rec.sr --show >show.txt 2>&1 || fail "sigrok-cli: $(cat show.txt)"
      grep -q '^Samplerate: 1000000$' show.txt && grep -q '^- TXD: logic$' show.txt ||
        fail "sigrok-cli: $(cat show.txt)"
    fi
    # ... and, of a session's replay, at the session's own rate: every change where it was.
    run QX_RECORD=again.sr "QX_LINE=sr:$fixtures/handset_keys_250k.sr#TXD" "$qx_read" a.txt
    [ "$status" = 0 ] || fail "recording a replay: status $status: $err"
    for session in again.sr "$fixtures/handset_keys_250k.sr#TXD"; do
      run "QX_RECORD=${session##*/}.vcd" "QX_LINE=sr:$session" "$qx_read" b.txt
      [ "$status" = 0 ] || fail "$session: status $status: $err"
    done
    # (The recording of the replay runs on to the ESC a second after the session's end.)
    diff <(grep -v '^#[0-9]*$' again.sr.vcd) <(grep -v '^#[0-9]*$' 'handset_keys_250k.sr#TXD.vcd') >/dev/null ||
      fail "changes moved: $(diff again.sr.vcd 'handset_keys_250k.sr#TXD.vcd' | head -5)"
    run QX_RECORD=/nonexistent/rec.sr QX_LINE=handset:1 "$qx_read" out.txt
    [ "$status" = 2 ] && [ "$(wc -l <err.txt)" = 1 ] || fail "bad QX_RECORD: $status: $err"
    ;;
  rig|rig-sigterm)
    # The whole live path: qx_linegen drives a shared-memory line in real time, qx_read reads
    # it on the host clock, its keys come from a pipe.
    linegen=$3
    keys='0123456789*#'
    keys=$keys$keys$keys
    shm=/dev/shm/qx_rig_$$_$case_name
    "$linegen" --delay-ms 300 "handset:$keys" "$shm" 2>gen.txt &
    gen=$!
    for _ in $(seq 200); do [ -e "$shm" ] && break; sleep 0.05; done
    [ -e "$shm" ] || fail "no line from qx_linegen: $(cat gen.txt)"
    if [ "$case_name" = rig ]; then
      # ESC once the generator has played everything and gone (it removes the line).
      (for _ in $(seq 1200); do [ -e "$shm" ] || break; sleep 0.1; done; sleep 0.5; printf '\033') |
        QX_CONSOLE=utf8 QX_RECORD=rec.vcd QX_LINE="shm:$shm" timeout 120 "$qx_read" out.txt \
          >out.bin 2>err.txt
      status=$?
    else
      # SIGTERM in the middle of reception: the program's own shutdown, the text kept.
      mkfifo keyboard
      exec 3<>keyboard
      QX_CONSOLE=utf8 QX_LINE="shm:$shm" "$qx_read" out.txt <keyboard >out.bin 2>err.txt &
      reader=$!
      sleep 1.2
      kill -TERM $reader
      wait $reader
      status=$?
      exec 3>&-
    fi
    wait $gen
    gen_status=$?
    [ "$status" = 0 ] || fail "status $status: $(cat err.txt)"
    [ "$gen_status" = 0 ] || fail "qx_linegen status $gen_status: $(cat gen.txt)"
    [ ! -e "$shm" ] || fail "line left behind"
    # Standard error holds only the gap report: frames measured across a gap, and a summary.
    flagged=" "
    while IFS= read -r line; do
      if [[ $line =~ ^qx_read:\ frame\ ([0-9]+)\ \(at\ [0-9.]+\ s\)\ was\ measured\ across\ a\ gap\ of\ [0-9.]+\ ms$ ]]; then
        flagged="$flagged${BASH_REMATCH[1]} "
      elif ! [[ $line =~ ^qx_read:\ [0-9]+\ of\ [0-9]+\ frames\ were\ measured\ across ||
                $line =~ ^qx_read:\ a\ gap\ of\ [0-9.]+\ ms\ before\ [0-9.]+\ s\ hid\ [0-9]+\ changes ]]; then
        fail "stderr: $line"
      fi
    done <err.txt
    [ -s out.txt ] || fail "no text"
    [ "$case_name" = rig ] || { echo "PASS: $case_name"; exit 0; }
    # One text per frame: a key, a "?" or a parenthesised list of runs.
    mapfile -t texts < <(grep -o '([^)]*)\|[^(]' out.txt)
    checked=0
    if [ "${#texts[@]}" = "${#keys}" ]; then
      for ((k = 1; k <= ${#keys}; k++)); do
        # A frame after a flagged one may be the rest of it, cut off by a long gap.
        [[ $flagged == *" $k "* || $flagged == *" $((k - 1)) "* ]] && continue
        [ "${texts[k - 1]}" = "${keys:k-1:1}" ] || fail "frame $k: '${texts[k - 1]}', not '${keys:k-1:1}'"
        checked=$((checked + 1))
      done
    fi
    echo "frames: ${#texts[@]}, flagged:${flagged}checked: $checked"
    run QX_LINE=vcd:rec.vcd "$qx_read" replay.txt
    [ "$status" = 0 ] && [ -z "$err" ] || fail "recording does not replay: $status: $err"
    ;;
  rig-terminal)
    # On a terminal (a pty from script(1)): its mode is put back after ESC and after SIGTERM.
    command -v script >/dev/null || { echo "SKIP: needs script(1)"; exit 77; }
    linegen=$3
    for ending in esc sigterm; do
      shm=/dev/shm/qx_rig_$$_$ending
      rm -f before.txt after.txt status.txt pid.txt out.txt
      "$linegen" --delay-ms 200 handset:0123 "$shm" 2>gen.txt &
      gen=$!
      for _ in $(seq 200); do [ -e "$shm" ] && break; sleep 0.05; done
      inner="stty -g >before.txt; sh -c 'echo \$\$ >pid.txt; exec env QX_CONSOLE=utf8 QX_LINE=shm:$shm $qx_read out.txt'; echo \$? >status.txt; stty -g >after.txt"
      if [ $ending = esc ]; then
        (sleep 2; printf '\033'; sleep 1) | script -qefc "$inner" /dev/null >screen.txt 2>&1
      else
        (sleep 4) | script -qefc "$inner" /dev/null >screen.txt 2>&1 &
        session=$!
        for _ in $(seq 200); do [ -s pid.txt ] && break; sleep 0.05; done
        sleep 1
        kill -TERM "$(cat pid.txt)"
        wait $session
      fi
      wait $gen
      [ "$(cat status.txt)" = 0 ] || fail "$ending: status $(cat status.txt): $(cat screen.txt)"
      [ -s before.txt ] && cmp -s before.txt after.txt || fail "$ending: terminal left as $(cat after.txt)"
      [ -e out.txt ] || fail "$ending: no file"
      [ ! -e "$shm" ] || fail "$ending: line left behind"
    done
    ;;
  *) fail "unknown case" ;;
esac
echo "PASS: $case_name"
