# Scenarios: standard streams broken or closed, a FIFO that stalls, a file size limit.
# (Run by tests/cli_test.sh; the helpers are tests/cli/helpers.sh.)
# shellcheck shell=bash disable=SC2034,SC2154,SC2317  # globals shared with tests/cli_test.sh

scenario_broken_pipe() {
  # Standard output a pipe whose reader has gone (qx_read out.txt | head): the screen is
  # lost, the text is not; status 0.
  exec 5> >(exit 0)
  wait $!
  QX_CONSOLE=utf8 QX_LINE=handset:0123456789 "$qx_read" out.txt >&5 2>err.txt </dev/null
  status=$?
  exec 5>&-
  [ "$status" = 0 ] || fail "status $status: $(cat err.txt)"
  [ "$(cat out.txt)" = 0123456789 ] || fail "file: $(od -c out.txt)"
  [ ! -s err.txt ] || fail "stderr: $(cat err.txt)"
}

scenario_closed_descriptors() {
  # Standard input, output or error closed: the output file holds the text and nothing else.
  for closing in '<&-' '>&-' '2>&-' '<&- >&- 2>&-'; do
    rm -f out.txt
    eval "QX_CONSOLE=utf8 QX_LINE=handset:0123 \"\$qx_read\" out.txt >out.bin $closing"
    status=$?
    [ "$status" = 0 ] || fail "$closing: status $status"
    [ "$(cat out.txt)" = 0123 ] || fail "$closing: file: $(od -c out.txt | head -3)"
  done
}

scenario_fifo_stall() {
  # A recording from a FIFO whose writer stops: SIGTERM (or Ctrl-C) while the read waits
  # ends reception through the program's shutdown, the keys before the stall kept; also when
  # it stops after the header, before the line's first change, the program not yet started
  # (the file written empty).
  while read -r lines signal text; do
    rm -f rec.vcd out.txt out.bin
    mkfifo rec.vcd
    exec 3<>rec.vcd
    head -n "$lines" "$fixtures/handset_keys.vcd" >&3
    QX_CONSOLE=utf8 QX_LINE=vcd:rec.vcd#TXD "$qx_read" out.txt >out.bin 2>err.txt </dev/null &
    reader=$!
    echo $reader >pid.txt
    row="$lines lines, SIG$signal"
    if [ -n "$text" ]; then
      wait_until 30 keys_shown out.bin 3 || fail "$row: no keys shown: $(cat out.bin)"
    else
      wait_until 30 grep -q 'pipe_read\|pipe_wait' "/proc/$reader/wchan" || fail "$row: not waiting"
    fi
    kill -$signal $reader
    wait_until 10 gone $reader || fail "$row: still running after the signal: $(cat out.bin)"
    wait $reader
    status=$?
    exec 3>&-
    [ "$status" = 0 ] || fail "$row: status $status: $(cat err.txt)"
    [ ! -s err.txt ] || fail "$row: stderr: $(cat err.txt)"
    [ -e out.txt ] && [ "$(cat out.txt)" = "$text" ] || fail "$row: file: $(cat out.txt)"
  done <<'ROWS'
45 TERM 01234567
45 INT 01234567
13 TERM
13 INT
ROWS
  # timeout(1) signals the process and then its group: the second signal is the same
  # request. (Whenever its second comes, the text is kept and the status is 0.)
  rm -f rec.vcd out.txt
  mkfifo rec.vcd
  exec 3<>rec.vcd
  head -n 45 "$fixtures/handset_keys.vcd" >&3
  QX_LINE=vcd:rec.vcd#TXD timeout --preserve-status -k 10 1 "$qx_read" out.txt >out.bin 2>err.txt </dev/null
  status=$?
  exec 3>&-
  [ "$status" = 0 ] || fail "timeout: status $status: $(cat err.txt)"
  [[ 01234567 == "$(cat out.txt)"* ]] || fail "timeout: file: $(cat out.txt)"
}

