# Scenarios: a sigrok session recorded, read by sigrok's own tools and replayed.
# (Run by tests/cli_test.sh; the helpers are tests/cli/helpers.sh.)
# shellcheck shell=bash disable=SC2034,SC2154,SC2317  # globals shared with tests/cli_test.sh

scenario_sr_record() {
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
  diff <(sed '$d' again.sr.vcd) <(sed '$d' 'handset_keys_250k.sr#TXD.vcd') >/dev/null ||
    fail "changes moved: $(diff again.sr.vcd 'handset_keys_250k.sr#TXD.vcd' | head -5)"
  run QX_RECORD=/nonexistent/rec.sr QX_LINE=handset:1 "$qx_read" out.txt
  [ "$status" = 2 ] && [ "$(wc -l <err.txt)" = 1 ] || fail "bad QX_RECORD: $status: $err"
}
