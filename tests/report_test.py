#!/usr/bin/env python3
"""qx_report end to end: the built tool on made-up recordings, its JSON read back against
report.schema.json, its page opened in a real browser.

    report_test.py BUILD FIXTURES CASE

BUILD holds qx_report, qx_read, qx_gen_recording and qx_linegen. Exit 0: passed, 1: failed,
77: the case cannot run here.
"""
import json
import os
import pathlib
import random
import re
import resource
import select
import stat
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

from case_support import Failed, check

HERE = pathlib.Path(__file__).resolve().parent
SCHEMA = HERE.parent / "report.schema.json"
SKIP = 77
UNIT_US = 834.3


def validator():
    try:
        import jsonschema
    except ImportError:
        return None
    with open(SCHEMA, encoding="utf-8") as file:
        schema = json.load(file)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


VALIDATOR = validator()


class Case:
    def __init__(self, build, fixtures, folder):
        self.build, self.fixtures, self.folder = pathlib.Path(build), fixtures, folder

    def path(self, name):
        return os.path.join(self.folder, name)

    def tool(self, name):
        return str(self.build / name)

    def generate(self, name, *options):
        subprocess.run([self.tool("qx_gen_recording"), *options, self.path(name)], check=True,
                       timeout=60)
        return self.path(name)

    def report(self, line, *options, env=None, page="report.html", json_name="report.json",
               stdin=None):
        """qx_report run on LINE: (status, stderr, the JSON or None)."""
        arguments = [self.tool("qx_report"), line, "-o", self.path(page)]
        if json_name:
            arguments += ["--json", self.path(json_name)]
        result = subprocess.run(arguments + list(options), cwd=self.folder,
                                env=dict(os.environ, **(env or {})), stdin=stdin,
                                capture_output=True, text=True, timeout=120)
        doc = None
        if result.returncode == 0 and json_name:
            with open(self.path(json_name), encoding="utf-8") as file:
                doc = json.load(file)
            if VALIDATOR:
                errors = [error.message for error in VALIDATOR.iter_errors(doc)]
                check(not errors, "the JSON is not as the schema says: %s" % "; ".join(errors))
        return result.returncode, result.stderr, doc


def unit_runs(key):
    """The runs of a key's entry that are one unit of the table."""
    return [n for n, run in enumerate(key["runs"])
            if abs(run["nominal_seconds"] - 0.0008343) < 1e-9]


