# Scenarios: cmake --install into a prefix of the test's own, and the Debian package.
# (Run by tests/cli_test.sh; the helpers are tests/cli/helpers.sh.)
# shellcheck shell=bash disable=SC2034,SC2154,SC2317  # globals shared with tests/cli_test.sh

scenario_install() {
  # cmake --install into a prefix: the programs, pages, README and licence, and nothing
  # else; the installed program runs and its page is found.
  build=$1 cmake=$2 with_com=$3
  "$cmake" --install "$build" --prefix "$dir/prefix" >install.txt 2>&1 || fail "install: $(cat install.txt)"
  expected=$(printf '%s\n' bin/qx_gen_recording bin/qx_learn bin/qx_linegen bin/qx_read bin/qx_report \
    lib/systemd/system/qx-read@.service \
    share/doc/qx-read/LICENSE share/doc/qx-read/README.md share/doc/qx-read/doc/internals.md \
    share/doc/qx-read/doc/qx_report.png share/doc/qx-read/events.schema.json \
    share/doc/qx-read/qx-read.conf.example share/doc/qx-read/report.schema.json \
    share/libsigrokdecode/decoders/qx/__init__.py share/libsigrokdecode/decoders/qx/pd.py \
    share/libsigrokdecode/decoders/qx/table_file.py share/libsigrokdecode/decoders/qx/tables.py \
    share/man/man1/qx_gen_recording.1.gz share/man/man1/qx_learn.1.gz \
    share/man/man1/qx_linegen.1.gz share/man/man1/qx_read.1.gz share/man/man1/qx_report.1.gz \
    share/man/man5/qx-table.5.gz share/qx-read/tables/builtin.qxt)
  # The sigrok family's module, where the build has libsigrok (its LIBDIR: the build's).
  if [ -e "$build/qx_sigrok.so" ]; then
    libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
    expected=$(printf '%s\n' "$expected" "$libdir/qx-read/modules/qx_sigrok.so" | LC_ALL=C sort)
  fi
  installed=$(cd prefix && find . -type f ! -name '*.COM' | sed 's|^\./||' | LC_ALL=C sort)
  [ "$installed" = "$expected" ] || fail "installed: $installed"
  if [ "$with_com" = 1 ]; then
    [ -n "$(ls prefix/share/qx-read/*.COM 2>/dev/null)" ] || fail "no DOS program in share/qx-read"
  else
    [ -z "$(find prefix -name '*.COM')" ] || fail "a DOS program where the build made none"
  fi
  for program in qx_read qx_linegen qx_gen_recording qx_learn qx_report; do
    [ -x "prefix/bin/$program" ] || fail "$program not executable"
  done
  # The unit runs the program where it was installed.
  grep -q "^ExecStart=/bin/sh -c 'exec $dir/prefix/bin/qx_read " prefix/lib/systemd/system/qx-read@.service ||
    fail "unit: $(grep ExecStart prefix/lib/systemd/system/qx-read@.service)"
  run QX_LINE=handset:0123456789 prefix/bin/qx_read keys.txt
  [ "$status" = 0 ] && [ "$(cat keys.txt)" = 0123456789 ] || fail "installed qx_read: $status: $err"
  # The installed qx_read finds the installed module.
  if [ -e "$build/qx_sigrok.so" ]; then
    run "QX_LINE=sr:$fixtures/handset_keys.sr" prefix/bin/qx_read session.txt
    [ "$status" = 0 ] && [ -s session.txt ] || fail "installed qx_read, a session: $status: $err"
  fi
  # The installed table file is the built-in table, and the installed qx_learn finds the
  # installed qx_read: the keys it learns from the built-in handset decode as they were sent.
  run QX_TABLE="$dir/prefix/share/qx-read/tables/builtin.qxt" QX_LINE=handset:0123456789 \
    prefix/bin/qx_read keys.txt
  [ "$status" = 0 ] && [ "$(cat keys.txt)" = 0123456789 ] || fail "installed table: $status: $err"
  prefix/bin/qx_learn --keys 0123456789 handset:0123456789 >learned.qxt 2>err.txt ||
    fail "installed qx_learn: $(cat err.txt)"
  run QX_TABLE=learned.qxt QX_LINE=handset:0123456789 prefix/bin/qx_read keys.txt
  [ "$status" = 0 ] && [ "$(cat keys.txt)" = 0123456789 ] || fail "learned table: $status: $err"
  # The installed qx_report finds the installed qx_read and key table, wherever the prefix.
  if "$(sed -n '1s/^#!//p' prefix/bin/qx_report)" -c 'import matplotlib' 2>/dev/null; then
    mv prefix moved
    run moved/bin/qx_report handset:0123 -o keys.html --json keys.json
    [ "$status" = 0 ] && grep -q '"keys": 4,' keys.json && grep -q '<img id="margins-plot"' keys.html ||
      fail "installed qx_report: $status: $err"
    mv moved prefix
  fi
  if command -v sigrok-cli >/dev/null; then
    SIGROKDECODE_DIR="$dir/prefix/share/libsigrokdecode/decoders" sigrok-cli -L >decoders.txt 2>&1
    grep -q '^  qx ' decoders.txt || fail "sigrok-cli finds no installed decoder qx: $(cat decoders.txt)"
  fi
  if command -v man >/dev/null; then
    for page in qx_read.1 qx_linegen.1 qx_gen_recording.1 qx_learn.1 qx_report.1 qx-table.5; do
      section=${page##*.} name=${page%.*}
      [ "$(MANPATH="$dir/prefix/share/man" man -w "$section" "$name" 2>&1)" = \
        "$dir/prefix/share/man/man$section/$page.gz" ] ||
        fail "man -w $section $name: $(MANPATH="$dir/prefix/share/man" man -w "$section" "$name" 2>&1)"
    done
  fi
}

scenario_package() {
  # cpack -G DEB: qx-read_VERSION_ARCH.deb with the libraries the programs link as its
  # dependencies, its files under /usr, Debian's copyright file and changelog.
  build=$1 cpack=$2 version=$3
  for tool in dpkg-deb dpkg-shlibdeps dpkg file; do
    command -v $tool >/dev/null || { echo "SKIP: cpack -G DEB needs $tool (apt-get install dpkg-dev file)"; exit 77; }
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
  needed="libc6 libstdc++6 python3 python3-matplotlib"
  for package in $needed; do
    [[ " $depends," == *[\ ,]"$package"[\ ,]* ]] || fail "Depends has no $package: $depends"
  done
  contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | LC_ALL=C sort | tr '\n' ' ')
  expected="-rw-r--r-- ./usr/lib/systemd/system/qx-read@.service \
-rw-r--r-- ./usr/share/doc/qx-read/README.md -rw-r--r-- ./usr/share/doc/qx-read/changelog.gz \
-rw-r--r-- ./usr/share/doc/qx-read/copyright \
-rw-r--r-- ./usr/share/doc/qx-read/doc/internals.md -rw-r--r-- ./usr/share/doc/qx-read/doc/qx_report.png \
-rw-r--r-- ./usr/share/doc/qx-read/events.schema.json \
-rw-r--r-- ./usr/share/doc/qx-read/qx-read.conf.example \
-rw-r--r-- ./usr/share/doc/qx-read/report.schema.json \
-rw-r--r-- ./usr/share/libsigrokdecode/decoders/qx/__init__.py -rw-r--r-- ./usr/share/libsigrokdecode/decoders/qx/pd.py \
-rw-r--r-- ./usr/share/libsigrokdecode/decoders/qx/table_file.py \
-rw-r--r-- ./usr/share/libsigrokdecode/decoders/qx/tables.py -rw-r--r-- ./usr/share/man/man1/qx_gen_recording.1.gz \
-rw-r--r-- ./usr/share/man/man1/qx_learn.1.gz \
-rw-r--r-- ./usr/share/man/man1/qx_linegen.1.gz -rw-r--r-- ./usr/share/man/man1/qx_read.1.gz \
-rw-r--r-- ./usr/share/man/man1/qx_report.1.gz \
-rw-r--r-- ./usr/share/man/man5/qx-table.5.gz -rw-r--r-- ./usr/share/qx-read/tables/builtin.qxt \
-rwxr-xr-x ./usr/bin/qx_gen_recording -rwxr-xr-x ./usr/bin/qx_learn -rwxr-xr-x ./usr/bin/qx_linegen \
-rwxr-xr-x ./usr/bin/qx_read -rwxr-xr-x ./usr/bin/qx_report "
  contents=$(sed 's|-rw-r--r-- ./usr/share/qx-read/[^ ]*\.COM ||' <<<"$contents")
  if [ -e "$build/qx_sigrok.so" ]; then
    libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
    module="-rw-r--r-- ./usr/$libdir/qx-read/modules/qx_sigrok.so "
    [[ $contents == *"$module"* ]] || fail "contents: no $module: $contents"
    contents=${contents/"$module"/}
  fi
  [ "$contents" = "$expected" ] || fail "contents: $contents"
  if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" >lintian.txt 2>&1 || fail "lintian: $(cat lintian.txt)"
  fi
}
