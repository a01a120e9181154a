#!/usr/bin/env python3
"""The sigrok protocol decoder qx against qx_read, through sigrok-cli.

    decoder_test.py QX_READ QX_GEN_RECORDING DECODERS FIXTURES CASE

CASE fixtures: on the fixtures' sessions the decoder's keys are exactly the keys qx_read
shows, also where a capture ends before the program finds its last frame over. CASE
options: values it does not know are refused, and runs are labelled with the line's level.
CASE jitter: on made-up recordings with jittered runs, unknown frames and faults, each run
the decoder counts is within a tick of the program's, and the two agree on every frame
whose runs lie more than a tick inside the windows.
Exit 0: passed, 1: failed, 77: sigrok-cli is missing.
"""
import bisect
import itertools
import json
import os
import shutil
import subprocess
import sys
import tempfile

from case_support import Failed, check

# Of every frame, in ticks: a run this close to a window's edge (or to the 8 ms limit) may be
# decided either way, the program's timer phase lying a few microseconds from the frame's
# first fall.
MARGIN = 1
# A run's milliseconds as the screen shows them: its ticks * 0.02.
TICK_MS = 0.02


class Tools:
    def __init__(self, qx_read, gen, decoders, folder):
        self.qx_read, self.gen, self.decoders, self.folder = qx_read, gen, decoders, folder
        sys.path.insert(0, os.path.join(decoders, "qx"))
        import tables  # the decoder's own, generated from the program
        self.tables = tables

    def events(self, line):
        path = os.path.join(self.folder, "events.jsonl")
        done = subprocess.run([self.qx_read, os.path.join(self.folder, "out.txt")],
                              env=dict(os.environ, QX_LINE=line, QX_EVENTS=path),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        check(done.returncode == 0, "qx_read %s: %d %r" % (line, done.returncode, done.stderr))
        with open(path, encoding="utf-8") as f:
            return [json.loads(l) for l in f][1:-1]

    def sigrok_cli(self, path, rows, channel="TXD", samplenums=False, vcd=False):
        command = ["sigrok-cli"] + (["-I", "vcd"] if vcd else []) + [
            "-i", path, "-P", "qx:txd=" + channel, "-A", "qx=" + rows]
        if samplenums:
            command.append("--protocol-decoder-samplenum")
        return subprocess.run(command, env=dict(os.environ, SIGROKDECODE_DIR=self.decoders),
                              capture_output=True, timeout=120)

    def decode(self, path, rows, channel="TXD", samplenums=False, vcd=False):
        done = self.sigrok_cli(path, rows, channel, samplenums, vcd)
        check(done.returncode == 0 and not done.stderr,
              "sigrok-cli %s: %d %r" % (path, done.returncode, done.stderr))
        return done.stdout.decode("utf-8").splitlines()


def annotations(lines):
    """'START-END qx-1: TEXT' lines as (start, end, text)."""
    out = []
    for line in lines:
        span, _, text = line.partition(" qx-1: ")
        start, end = span.split("-")
        out.append((int(start), int(end), text))
    return out


def shown(event):
    """A frame's text as the decoder's frames row gives it."""
    if event["kind"] == "key":
        return event["key"]
    if event["kind"] == "unknown":
        return "(" + " ".join("%.2f" % ms for ms in event["runs_ms"]) + ")"
    return "? (%s)" % event["reason"]


def inverted(t, fixtures):
    """handset_keys.vcd through an inverting buffer: its TXD idles low."""
    with open(os.path.join(fixtures, "handset_keys.vcd")) as f:
        text = f.read()
    header, _, changes = text.partition("$enddefinitions $end")
    path = os.path.join(t.folder, "inverted.vcd")
    with open(path, "w") as f:
        f.write(header + "$enddefinitions $end" +
                changes.replace('0"', 'L"').replace('1"', '0"').replace('L"', '1"'))
    return path


def case_fixtures(t, fixtures):
    for session, channel in (("handset_keys.sr", "TXD"), ("handset_keys_250k.sr", "TXD"),
                             ("session_chunks.sr", "TXD")):
        path = os.path.join(fixtures, session)
        keys = [e["key"] for e in t.events("sr:%s#%s" % (path, channel)) if e["kind"] == "key"]
        decoded = [line[len("qx-1: "):] for line in t.decode(path, "key", channel)]
        check(decoded == keys, "%s: the decoder's keys %r, qx_read's %r" % (session, decoded, keys))
        check(len(keys) == 22, "%s: %d keys" % (session, len(keys)))
    # A line that idles low (through an inverting buffer): the same keys with polarity=idle-low.
    keys = [e["key"] for e in t.events("vcd:%s#TXD" % os.path.join(fixtures, "handset_keys.vcd"))]
    decoded = [line[len("qx-1: "):] for line in
               t.decode(inverted(t, fixtures), "key", "TXD:polarity=idle-low", vcd=True)]
    check(decoded == keys, "idle-low: the decoder's keys %r, qx_read's %r" % (decoded, keys))
    # A capture that ends before the program finds its last frame over (a simulator's VCD
    # ends at its last change, a killed recording at its last change written): the program
    # holds the last level, and so does the decoder. High, the frame ends 8 ms after its
    # last rise; low, it is a line fault, and the line stays low until reception ends.
    with open(os.path.join(fixtures, "handset_keys.vcd")) as f:
        lines = f.read().splitlines()
    check(lines[-2:] == ["#2306151 1\"", "#2406151"], "handset_keys.vcd ends %r" % lines[-2:])
    for name, end in (("high", "#2306152"), ("low", "#2300000")):
        cut = os.path.join(t.folder, "cut_%s.vcd" % name)
        with open(cut, "w") as f:
            f.write("\n".join(lines[:-1 if name == "high" else -2] + [end]) + "\n")
        frames = [e for e in t.events("vcd:%s#TXD" % cut)]
        decoded = annotations(t.decode(cut, "frames", samplenums=True, vcd=True))
        check([text for _, _, text in decoded[:len(frames)]] == [shown(e) for e in frames],
              "cut %s: the decoder's %r, qx_read's %r" % (name, decoded, frames))
        check(abs(decoded[len(frames) - 1][1] - round(frames[-1]["time"] * 1e6)) < 30,
              "cut %s: the last frame ends at %d, the program's at %r" %
              (name, decoded[len(frames) - 1][1], frames[-1]["time"]))
        if name == "low":
            check(decoded[len(frames):] == [(decoded[-2][1], 11945317,
                                             "End of reception: line stuck low")],
                  "cut low: %r after the fault" % decoded[len(frames):])
    # A line stuck low for the fault wait ends reception: a key after it is neither's.
    stuck = os.path.join(t.folder, "stuck.vcd")
    subprocess.run([t.gen, "--seconds", "2", "--stuck-low", stuck], check=True, timeout=60)
    with open(stuck) as f:
        text = f.read().rstrip("\n")
    head, _, end = text.rpartition("\n")
    check(end == "#2000000", "stuck.vcd ends with %r" % end)
    with open(stuck, "w") as f:
        f.write(head + "\n#13000000\n1!\n#13050000\n0!\n#13055006\n1!\n#13200000\n")
    keys = [e["key"] for e in t.events("vcd:" + stuck) if e["kind"] == "key"]
    decoded = [line[len("qx-1: "):] for line in t.decode(stuck, "frames", vcd=True)]
    check(decoded[-1] == "End of reception: line stuck low", "stuck low: %r" % decoded[-1:])
    check([d for d in decoded if not d.startswith(("?", "(", "End"))] == keys,
          "stuck low: the decoder's %r, qx_read's keys %r" % (decoded, keys))


def case_options(t, fixtures):
    # A value the decoder does not know fails the session, naming the ones it takes.
    session = os.path.join(fixtures, "handset_keys.sr")
    for option, accepted in (("polarity=idle_high", "idle-high or idle-low"),
                             ("tick=pc_timer", "pc-timer or nominal")):
        done = t.sigrok_cli(session, "key", "TXD:" + option)
        err = done.stderr.decode("utf-8", "replace")
        check(done.returncode != 0 and not done.stdout and
              "OptionError: Protocol decoder instance qx-1: %s: use %s" % (option, accepted) in err,
              "%s: status %d, %r, %r" % (option, done.returncode, done.stdout, err))
    # A value in any case, as qx_read's settings take theirs: the same annotations.
    for path, given, as_written in (
            (inverted(t, fixtures), "polarity=IDLE-LOW", "polarity=idle-low"),
            (inverted(t, fixtures), "polarity=Idle-Low:tick=PC-Timer", "polarity=idle-low"),
            (os.path.join(fixtures, "handset_keys.vcd"), "tick=NOMINAL", "tick=nominal")):
        decoded = t.decode(path, "frames", "TXD:" + given, vcd=True)
        check(decoded and decoded == t.decode(path, "frames", "TXD:" + as_written, vcd=True),
              "%s: %r" % (given, decoded))
    # Each run is labelled with the level the line has: the first of a frame is low on the
    # handset's own line and high through an inverting buffer.
    for path, channel, first in ((os.path.join(fixtures, "handset_keys.vcd"), "TXD", "Low"),
                                 (inverted(t, fixtures), "TXD:polarity=idle-low", "High")):
        runs = annotations(t.decode(path, "runs", channel, samplenums=True, vcd=True))
        frame_starts = {start for start, _, _ in
                        annotations(t.decode(path, "frames", channel, samplenums=True, vcd=True))}
        other = "High" if first == "Low" else "Low"
        level = None
        for start, _, text in runs:
            level = first if start in frame_starts else (other if level == first else first)
            check(text.startswith(level + " "), "%s: %r, not %s" % (channel, text, level))


def near_an_edge(runs, tables):
    """Whether a run lies less than MARGIN ticks from an edge of its window in an entry of as
    many runs, or from the 8 ms limit."""
    for n, run in enumerate(runs):
        if abs(run - (tables.MAX_T + 0.5)) <= MARGIN + 0.5:
            return True
        for key in tables.KEYS:
            if len(key[3]) == len(runs) and any(abs(run - bound) <= MARGIN for bound in key[3][n]):
                return True
    return False


def case_jitter(t, fixtures):
    exact = [0, 0]
    checked = total = 0
    for seed in (1, 2, 3):
        vcd = os.path.join(t.folder, "jitter.vcd")
        session = os.path.join(t.folder, "jitter.sr")
        subprocess.run([t.gen, "--seconds", "60", "--seed", str(seed), "--run-jitter", "0.06",
                        "--unknown", "0.1", "--faults", "0.05", "--too-many-runs", "0.05", vcd],
                       check=True, timeout=60)
        subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd, "-O", "srzip", "-o", session],
                       check=True, timeout=120, capture_output=True)
        events = t.events("sr:" + session)
        total += len(events)
        decoded = annotations(t.decode(session, "frames", samplenums=True))
        # The decoder's frame ends where the program finds it over: matched by that time,
        # to within the few microseconds of the program's timer phase and a tick (the
        # session is at 1 MHz).
        ends = [end for _, end, _ in decoded]
        near = 0
        for event in events:
            sample = round(event["time"] * 1e6)
            i = bisect.bisect_left(ends, sample - 30)
            text = decoded[i][2] if i < len(ends) and ends[i] <= sample + 30 else None
            where = "seed %d, frame %r: the decoder says %r" % (seed, event, text)
            if event["kind"] == "unknown" and text is not None and text.startswith("("):
                # Counted on one phase from the frame's start, as the program counts: the
                # ticks from the start to each run's end are the program's, or all those
                # that differ are one more, or all one less, near an edge or not.
                runs = [round(float(ms) / TICK_MS) for ms in text[1:-1].split()]
                check(len(runs) == len(event["runs"]), where)
                apart = {a - b for a, b in zip(itertools.accumulate(runs),
                                                itertools.accumulate(event["runs"]))}
                check(apart <= {0, 1} or apart <= {0, -1}, where)
            if near_an_edge(event["runs"], t.tables):
                near += 1
                continue
            check(text is not None, where)
            if event["kind"] == "unknown":
                exact[0] += text == shown(event)
                exact[1] += 1
                check(text.startswith("("), where)
            else:
                check(text == shown(event), where)
            checked += 1
        print("seed %d: %d of %d frames near an edge" % (seed, near, len(events)))
    check(checked > total / 3, "only %d of %d frames checked" % (checked, total))
    print("%d frames agree; %d of %d unknown frames' runs exactly" % (checked, exact[0], exact[1]))


def main():
    if shutil.which("sigrok-cli") is None:
        print("SKIP: sigrok-cli is missing")
        return 77
    qx_read, gen, decoders, fixtures, name = sys.argv[1:6]
    try:
        with tempfile.TemporaryDirectory() as folder:
            tools = Tools(qx_read, gen, decoders, folder)
            {"fixtures": case_fixtures, "options": case_options,
             "jitter": case_jitter}[name](tools, fixtures)
    except Failed as failure:
        print("FAIL: %s" % failure)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
