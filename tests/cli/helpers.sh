# The helpers the command-line scenarios share (sourced by tests/cli_test.sh, which sets
# qx_read, case_name, fixtures, source_dir and dir, the case's own folder and its working
# directory).
# shellcheck shell=bash disable=SC2034,SC2154,SC2317  # globals shared with tests/cli_test.sh

fail() { echo "FAIL: $case_name: $*"; exit 1; }

# wait_until SECONDS COMMAND...: runs COMMAND until it succeeds; false after SECONDS.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.02
  done
}

# At least N characters shown after the program's last line on the screen file FILE (keys).
keys_shown() {
  local file=$1 n=$2 text
  [ -s "$file" ] && [ -n "$(tail -c 1 "$file")" ] || return 1
  text=$(cat "$file")
  text=${text##*$'\n'}
  [ "${#text}" -ge "$n" ]
}

# The process PID has ended (it may wait to be reaped).
gone() {
  [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]
}

# No SIGTERM is waiting to be taken by the process PID (or it has ended).
term_taken() {
  local pending
  pending=$(awk '/^ShdPnd:/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 0
  [ -z "$pending" ] || (((0x$pending & 0x4000) == 0))
}

# start_linegen WHAT DELAY_MS KEYS SHM: qx_linegen plays handset:KEYS on SHM (its pid in gen,
# its standard error in gen.txt) once the line is there.
start_linegen() {
  "$linegen" --delay-ms "$2" "handset:$3" "$4" 2>gen.txt &
  gen=$!
  wait_until 10 test -e "$4" || fail "$1no line from qx_linegen: $(cat gen.txt)"
}

# Runs qx_read with the given environment and arguments; sets status, out, err.
run() {
  env "$@" >out.bin 2>err.txt </dev/null
  status=$?
  out=$(cat out.bin)
  err=$(cat err.txt)
}

# The QX_ variables the program reads, from its settings.
qx_variables() {
  grep -o 'getenv("QX_[A-Z_]*")' "$source_dir/app/settings.cpp" | sed 's/getenv("\(.*\)")/\1/'
}

# Fails unless the directory holds nothing but out.bin and err.txt.
no_files_but_output() {
  local file left=""
  for file in * .*; do
    case $file in
      . | .. | out.bin | err.txt) ;;
      *) [ -e "$file" ] && left="$left $file" ;;
    esac
  done
  [ -z "$left" ] || fail "$1: files created:$left"
}

# Skips a case when the program was built without libsigrok.
needs_sigrok() {
  run QX_LINE=sr:none.sr "$qx_read" out.txt
  if grep -q 'built without libsigrok' err.txt; then echo "SKIP: built without libsigrok"; exit 77; fi
}
