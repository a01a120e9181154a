#!/usr/bin/env bash
# Command-line smoke tests of the built qx_read: tests/cli_test.sh QX_READ CASE [ARGUMENTS]
# (exit 77: the case cannot run here)
set -u
qx_read=$1
case_name=$2
fixtures=$(cd "$(dirname "$0")/fixtures" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
# On every way out (a failure too): nothing this case started is left running.
cleanup() {
  [ -s "$dir/pid.txt" ] && kill "$(cat "$dir/pid.txt")" 2>/dev/null
  kill $(jobs -p) 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir" || exit 1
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

# Fails unless the last run was refused before the program started: status 2, one line on
# standard error that begins "qx_read: PREFIX", nothing on standard output, no out.txt.
refused_at_start() {
  local what=$1 prefix=$2
  [ "$status" = 2 ] || fail "$what: status $status"
  [ "$(wc -l <err.txt)" = 1 ] || fail "$what: stderr: $err"
  [[ $err == "qx_read: $prefix"* ]] || fail "$what: stderr: $err"
  [ -z "$out" ] || fail "$what: stdout: $out"
  [ ! -e out.txt ] || fail "$what: file created"
}

# Skips a case when the program was built without libsigrok.
needs_sigrok() {
  run QX_LINE=sr:none.sr "$qx_read" out.txt
  if grep -q 'built without libsigrok' err.txt; then echo "SKIP: built without libsigrok"; exit 77; fi
}

case $case_name in
  help)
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
    ;;
  version)
    version=$3
    run QX_LINE=serial:/dev/ttyS0 "$qx_read" --version
    [ "$status" = 0 ] || fail "status $status: $err"
    [ -z "$err" ] || fail "stderr: $err"
    printf 'qx_read %s\n' "$version" | cmp -s - out.bin || fail "stdout: $(od -c out.bin)"
    no_files_but_output --version
    ;;
  help-not-alone)
    # With anything else on the command line --help and --version are the program's usual
    # arguments: the usage screen for two, a file's name for one.
    for arguments in "--help extra" "--version --help" "-h -h"; do
      # shellcheck disable=SC2086
      run QX_CONSOLE=utf8 QX_LINE=handset:1 "$qx_read" $arguments
      [ "$status" = 0 ] || fail "$arguments: status $status: $err"
      grep -q 'qx_read.exe fileName' out.bin || fail "$arguments: no usage screen: $out"
      no_files_but_output "$arguments"
    done
    for name in -h --HELP --help=all -version --versions; do
      run QX_CONSOLE=utf8 QX_LINE=handset:1 "$qx_read" "$name"
      [ "$status" = 0 ] || fail "$name: status $status: $err"
      [ "$(cat -- "$name")" = 1 ] || fail "$name: not the output file"
      rm -f -- "$name"
    done
    ;;
  tools)
    # The tools: --help on standard output; a bad command line is their usage on standard
    # error with status 2.
    for tool in "$3" "$4"; do
      name=$(basename "$tool")
      run "$tool" --help
      [ "$status" = 0 ] || fail "$name --help: status $status: $err"
      [ -z "$err" ] || fail "$name --help: stderr: $err"
      grep -q "^usage: $name " out.bin || fail "$name --help: stdout: $out"
      grep -q "man $name" out.bin || fail "$name --help: no pointer to the manual: $out"
      [ -z "$(awk 'length($0) > 79' out.bin)" ] || fail "$name --help: wider than a terminal: $out"
      for arguments in "" "--bogus 1 out.vcd" "--seconds"; do
        # shellcheck disable=SC2086
        run "$tool" $arguments
        [ "$status" = 2 ] || fail "$name $arguments: status $status"
        [ -z "$out" ] || fail "$name $arguments: stdout: $out"
        grep -q "^usage: $name " err.txt || fail "$name $arguments: stderr: $err"
        no_files_but_output "$name $arguments"
      done
    done
    ;;
  man-pages)
    # The manual pages render without a warning, on a UTF-8 terminal and on an ASCII one,
    # and have their sections; qx_read's names every QX_ variable.
    command -v groff >/dev/null && command -v man >/dev/null || { echo "SKIP: needs groff and man"; exit 77; }
    for page in qx_read qx_linegen qx_gen_recording; do
      file=$source_dir/man/$page.1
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
      for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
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
    ;;
  install)
    # cmake --install into a prefix: the programs, pages, README and licence, and nothing
    # else; the installed program runs and its page is found.
    build=$3 cmake=$4 with_com=$5
    "$cmake" --install "$build" --prefix "$dir/prefix" >install.txt 2>&1 || fail "install: $(cat install.txt)"
    expected=$(printf '%s\n' bin/qx_gen_recording bin/qx_linegen bin/qx_read \
      share/doc/qx-read/LICENSE share/doc/qx-read/README.md share/doc/qx-read/events.schema.json \
      share/libsigrokdecode/decoders/qx/__init__.py share/libsigrokdecode/decoders/qx/pd.py \
      share/libsigrokdecode/decoders/qx/tables.py share/man/man1/qx_gen_recording.1.gz \
      share/man/man1/qx_linegen.1.gz share/man/man1/qx_read.1.gz)
    installed=$(cd prefix && find . -type f ! -path './share/qx-read/*' | sed 's|^\./||' | LC_ALL=C sort)
    [ "$installed" = "$expected" ] || fail "installed: $installed"
    if [ "$with_com" = 1 ]; then
      [ -n "$(ls -A prefix/share/qx-read)" ] || fail "no DOS program in share/qx-read"
    else
      [ ! -e prefix/share/qx-read ] || fail "share/qx-read without a DOS program"
    fi
    for program in qx_read qx_linegen qx_gen_recording; do
      [ -x "prefix/bin/$program" ] || fail "$program not executable"
    done
    run QX_LINE=handset:0123456789 prefix/bin/qx_read keys.txt
    [ "$status" = 0 ] && [ "$(cat keys.txt)" = 0123456789 ] || fail "installed qx_read: $status: $err"
    if command -v sigrok-cli >/dev/null; then
      SIGROKDECODE_DIR="$dir/prefix/share/libsigrokdecode/decoders" sigrok-cli -L >decoders.txt 2>&1
      grep -q '^  qx ' decoders.txt || fail "sigrok-cli finds no installed decoder qx: $(cat decoders.txt)"
    fi
    if command -v man >/dev/null; then
      for page in qx_read qx_linegen qx_gen_recording; do
        [ "$(MANPATH="$dir/prefix/share/man" man -w "$page" 2>&1)" = "$dir/prefix/share/man/man1/$page.1.gz" ] ||
          fail "man -w $page: $(MANPATH="$dir/prefix/share/man" man -w "$page" 2>&1)"
      done
    fi
    ;;
  package)
    # cpack -G DEB: qx-read_VERSION_ARCH.deb with the libraries the programs link as its
    # dependencies, its files under /usr, Debian's copyright file and changelog.
    build=$3 cpack=$4 version=$5
    for tool in dpkg-deb dpkg-shlibdeps dpkg; do
      command -v $tool >/dev/null || { echo "SKIP: needs $tool (dpkg-dev)"; exit 77; }
    done
    "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$dir/package" >cpack.txt 2>&1 ||
      fail "cpack: $(cat cpack.txt)"
    deb=package/qx-read_${version}_$(dpkg --print-architecture).deb
    [ -f "$deb" ] || fail "no $deb: $(ls package)"
    dpkg-deb -f "$deb" Package Version Section Maintainer Description >fields.txt
    grep -q -x "Package: qx-read" fields.txt && grep -q -x "Version: $version" fields.txt &&
      grep -q -x "Section: electronics" fields.txt && grep -q "^Maintainer: .*<.*@.*>$" fields.txt &&
      grep -q "^Description: ." fields.txt || fail "fields: $(cat fields.txt)"
    depends=$(dpkg-deb -f "$deb" Depends)
    needed="libc6 libstdc++6"
    ldd "$build/qx_read" | grep -q libgpiod && needed="$needed libgpiod2"
    for package in $needed; do
      [[ " $depends," == *[\ ,]"$package"[\ ,]* ]] || fail "Depends has no $package: $depends"
    done
    contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | LC_ALL=C sort | tr '\n' ' ')
    expected="-rw-r--r-- ./usr/share/doc/qx-read/README.md -rw-r--r-- ./usr/share/doc/qx-read/changelog.gz \
-rw-r--r-- ./usr/share/doc/qx-read/copyright -rw-r--r-- ./usr/share/doc/qx-read/events.schema.json \
-rw-r--r-- ./usr/share/libsigrokdecode/decoders/qx/__init__.py -rw-r--r-- ./usr/share/libsigrokdecode/decoders/qx/pd.py \
-rw-r--r-- ./usr/share/libsigrokdecode/decoders/qx/tables.py -rw-r--r-- ./usr/share/man/man1/qx_gen_recording.1.gz \
-rw-r--r-- ./usr/share/man/man1/qx_linegen.1.gz -rw-r--r-- ./usr/share/man/man1/qx_read.1.gz \
-rwxr-xr-x ./usr/bin/qx_gen_recording -rwxr-xr-x ./usr/bin/qx_linegen -rwxr-xr-x ./usr/bin/qx_read "
    contents=$(sed 's|-rw-r--r-- ./usr/share/qx-read/[^ ]* ||' <<<"$contents")
    [ "$contents" = "$expected" ] || fail "contents: $contents"
    if command -v lintian >/dev/null; then
      lintian --fail-on error,warning "$deb" >lintian.txt 2>&1 || fail "lintian: $(cat lintian.txt)"
    fi
    ;;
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
    # The host's own port, not named: the program's message alone.
    [ -z "$err" ] || fail "stderr: $err"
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
    # Control codes and very long values: one short line that shows them escaped.
    long=$(printf '%*s' 5000 '' | tr ' ' 7)
    for setting in $'QX_LINE=vcd:red\e[31m\nx.vcd' $'QX_KEYS=1:\e]0;title\a' "QX_CONSOLE=$long" \
                   "QX_LINE=vcd:$long" $'QX_LINE=sr:\e[2J' "QX_LINE=parport:/dev/$long"; do
      run "$setting" "$qx_read" out.txt
      [ "$status" = 2 ] || fail "${setting:0:40}: status $status"
      [ "$(wc -l <err.txt)" = 1 ] || fail "${setting:0:40}: stderr: $err"
      ! LC_ALL=C grep -q $'[\x01-\x1f\x7f]' err.txt || fail "${setting:0:40}: control codes: $(od -c err.txt)"
      [ "$(wc -c <err.txt)" -lt 400 ] || fail "${setting:0:40}: $(wc -c <err.txt) bytes"
      [ ! -e out.txt ] || fail "${setting:0:40}: file created"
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
    # The line turns x 50 ms after four keys: the keys are kept, the fault named with its
    # time, no frame broken, the status 2.
    run QX_CONSOLE=utf8 "QX_LINE=vcd:$fixtures/x_after_four_keys.vcd#TXD" "$qx_read" out.txt
    [ "$status" = 2 ] || fail "status $status"
    [ "$(cat out.txt)" = 0123 ] || fail "file: $(cat out.txt)"
    [ "$err" = "qx_read: $fixtures/x_after_four_keys.vcd:30: x on signal TXD; the line went idle at 0.427531 s" ] ||
      fail "stderr: $err"
    # Cut in the middle of a frame (the first low run of key 0): the half frame shows as a key
    # that was never sent, and the error says when the line went idle and that it was cut.
    { head -n 15 "$fixtures/handset_keys.vcd"; echo 'x"'; } >cut.vcd
    run QX_CONSOLE=utf8 QX_LINE=vcd:cut.vcd#TXD "$qx_read" out.txt
    [ "$status" = 2 ] || fail "cut: status $status"
    [ "$err" = "qx_read: cut.vcd:16: x on signal TXD; the line went idle at 0.053337 s, in the middle of a frame: the last text shown may be wrong" ] ||
      fail "cut: stderr: $err"
    ;;
  vcd-tools)
    # The line as simulators, converters and analyzers write it replays to the screen and
    # file of the analyzer's own export.
    run QX_CONSOLE=utf8 "QX_LINE=vcd:$fixtures/handset_keys.vcd#TXD" "$qx_read" ref.txt
    [ "$status" = 0 ] && [ -s ref.txt ] || fail "the export: status $status: $err"
    cp out.bin ref.bin
    for shape in icarus ghdl verilator yosys gtkwave; do
      awk -v shape=$shape -f "$source_dir/tests/vcd_shapes.awk" "$fixtures/handset_keys.vcd" >$shape.vcd
    done
    { echo 'META samplerate: 1000000'; cat "$fixtures/handset_keys.vcd"; } >meta.vcd
    gzip -c "$fixtures/handset_keys.vcd" >packed.vcd
    for line in icarus.vcd#txd ghdl.vcd#txd verilator.vcd#txd yosys.vcd#txd gtkwave.vcd#txd \
                meta.vcd#TXD packed.vcd#TXD; do
      run QX_CONSOLE=utf8 "QX_LINE=vcd:$line" "$qx_read" out.txt
      [[ $line == packed.* && $err == *"built without zlib"* ]] && continue
      [ "$status" = 0 ] || fail "$line: status $status: $err"
      [ -z "$err" ] || fail "$line: stderr: $err"
      cmp -s out.txt ref.txt || fail "$line: file: $(cat out.txt)"
      cmp -s out.bin ref.bin || fail "$line: screen: $(cat -v out.bin)"
    done
    ;;
  vcd-notices)
    # Without a name: the signal taken and the others named, and at the end that the line
    # never changed but others did; status 0, an empty text.
    export_file=$fixtures/handset_keys.vcd
    run QX_CONSOLE=utf8 "QX_LINE=vcd:$export_file" "$qx_read" out.txt
    [ "$status" = 0 ] || fail "status $status: $err"
    [ "$err" = "qx_read: $export_file: the line is libsigrok.D0, the first of its 1-bit signals; the others: libsigrok.TXD, libsigrok.D2 (name one after '#', as $export_file#TXD)
qx_read: $export_file: the line, D0, never changed, but libsigrok.TXD, libsigrok.D2 did (replay one as $export_file#TXD)" ] ||
      fail "stderr: $err"
    [ -e out.txt ] && [ ! -s out.txt ] || fail "file: $(cat out.txt)"
    # A name at two depths: the top-most, said on standard error.
    awk -v shape=icarus -f "$source_dir/tests/vcd_shapes.awk" "$export_file" |
      sed 's/^\$var wire 1 ! txd \$end$/$var wire 1 ! txd $end\n$var wire 1 % dut.txd $end/' >deep.vcd
    run QX_CONSOLE=utf8 QX_LINE=vcd:deep.vcd#txd "$qx_read" out.txt
    [ "$status" = 0 ] || fail "deep.vcd: status $status: $err"
    [ "$err" = "qx_read: deep.vcd: txd names more than one signal: the line is the top-most, tb.txd (not tb.dut.txd)" ] ||
      fail "deep.vcd: stderr: $err"
    [ -s out.txt ] || fail "deep.vcd: no text"
    # Two at one depth: neither, one line listing both, status 2, no file.
    printf '%s\n' '$timescale 1 us $end' '$scope module a $end' '$var wire 1 ! TXD $end' '$upscope $end' \
      '$scope module b $end' '$var wire 1 " TXD $end' '$upscope $end' '$enddefinitions $end' '#0 1!' >two.vcd
    rm -f out.txt
    run QX_LINE=vcd:two.vcd#TXD "$qx_read" out.txt
    [ "$status" = 2 ] || fail "two.vcd: status $status"
    [ "$err" = "qx_read: two.vcd: more than one signal named TXD at the same depth: a.TXD, b.TXD" ] ||
      fail "two.vcd: stderr: $err"
    [ ! -e out.txt ] || fail "two.vcd: file created"
    # A released line (z for 1, as an open-collector testbench without a pull-up writes it):
    # the same text, and one line at the end saying so.
    awk -v shape=icarus -f "$source_dir/tests/vcd_shapes.awk" "$export_file" >plain.vcd
    sed 's/^1!$/z!/' plain.vcd >released.vcd
    run QX_CONSOLE=utf8 QX_LINE=vcd:plain.vcd "$qx_read" plain.txt
    run QX_CONSOLE=utf8 QX_LINE=vcd:released.vcd "$qx_read" released.txt
    [ "$status" = 0 ] || fail "released.vcd: status $status: $err"
    cmp -s plain.txt released.txt || fail "released.vcd: another text"
    at=$(awk '/^0!$/ {low = 1} low && /^z!$/ {print NR; exit}' released.vcd)
    [ "$err" = "qx_read: released.vcd:$at: z on signal txd, read as 1: the parallel port's input has a pull-up, so a released line reads high (this and every later z)" ] ||
      fail "released.vcd: stderr: $err"
    # Files that are no VCD: what they are and what to do, status 2, no file.
    printf '\3757zXZ\0\0\4' >capture.vcd.xz
    rm -f out.txt
    for recording in capture.vcd.xz "$fixtures/handset_keys.sr"; do
      run QX_LINE="vcd:$recording" "$qx_read" out.txt
      [ "$status" = 2 ] || fail "$recording: status $status"
      [ ! -e out.txt ] || fail "$recording: file created"
    done
    [ "$err" = "qx_read: $fixtures/handset_keys.sr: a sigrok session: use sr:$fixtures/handset_keys.sr" ] ||
      fail "session: stderr: $err"
    run QX_LINE=vcd:capture.vcd.xz "$qx_read" out.txt
    [ "$err" = "qx_read: capture.vcd.xz: xz-compressed: unpack it first (unxz)" ] || fail "xz: stderr: $err"
    ;;
  vcd-record-fine)
    # A recording in 100 fs, recorded again: in 100 fs, every change at its own time, and
    # its replay the same text and screen.
    awk -v shape=fine -f "$source_dir/tests/vcd_shapes.awk" "$fixtures/handset_keys.vcd" >fine.vcd
    run QX_CONSOLE=utf8 QX_LINE=vcd:fine.vcd#txd QX_RECORD=rec.vcd "$qx_read" first.txt
    [ "$status" = 0 ] && [ -s first.txt ] || fail "status $status: $err"
    cp out.bin first.bin
    grep -q '^\$timescale 100 fs \$end$' rec.vcd || fail "recording: $(head -1 rec.vcd)"
    run QX_CONSOLE=utf8 QX_LINE=vcd:rec.vcd "$qx_read" second.txt
    [ "$status" = 0 ] || fail "replay: status $status: $err"
    cmp -s first.txt second.txt || fail "replay: file: $(cat second.txt)"
    cmp -s first.bin out.bin || fail "replay: screen: $(cat -v out.bin)"
    ;;
  vcd-hostile)
    # Input that no tool writes: one line naming the file and where, status 2, the text
    # received so far kept.
    run QX_LINE=vcd:/dev/zero "$qx_read" out.txt
    [ "$status" = 2 ] && [ "$err" = "qx_read: /dev/zero:1: NUL byte" ] || fail "/dev/zero: $status: $err"
    [ ! -e out.txt ] || fail "/dev/zero: file created"
    yes '$scope module m $end $var wire 1 ! TXD $end' | head -n 200000 >nested.vcd
    run QX_LINE=vcd:nested.vcd "$qx_read" out.txt
    [ "$status" = 2 ] && [ "$err" = "qx_read: nested.vcd:1025: scopes nested more than 1024 deep" ] ||
      fail "nested.vcd: $status: $err"
    run QX_CONSOLE=utf8 "QX_LINE=vcd:$fixtures/handset_keys.vcd#TXD" "$qx_read" ref.txt
    { cat "$fixtures/handset_keys.vcd"; echo '#99999999999999999 0"'; } >late.vcd
    run QX_CONSOLE=utf8 QX_LINE=vcd:late.vcd#TXD "$qx_read" out.txt
    [ "$status" = 2 ] || fail "late.vcd: status $status: $err"
    [ "$err" = "qx_read: late.vcd:107: time stamp #99999999999999999 is past 150000000 s, the latest time the emulated PC can reach; the line went idle at 2.406151 s" ] ||
      fail "late.vcd: stderr: $err"
    cmp -s out.txt ref.txt || fail "late.vcd: file: $(cat out.txt)"
    ;;
  parport-missing)
    run QX_LINE=parport:/dev/parport7 QX_CONSOLE=utf8 "$qx_read" out.txt
    [ "$status" = 1 ] || fail "status $status: $err"
    grep -q 'принтерных портов LPT' out.bin || fail "screen: $out"
    [ ! -e out.txt ] || fail "file created"
    # The port named is named again, with why.
    [ "$err" = "qx_read: /dev/parport7: no such parallel port (No such file or directory); the PC has no printer port" ] ||
      fail "stderr: $err"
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
    # In the coarsest timescale that holds the handset's changes (whole 100 ns).
    grep -q '^\$timescale 100 ns \$end' rec.vcd || fail "recording: $(head -3 rec.vcd)"
    cp out.bin first-screen.bin
    run QX_CONSOLE=utf8 QX_LINE=vcd:rec.vcd "$qx_read" second.txt
    [ "$status" = 0 ] || fail "replay status $status: $err"
    cmp -s first.txt second.txt || fail "replay: $(od -c second.txt)"
    cmp -s first-screen.bin out.bin || fail "replay screen: $(cat -v out.bin)"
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
      refused_at_start "$session" "${session%#*}: "
    done
    # Sample data that ends short: the keys before it are kept, the fault named, status 2.
    run QX_CONSOLE=utf8 "QX_LINE=sr:$fixtures/session_damaged_chunk.sr#TXD" "$qx_read" out.txt
    [ "$status" = 2 ] || fail "damaged chunk: status $status"
    [ "$(cat out.txt)" = '0123456789*' ] || fail "damaged chunk: file: $(cat out.txt)"
    [ "$err" = "qx_read: $fixtures/session_damaged_chunk.sr: damaged sample data: chunk 2 of 2 ends after 0 of its 1206151 samples; the line went idle at 1.125085 s, in the middle of a frame: the last text shown may be wrong" ] ||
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
  file-errors)
    # An output file that cannot be created or written: the program's own message on the
    # screen, and one line on standard error that says why; status 3.
    long=$(printf '%*s' 200 '' | tr ' ' n)
    for case in "/nonexistent/out.txt|cannot create: No such file or directory" \
                "/dev/full|cannot write: No space left on device" \
                "$long|a name of 200 bytes; names are limited to 127 bytes"; do
      name=${case%%|*} reason=${case#*|}
      run QX_CONSOLE=utf8 QX_LINE=handset:1 "$qx_read" "$name"
      [ "$status" = 3 ] || fail "${name:0:20}: status $status: $err"
      grep -q 'Ошибка \(открытия\|записи\) файла' out.bin || fail "${name:0:20}: screen: $out"
      [ "$(wc -l <err.txt)" = 1 ] || fail "${name:0:20}: stderr: $err"
      [[ $err == "qx_read: the output file '"*": $reason" ]] || fail "${name:0:20}: stderr: $err"
    done
    [ ! -e "$long" ] && [ ! -e "${long:0:127}" ] || fail "a long name's file created"
    ;;
  file-size-limit)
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
    ;;
  cyrillic-name)
    # Names in Cyrillic: the program has them in code page 866, the host in UTF-8; the file
    # gets its UTF-8 name and the screen shows the name as it is, in either console.
    run QX_CONSOLE=utf8 QX_LINE=handset:12 "$qx_read" 'Отчёт №1.txt'
    [ "$status" = 0 ] || fail "status $status: $err"
    [ "$(cat 'Отчёт №1.txt')" = 12 ] || fail "file: $(ls)"
    rm -f 'Отчёт №1.txt'
    run QX_CONSOLE=utf8 QX_LINE=handset:12 "$qx_read" /nonexistent/отчёт.txt
    [ "$status" = 3 ] || fail "missing folder: status $status"
    grep -q 'Ошибка открытия файла /nonexistent/отчёт.txt$' out.bin || fail "screen: $out"
    [ "$err" = "qx_read: the output file '/nonexistent/отчёт.txt': cannot create: No such file or directory" ] ||
      fail "stderr: $err"
    run QX_CONSOLE=cp866 QX_LINE=handset:12 "$qx_read" /nonexistent/отчёт.txt
    printf '/nonexistent/\xae\xe2\xe7\xf1\xe2.txt\n' | cmp -s - <(tail -c 23 out.bin) ||
      fail "cp866 screen: $(tail -c 23 out.bin | od -An -tx1)"
    # 100 letters are 200 bytes here and 100 for the program, which takes them.
    letters=$(printf 'я%.0s' $(seq 100))
    run QX_LINE=handset:1 "$qx_read" "$letters"
    [ "$status" = 0 ] && [ "$(cat "$letters")" = 1 ] || fail "100 letters: status $status: $err"
    rm -f "$letters"
    # A name code page 866 cannot hold: one line, status 2, nothing created.
    for name in 'ア.txt' $'\xff.txt' $'caf\xc3\xa9'; do
      run QX_LINE=handset:1 "$qx_read" "$name"
      [ "$status" = 2 ] || fail "$name: status $status"
      [ "$(wc -l <err.txt)" = 1 ] || fail "$name: stderr: $err"
      [ -z "$out" ] || fail "$name: stdout: $out"
      no_files_but_output "$name"
    done
    ;;
  same-file)
    # The output file or QX_RECORD naming the recording replayed, or QX_RECORD naming the
    # output file: one line, status 2, every file as it was.
    cp "$fixtures/handset_keys.vcd" rec.vcd
    ln rec.vcd hard.vcd
    echo kept >out.txt
    for setting in "QX_LINE=vcd:rec.vcd|rec.vcd" "QX_LINE=vcd:rec.vcd#TXD|./hard.vcd" \
                   "QX_LINE=vcd:rec.vcd QX_RECORD=hard.vcd|new.txt" \
                   "QX_LINE=handset:1 QX_RECORD=./out.txt|out.txt"; do
      # shellcheck disable=SC2086
      run ${setting%|*} "$qx_read" "${setting#*|}"
      [ "$status" = 2 ] || fail "$setting: status $status: $err"
      [ "$(wc -l <err.txt)" = 1 ] || fail "$setting: stderr: $err"
      [ -z "$out" ] || fail "$setting: stdout: $out"
      cmp -s rec.vcd "$fixtures/handset_keys.vcd" || fail "$setting: the recording changed"
      [ "$(cat out.txt)" = kept ] || fail "$setting: the output file changed"
      [ ! -e new.txt ] || fail "$setting: file created"
    done
    ;;
  broken-pipe)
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
    ;;
  closed-descriptors)
    # Standard input, output or error closed: the output file holds the text and nothing else.
    for closing in '<&-' '>&-' '2>&-' '<&- >&- 2>&-'; do
      rm -f out.txt
      eval "QX_CONSOLE=utf8 QX_LINE=handset:0123 \"\$qx_read\" out.txt >out.bin $closing"
      status=$?
      [ "$status" = 0 ] || fail "$closing: status $status"
      [ "$(cat out.txt)" = 0123 ] || fail "$closing: file: $(od -c out.txt | head -3)"
    done
    ;;
  fifo-stall)
    # A recording from a FIFO whose writer stops: SIGTERM (or Ctrl-C) while the read waits
    # ends reception through the program's shutdown, the keys before the stall kept.
    for signal in TERM INT; do
      rm -f rec.vcd out.txt out.bin
      mkfifo rec.vcd
      exec 3<>rec.vcd
      head -n 45 "$fixtures/handset_keys.vcd" >&3
      QX_CONSOLE=utf8 QX_LINE=vcd:rec.vcd#TXD "$qx_read" out.txt >out.bin 2>err.txt </dev/null &
      reader=$!
      echo $reader >pid.txt
      wait_until 30 keys_shown out.bin 3 || fail "$signal: no keys shown: $(cat out.bin)"
      kill -$signal $reader
      wait_until 10 gone $reader || fail "$signal: still running after the signal: $(cat out.bin)"
      wait $reader
      status=$?
      exec 3>&-
      [ "$status" = 0 ] || fail "$signal: status $status: $(cat err.txt)"
      [ ! -s err.txt ] || fail "$signal: stderr: $(cat err.txt)"
      [ "$(cat out.txt)" = 01234567 ] || fail "$signal: file: $(cat out.txt)"
    done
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
    ;;
  sigrok-errors)
    # A logic analyzer that cannot be had: one line naming it, status 2, the program not
    # started.
    needs_sigrok
    for line in sigrok:demo:samplerate=100k sigrok:nosuch sigrok:fx2lafw:conn=250.250#D0 \
                'sigrok:demo#TXD' sigrok:demo:pattern; do
      run "QX_LINE=$line" "$qx_read" out.txt
      refused_at_start "$line" sigrok:
    done
    ;;
  sigrok-stop)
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
    ;;
  sigrok-demo)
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
        grep -q '^#0 1!$' rec.vcd && [ "$(sed -n '/^#0 1!$/{n;p}' rec.vcd)" = '0!' ] ||
          fail "rec.vcd: not low from sample 0: $(head -8 rec.vcd)"
        awk '/^#[0-9]+ [01]!$/ && $1 != "#0" {
               want = 32767 + 32768 * n; level = (n % 2 == 0) ? "1!" : "0!"
               if ($1 != "#" want || $2 != level) { print "change " n ": " $0; exit 1 }
               n++ }
             END { if (n < 5) { print n " changes"; exit 1 } }' rec.vcd >changes.txt ||
          fail "rec.vcd: $(cat changes.txt)"
      fi
    done
    ;;
  rig|rig-load|rig-sigterm)
    # The whole live path: qx_linegen drives a shared-memory line in real time, its changes
    # stamped with their own times; qx_read reads it in emulated time, its keys from a pipe.
    # rig-load: with a busy loop on every core meanwhile.
    linegen=$3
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
                $line =~ ^qx_read:\ a\ gap\ of\ [0-9.]+\ ms\ before\ [0-9.]+\ s\ hid\ [0-9]+\ changes ]]; then
        fail "stderr: $line"
      fi
    done <err.txt
    [ -s out.txt ] || fail "no text"
    if [ "$case_name" = rig-sigterm ]; then
      # The three keys shown before the signal, at least, are in the file.
      [ "$(wc -c <out.txt)" -ge 3 ] || fail "file: $(cat out.txt)"
      echo "PASS: $case_name"
      exit 0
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
    # A line with its own times is exact: every key, and the same text as its recording's.
    [ "$(cat out.txt)" = "$keys" ] || fail "text $(cat out.txt), not $keys"
    run QX_LINE=vcd:rec.vcd QX_EVENTS=replay.jsonl "$qx_read" replay.txt
    [ "$status" = 0 ] && [ -z "$err" ] || fail "recording does not replay: $status: $err"
    cmp -s out.txt replay.txt || fail "the replay of the recording gives $(cat replay.txt)"
    # And the same events, apart from the host's times.
    if command -v python3 >/dev/null; then
      python3 "$source_dir/tests/events_test.py" compare events.jsonl replay.jsonl ||
        fail "the events differ from the replay's"
    fi
    ;;
  rig-ended)
    # A live line that ends (the generator done, a capture at its limit) holds its last level
    # as the host clock runs: qx_read waits without spinning, an ESC typed later enters at its
    # own time, and the recording ends there.
    linegen=$3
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
    ;;
  rig-cut)
    # The line's file cut to nothing under both sides (truncate(1)): no SIGBUS; qx_read ends
    # the line with one line and status 2, the text kept, and qx_linegen says the same.
    linegen=$3
    shm=/dev/shm/qx_rig_$$_$case_name
    start_linegen "" 100 0123456789012345678901234567890123456789 "$shm"
    mkfifo keyboard
    exec 3<>keyboard
    QX_LINE="shm:$shm" "$qx_read" out.txt <keyboard >out.bin 2>err.txt &
    reader=$!
    wait_until 60 keys_shown out.bin 3 || fail "no keys shown: $(cat out.bin)"
    truncate -s 0 "$shm"
    wait $reader
    status=$?
    wait $gen
    gen_status=$?
    exec 3>&-
    why="$shm: the line's file shrank to 0 bytes while in use (its ring takes 65728)"
    [ "$status" = 2 ] || fail "status $status: $(cat err.txt)"
    [ "$(wc -l <err.txt)" = 1 ] && [[ $(cat err.txt) == "qx_read: $why; "* ]] ||
      fail "stderr: $(cat err.txt)"
    # The keys shown before the cut are kept (a frame cut short may follow them).
    [[ $(cat out.txt) == 012* ]] || fail "text: $(cat out.txt)"
    [ "$gen_status" = 1 ] || fail "qx_linegen status $gen_status: $(cat gen.txt)"
    grep -qxF "qx_linegen: $why" gen.txt || fail "qx_linegen: $(cat gen.txt)"
    [ ! -e "$shm" ] || fail "line left behind"
    ;;
  rig-kill)
    # qx_read killed (SIGKILL) in the middle of a live line: its recording, .sr and .vcd
    # alike, replays all but the last second or so before the kill (the handset sends some 17
    # keys a second), and a session says it was cut short.
    linegen=$3
    keys=$(printf '0123456789%.0s' $(seq 20))
    for format in sr vcd; do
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
        [ "$err" = "qx_read: rec.sr: the session was not finished (its recording was cut short): it is read up to its last whole chunk" ] ||
          fail "$format: stderr: $err"
      else
        [ -z "$err" ] || fail "$format: stderr: $err"
      fi
      kept=$(cat replay.txt)
      [ "${keys:0:${#kept}}" = "$kept" ] || fail "$format: replay $kept, not a start of $keys"
      echo "$format: ${#shown} keys shown before the kill, ${#kept} kept"
      [ "${#kept}" -ge $((${#shown} - 30)) ] ||
        fail "$format: ${#kept} keys kept of the ${#shown} shown before the kill"
    done
    ;;
  rig-stall)
    # The generator stops (SIGSTOP) with the horizon where it was: qx_read waits there
    # without spinning, and SIGINT or SIGTERM ends reception through the program's shutdown.
    linegen=$3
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
    ;;
  rig-terminal)
    # On a terminal (a pty from script(1)): its mode is put back after ESC, SIGTERM and SIGHUP.
    command -v script >/dev/null || { echo "SKIP: needs script(1)"; exit 77; }
    linegen=$3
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
      # ESC, SIGTERM or SIGHUP once the generator has played the four keys (it says so as it ends).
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
      [ ! -e "$shm" ] || fail "$ending: line left behind"
    done
    ;;
  replay-terminal)
    # A replay on a terminal (tmux, 100 and 50 columns): the keys typed are not echoed nor left
    # for the shell, ESC and Ctrl-C end it, the terminal is put back, the progress bar keeps
    # the bottom line within the width and goes without a trace, the prompt starts a line.
    command -v tmux >/dev/null || { echo "SKIP: needs tmux"; exit 77; }
    "$3" --seconds 600 long.vcd || fail "no recording"
    sock=none
    trap 'tmux -L "$sock" kill-server 2>/dev/null; cleanup' EXIT
    cat >inner.sh <<INNER
stty -g >before.txt
QX_SKIP=off QX_CONSOLE=utf8 QX_LINE=vcd:\$1 $qx_read out.txt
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
        tmux -L "$sock" send-keys -t qx xlear Enter
        tmux -L "$sock" send-keys -t qx "$ending"
        wait_until 60 ended || fail "$what: not ended: $(screen)"
        [ "$(cat status.txt)" = 0 ] || fail "$what: status $(cat status.txt)"
        cmp -s before.txt after.txt || fail "$what: terminal left as $(cat after.txt)"
        [ "$(cat queued.txt)" = 0 ] || fail "$what: $(cat queued.txt) bytes left for the shell"
        [ -s out.txt ] || fail "$what: no text"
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
    ;;
  *) fail "unknown case" ;;
esac
echo "PASS: $case_name"
