# Scenarios: the live path end to end, in real time, qx_linegen driving a shared-memory
# line (ctest runs them one at a time, nothing else running).
# (Run by tests/cli_test.sh; the helpers are tests/cli/helpers.sh.)
# shellcheck shell=bash disable=SC2034,SC2154,SC2317  # globals shared with tests/cli_test.sh

scenario_rig() {
  # The whole live path: qx_linegen drives a shared-memory line in real time, its changes
  # stamped with their own times; qx_read reads it in emulated time, its keys from a pipe.
  # rig-load: with a busy loop on every core meanwhile.
  linegen=$1
  keys='0123456789*#'
  keys=$keys$keys$keys
  if [ "$case_name" = rig-load ]; then
    # (cleanup ends them with every other job.)
    for _ in $(seq "$(nproc)"); do timeout 180 sh -c 'while :; do :; done' & done
  fi
  shm=/dev/shm/qx_rig_$$_$case_name
  start_linegen "" 300 "$keys" "$shm"
  if [ "$case_name" != rig-sigterm ]; then
    # ESC once the generator has played everything: it says so as it ends.
    (wait_until 120 grep -q 'changes published' gen.txt; printf '\033') |
      QX_CONSOLE=utf8 QX_RECORD=rec.vcd QX_EVENTS=events.jsonl QX_LINE="shm:$shm" \
        timeout 120 "$qx_read" out.txt >out.bin 2>err.txt
    status=$?
  else
    # SIGTERM in the middle of reception, once three keys are on the screen: the program's
    # own shutdown, the text kept.
    mkfifo keyboard
    exec 3<>keyboard
    QX_CONSOLE=utf8 QX_LINE="shm:$shm" "$qx_read" out.txt <keyboard >out.bin 2>err.txt &
    reader=$!
    wait_until 60 keys_shown out.bin 3 || fail "no keys shown: $(cat out.bin)"
    # Twice in quick succession, as timeout(1) signals the process and then its group: the
    # second, once the first has been taken, is the same request.
    kill -TERM $reader
    wait_until 10 term_taken $reader || fail "SIGTERM never taken"
    kill -TERM $reader 2>/dev/null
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
              $line =~ ^qx_read:\ a\ gap\ of\ [0-9.]+\ ms\ before\ [0-9.]+\ s\ hid\ [0-9]+\ changes ||
              $line == "qx_read: the line has ended: reception goes on until ESC comes on standard input, or a signal ends it (Ctrl-C, SIGTERM)" ]]; then
      fail "stderr: $line"
    fi
  done <err.txt
  [ -s out.txt ] || fail "no text"
  if [ "$case_name" = rig-sigterm ]; then
    # The three keys shown before the signal, at least, are in the file.
    [ "$(wc -c <out.txt)" -ge 3 ] || fail "file: $(cat out.txt)"
    return 0
  fi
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
  [ "$checked" -gt 0 ] ||
    fail "no frame could be checked: ${#texts[@]} texts for ${#keys} keys, flagged:$flagged"
  # A line with its own times is exact: every key, and the same text as its recording's,
  # which holds each change at the read that saw it, on the program's grid of 1 us.
  [ "$(cat out.txt)" = "$keys" ] || fail "text $(cat out.txt), not $keys"
  grep -qx '\$timescale 1 us \$end' rec.vcd || fail "rec.vcd: $(grep timescale rec.vcd)"
  run QX_LINE=vcd:rec.vcd QX_EVENTS=replay.jsonl "$qx_read" replay.txt
  [ "$status" = 0 ] && [ -z "$err" ] || fail "recording does not replay: $status: $err"
  cmp -s out.txt replay.txt || fail "the replay of the recording gives $(cat replay.txt)"
  # And the same events, to the microsecond and the tick, apart from the host's times.
  if command -v python3 >/dev/null; then
    python3 "$source_dir/tests/events_test.py" compare events.jsonl replay.jsonl ||
      fail "the events differ from the replay's"
  fi
}

scenario_rig_load() { scenario_rig "$@"; }
scenario_rig_sigterm() { scenario_rig "$@"; }

