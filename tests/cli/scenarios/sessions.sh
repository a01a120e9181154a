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
  # A replay's session goes to its file as its chunks fill (these seconds: one), not every
  # second as a live line's does.
  if command -v python3 >/dev/null; then
    python3 -c 'import sys, zipfile
sys.exit(sum(n.startswith("logic-1-") for n in zipfile.ZipFile("rec.sr").namelist()) != 1)' ||
      fail "chunks: $(python3 -c 'import zipfile; print(zipfile.ZipFile("rec.sr").namelist())')"
  fi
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

scenario_sr_stop() {
  # Ctrl-C, SIGTERM and SIGHUP end the replay of a session within a second, also while its
  # threads inflate a stretch of hours without a change: an archive of 1.1 MB whose directory
  # lists, after a first chunk of a few changes, one quiet chunk of 1 GiB 998 times; and one
  # whose first chunk is already that quiet one, where the signal comes while the line waits
  # for its first change, before the program has started.
  needs_sigrok
  command -v python3 >/dev/null || { echo "SKIP: no python3"; exit 77; }
  python3 - <<'PYTHON' || fail "cannot write the session"
import struct, zlib

def local(name, method, crc, stored, size):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0, crc, stored, size,
                       len(name), 0) + name

def entry(name, method, crc, stored, size, offset):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0, crc, stored,
                       size, len(name), 0, 0, 0, 0, 0, offset) + name

def deflated(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()

# The first chunk: the line low for a millisecond; then a chunk of 1 GiB of it high, each MiB
# deflated on its own (a full flush after it), so that the MiB is written once and repeated.
first = b"\x00" * 1000 + b"\x01" * 1000
mib = 1 << 20
packer = zlib.compressobj(9, zlib.DEFLATED, -15)
quiet = (packer.compress(b"\x01" * mib) + packer.flush(zlib.Z_FULL_FLUSH)) * 1024 + packer.flush()
quiet_crc = 0
for _ in range(1024):
    quiet_crc = zlib.crc32(b"\x01" * mib, quiet_crc)
metadata = (b"[device 1]\ncapturefile=logic-1\ntotal probes=1\nsamplerate=1 MHz\n"
            b"probe1=TXD\nunitsize=1\n")

def session(path, first):
    members = ((b"version", b"2"), (b"metadata", metadata))
    members += ((b"logic-1-1", first),) if first else ()
    archive, directory = b"", b""
    for name, data in members:
        packed = deflated(data)
        directory += entry(name, 8, zlib.crc32(data), len(packed), len(data), len(archive))
        archive += local(name, 8, zlib.crc32(data), len(packed), len(data)) + packed
    offset = len(archive)
    archive += local(b"logic-1-%d" % (len(members) - 1), 8, quiet_crc, len(quiet), 1024 * mib)
    archive += quiet
    count = len(members) - 2
    for i in range(count + 1, count + 999):
        directory += entry(b"logic-1-%d" % i, 8, quiet_crc, len(quiet), 1024 * mib, offset)
    entries = len(members) + 998
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, entries, entries, len(directory),
                      len(archive), 0)
    with open(path, "wb") as out:
        out.write(archive + directory + end)

session("endless.sr", first)
session("quiet.sr", None)
PYTHON
  for session in endless quiet; do
    for signal in INT TERM HUP; do
      rm -f events.jsonl out.txt
      QX_LINE=sr:$session.sr QX_EVENTS=events.jsonl "$qx_read" out.txt >out.bin 2>err.txt \
        </dev/null &
      reader=$!
      if [ "$session" = endless ]; then
        # Reception has begun, past the first chunk: the threads are inflating the quiet ones.
        wait_until 30 grep -q '"kind":"start"' events.jsonl ||
          fail "$session, SIG$signal: no start event: $(cat err.txt)"
      else
        # The threads are reading, and the line waits for them.
        waiting() {
          [ "$(ls "/proc/$reader/task" | wc -l)" -gt 1 ] && grep -q futex "/proc/$reader/wchan"
        }
        wait_until 30 waiting || fail "$session, SIG$signal: not waiting: $(cat err.txt)"
      fi
      kill -"$signal" $reader
      wait_until 10 gone $reader ||
        fail "$session, SIG$signal: still replaying 10 s after the signal"
      wait $reader
      status=$?
      [ "$status" = 0 ] && [ -e out.txt ] ||
        fail "$session, SIG$signal: status $status: $(cat err.txt)"
      grep -q '"kind":"end".*"reason":"signal"' events.jsonl ||
        fail "$session, SIG$signal: events: $(cat events.jsonl)"
    done
  done
}

