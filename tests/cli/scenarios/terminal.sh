# Scenarios: a replay on a terminal (tmux).
# (Run by tests/cli_test.sh; the helpers are tests/cli/helpers.sh.)
# shellcheck shell=bash disable=SC2034,SC2154,SC2317  # globals shared with tests/cli_test.sh

scenario_replay_terminal() {
  # A replay on a terminal (tmux, 100 and 50 columns): the keys typed are not echoed nor left
  # for the shell, ESC and Ctrl-C end it, the terminal is put back, the progress bar keeps
  # the bottom line within the width and goes without a trace, the prompt starts a line.
  command -v tmux >/dev/null && command -v python3 >/dev/null ||
    { echo "SKIP: needs tmux and python3"; exit 77; }
  "$1" --seconds 600 long.vcd || fail "no recording"
  sock=none
  trap 'tmux -L "$sock" kill-server 2>/dev/null; cleanup' EXIT
  cat >inner.sh <<INNER
stty -g >before.txt
QX_SKIP=off QX_CONSOLE=utf8 QX_EVENTS=events.jsonl QX_LINE=vcd:\$1 $qx_read out.txt
echo \$? >status.txt
stty -g >after.txt
python3 -c 'import fcntl, termios; print(int.from_bytes(fcntl.ioctl(0, termios.FIONREAD, bytes(4)), "little"))' >queued.txt
echo END-OF-RUN
exec sleep 600
INNER
  screen() { tmux -L "$sock" capture-pane -p -t qx; }
  bottom() { screen | tail -n 1; }
  bar_shown() { bottom | grep -q ' emulated  [0-9]*x$\|[0-9]:[0-9][0-9]  [0-9]*x$'; }
  ended() { [ -s queued.txt ] && screen | grep -q END-OF-RUN; }
  for columns in 100 50; do
    for ending in Escape C-c; do
      what="$columns columns, $ending"
      rm -f status.txt before.txt after.txt queued.txt out.txt
      tmux -L "$sock" kill-server 2>/dev/null
      # A server of its own for each run.
      sock=qx_replay_$$_${columns}_$ending
      LANG=C.UTF-8 tmux -u -L "$sock" -f /dev/null new-session -d -s qx -x "$columns" -y 30 \
        "bash inner.sh long.vcd" || fail "$what: no tmux"
      wait_until 60 bar_shown || fail "$what: no bar: $(screen)"
      line=$(bottom)
      [ "${#line}" -lt "$columns" ] || fail "$what: a bar of ${#line} columns: $line"
      # Keys that send escape sequences (an arrow, an F-key, Alt with a key) are not ESC.
      tmux -L "$sock" send-keys -t qx xlear Enter Up F5 M-x
      tmux -L "$sock" send-keys -t qx "$ending"
      wait_until 60 ended || fail "$what: not ended: $(screen)"
      [ "$(cat status.txt)" = 0 ] || fail "$what: status $(cat status.txt)"
      cmp -s before.txt after.txt || fail "$what: terminal left as $(cat after.txt)"
      [ "$(cat queued.txt)" = 0 ] || fail "$what: $(cat queued.txt) bytes left for the shell"
      [ -s out.txt ] || fail "$what: no text"
      # The end says what ended it: ESC, or the signal Ctrl-C sends.
      reason=$(tail -n 1 events.jsonl | python3 -c 'import json, sys; print(json.load(sys.stdin)["reason"])')
      [ "$reason" = "$([ "$ending" = Escape ] && echo esc || echo signal)" ] ||
        fail "$what: the end's reason is $reason"
      shown=$(screen)
      # Ended early: the whole recording's text is some 6000 keys.
      [ "$(wc -c <out.txt)" -lt 4000 ] || fail "$what: not ended at once"
      ! grep -q 'xlear\|\^C\|\^\[' <<<"$shown" || fail "$what: typed keys shown: $shown"
      ! grep -q 'emulated\|[0-9]x$' <<<"$shown" || fail "$what: the bar left behind: $shown"
      grep -qx END-OF-RUN <<<"$shown" || fail "$what: the prompt not on a line of its own: $shown"
      # The keys on the screen, its lines joined, are the file's text: the bar took none.
      tmux -L "$sock" capture-pane -p -J -S - -t qx >joined.txt
      python3 - <<'CHECK' || fail "$what: the screen's keys are not the file's: $(cat joined.txt)"
import sys
lines = open("joined.txt", encoding="utf-8").read().split("\n")
start = next(i for i, line in enumerate(lines) if "LPT1" in line) + 1
end = lines.index("END-OF-RUN")
glyphs = {"\x01": "\u263a", "\x05": "\u2663", "\x1e": "\u25b2", "\x1f": "\u25bc"}
text = "".join(glyphs.get(c, c) for c in open("out.txt", "rb").read().replace(b"\r\n", b"").decode("cp866"))
sys.exit("".join(lines[start:end]) != text)
CHECK
    done
  done
  # A recording from a FIFO whose writer has stopped: ESC ends the wait as Ctrl-C does, the
  # keys before the stall kept (seven shown while it waits; the eighth's frame is ended by the
  # line's end when the ESC finds the read already waiting).
  rm -f status.txt before.txt after.txt queued.txt out.txt
  mkfifo stall.vcd
  exec 3<>stall.vcd
  head -n 45 "$fixtures/handset_keys.vcd" >&3
  tmux -L "$sock" kill-server 2>/dev/null
  sock=qx_replay_$$_stall
  LANG=C.UTF-8 tmux -u -L "$sock" -f /dev/null new-session -d -s qx -x 80 -y 30 \
    "bash inner.sh stall.vcd#TXD" || fail "stall: no tmux"
  wait_until 30 eval 'screen | grep -q "^0123456$"' || fail "stall: no keys: $(screen)"
  tmux -L "$sock" send-keys -t qx Escape
  wait_until 30 ended || fail "stall: not ended: $(screen)"
  exec 3>&-
  [ "$(cat status.txt)" = 0 ] || fail "stall: status $(cat status.txt)"
  cmp -s before.txt after.txt || fail "stall: terminal left as $(cat after.txt)"
  case $(cat out.txt) in 0123456 | 01234567) ;; *) fail "stall: file: $(cat out.txt)" ;; esac
}