scenario_rig_ended() {
  # A live line that ends (the generator done, a capture at its limit) holds its last level
  # as the host clock runs: qx_read says what it waits for, waits without spinning, an ESC
  # typed later enters at its own time, and the recording ends there.
  linegen=$1
  for source in shm sigrok; do
    rm -f out.txt out.bin rec.vcd keyboard
    mkfifo keyboard
    exec 3<>keyboard
    if [ "$source" = shm ]; then
      shm=/dev/shm/qx_rig_$$_$case_name
      start_linegen "$source: " 100 0123 "$shm"
      line="shm:$shm"
    else
      run QX_LINE=sr:none.sr "$qx_read" out.txt
      grep -q 'built without libsigrok' err.txt && continue
      line=sigrok:demo:limit_samples=300000:logic_channels=16:analog_channels=0:pattern=graycode#D15
    fi
    started=$(date +%s%N)
    QX_CONSOLE=utf8 QX_RECORD=rec.vcd QX_LINE="$line" "$qx_read" out.txt <keyboard >out.bin 2>err.txt &
    reader=$!
    if [ "$source" = shm ]; then
      # The generator ends once it has played the line and published its end.
      wait $gen || fail "$source: qx_linegen: $(cat gen.txt)"
    else
      # The acquisition's thread ends at the limit.
      wait_until 20 eval "grep -qx qx_acquire /proc/$reader/task/*/comm" || fail "$source: no acquisition"
      wait_until 20 eval "! grep -qx qx_acquire /proc/$reader/task/*/comm" || fail "$source: no end"
    fi
    ended=$(date +%s%N)
    before=$(awk '{print $14 + $15}' "/proc/$reader/stat")
    sleep 2  # the wait after the end whose CPU time is measured (no process is waited for)
    after=$(awk '{print $14 + $15}' "/proc/$reader/stat")
    typed=$(date +%s%N)
    printf '\033' >&3
    wait $reader
    status=$?
    exec 3>&-
    [ "$status" = 0 ] || fail "$source: status $status: $(cat err.txt)"
    [ "$source" = sigrok ] || [ "$(cat out.txt)" = 0123 ] || fail "$source: text $(cat out.txt)"
    [ "$(cat err.txt)" = "qx_read: the line has ended: reception goes on until ESC comes on standard input, or a signal ends it (Ctrl-C, SIGTERM)" ] ||
      fail "$source: stderr: $(cat err.txt)"
    # Two seconds of waiting took less than half a second of CPU (a spinning PC takes two).
    [ $((after - before)) -lt "$(($(getconf CLK_TCK) / 2))" ] ||
      fail "$source: $((after - before)) ticks of CPU in 2 s after the line's end"
    # The recording ends where ESC was typed: after the wait, and no later than the time
    # from the program's start to ESC.
    end_us=$(awk '/^\$timescale/ { n = $2 + 0; u = $2; sub(/^[0-9]+/, "", u); if (u == "") u = $3
                    f = u == "s" ? 1e6 : u == "ms" ? 1e3 : u == "us" ? 1 : u == "ns" ? 1e-3 : u == "ps" ? 1e-6 : 1e-9 }
                  /^#/ { t = substr($1, 2) } END { printf "%d", t * n * f }' rec.vcd)
    [ "$end_us" -ge $(((typed - ended) / 1000 - 100000)) ] &&
      [ "$end_us" -le $(((typed - started) / 1000 + 100000)) ] ||
      fail "$source: the recording ends at $end_us us; ESC was typed $(((typed - started) / 1000)) us after the start"
  done
  # With standard input ended as well, only a signal can end reception, and the notice says
  # so: SIGTERM once it is there ends it through the program's shutdown.
  shm=/dev/shm/qx_rig_$$_${case_name}_closed
  rm -f out.txt
  start_linegen "closed: " 100 01 "$shm"
  QX_LINE="shm:$shm" "$qx_read" out.txt </dev/null >out.bin 2>err.txt &
  reader=$!
  notice="qx_read: the line has ended, and standard input has no more keys: reception goes on until a signal ends it (Ctrl-C, SIGTERM)"
  wait_until 60 grep -qxF "$notice" err.txt || fail "closed: no notice: $(cat err.txt)"
  kill -TERM $reader
  wait $reader
  status=$?
  wait $gen
  [ "$status" = 0 ] && [ "$(cat out.txt)" = 01 ] || fail "closed: status $status, text $(cat out.txt)"
  [ "$(cat err.txt)" = "$notice" ] || fail "closed: stderr: $(cat err.txt)"
}