def case_unit(c):
    """The handset's unit: a clock 2 % slow shows +2.0 % and keys near the windows' upper
    edges flagged; the table's own unit 0.0 % and nothing flagged."""
    for scale, expected in (("1.02", 2.0), ("1", 0.0)):
        name = "scale%s.vcd" % scale
        c.generate(name, "--seconds", "120", "--run-jitter", "0", "--unit-scale", scale)
        status, err, doc = c.report("vcd:" + name)
        check(status == 0 and err == "", "%s: status %d: %s" % (name, status, err))
        unit = doc["unit"]
        offset = unit["unit_offset_percent"]
        check(abs(offset - expected) <= 0.2,
              "%s: unit_offset_percent %.3f, not %.1f within 0.2" % (name, offset, expected))
        check(abs(unit["unit_seconds"] - 0.0008343 * (1 + offset / 100)) < 1e-8,
              "%s: unit_seconds %r against %+.3f %%" % (name, unit["unit_seconds"], offset))
        check(unit["frames"] == doc["summary"]["keys"] and unit["outlier_frames"] == 0,
              "%s: %d frames counted, %d left out, of %d keys" % (
                  name, unit["frames"], unit["outlier_frames"], doc["summary"]["keys"]))
        flagged = {key["key"]: key["near_edge"] for key in doc["keys"] if key["near_edge"]}
        if expected == 0.0:
            check(not flagged, "%s: flagged at the table's own unit: %r" % (name, flagged))
            continue
        # A table of this handset's own (QX_TABLE: the built-in codes at its slower unit, the
        # times scaled too) is what the report measures against: its unit shows no offset.
        with open(os.path.join(c.build, "tables", "builtin.qxt"), encoding="utf-8") as file:
            own = re.sub(r"\b(\d+(?:\.\d+)?)ms\b",
                         lambda m: "%.6fms" % (float(m.group(1)) * float(scale)), file.read())
        own = own.replace("unit 0.0008343", "unit %.10f" % (0.0008343 * float(scale)))
        with open(c.path("own.qxt"), "w", encoding="utf-8") as file:
            file.write(own)
        status, err, own_doc = c.report("vcd:" + name, env={"QX_TABLE": c.path("own.qxt")},
                                        json_name="own.json")
        check(status == 0 and own_doc["summary"]["keys"] == doc["summary"]["keys"],
              "%s with its own table: status %d: %s" % (name, status, err))
        check(abs(own_doc["unit"]["unit_offset_percent"]) <= 0.2,
              "%s with its own table: unit_offset_percent %.3f" % (
                  name, own_doc["unit"]["unit_offset_percent"]))
        # 2 % slow: a one-unit run of 43.3 ticks becomes 44.2, and its window ends at 45.1.
        with_units = {key["key"] for key in doc["keys"] if unit_runs(key)}
        check(set(flagged.values()) == {"high"}, "%s: flags %r" % (name, flagged))
        check(set(flagged) <= with_units,
              "%s: keys without a one-unit run flagged: %r" % (name, set(flagged) - with_units))
        check(len(flagged) >= len(with_units) // 2,
              "%s: only %r flagged of %r" % (name, sorted(flagged), sorted(with_units)))
        for key in doc["keys"]:
            if key["key"] in flagged:
                approach = key["closest_high"]
                check(approach["margin_ticks"] <= 1 and approach["run"] - 1 in unit_runs(key),
                      "%s: key %s's closest approach: %r" % (name, key["key"], approach))


def write_vcd(path, frames, seed=5):
    """A recording of frames (runs in us, the first low), one every 100 ms, each run with a
    little jitter."""
    rng = random.Random(seed)
    lines = ["$timescale 1 us $end", "$scope module t $end", "$var wire 1 ! TXD $end",
             "$upscope $end", "$enddefinitions $end", "#0", "1!"]
    now = 50_000
    for runs in frames:
        level = 0
        at = now
        for run in runs:
            lines.append("#%d" % at)
            lines.append("%d!" % level)
            at += round(run * (1 + rng.uniform(-0.005, 0.005)))
            level ^= 1
        lines.append("#%d" % at)
        lines.append("1!")
        now += 100_000
    lines.append("#%d" % (now + 50_000))
    with open(path, "w", encoding="ascii") as file:
        file.write("\n".join(lines) + "\n")


def case_groups(c):
    """Two kinds of unknown frames among keys: two groups, their counts, their nearest keys;
    the same page on a second run."""
    five = [5 * UNIT_US, UNIT_US, UNIT_US]
    five_long = [5 * UNIT_US, UNIT_US, 1.12 * UNIT_US]  # 5, its last run 12 % long
    short_low = [2000]                                   # a low run no key has
    frames = [five] * 3 + [five_long, short_low] * 4 + [five_long] * 3 + [five] * 2
    write_vcd(c.path("two.vcd"), frames)
    status, err, doc = c.report("vcd:two.vcd")
    check(status == 0 and err == "", "status %d: %s" % (status, err))
    check(doc["summary"]["unknown"] == 11 and doc["summary"]["keys"] == 5,
          "summary: %r" % doc["summary"])
    groups = doc["unknown_groups"]
    check([(g["frames"], len(g["runs"])) for g in groups] == [(7, 3), (4, 1)],
          "groups: %r" % [(g["frames"], g["runs"]) for g in groups])
    nearest = groups[0]["nearest"]
    check(nearest["key"] == "5" and nearest["same_runs"] and len(nearest["misses"]) == 1,
          "the first group's nearest key: %r" % nearest)
    miss = nearest["misses"][0]
    # 12 % more than 43.3 ticks: some 48.5, past the window's 45.1.
    check(miss["run"] == 3 and 2 < miss["by_ticks"] < 5, "its miss: %r" % miss)
    # 2 ms are some 104 ticks: below the lower edge of the shortest single run, ♣'s 132.8.
    nearest = groups[1]["nearest"]
    check(nearest["key"] == "♣" and [m["run"] for m in nearest["misses"]] == [1] and
          -35 < nearest["misses"][0]["by_ticks"] < -25, "the second group: %r" % nearest)
    check(groups[0]["first"]["frame"] == 4 and groups[1]["first"]["frame"] == 5,
          "first frames: %r, %r" % (groups[0]["first"], groups[1]["first"]))
    with open(c.path("report.html"), "rb") as file:
        first = file.read()
    status, err, _ = c.report("vcd:two.vcd", page="again.html", json_name=None)
    with open(c.path("again.html"), "rb") as file:
        check(status == 0 and file.read() == first, "a second run gives another page")