scenario_wait_terminal() {
  # Before reception, on a terminal (tmux): a recording from a FIFO that stalls before its
  # first change, and an event stream's FIFO that has no reader yet. The terminal is set
  # before the wait: what is typed is neither echoed nor kept for the run or the shell, ESC
  # ends the wait as Ctrl-C does (the program not started: the output file not written, the
  # status that of SIGINT), and the terminal is put back.
  command -v tmux >/dev/null || { echo "SKIP: needs tmux"; exit 77; }
  sock=none
  trap 'tmux -L "$sock" kill-server 2>/dev/null; cleanup' EXIT
  cat >inner.sh <<INNER
stty -g >before.txt
sh -c 'echo \$\$ >pid.txt; exec env QX_CONSOLE=utf8 "\$@" $qx_read out.txt 2>err.txt' sh "\$@"
echo \$? >status.txt
stty -g >after.txt
python3 -c 'import fcntl, termios; print(int.from_bytes(fcntl.ioctl(0, termios.FIONREAD, bytes(4)), "little"))' >queued.txt
echo END-OF-RUN
exec sleep 600
INNER
  screen() { tmux -L "$sock" capture-pane -p -t qx; }
  ended() { [ -s queued.txt ] && screen | grep -q END-OF-RUN; }
  mkfifo stall.vcd events.fifo
  exec 3<>stall.vcd
  for wait in recording events; do
    rm -f status.txt before.txt after.txt queued.txt out.txt err.txt pid.txt
    if [ "$wait" = recording ]; then
      settings="QX_LINE=vcd:stall.vcd"
      # The recording's reader waits in its first read.
      waiting() { [ -s pid.txt ] && grep -q 'pipe_read\|pipe_wait' "/proc/$(cat pid.txt)/wchan" 2>/dev/null; }
    else
      settings="QX_LINE=handset:0123 QX_EVENTS=events.fifo"
      waiting() { grep -q "waiting for the FIFO's reader" err.txt 2>/dev/null; }
    fi
    tmux -L "$sock" kill-server 2>/dev/null
    sock=qx_wait_$$_$wait
    # shellcheck disable=SC2086  # the settings are words
    LANG=C.UTF-8 tmux -u -L "$sock" -f /dev/null new-session -d -s qx -x 80 -y 30 \
      "bash inner.sh $settings" || fail "$wait: no tmux"
    wait_until 30 waiting || fail "$wait: not waiting: $(screen) $(cat err.txt 2>/dev/null)"
    tmux -L "$sock" send-keys -t qx xyz
    tmux -L "$sock" send-keys -t qx Escape
    wait_until 30 ended || fail "$wait: not ended: $(screen)"
    [ "$(cat status.txt)" = 130 ] || fail "$wait: status $(cat status.txt): $(cat err.txt)"
    cmp -s before.txt after.txt || fail "$wait: terminal left as $(cat after.txt)"
    [ "$(cat queued.txt)" = 0 ] || fail "$wait: $(cat queued.txt) bytes left for the shell"
    [ ! -e out.txt ] || fail "$wait: the output file written: $(cat out.txt)"
    ! screen | grep -q 'xyz\|\^\[' || fail "$wait: typed keys shown: $(screen)"
  done
  exec 3>&-
  [ "$(cat err.txt)" = "qx_read: QX_EVENTS='events.fifo': waiting for the FIFO's reader (reception starts once one opens it)" ] ||
    fail "events: stderr: $(cat err.txt)"
}