scenario_rig_cut() {
  # The line's file cut to nothing or to half under both sides (truncate(1)), or replaced by
  # another file: no SIGBUS; qx_read ends the line with one line and status 2, the text kept,
  # and qx_linegen says the same (it ends the line as it goes: qx_read still fails it). The
  # line (a minute of keys) is still playing at the damage however slowly this script is
  # run; a qx_read that goes on after it is ended with ESC, and the case fails.
  linegen=$1
  for damage in 0 32864 replaced; do
    shm=/dev/shm/qx_rig_$$_cut_$damage
    rm -f out.txt out.bin keyboard
    start_linegen "$damage: " 100 "$(printf '0123456789%.0s' $(seq 100))" "$shm"
    mkfifo keyboard
    exec 3<>keyboard
    QX_LINE="shm:$shm" "$qx_read" out.txt <keyboard >out.bin 2>err.txt &
    reader=$!
    wait_until 60 keys_shown out.bin 3 || fail "$damage: no keys shown: $(cat out.bin)"
    if [ "$damage" = replaced ]; then
      echo other >"$shm.other"
      mv "$shm.other" "$shm"
      why="$shm: the line's file was replaced while in use"
    else
      truncate -s "$damage" "$shm"
      why="$shm: the line's file shrank to $damage bytes while in use (its ring takes 65728)"
    fi
    wait_until 20 gone $reader ||
      { printf '\033' >&3; fail "$damage: qx_read goes on with the line: $(cat err.txt)"; }
    wait $reader
    status=$?
    wait $gen
    gen_status=$?
    exec 3>&-
    [ "$status" = 2 ] || fail "$damage: status $status: $(cat err.txt)"
    [ "$(wc -l <err.txt)" = 1 ] && [[ $(cat err.txt) == "qx_read: $why; "* ]] ||
      fail "$damage: stderr: $(cat err.txt)"
    # The keys shown before the damage are kept (a frame cut short may follow them).
    [[ $(cat out.txt) == 012* ]] || fail "$damage: text: $(cat out.txt)"
    [ "$gen_status" = 1 ] || fail "$damage: qx_linegen status $gen_status: $(cat gen.txt)"
    grep -qxF "qx_linegen: $why" gen.txt || fail "$damage: qx_linegen: $(cat gen.txt)"
    # A file put in the line's place is someone else's: it stays.
    if [ "$damage" = replaced ]; then
      [ "$(cat "$shm")" = other ] || fail "$damage: the file put in the line's place is gone"
      rm -f "$shm"
    fi
    [ ! -e "$shm" ] || fail "$damage: line left behind"
  done
}