def case_browser(c, shot, firefox=False):
    """The page of a rough recording in a real browser, headless Chromium or Firefox ESR, the
    network off: no console error, no request, every picture decoded and drawn; a
    screenshot. And the same page spoiled, so that the check is seen to catch each fault."""
    c.generate("rough.vcd", "--seconds", "60", "--unit-scale", "1.02", "--unknown", "0.05",
               "--faults", "0.02", "--glitches", "0.05", "--too-many-runs", "0.02")
    status, err, doc = c.report("vcd:rough.vcd")
    check(status == 0 and err == "", "status %d: %s" % (status, err))
    check(doc["summary"]["unknown"] and doc["summary"]["malformed"], "a smooth line: %r"
          % doc["summary"])
    os.makedirs(os.path.dirname(os.path.abspath(shot)), exist_ok=True)
    browser = "Firefox" if firefox else "Chromium"

    def in_browser(page, picture):
        # On qx_report's interpreter: the system's, where the Firefox driver's websocket
        # client is installed.
        result = subprocess.run(interpreter_of(c.build) + [str(HERE / "report_browser.py")]
                                + ["--firefox"] * firefox + ["check", page, picture],
                                capture_output=True, text=True, timeout=110)
        if result.returncode == SKIP:
            print(result.stdout.strip())
            sys.exit(SKIP)
        return result

    result = in_browser(c.path("report.html"), shot)
    check(result.returncode == 0, "in %s: %s%s" % (browser, result.stdout, result.stderr))
    pictures = result.stdout.split("pictures: ")[1].split(";")[0].split(", ")
    check(pictures == ["unit-plot", "margins-plot", "runs-plot", "timeline-plot"],
          "pictures: %r" % pictures)
    print(result.stdout.strip(), "; screenshot:", shot)

    # Its policy taken out, a script that logs an error and throws, a picture that does not
    # decode and one from a port of this machine.
    with open(c.path("report.html"), encoding="utf-8") as file:
        page = file.read()
    page, policies = re.subn(r'<meta http-equiv="Content-Security-Policy"[^>]*>', "", page)
    check(policies == 1, "no content security policy on the page")
    page = page.replace("</body>", '<img id="broken" src="data:image/png;base64,AAAA">'
                        '<img id="remote" src="http://127.0.0.1:8080/remote.png">'
                        '<script>console.error("spoiled page"); null.spoiled;</script></body>')
    with open(c.path("spoiled.html"), "w", encoding="utf-8") as file:
        file.write(page)
    result = in_browser(c.path("spoiled.html"), c.path("spoiled.png"))
    check(result.returncode == 1, "a spoiled page passes in %s: %s%s" % (
        browser, result.stdout, result.stderr))
    for fault in ("spoiled page", "TypeError", "request: http://127.0.0.1:8080/remote.png",
                  "picture broken not decoded"):
        check(fault in result.stdout, "%s does not tell %r of a spoiled page: %s" % (
            browser, fault, result.stdout))