scenario_replay_background() {
  # A replay started with & from a shell with job control leaves the terminal to the shell:
  # while it runs (some seconds, where a bar would show after half of one), no progress bar
  # is drawn, and the prompt's line stays as the shell wrote it.
  command -v tmux >/dev/null || { echo "SKIP: needs tmux"; exit 77; }
  "$1" --seconds 600 long.vcd || fail "no recording"
  sock=qx_replay_background_$$
  trap 'tmux -L "$sock" kill-server 2>/dev/null; cleanup' EXIT
  cat >inner.sh <<INNER
set -m
QX_SKIP=off QX_LINE=vcd:long.vcd $qx_read out.txt >screen.txt &
printf 'PROMPT> '
wait \$!
echo \$? >status.txt
exec sleep 600
INNER
  screen() { tmux -L "$sock" capture-pane -p -t qx; }
  # Done, the prompt's line clean all along (fails at once when it is not).
  done_and_clean() {
    local shown
    shown=$(screen)
    grep -q 'emulated\|[0-9]x$' <<<"$shown" && fail "a bar drawn in the background: $shown"
    [ -z "$(grep 'PROMPT>' <<<"$shown" | sed 's/^PROMPT> *$//')" ] ||
      fail "the prompt's line written over: $shown"
    [ -s status.txt ]
  }
  LANG=C.UTF-8 tmux -u -L "$sock" -f /dev/null new-session -d -s qx -x 80 -y 10 \
    "bash inner.sh" || fail "no tmux"
  wait_until 120 done_and_clean || fail "not ended: $(screen)"
  [ "$(cat status.txt)" = 0 ] || fail "status $(cat status.txt)"
  [ "$(wc -c <out.txt)" -gt 4000 ] || fail "the whole recording not replayed: $(wc -c <out.txt)"
}

scenario_report_background() {
  # qx_report started with & likewise: no bar over the prompt while it reads the line and
  # draws its pictures, none erased at its end.
  command -v tmux >/dev/null || { echo "SKIP: needs tmux"; exit 77; }
  "$(sed -n '1s/^#!//p' "$2")" -c 'import matplotlib' 2>/dev/null ||
    { echo "SKIP: qx_report needs matplotlib (python3-matplotlib)"; exit 77; }
  "$1" --seconds 600 long.vcd || fail "no recording"
  sock=qx_report_background_$$
  trap 'tmux -L "$sock" kill-server 2>/dev/null; cleanup' EXIT
  cat >inner.sh <<INNER
set -m
QX_SKIP=off $2 vcd:long.vcd -o long.html &
printf 'PROMPT> '
wait \$!
echo \$? >status.txt
exec sleep 600
INNER
  screen() { tmux -L "$sock" capture-pane -p -t qx; }
  # Done, the prompt's line clean all along (fails at once when it is not; a screen that has
  # no prompt yet, before the shell has written it, is not done).
  done_and_clean() {
    local shown
    shown=$(screen)
    grep -q 'qx_report' <<<"$shown" && fail "a bar drawn in the background: $shown"
    [ -z "$(grep 'PROMPT>' <<<"$shown" | sed 's/^PROMPT> *$//')" ] ||
      fail "the prompt's line written over: $shown"
    grep -q '^PROMPT> *$' <<<"$shown" && [ -s status.txt ]
  }
  LANG=C.UTF-8 tmux -u -L "$sock" -f /dev/null new-session -d -s qx -x 80 -y 10 \
    "bash inner.sh" || fail "no tmux"
  wait_until 120 done_and_clean || fail "not ended: $(screen)"
  [ "$(cat status.txt)" = 0 ] || fail "status $(cat status.txt)"
  [ -s long.html ] || fail "no page"
}
