#!/usr/bin/env python3
"""QX_EVENTS end to end: the built qx_read's event stream read back with a real JSON parser.

    events_test.py QX_READ QX_GEN_RECORDING FIXTURES CASE
    events_test.py compare LIVE.jsonl REPLAY.jsonl   (a live run against its recording's replay)

Exit 0: passed, 1: failed, 77: the case cannot run here.
"""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

from case_support import Failed, check

GLYPHS = {1: "☺", 5: "♣", 30: "▲", 31: "▼"}
SCHEMA = None  # the build's events.schema.json, beside qx_read
VALIDATOR = None  # each object is checked against it where jsonschema is there


def load_schema(qx_read):
    global SCHEMA, VALIDATOR
    with open(os.path.join(os.path.dirname(qx_read), "events.schema.json"),
              encoding="utf-8") as schema_file:
        SCHEMA = json.load(schema_file)
    try:
        import jsonschema
        VALIDATOR = jsonschema.Draft202012Validator(SCHEMA)
    except ImportError:
        pass


def parse(text):
    """Every line one JSON object."""
    events = []
    for number, line in enumerate(text.splitlines(), 1):
        try:
            events.append(json.loads(line))
        except json.JSONDecodeError as error:
            raise Failed("line %d is not JSON (%s): %r" % (number, error, line[:200]))
    return events


def texts_of_file(data):
    """The file's text, one item a frame: a key's byte, "?" or "(...)"."""
    data = data.replace(b"\r\n", b"")
    items, i = [], 0
    while i < len(data):
        if data[i:i + 1] == b"(":
            j = data.index(b")", i)
            items.append(data[i:j + 1])
            i = j + 1
        else:
            items.append(data[i:i + 1])
            i += 1
    return items


def shown(code):
    return GLYPHS.get(code) or bytes([code]).decode("cp866")


def check_stream(events, file_data, status, live=False, end_reason=None):
    """The stream agrees with the text file, frame by frame, and with itself."""
    check(len(events) >= 2, "no start and end: %r" % events)
    for event in events if VALIDATOR else ():
        errors = [error.message for error in VALIDATOR.iter_errors(event)]
        check(not errors, "not as the schema says (%s): %r" % ("; ".join(errors), event))
    start, frames, end = events[0], events[1:-1], events[-1]
    check(start["kind"] == "start" and start["format"] == 1 and start["program"] == "qx_read",
          "start: %r" % start)
    check(end["kind"] == "end", "end: %r" % end)
    check(end["status"] == status, "end status %r, program's %d" % (end["status"], status))
    if end_reason is not None:
        check(end["reason"] == end_reason, "end reason %r, not %r" % (end["reason"], end_reason))
    items = texts_of_file(file_data)
    check(len(items) == len(frames),
          "%d frames in the stream, %d texts in the file" % (len(frames), len(items)))
    last = -1.0
    counts = {"key": 0, "unknown": 0, "malformed": 0}
    for n, (frame, item) in enumerate(zip(frames, items), 1):
        where = "frame %d %r, file %r" % (n, frame, item)
        check(frame["frame"] == n, where)
        check(frame["time"] > last, "time does not increase: " + where)
        last = frame["time"]
        check(("host_time" in frame) == live, "host_time: " + where)
        check(len(frame["runs"]) == len(frame["runs_ms"]), where)
        for ticks, ms in zip(frame["runs"], frame["runs_ms"]):
            check(isinstance(ticks, int) and abs(ms - ticks * 0.02) < 1e-9, where)
        counts[frame["kind"]] += 1
        if frame["kind"] == "key":
            check(item == bytes([frame["code"]]), where)
            check(frame["key"] == shown(frame["code"]), where)
        elif frame["kind"] == "unknown":
            check(item == ("(" + " ".join("%.2f" % ms for ms in frame["runs_ms"]) + ")").encode(),
                  where)
        else:
            check(frame["kind"] == "malformed" and item == b"?", where)
            check(frame["reason"] in ("line fault", "too many runs"), where)
    check(end["time"] >= last, "end before the last frame: %r" % end)
    check(end["frames"] == len(frames), "end: %r" % end)
    for kind, key in (("key", "keys"), ("unknown", "unknown"), ("malformed", "malformed")):
        check(end[key] == counts[kind], "end %s %r, counted %d" % (key, end[key], counts[kind]))
    check(end["unknown"] == file_data.count(b"("), "unknown against the file's '('")
    check(end["malformed"] == file_data.count(b"?"), "malformed against the file's '?'")
    return counts