def one_line(err):
    return err.count("\n") == 1 and err.startswith("qx_report: ")


def case_bad_input(c):
    """A recording that cannot be read, one that breaks off, a table refused, outputs that
    would lose a file: one line, a status, no page, the files as they were."""
    with open(c.path("kept.html"), "w", encoding="utf-8") as file:
        file.write("kept\n")
    c.generate("rec.vcd", "--seconds", "2")
    with open(c.path("bad.table"), "w", encoding="utf-8") as file:
        file.write("this is no table\n")
    with open(os.path.join(c.build, "tables", "builtin.qxt"), "rb") as source:
        with open(c.path("good.qxt"), "wb") as file:
            file.write(source.read())
    knows_tables = "QX_TABLE" in subprocess.run(
        [c.tool("qx_read"), "--help"], capture_output=True, text=True).stdout
    rows = [
        ("unreadable", "vcd:missing.vcd", [], {}, 2, "missing.vcd"),
        ("breaks off", "vcd:%s/x_after_four_keys.vcd#TXD" % c.fixtures, [], {}, 2,
         "x on signal TXD"),
        ("not a line", "serial:/dev/ttyS0", [], {}, 2, "QX_LINE"),
        ("the recording", "vcd:rec.vcd", ["-o", "rec.vcd"], {}, 2, "the recording replayed"),
        ("no folder", "vcd:rec.vcd", ["-o", "no/such/folder/r.html"], {}, 3, "no/such/folder"),
        ("same outputs", "vcd:rec.vcd", ["-o", "same.json", "--json", "same.json"], {}, 2,
         "same file"),
    ]
    if knows_tables:
        rows.append(("a table refused", "vcd:rec.vcd", [], {"QX_TABLE": "bad.table"}, 2,
                     "bad.table"))
        rows.append(("the table", "vcd:rec.vcd", ["-o", "good.qxt"], {"QX_TABLE": "good.qxt"},
                     2, "QX_TABLE"))
    else:
        print("(qx_read takes no QX_TABLE here: no table to refuse)")
    rows.append(("the recording written", "vcd:rec.vcd", ["-o", "new.vcd"],
                 {"QX_RECORD": "new.vcd"}, 2, "QX_RECORD"))
    before = {name: open(c.path(name), "rb").read()
              for name in ("kept.html", "rec.vcd", "good.qxt")}
    for what, line, options, env, expected, named in rows:
        arguments = [c.tool("qx_report"), line] + (options or ["-o", "kept.html", "--json",
                                                               "kept.json"])
        result = subprocess.run(arguments, cwd=c.folder, env=dict(os.environ, **env),
                                capture_output=True, text=True, timeout=60)
        check(result.returncode == expected and one_line(result.stderr) and
              named in result.stderr, "%s: status %d, stderr %r" % (
                  what, result.returncode, result.stderr))
        left = sorted(set(os.listdir(c.folder)) - {"kept.html", "rec.vcd", "bad.table",
                                                   "good.qxt"})
        check(not left, "%s: left behind: %r" % (what, left))
        for name, data in before.items():
            with open(c.path(name), "rb") as file:
                check(file.read() == data, "%s: %s changed" % (what, name))
    # A session whose metadata inflates to 1 GiB from 1 MB: refused by qx_read in its line,
    # without qx_report inflating it first (where the build allows a limit on memory: a
    # sanitized qx_read needs far more address space than any limit would leave).
    metadata = ("[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
                "total probes=1\nsamplerate=1 MHz\nunitsize=1\nprobe1=TXD\n").encode()
    with zipfile.ZipFile(c.path("bomb.sr"), "w", zipfile.ZIP_DEFLATED) as session:
        session.writestr("version", "2")
        with session.open("metadata", "w", force_zip64=True) as member:
            member.write(metadata)
            blanks = b" " * (64 << 20)
            for _ in range(16):
                member.write(blanks)
        session.writestr("logic-1-1", b"\x01" * 1000)
    sanitized = b"libasan" in subprocess.run(["ldd", c.tool("qx_read")], capture_output=True,
                                             timeout=60).stdout

    def limited():
        if not sanitized:
            resource.setrlimit(resource.RLIMIT_AS, (512 << 20, 512 << 20))

    result = subprocess.run([c.tool("qx_report"), "sr:bomb.sr", "-o", "bomb.html"],
                            cwd=c.folder, capture_output=True, text=True, timeout=60,
                            preexec_fn=limited)
    check(result.returncode == 2 and one_line(result.stderr) and "metadata is" in result.stderr,
          "a session's metadata of 1 GiB: status %d, stderr %r" % (result.returncode,
                                                                  result.stderr[-300:]))
    # A bad command line: the usage, status 2.
    result = subprocess.run([c.tool("qx_report"), "vcd:rec.vcd"], cwd=c.folder,
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 2 and result.stderr.startswith("usage: qx_report "),
          "no -o: status %d, %r" % (result.returncode, result.stderr))


