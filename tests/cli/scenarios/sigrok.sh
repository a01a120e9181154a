# Scenarios: a logic analyzer live, libsigrok's demo driver.
# (Run by tests/cli_test.sh; the helpers are tests/cli/helpers.sh.)
# shellcheck shell=bash disable=SC2034,SC2154,SC2317  # globals shared with tests/cli_test.sh

scenario_sigrok_stop() {
  # A signal stops an acquisition within a second, whatever its rate: the demo driver at
  # 10 GHz makes samples far faster than they can be taken, and is not waited for.
  needs_sigrok
  mkfifo keyboard
  exec 3<>keyboard
  QX_LINE=sigrok:demo:samplerate=10g "$qx_read" out.txt <keyboard >out.bin 2>err.txt &
  reader=$!
  wait_until 20 eval "grep -qx qx_acquire /proc/$reader/task/*/comm" ||
    fail "no acquisition: $(cat err.txt)"
  # Deep in it: a second of CPU spent on samples.
  wait_until 30 eval "[ \$(awk '{print \$14 + \$15}' /proc/$reader/stat) -ge $(getconf CLK_TCK) ]" ||
    fail "the acquisition takes no time"
  kill -INT $reader
  # (A generous bound: waiting for the driver took a minute and more.)
  wait_until 5 gone $reader || fail "still running 5 s after SIGINT"
  wait $reader
  status=$?
  exec 3>&-
  [ "$status" = 0 ] || fail "status $status: $(cat err.txt)"
  [ -e out.txt ] || fail "no text file"
}

scenario_sigrok_demo() {
  # Live from a logic analyzer: libsigrok's demo driver, whose D15 in the pattern "graycode"
  # (16 channels, libsigrok 0.5.2) is a square wave, low for the first 32767 samples, then
  # high and low by turns for 32768 each. At 1 MHz each low run is a line fault: "?" every
  # 65.536 ms. ESC once three are shown; the run's recording replays to the same text, each
  # change on its sample.
  needs_sigrok
  demo='sigrok:demo:logic_channels=16:analog_channels=0:pattern=graycode#D15'
  run 'QX_LINE=sigrok:demo#nosuch' "$qx_read" out.txt
  if grep -q 'no such libsigrok driver' err.txt; then echo "SKIP: no demo driver"; exit 77; fi
  for ending in rec.vcd rec.sr sigterm; do
    rm -f out.txt out.bin keyboard
    record=()
    [ "$ending" = sigterm ] || record=("QX_RECORD=$ending")
    mkfifo keyboard
    exec 3<>keyboard
    env QX_CONSOLE=utf8 "${record[@]}" "QX_LINE=$demo" "$qx_read" out.txt <keyboard >out.bin 2>err.txt &
    reader=$!
    wait_until 60 keys_shown out.bin 3 || fail "$ending: no keys shown: $(cat out.bin) $(cat err.txt)"
    if [ "$ending" = sigterm ]; then kill -TERM $reader; else printf '\033' >&3; fi
    wait $reader
    status=$?
    exec 3>&-
    [ "$status" = 0 ] || fail "$ending: status $status: $(cat err.txt)"
    [ ! -s err.txt ] || fail "$ending: stderr: $(cat err.txt)"
    text=$(cat out.txt)
    [[ $text =~ ^\?\?\?+$ ]] || fail "$ending: text $text"
    [ "$ending" = sigterm ] && continue
    kind=vcd
    [ "$ending" = rec.sr ] && kind=sr
    run "QX_LINE=$kind:$ending" "$qx_read" replay.txt
    [ "$status" = 0 ] && [ -z "$err" ] || fail "$ending does not replay: $status: $err"
    # A replay presses ESC a second after the recording's end: a line that fell just before
    # the live ESC falls there too, and gives one "?" more.
    replayed=$(cat replay.txt)
    [ "$replayed" = "$text" ] || [ "$replayed" = "$text?" ] ||
      fail "$ending: the replay gives $replayed, not $text"
    if [ "$ending" = rec.vcd ]; then
      last=$(grep -o '[01]!$' rec.vcd | tail -1)
      [ "$last" = '0!' ] || [ "$replayed" = "$text" ] || fail "rec.vcd: a '?' more, ending high"
      # Low at sample 0, then every change on its sample, in the line's own step of 1 us.
      grep -q '^\$timescale 1 us \$end$' rec.vcd || fail "rec.vcd: $(grep timescale rec.vcd)"
      [ "$(sed -n '/^\$enddefinitions/,$p' rec.vcd | sed -n 2,4p | tr '\n' ' ')" = '#0 1! 0! ' ] ||
        fail "rec.vcd: not low from sample 0: $(head -9 rec.vcd)"
      awk '/^#[0-9]+$/ { t = substr($1, 2) + 0; next }
           /^[01]!$/ && t != 0 {
             want = 32767 + 32768 * n; level = (n % 2 == 0) ? "1!" : "0!"
             if (t != want || $1 != level) { print "change " n ": #" t " " $0; exit 1 }
             n++ }
           END { if (n < 5) { print n " changes"; exit 1 } }' rec.vcd >changes.txt ||
        fail "rec.vcd: $(cat changes.txt)"
    fi
  done
}