class Case:
    def __init__(self, qx_read, gen, fixtures, folder):
        self.qx_read, self.gen, self.fixtures, self.folder = qx_read, gen, fixtures, folder

    def path(self, name):
        return os.path.join(self.folder, name)

    def run(self, env, output="out.txt", stdin=subprocess.DEVNULL, **kwargs):
        full = dict(os.environ, QX_CONSOLE="utf8", **env)
        done = subprocess.run([self.qx_read, self.path(output)], env=full, stdin=stdin,
                              capture_output=True, timeout=120, **kwargs)
        return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")

    def recording(self, name, *options):
        path = self.path(name)
        subprocess.run([self.gen, *options, path], check=True, timeout=60)
        return path

    def file(self, name="out.txt"):
        with open(self.path(name), "rb") as f:
            return f.read()

    def events(self, name="events.jsonl"):
        with open(self.path(name), encoding="utf-8") as f:
            return parse(f.read())

    def replay(self, line, end_reason=None, want_status=0, stderr_ok=False):
        status, _, err = self.run({"QX_LINE": line, "QX_EVENTS": self.path("events.jsonl")})
        check(status == want_status, "%s: status %d: %s" % (line, status, err))
        check(stderr_ok or err == "", "%s: stderr: %s" % (line, err))
        events = self.events()
        check_stream(events, self.file(), status, end_reason=end_reason)
        return events


def case_keys(c):
    """Every key of the table, and the fixtures' recordings."""
    keys = "0123456789*#+-ABПС☺♣▲▼"
    events = c.replay("handset:" + keys, end_reason="esc")
    check("".join(e["key"] for e in events[1:-1]) == keys, "keys: %r" % events)
    # The schema lists exactly the characters the built-in table's keys show, and besides
    # them those a key table's may (QX_TABLE).
    frame_schema = next(s for s in SCHEMA["oneOf"] if "frame" in s["properties"])
    builtin, table = (choice["enum"] for choice in frame_schema["properties"]["key"]["anyOf"])
    check(sorted(builtin) == sorted(keys), "the schema's keys: %r" % builtin)
    check(set(builtin) < set(table) and "Д" in table and "é" not in table and " " not in table,
          "the schema's table keys: %r" % table)
    check(events[0]["line"] == {"form": "handset", "source": keys, "live": False}, events[0])
    check(events[0]["port"] == 0x378 and events[0]["version"], events[0])
    for fixture in ("handset_keys.vcd#TXD", "sigrok_txd.vcd"):
        c.replay("vcd:" + os.path.join(c.fixtures, fixture), end_reason="esc", stderr_ok=True)
    # A recording that breaks off: the frames up to there, and why it ended.
    events = c.replay("vcd:" + os.path.join(c.fixtures, "x_after_four_keys.vcd#TXD"),
                      end_reason="line failed", want_status=2, stderr_ok=True)
    check(len(events) - 2 == 4, "x_after_four_keys: %r" % events)


def case_faults(c):
    """Unknown frames, line faults, frames of too many runs, glitches; then a line stuck low."""
    rec = c.recording("mixed.vcd", "--seconds", "30", "--seed", "7", "--unknown", "0.2",
                      "--faults", "0.1", "--too-many-runs", "0.1", "--glitches", "0.1")
    skipped = c.replay("vcd:" + rec, end_reason="esc")
    counts = check_stream(skipped, c.file(), 0)
    check(all(counts[kind] > 10 for kind in counts), "not every kind of frame: %r" % counts)
    reasons = {e.get("reason") for e in skipped[1:-1] if e["kind"] == "malformed"}
    check(reasons == {"line fault", "too many runs"}, "malformed reasons: %r" % reasons)
    # Every read of the line emulated gives the same events.
    status, _, err = c.run({"QX_LINE": "vcd:" + rec, "QX_SKIP": "off",
                            "QX_EVENTS": c.path("events.jsonl")})
    check(status == 0 and c.events() == skipped, "QX_SKIP=off differs: %d %s" % (status, err))
    rec = c.recording("stuck.vcd", "--seconds", "2", "--stuck-low")
    c.replay("vcd:" + rec, end_reason="line stuck low")