def case_streams(c):
    """A recording on a pipe (standard input, or a descriptor of qx_report's own, as the
    shell's <(...) names it) is qx_read's, all of it; a page to a FIFO goes down the FIFO,
    which stays one."""
    recording = c.generate("rec.vcd", "--seconds", "5")
    status, err, plain = c.report("vcd:" + recording, json_name="plain.json")
    check(status == 0, "a plain replay: status %d: %s" % (status, err))
    with open(recording, "rb") as file:
        data = file.read()
    for line in ("vcd:/dev/stdin", "vcd:/dev/fd/%d"):
        read, write = os.pipe()
        feeder = threading.Thread(target=lambda: (os.write(write, data), os.close(write)))
        feeder.start()
        try:
            result = subprocess.run(
                [c.tool("qx_report"), line.replace("%d", str(read)), "-o", c.path("piped.html"),
                 "--json", c.path("piped.json")], stdin=read, pass_fds=(read,), cwd=c.folder,
                capture_output=True, text=True, timeout=120)
        finally:
            os.close(read)
            feeder.join()
        check(result.returncode == 0, "%s: status %d: %s" % (line, result.returncode,
                                                              result.stderr))
        with open(c.path("piped.json"), encoding="utf-8") as file:
            check(json.load(file)["summary"]["frames"] == plain["summary"]["frames"],
                  "%s: another count of frames" % line)
    fifo = c.path("page.fifo")
    os.mkfifo(fifo)
    # The test holds both ends while qx_report runs, so that its reader sees the end of the
    # page once qx_report and the test have both closed theirs.
    read = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    write = os.open(fifo, os.O_WRONLY)
    os.set_blocking(read, True)
    page = []

    def drain():
        with open(read, "rb") as stream:
            page.append(stream.read())

    reader = threading.Thread(target=drain)
    reader.start()
    try:
        status, err, _ = c.report("vcd:" + recording, page="page.fifo", json_name=None)
    finally:
        os.close(write)
        reader.join()
    check(status == 0 and page[0].startswith(b"<!DOCTYPE html>"),
          "-o a FIFO: status %d: %s; %r" % (status, err, page[0][:40]))
    check(stat.S_ISFIFO(os.stat(fifo).st_mode), "-o a FIFO: the FIFO replaced")


