# Scenarios: the help against the settings the program reads, the manual pages.
# (Run by tests/cli_test.sh; the helpers are tests/cli/helpers.sh.)
# shellcheck shell=bash disable=SC2034,SC2154,SC2317  # globals shared with tests/cli_test.sh

scenario_help() {
  # Alone on the command line, --help answers and nothing else runs: not even the settings
  # are read.
  run QX_LINE=serial:/dev/ttyS0 "$qx_read" --help
  [ "$status" = 0 ] || fail "status $status: $err"
  [ -z "$err" ] || fail "stderr: $err"
  for variable in $(qx_variables); do
    grep -q "^  $variable " out.bin || fail "no line for $variable: $out"
  done
  grep -q 'man qx_read' out.bin || fail "no pointer to the manual: $out"
  [ -z "$(awk 'length($0) > 79' out.bin)" ] || fail "wider than a terminal: $out"
  no_files_but_output --help
  # Standard output that cannot be written: one line saying so, not status 0.
  env "$qx_read" --help >/dev/full 2>err.txt
  status=$?
  [ "$status" = 2 ] && [ "$(wc -l <err.txt)" = 1 ] || fail "/dev/full: status $status: $(cat err.txt)"
  # Each of them is one the program knows it reads: none is warned of as unknown.
  for variable in $(qx_variables); do
    run "$variable=x" QX_LINE=handset:1 "$qx_read" out.txt
    ! grep -q 'is not a variable qx_read reads' err.txt || fail "$variable: $err"
  done
}

scenario_man_pages() {
  # The manual pages render without a warning, on a UTF-8 terminal and on an ASCII one,
  # and have their sections; qx_read's names every QX_ variable.
  command -v groff >/dev/null && command -v man >/dev/null || { echo "SKIP: needs groff and man"; exit 77; }
  for page in qx_read qx_linegen qx_gen_recording qx_learn qx-table qx_report; do
    file=$(ls "$source_dir"/man/"$page".[15])
    for device in utf8 ascii; do
      groff -k -man -T$device -ww -z "$file" 2>err.txt
      status=$?
      [ "$status" = 0 ] && [ ! -s err.txt ] || fail "groff -T$device $page: $status: $(cat err.txt)"
    done
    for locale in C.UTF-8 C; do
      LC_ALL=$locale MANWIDTH=80 MANPAGER=cat MANROFFSEQ='' man --warnings -l "$file" >page.txt 2>err.txt
      status=$?
      [ "$status" = 0 ] && [ ! -s err.txt ] || fail "man ($locale) $page: $status: $(cat err.txt)"
    done
    sections=(NAME SYNOPSIS DESCRIPTION "SEE ALSO")
    # A file format's page has no exit status.
    [ "${file##*.}" = 1 ] && sections+=("EXIT STATUS")
    for section in "${sections[@]}"; do
      grep -q -x "$section" page.txt || fail "$page: no $section"
    done
    lexgrog "$file" >/dev/null 2>&1 || fail "$page: no whatis entry: $(lexgrog "$file" 2>&1)"
  done
  LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat man -l "$source_dir/man/qx_read.1" >page.txt 2>/dev/null
  for section in ENVIRONMENT FILES EXAMPLES; do
    grep -q -x "$section" page.txt || fail "qx_read: no $section"
  done
  environment=$(sed -n '/^ENVIRONMENT$/,/^EXIT STATUS$/p' page.txt)
  for variable in $(qx_variables); do
    grep -q -x "       $variable" <<<"$environment" || fail "qx_read(1): no entry for $variable"
  done
}
