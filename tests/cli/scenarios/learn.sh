# Scenarios: qx_learn on a live line.
# (Run by tests/cli_test.sh; the helpers are tests/cli/helpers.sh.)
# shellcheck shell=bash disable=SC2034,SC2154,SC2317  # globals shared with tests/cli_test.sh

scenario_learn_live() {
  # The rig plays a made-up handset's codes live; qx_learn ends by itself 2 s after the last
  # key's frames once it has seen every key, and the table it learned decodes what was sent.
  linegen=$1 learn=$2
  printf 'unit 1.042ms\nkey a 3 1 1\nkey b 2 1 3\nkey c 5\n' >other.qxt
  shm=/dev/shm/qx_learn_$$
  "$linegen" --table other.qxt --delay-ms 300 handset:aaabbbccc "$shm" 2>gen.txt &
  gen=$!
  wait_until 10 test -e "$shm" || fail "no line from qx_linegen: $(cat gen.txt)"
  timeout 60 "$learn" --keys abc "shm:$shm" >learned.qxt 2>err.txt </dev/null
  status=$?
  wait $gen
  [ "$status" = 0 ] || fail "qx_learn: status $status: $(cat err.txt)"
  grep -q "^qx_learn: 9 frames of 3 keys" err.txt || fail "report: $(cat err.txt)"
  # The made-up handset's codes, recorded, decode with the learned table as they were sent.
  run QX_TABLE=other.qxt QX_LINE=handset:cabbac QX_RECORD=rec.vcd "$qx_read" sent.txt
  [ "$status" = 0 ] || fail "recording: $status: $err"
  run QX_TABLE=learned.qxt QX_LINE=vcd:rec.vcd "$qx_read" out.txt
  [ "$status" = 0 ] && [ "$(cat out.txt)" = cabbac ] || fail "learned: $status: $(cat out.txt) $err"
  # Without --keys there is no last key to end after: it says it learns until ESC or Ctrl-C,
  # and Ctrl-C, once the codes have come, gives their table.
  "$linegen" --table other.qxt --delay-ms 300 handset:aaabbbccc "$shm" 2>gen.txt &
  gen=$!
  wait_until 10 test -e "$shm" || fail "no keys: no line from qx_linegen: $(cat gen.txt)"
  "$learn" "shm:$shm" >codes.qxt 2>err.txt </dev/null &
  learner=$!
  wait_until 30 grep -q 'the line has ended' err.txt || fail "no keys: $(cat err.txt)"
  kill -INT $learner
  wait $learner
  status=$?
  wait $gen
  [ "$status" = 0 ] || fail "no keys: status $status: $(cat err.txt)"
  [ "$(head -n 1 err.txt)" = "qx_learn: without --keys the codes are learned until ESC or Ctrl-C ends the line (with --keys it ends 2 s after the last key)" ] ||
    fail "no keys: stderr: $(cat err.txt)"
  [ "$(grep -c '^key [abc] ' codes.qxt)" = 3 ] || fail "no keys: table: $(cat codes.qxt)"
}

scenario_learn_killed() {
  # qx_learn killed outright (SIGKILL, the OOM killer) while it learns from a live line: its
  # qx_read ends too, rather than hold the line for good waiting for an ESC.
  linegen=$1 learn=$2
  printf 'unit 1.042ms\nkey a 3 1 1\n' >other.qxt
  shm=/dev/shm/qx_learn_killed_$$
  "$linegen" --table other.qxt handset:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa "$shm" 2>gen.txt &
  wait_until 10 test -e "$shm" || fail "no line from qx_linegen: $(cat gen.txt)"
  "$learn" --keys a "shm:$shm" >learned.qxt 2>err.txt </dev/null &
  learner=$!
  # Its qx_read has started once its screen shows the port's line.
  wait_until 30 grep -q 'LPT1' err.txt || fail "qx_read did not start: $(cat err.txt)"
  reader=$(pgrep -P "$learner" qx_read) || fail "no qx_read under qx_learn"
  echo "$reader" >pid.txt
  kill -KILL "$learner"
  wait "$learner" 2>/dev/null
  wait_until 10 eval '! kill -0 "$reader" 2>/dev/null' || fail "qx_read goes on without qx_learn"
}