def case_live(c):
    """A live line (the rig's, qx_linegen in real time): the keys come, ESC typed on qx_read's
    keyboard, which is qx_report's standard input, ends it; a timestamped line has no gaps."""
    shm = "/dev/shm/qx_report_live_%d" % os.getpid()
    keys = "0123456789"
    generator = subprocess.Popen([c.tool("qx_linegen"), "handset:" + keys, shm],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        read, write = os.pipe()
        with open(read, "rb") as keyboard:
            tool = subprocess.Popen(
                [c.tool("qx_report"), "shm:" + shm, "-o", c.path("live.html"), "--json",
                 c.path("live.json")], stdin=keyboard, stdout=subprocess.DEVNULL,
                stderr=subprocess.PIPE, text=True)
        # ESC once the generator says it has played everything; a qx_report that ends before
        # is a failure at once, not a wait.
        said = ""
        deadline = time.monotonic() + 60
        while "changes published" not in said:
            if tool.poll() is not None:
                raise Failed("qx_report ended first: %d: %s" % (tool.returncode,
                                                                tool.stderr.read()))
            check(time.monotonic() < deadline, "qx_linegen: %s" % said)
            ready, _, _ = select.select([generator.stdout], [], [], 0.2)
            if ready:
                data = os.read(generator.stdout.fileno(), 4096).decode(errors="replace")
                check(data, "qx_linegen ended: %s" % said)
                said += data
        os.write(write, b"\x1b")
        os.close(write)
        err = tool.stderr.read()
        status = tool.wait(timeout=60)
    finally:
        if generator.poll() is None:
            generator.kill()
        if os.path.exists(shm):
            os.unlink(shm)
    # qx_read may say, once the line has ended, what it waits for (its keyboard is a pipe);
    # nothing else.
    err = err.replace("qx_read: the line has ended: reception goes on until ESC comes on "
                      "standard input, or a signal ends it (Ctrl-C, SIGTERM)\n", "", 1)
    check(status == 0 and err == "", "status %d: %s" % (status, err))
    with open(c.path("live.json"), encoding="utf-8") as file:
        doc = json.load(file)
    if VALIDATOR:
        errors = [error.message for error in VALIDATOR.iter_errors(doc)]
        check(not errors, "the JSON is not as the schema says: %s" % "; ".join(errors))
    check(doc["line"]["live"] and doc["line"]["form"] == "shm", "line: %r" % doc["line"])
    check(doc["summary"]["keys"] == len(keys) and doc["summary"]["end_reason"] == "esc",
          "summary: %r" % doc["summary"])
    check(doc["gaps"] is None, "gaps on a timestamped line: %r" % doc["gaps"])


def case_killed(c):
    """qx_report killed outright (SIGKILL) while it reads a live line: its qx_read ends too."""
    shm = "/dev/shm/qx_report_killed_%d" % os.getpid()
    generator = subprocess.Popen([c.tool("qx_linegen"), "handset:" + "0" * 50, shm],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tool = reader = None
    try:
        tool = subprocess.Popen([c.tool("qx_report"), "shm:" + shm, "-o", c.path("k.html")],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        # qx_read runs once its screen (qx_report's standard output) shows the port's line.
        shown = b""
        while b"LPT1" not in shown:
            data = tool.stdout.read1(4096)
            check(data, "qx_report ended first: %r" % shown)
            shown += data
        children = subprocess.run(["pgrep", "-P", str(tool.pid), "qx_read"],
                                  capture_output=True, text=True, timeout=60).stdout.split()
        check(len(children) == 1, "qx_read under qx_report: %r" % children)
        reader = int(children[0])
        tool.kill()
        tool.wait(timeout=60)
        deadline = time.monotonic() + 10
        while os.path.exists("/proc/%d" % reader) and \
                open("/proc/%d/stat" % reader).read().split()[2] != "Z":
            check(time.monotonic() < deadline, "qx_read goes on without qx_report")
            time.sleep(0.02)
    finally:
        if tool and tool.poll() is None:
            tool.kill()
        if reader and os.path.exists("/proc/%d" % reader):
            try:
                os.kill(reader, 9)
            except ProcessLookupError:
                pass
        generator.kill()
        generator.wait()
        if os.path.exists(shm):
            os.unlink(shm)


def case_gap_lines(c):
    """A parallel port's gap report, as qx_read writes it on standard error, read into the
    page's figures and drawn: with no parallel port here, the events of a replay stand in
    for those of the port's run."""
    sys.path.insert(0, str(c.build))
    sys.dont_write_bytecode = True
    import importlib.machinery
    import importlib.util
    loader = importlib.machinery.SourceFileLoader("qx_report_tool", c.tool("qx_report"))
    module_spec = importlib.util.spec_from_loader("qx_report_tool", loader)
    tool = importlib.util.module_from_spec(module_spec)
    loader.exec_module(tool)
    gaps = tool.GapReport()
    lines = [
        "qx_read: frame 12 (at 3.456789 s) was measured across a gap of 0.085 ms that could "
        "have changed its text",
        "qx_read: a gap of 48.871 ms before 0.997512 s hid 8 changes of the line (a frame may "
        "be lost)",
        "qx_read: 3 of 120 frames were measured across a gap longer than one tick; 1 of them "
        "could have changed their text",
        "qx_read: the line is D0",
    ]
    taken = [gaps.feed(line) for line in lines]
    check(taken == [True, True, True, False], "lines taken: %r" % taken)
    check(gaps.named == [(12, 3.456789, 0.085)] and gaps.hidden == [(0.997512, 48.871, 8)] and
          (gaps.across, gaps.frames, gaps.could_change) == (3, 120, 1),
          "read: %r %r %r" % (gaps.named, gaps.hidden, (gaps.across, gaps.could_change)))
    events = subprocess.run([c.tool("qx_read"), c.path("out.txt")], capture_output=True,
                            env=dict(os.environ, QX_LINE="handset:0123456789",
                                     QX_EVENTS=c.path("events.jsonl")), timeout=60)
    check(events.returncode == 0, "qx_read: %r" % events.stderr)
    report = tool.Report(tool.load_table(), 1.0)
    with open(c.path("events.jsonl"), encoding="utf-8") as file:
        for line in file:
            event = json.loads(line)
            if event["kind"] == "start":
                event["line"] = {"form": "parport", "source": "/dev/parport0", "live": True}
            report.feed(event)
    for line in lines:
        report.gaps.feed(line)
    doc = tool.document(report, "parport:/dev/parport0")
    check(doc["gaps"]["named"] == [{"frame": 12, "time": 3.456789, "gap_ms": 0.085}] and
          doc["gaps"]["hidden_count"] == 1, "gaps: %r" % doc["gaps"])
    if VALIDATOR:
        errors = [error.message for error in VALIDATOR.iter_errors(doc)]
        check(not errors, "the JSON is not as the schema says: %s" % "; ".join(errors))
    page = tool.render(dict(doc, table_entries=[]), report, tool.ProgressBar())
    check('<section id="gaps">' in page and '<img id="gaps-plot"' in page,
          "no gaps on the page")


CASES = {"unit": case_unit, "groups": case_groups, "bad-input": case_bad_input,
         "streams": case_streams, "killed": case_killed,
         "live": case_live, "gap-lines": case_gap_lines}


def interpreter_of(build):
    """The interpreter qx_report runs on: its first line's."""
    with open(os.path.join(build, "qx_report"), encoding="utf-8") as file:
        return file.readline()[2:].split()


def main():
    build, fixtures, name = sys.argv[1:4]
    interpreter = interpreter_of(build)
    if subprocess.run(interpreter + ["-c", "import matplotlib"],
                      capture_output=True).returncode != 0:
        print("SKIP: no matplotlib for qx_report (apt-get install python3-matplotlib)")
        return SKIP
    # The case that calls the tool's own functions runs on its interpreter.
    if name == "gap-lines" and os.path.realpath(sys.executable) != os.path.realpath(
            interpreter[0]):
        os.execv(interpreter[0], interpreter + [__file__] + sys.argv[1:])
    try:
        with tempfile.TemporaryDirectory() as folder:
            case = Case(build, fixtures, folder)
            if name in ("browser", "firefox"):
                case_browser(case, sys.argv[4], firefox=name == "firefox")
            else:
                CASES[name](case)
    except Failed as failure:
        print("FAIL: %s" % failure)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