scenario_rig_kill() {
  # qx_read killed (SIGKILL) in the middle of a live line: its recording, .vcd (rig-kill) and
  # .sr (rig-kill-sr) alike, replays all but the last second or so before the kill (the
  # handset sends some 17 keys a second), and a session says it was cut short.
  linegen=$1
  keys=$(printf '0123456789%.0s' $(seq 20))
  format=vcd
  if [ "$case_name" = rig-kill-sr ]; then
    needs_sigrok
    format=sr
  fi
  shm=/dev/shm/qx_rig_$$_kill_$format
  rm -f out.bin keyboard rec.$format replay.txt
  start_linegen "$format: " 200 "$keys" "$shm"
  mkfifo keyboard
  exec 3<>keyboard
  QX_CONSOLE=utf8 QX_RECORD=rec.$format QX_LINE="shm:$shm" "$qx_read" out.txt \
    <keyboard >out.bin 2>err.txt &
  reader=$!
  wait_until 60 keys_shown out.bin 60 || fail "$format: no keys shown: $(cat out.bin)"
  kill -KILL $reader
  wait $reader 2>/dev/null
  exec 3>&-
  kill $gen 2>/dev/null
  wait $gen 2>/dev/null
  rm -f "$shm"
  shown=$(tail -n 1 out.bin)
  run QX_LINE="$format:rec.$format" "$qx_read" replay.txt
  [ "$status" = 0 ] || fail "$format: the recording does not replay: $status: $err"
  if [ "$format" = sr ]; then
    [ "$err" = "qx_read: rec.sr: the session was not finished (its recording was cut short): it is read up to its last whole chunk; for a file that sigrok's tools open, replay it once with QX_RECORD=new.sr" ] ||
      fail "$format: stderr: $err"
  else
    [ -z "$err" ] || fail "$format: stderr: $err"
  fi
  kept=$(cat replay.txt)
  [ "${keys:0:${#kept}}" = "$kept" ] || fail "$format: replay $kept, not a start of $keys"
  echo "$format: ${#shown} keys shown before the kill, ${#kept} kept"
  [ "${#kept}" -ge $((${#shown} - 30)) ] ||
    fail "$format: ${#kept} keys kept of the ${#shown} shown before the kill"
}

scenario_rig_kill_sr() {
  scenario_rig_kill "$@"
}

scenario_rig_stall() {
  # The generator stops (SIGSTOP) with the horizon where it was: qx_read waits there
  # without spinning, and SIGINT or SIGTERM ends reception through the program's shutdown.
  linegen=$1
  for signal in INT TERM; do
    shm=/dev/shm/qx_rig_$$_$signal
    rm -f out.txt out.bin keyboard
    start_linegen "$signal: " 200 0123456789 "$shm"
    mkfifo keyboard
    exec 3<>keyboard
    QX_CONSOLE=utf8 QX_LINE="shm:$shm" "$qx_read" out.txt <keyboard >out.bin 2>err.txt &
    reader=$!
    wait_until 60 keys_shown out.bin 3 || fail "$signal: no keys shown: $(cat out.bin)"
    kill -STOP $gen
    before=$(awk '{print $14 + $15}' "/proc/$reader/stat")
    sleep 0.5  # the stall whose CPU time is measured (no other process is waited for)
    after=$(awk '{print $14 + $15}' "/proc/$reader/stat")
    kill -$signal $reader
    wait $reader
    status=$?
    exec 3>&-
    kill -CONT $gen
    wait $gen
    [ "$status" = 0 ] || fail "$signal: status $status: $(cat err.txt)"
    [ -s out.txt ] || fail "$signal: no text"
    # Half a second of waiting at the horizon took less than a tenth of a second of CPU.
    [ $((after - before)) -lt "$(($(getconf CLK_TCK) / 10))" ] ||
      fail "$signal: $((after - before)) ticks of CPU while waiting"
  done
}

scenario_rig_terminal() {
  # On a terminal (a pty from script(1)): its mode is put back after ESC, SIGTERM and SIGHUP.
  command -v script >/dev/null || { echo "SKIP: needs script(1)"; exit 77; }
  linegen=$1
  for ending in esc sigterm sighup; do
    shm=/dev/shm/qx_rig_$$_$ending
    rm -f before.txt after.txt status.txt pid.txt out.txt screen.txt terminal
    start_linegen "$ending: " 200 0123 "$shm"
    inner="stty -g >before.txt; sh -c 'echo \$\$ >pid.txt; exec env QX_CONSOLE=utf8 QX_LINE=shm:$shm $qx_read out.txt'; echo \$? >status.txt; stty -g >after.txt"
    # The terminal's keyboard is a FIFO that the test types into.
    mkfifo terminal
    exec 4<>terminal
    script -qefc "$inner" /dev/null <terminal >screen.txt 2>&1 &
    session=$!
    # Keys that send escape sequences (Up, F1, Alt+x, the Linux console's F1) while the keys
    # come end nothing; then ESC, SIGTERM or SIGHUP once the generator has played the four keys
    # (it says so as it ends).
    wait_until 60 keys_shown screen.txt 1 || fail "$ending: no keys shown: $(cat screen.txt)"
    printf '\033[A\033OP\033x\033[[A' >&4
    wait_until 60 grep -q 'changes published' gen.txt || fail "$ending: $(cat gen.txt)"
    case $ending in
      esc) printf '\033' >&4 ;;
      sigterm) kill -TERM "$(cat pid.txt)" ;;
      # The terminal closed or the SSH session dropped: the same shutdown.
      sighup) kill -HUP "$(cat pid.txt)" ;;
    esac
    wait $session
    exec 4>&-
    wait $gen
    [ "$(cat status.txt)" = 0 ] || fail "$ending: status $(cat status.txt): $(cat screen.txt)"
    [ -s before.txt ] && cmp -s before.txt after.txt || fail "$ending: terminal left as $(cat after.txt)"
    [ -e out.txt ] || fail "$ending: no file"
    [ "$(cat out.txt)" = 0123 ] || fail "$ending: text $(cat out.txt)"
    [ ! -e "$shm" ] || fail "$ending: line left behind"
  done
}

scenario_rig_late_reader() {
  # An event stream's FIFO whose reader comes only once the program says it waits for it:
  # the program waits before it opens the line, so that every key of the live line is there,
  # in the text and in the events alike.
  linegen=$1
  shm=/dev/shm/qx_rig_$$_late
  start_linegen "" 100 0123456789 "$shm"
  mkfifo events.fifo
  (wait_until 120 grep -q 'changes published' gen.txt; printf '\033') |
    QX_CONSOLE=utf8 QX_EVENTS=events.fifo QX_LINE="shm:$shm" timeout 120 "$qx_read" out.txt \
      >out.bin 2>err.txt &
  reader=$!
  wait_until 30 grep -q "waiting for the FIFO's reader" err.txt || fail "no word of the wait: $(cat err.txt)"
  cat events.fifo >events.jsonl
  wait $reader
  status=$?
  wait $gen || fail "qx_linegen: $(cat gen.txt)"
  [ "$status" = 0 ] || fail "status $status: $(cat err.txt)"
  # (The line ends before the ESC: that is said too.)
  [ "$(head -n 1 err.txt)" = "qx_read: QX_EVENTS='events.fifo': waiting for the FIFO's reader (reception starts once one opens it)" ] &&
    [ "$(sed 1d err.txt | grep -cv '^qx_read: the line has ended: ')" = 0 ] || fail "stderr: $(cat err.txt)"
  [ "$(cat out.txt)" = 0123456789 ] || fail "text $(cat out.txt)"
  keys=$(grep -o '"key":"[^"]*"' events.jsonl | cut -d'"' -f4 | tr -d '\n')
  [ "$keys" = 0123456789 ] || fail "events' keys $keys"
}

scenario_rig_kill_text() {
  # qx_read killed (SIGKILL) at several moments of a live line: its text file holds the text
  # received up to the last second or so (the handset sends some 17 keys a second), laid out
  # as the final file is (lines of 80 with CR LF after each but the last).
  linegen=$1
  keys=$(printf '0123456789%.0s' $(seq 30))
  for moment in 5 90 170; do
    shm=/dev/shm/qx_rig_$$_kill_text_$moment
    rm -f out.bin out.txt keyboard
    start_linegen "$moment: " 200 "$keys" "$shm"
    mkfifo keyboard
    exec 3<>keyboard
    QX_CONSOLE=utf8 QX_LINE="shm:$shm" "$qx_read" out.txt <keyboard >out.bin 2>err.txt &
    reader=$!
    wait_until 60 keys_shown out.bin "$moment" || fail "$moment: no keys shown: $(cat out.bin)"
    kill -KILL $reader
    wait $reader 2>/dev/null
    exec 3>&-
    kill $gen 2>/dev/null
    wait $gen 2>/dev/null
    rm -f "$shm"
    shown=$(tail -n 1 out.bin)
    kept=$(tr -d '\r\n' <out.txt)
    [ "${keys:0:${#kept}}" = "$kept" ] || fail "$moment: file $kept, not a start of $keys"
    printf '%s' "$kept" | fold -w 80 | sed '$!s/$/\r/' >expected.txt
    cmp -s out.txt expected.txt || fail "$moment: not laid out in lines: $(od -c out.txt | head)"
    echo "$moment: ${#shown} keys shown before the kill, ${#kept} kept"
    [ "${#kept}" -ge $((${#shown} - 25)) ] ||
      fail "$moment: ${#kept} keys kept of the ${#shown} shown before the kill"
  done
}