scenario_sr_module() {
  # libsigrok comes with the sigrok family's module, loaded when a session, an analyzer or a
  # session's recording asks for it: where libsigrok cannot be loaded a VCD replay, the built-in
  # handset and --version run as ever, and a session says why in one line.
  needs_sigrok
  mkdir broken alone
  : >broken/libsigrok.so.4  # a library the dynamic linker refuses
  run LD_LIBRARY_PATH="$dir/broken" "$qx_read" --version
  [ "$status" = 0 ] && [ -z "$err" ] || fail "--version: $status: $err"
  run LD_LIBRARY_PATH="$dir/broken" "QX_LINE=vcd:$fixtures/handset_keys.vcd#TXD" "$qx_read" vcd.txt
  [ "$status" = 0 ] && [ -s vcd.txt ] || fail "VCD replay: $status: $err"
  run LD_LIBRARY_PATH="$dir/broken" QX_LINE=handset:12 "$qx_read" keys.txt
  [ "$status" = 0 ] && [ "$(cat keys.txt)" = 12 ] || fail "handset: $status: $err"
  run LD_LIBRARY_PATH="$dir/broken" "QX_LINE=sr:$fixtures/handset_keys.sr" "$qx_read" sr.txt
  [ "$status" = 2 ] && [ "$(wc -l <err.txt)" = 1 ] &&
    [[ $err == "qx_read: $fixtures/handset_keys.sr: libsigrok cannot be loaded ("*"libsigrok.so.4"*"): install it, apt-get install libsigrok4" ]] ||
    fail "session without libsigrok: $status: $err"
  [ ! -e sr.txt ] || fail "session without libsigrok: sr.txt written"
  run LD_LIBRARY_PATH="$dir/broken" QX_RECORD=rec.sr QX_LINE=handset:1 "$qx_read" rec.txt
  [ "$status" = 2 ] && [[ $err == "qx_read: rec.sr: libsigrok cannot be loaded ("* ]] &&
    [ ! -e rec.sr ] || fail "recording without libsigrok: $status: $err"
  # So do libmosquitto and libsystemd, loaded when QX_MQTT or a service manager asks for them.
  : >broken/libmosquitto.so.1
  : >broken/libsystemd.so.0
  run LD_LIBRARY_PATH="$dir/broken" QX_MQTT=mqtt://localhost:1/qx QX_LINE=handset:1 "$qx_read" m.txt
  if [[ $err != *"built without libmosquitto"* ]]; then
    [ "$status" = 2 ] && [[ $err == "qx_read: QX_MQTT: libmosquitto cannot start: "*"libmosquitto.so.1"*"(install it: apt-get install libmosquitto1)" ]] ||
      fail "QX_MQTT without libmosquitto: $status: $err"
  fi
  run LD_LIBRARY_PATH="$dir/broken" NOTIFY_SOCKET="$dir/none" QX_LINE=handset:1 "$qx_read" n.txt
  if [[ $err != *"built without libsystemd"* ]]; then
    [ "$status" = 0 ] && [ "$(cat n.txt)" = 1 ] &&
      [[ $err == "qx_read: NOTIFY_SOCKET: "*"libsystemd cannot be loaded: "*"libsystemd.so.0"* ]] ||
      fail "a service without libsystemd: $status: $err"
  fi
  # A program copied away from its module says where it looked.
  cp "$qx_read" alone/qx_read
  run "QX_LINE=sr:$fixtures/handset_keys.sr" alone/qx_read sr.txt
  [ "$status" = 2 ] && [[ $err == *": the program's sigrok module "*"qx_sigrok.so is missing: install qx_read again" ]] ||
    fail "no module: $status: $err"
}