def case_pipeline(c):
    """QX_EVENTS=/dev/fd/3 qx_read out.txt 3>&1 | reader: the events on the reader's input."""
    done = subprocess.run(
        ["bash", "-c", 'set -o pipefail; QX_EVENTS=/dev/fd/3 "$0" "$1" 3>&1 >"$2" | cat',
         c.qx_read, c.path("out.txt"), c.path("screen.txt")],
        env=dict(os.environ, QX_LINE="handset:0123", QX_CONSOLE="utf8"),
        stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    check(done.returncode == 0 and done.stderr == b"",
          "status %d: %r" % (done.returncode, done.stderr))
    check_stream(parse(done.stdout.decode()), c.file(), 0, end_reason="esc")
    check(c.file("screen.txt").endswith(b"0123"), "screen: %r" % c.file("screen.txt"))


def long_recording(c):
    # Some 6000 frames: far more events than a pipe holds.
    return c.recording("long.vcd", "--seconds", "600", "--seed", "3", "--unknown", "0.1")


def case_slow_reader(c):
    """A FIFO reader that reads nothing until reception is over: nothing is lost, nothing waits."""
    rec = long_recording(c)
    fifo = c.path("events.fifo")
    os.mkfifo(fifo)
    text = {}

    def reader():
        with open(fifo, "rb") as f:
            # The text file is written at the program's shutdown: reception went on meanwhile.
            deadline = time.monotonic() + 100
            while not os.path.exists(c.path("out.txt")) or os.path.getsize(c.path("out.txt")) == 0:
                check(time.monotonic() < deadline, "reception never ended")
                time.sleep(0.05)
            text["events"] = f.read().decode()

    thread = threading.Thread(target=reader)
    thread.start()
    status, _, err = c.run({"QX_LINE": "vcd:" + rec, "QX_EVENTS": fifo})
    thread.join(timeout=100)
    check(status == 0 and err == "", "status %d: %s" % (status, err))
    counts = check_stream(parse(text["events"]), c.file(), 0, end_reason="esc")
    check(sum(counts.values()) > 5000, "frames: %r" % counts)


def case_reader_goes_away(c):
    """A FIFO reader that goes away after one line: reception goes on, the text is whole."""
    rec = long_recording(c)
    status, _, _ = c.run({"QX_LINE": "vcd:" + rec}, output="whole.txt")
    check(status == 0, "plain replay: %d" % status)
    fifo = c.path("events.fifo")
    os.mkfifo(fifo)
    first = {}

    def reader():
        with open(fifo, "rb") as f:
            first["line"] = f.readline()

    thread = threading.Thread(target=reader)
    thread.start()
    status, _, err = c.run({"QX_LINE": "vcd:" + rec, "QX_EVENTS": fifo})
    thread.join(timeout=100)
    check(status == 0, "status %d: %s" % (status, err))
    check(c.file() == c.file("whole.txt"), "the text differs from a replay without events")
    check(json.loads(first["line"])["kind"] == "start", "first line: %r" % first)
    check(err == "qx_read: QX_EVENTS='%s': its reader went away; no more events are written\n"
          % fifo, "stderr: %r" % err)


def case_refused(c):
    """Names that cannot be the stream, and a stream that cannot be written."""
    rec = os.path.join(c.fixtures, "handset_keys.vcd")
    # (the line named, so that no notice joins the refusal on standard error)
    for what, env, output, line in (
            ("the output file", {"QX_EVENTS": c.path("out.txt")}, "out.txt", "the output file"),
            ("the recording", {"QX_EVENTS": rec}, "out.txt", "the recording QX_LINE replays"),
            ("QX_RECORD's", {"QX_EVENTS": c.path("r.vcd"), "QX_RECORD": c.path("r.vcd")},
             "out.txt", "the recording QX_RECORD makes"),
            ("a folder that is not there", {"QX_EVENTS": c.path("no/e.jsonl")}, "out.txt",
             "cannot open: No such file or directory")):
        status, screen, err = c.run(dict(env, QX_LINE="vcd:" + rec + "#TXD"), output=output)
        check(status == 2 and err.count("\n") == 1 and line in err and screen == b"",
              "%s: status %d, stderr %r" % (what, status, err))
        check(not os.path.exists(c.path("out.txt")), what + ": the output file was created")
    check(os.path.getsize(rec) > 0, "the recording was written over")
    status, _, err = c.run({"QX_LINE": "handset:0123", "QX_EVENTS": "/dev/full"})
    check(status == 0 and c.file() == b"0123", "/dev/full: status %d, file %r" % (status, c.file()))
    check(err == "qx_read: QX_EVENTS='/dev/full': cannot write: No space left on device; no more "
          "events are written\n", "/dev/full: stderr %r" % err)


def compare(live_path, replay_path):
    """A live run's events and its recording's replay's: the same frames, apart from host_time."""
    with open(live_path, encoding="utf-8") as f:
        live = parse(f.read())
    with open(replay_path, encoding="utf-8") as f:
        replay = parse(f.read())
    check(live[0]["line"]["live"] and not replay[0]["line"]["live"], "live flags")
    check(all("host_time" in e for e in live), "a live event without host_time")
    for e in live:
        e.pop("host_time", None)
    check(len(live) == len(replay), "%d live events, %d replayed" % (len(live), len(replay)))
    check(live[1:-1] == replay[1:-1], "frames differ:\n%r\n%r" % (live[1:-1], replay[1:-1]))
    for key in ("frames", "keys", "unknown", "malformed", "reason"):
        check(live[-1][key] == replay[-1][key], "end %s: %r, %r" % (key, live[-1], replay[-1]))


CASES = {"keys": case_keys, "faults": case_faults, "pipeline": case_pipeline,
         "slow-reader": case_slow_reader, "reader-goes-away": case_reader_goes_away,
         "refused": case_refused}


def main():
    try:
        if sys.argv[1] == "compare":
            compare(sys.argv[2], sys.argv[3])
            return 0
        qx_read, gen, fixtures, name = sys.argv[1:5]
        load_schema(qx_read)
        with tempfile.TemporaryDirectory() as folder:
            CASES[name](Case(qx_read, gen, fixtures, folder))
    except Failed as failure:
        print("FAIL: %s" % failure)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
