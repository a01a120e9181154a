#!/usr/bin/env bash
# Command-line smoke tests of the built qx_read: tests/cli_test.sh QX_READ CASE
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
                   QX_LINE=vcd:missing.vcd; do
      run "$setting" QX_LINE_DUMMY=1 "$qx_read" out.txt
      [ "$status" = 2 ] || fail "$setting: status $status"
      [ "$(wc -l <err.txt)" = 1 ] || fail "$setting: stderr: $err"
      [ -z "$out" ] || fail "$setting: stdout: $out"
      [ ! -e out.txt ] || fail "$setting: file created"
    done
    ;;
  vcd-malformed)
    # The line turns x after four keys: the keys are kept, the fault named, the status 2.
    run QX_CONSOLE=utf8 "QX_LINE=vcd:$fixtures/x_after_four_keys.vcd#TXD" "$qx_read" out.txt
    [ "$status" = 2 ] || fail "status $status"
    [ "$(cat out.txt)" = 0123 ] || fail "file: $(cat out.txt)"
    [ "$err" = "qx_read: $fixtures/x_after_four_keys.vcd:30: x on signal TXD" ] || fail "stderr: $err"
    ;;
  *) fail "unknown case" ;;
esac
echo "PASS: $case_name"