scenario_fifo_wait() {
  # An output naming a FIFO without a reader (QX_EVENTS, QX_RECORD): one notice that it waits
  # for one, and nothing started until a reader opens it; then the whole stream. SIGTERM
  # during the wait ends it as before reception: the program not started, nothing written.
  # A FIFO read already: no notice.
  for output in QX_EVENTS=keys.fifo QX_RECORD=rec.vcd; do
    fifo=${output#*=}
    rm -f out.txt
    mkfifo "$fifo"
    notice="qx_read: ${output%%=*}='$fifo': waiting for the FIFO's reader (reception starts once one opens it)"
    env QX_LINE=handset:12 "$output" "$qx_read" out.txt >out.bin 2>err.txt </dev/null &
    reader=$!
    echo $reader >pid.txt
    wait_until 20 grep -qxF "$notice" err.txt || fail "$output: no notice: $(cat err.txt)"
    [ ! -e out.txt ] && [ ! -s out.bin ] || fail "$output: started before the reader: $(cat out.bin)"
    timeout 20 cat "$fifo" >stream.txt
    wait $reader
    status=$?
    [ "$status" = 0 ] || fail "$output: status $status: $(cat err.txt)"
    [ "$(cat err.txt)" = "$notice" ] || fail "$output: stderr: $(cat err.txt)"
    [ "$(cat out.txt)" = 12 ] || fail "$output: file: $(cat out.txt)"
    if [ "$fifo" = keys.fifo ]; then
      [ "$(grep -c '"kind":"key"' stream.txt)" = 2 ] && grep -q '"kind":"end"' stream.txt ||
        fail "events: $(cat stream.txt)"
    else
      mv stream.txt replayed.vcd
      run QX_LINE=vcd:replayed.vcd "$qx_read" replay.txt
      [ "$status" = 0 ] && [ "$(cat replay.txt)" = 12 ] ||
        fail "the recording replays as $status: $(cat replay.txt 2>/dev/null) $err"
    fi
    rm -f out.txt
    env QX_LINE=handset:12 "$output" "$qx_read" out.txt >out.bin 2>err.txt </dev/null &
    reader=$!
    echo $reader >pid.txt
    wait_until 20 grep -qxF "$notice" err.txt || fail "$output: SIGTERM: no notice: $(cat err.txt)"
    kill -TERM $reader
    wait $reader
    status=$?
    [ "$status" = 143 ] || fail "$output: SIGTERM: status $status: $(cat err.txt)"
    [ "$(cat err.txt)" = "$notice" ] && [ ! -e out.txt ] ||
      fail "$output: SIGTERM: stderr $(cat err.txt), file $(cat out.txt 2>/dev/null)"
    rm -f "$fifo"
  done
  mkfifo read.fifo
  exec 4<>read.fifo
  run QX_LINE=handset:1 QX_EVENTS=read.fifo "$qx_read" again.txt
  exec 4>&-
  [ "$status" = 0 ] && [ -z "$err" ] || fail "a FIFO read already: status $status: $err"
}

scenario_file_size_limit() {
  # A file that grows past the size limit (ulimit -f, in KiB) is a write error of that file,
  # not a death by SIGXFSZ: one line, the text received so far written, no file left over.
  keys=$(printf '0123456789%.0s' $(seq 110))
  # (The screen goes through a pipe to a reader outside the limit.)
  mkfifo screen
  cat screen >out.bin &
  (ulimit -f 1 && QX_CONSOLE=utf8 QX_LINE="handset:$keys" "$qx_read" out.txt >screen 2>err.txt)
  status=$?
  wait $!
  err=$(cat err.txt) out=$(cat out.bin)
  rm -f screen
  [ "$status" = 3 ] || fail "text: status $status: $err"
  grep -q 'Ошибка записи файла' out.bin || fail "text: screen: $out"
  [ "$err" = "qx_read: the output file 'out.txt': cannot write: File too large" ] ||
    fail "text: stderr: $err"
  # The program's 80-character lines, up to the limit.
  printf '%s' "$keys" | fold -w 80 | sed '$!s/$/\r/' | head -c 1024 >expected.txt
  cmp -s out.txt expected.txt ||
    fail "text: file: $(head -c 100 out.txt)"
  rm -f expected.txt
  for record in r.vcd r.sr; do
    rm -f out.txt r.vcd r.sr
    (ulimit -f 1 && run QX_LINE="handset:${keys:0:80}" QX_RECORD=$record "$qx_read" out.txt &&
      echo "$status" >status.txt)
    status=$(cat status.txt) err=$(cat err.txt)
    rm -f status.txt
    [[ $record == *.sr && $err == *'built without'* ]] && continue
    [ "$status" = 2 ] || fail "$record: status $status: $err"
    [ "$(wc -l <err.txt)" = 1 ] && [[ $err == "qx_read: $record: "*"File too large" ]] ||
      fail "$record: stderr: $err"
    [ "$(cat out.txt)" = "${keys:0:80}" ] || fail "$record: text: $(cat out.txt)"
    rm -f out.txt "$record"
    no_files_but_output "$record"
  done
  # The text and the recording both past the limit: each says so, in its own line, and the
  # text's status wins, in the end object too (the events go to a reader outside the limit).
  mkfifo events
  cat events >events.jsonl &
  (ulimit -f 1 && run QX_LINE="handset:$keys" QX_RECORD=r.vcd QX_EVENTS=events "$qx_read" out.txt &&
    echo "$status" >status.txt)
  wait $!
  status=$(cat status.txt) err=$(cat err.txt)
  [ "$status" = 3 ] || fail "text and recording: status $status: $err"
  [ "$err" = "qx_read: r.vcd: write error: File too large
qx_read: the output file 'out.txt': cannot write: File too large" ] ||
    fail "text and recording: stderr: $err"
  [[ $(tail -n 1 events.jsonl) == *'"reason":"esc",'*'"status":3}' ]] ||
    fail "text and recording: end: $(tail -n 1 events.jsonl)"
}

scenario_few_descriptors() {
  # With so few files allowed that libsigrok could not start (room for two more: the
  # recording and the output file), a session is still recorded: writing one needs no more of
  # libsigrok than its version, and nothing blames the file. The recording replays (without
  # the limit) to the same text.
  needs_sigrok
  # (The limit set just before qx_read starts, past the two lowest free descriptors.)
  QX_LINE=handset:1 QX_RECORD=r.sr sh -c '
    limit=0 free=0
    while [ "$free" -lt 2 ]; do
      [ -e "/proc/$$/fd/$limit" ] || free=$((free + 1))
      limit=$((limit + 1))
    done
    ulimit -n "$limit" && exec "$0" out.txt' "$qx_read" >out.bin 2>err.txt </dev/null
  status=$? err=$(cat err.txt)
  [ "$status" = 0 ] && [ -z "$err" ] || fail "status $status: $err"
  run QX_LINE=sr:r.sr "$qx_read" replay.txt
  [ "$status" = 0 ] && [ -z "$err" ] || fail "the recording does not replay: $status: $err"
  cmp -s out.txt replay.txt || fail "the replay gives $(cat replay.txt), not $(cat out.txt)"
}
