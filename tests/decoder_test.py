#!/usr/bin/env python3
"""The sigrok protocol decoder qx against qx_read, through sigrok-cli.

    decoder_test.py QX_READ QX_GEN_RECORDING DECODERS FIXTURES CASE

CASE fixtures: on the fixtures' sessions the decoder's keys are exactly the keys qx_read
shows. CASE jitter: on made-up recordings with jittered runs, unknown frames and faults,
the two agree on every frame whose runs lie at least two ticks inside the windows.
Exit 0: passed, 1: failed, 77: sigrok-cli is missing.
"""
import bisect
import json
import os
import shutil
import subprocess
import sys
import tempfile

# Of every frame, in ticks: a run this close to a window's edge (or to the 8 ms limit) may be
# decided either way by a program that polls.
MARGIN = 2


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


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

    def decode(self, path, rows, channel="TXD", samplenums=False, vcd=False):
        command = ["sigrok-cli"] + (["-I", "vcd"] if vcd else []) + [
            "-i", path, "-P", "qx:txd=" + channel, "-A", "qx=" + rows]
        if samplenums:
            command.append("--protocol-decoder-samplenum")
        done = subprocess.run(command, env=dict(os.environ, SIGROKDECODE_DIR=self.decoders),
                              capture_output=True, timeout=120)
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


def case_fixtures(t, fixtures):
    for session, channel in (("handset_keys.sr", "TXD"), ("handset_keys_250k.sr", "TXD"),
                             ("session_chunks.sr", "TXD")):
        path = os.path.join(fixtures, session)
        shown = [e["key"] for e in t.events("sr:%s#%s" % (path, channel)) if e["kind"] == "key"]
        decoded = [line[len("qx-1: "):] for line in t.decode(path, "key", channel)]
        check(decoded == shown, "%s: the decoder's keys %r, qx_read's %r" % (session, decoded, shown))
        check(len(shown) == 22, "%s: %d keys" % (session, len(shown)))
    # A line that idles low (through an inverting buffer): the same keys with polarity=idle-low.
    with open(os.path.join(fixtures, "handset_keys.vcd")) as f:
        text = f.read()
    header, _, changes = text.partition("$enddefinitions $end")
    inverted = os.path.join(t.folder, "inverted.vcd")
    with open(inverted, "w") as f:
        f.write(header + "$enddefinitions $end" +
                changes.replace('0"', 'L"').replace('1"', '0"').replace('L"', '1"'))
    keys = [e["key"] for e in t.events("vcd:%s#TXD" % os.path.join(fixtures, "handset_keys.vcd"))]
    decoded = [line[len("qx-1: "):]
               for line in t.decode(inverted, "key", "TXD:polarity=idle-low", vcd=True)]
    check(decoded == keys, "idle-low: the decoder's keys %r, qx_read's %r" % (decoded, keys))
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


def near_an_edge(runs, tables):
    """Whether a run lies less than MARGIN ticks from an edge of its window in an entry of as
    many runs, or from the 8 ms limit."""
    for n, run in enumerate(runs):
        if abs(run - (tables.MAX_T + 0.5)) < MARGIN + 0.5:
            return True
        for key in tables.KEYS:
            if len(key[3]) == len(runs) and any(abs(run - bound) < MARGIN for bound in key[3][n]):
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
        # to within a few ticks (the session is at 1 MHz).
        ends = [end for _, end, _ in decoded]
        near = 0
        for event in events:
            if near_an_edge(event["runs"], t.tables):
                near += 1
                continue
            sample = round(event["time"] * 1e6)
            i = bisect.bisect_left(ends, sample - 100)
            text = decoded[i][2] if i < len(ends) and ends[i] <= sample + 100 else None
            where = "seed %d, frame %r: the decoder says %r" % (seed, event, text)
            check(text is not None, where)
            if event["kind"] == "key":
                check(text == event["key"], where)
            elif event["kind"] == "unknown":
                exact[0] += text == "(" + " ".join("%.2f" % ms for ms in event["runs_ms"]) + ")"
                exact[1] += 1
                check(text.startswith("(") and
                      len(text[1:-1].split()) == len(event["runs_ms"]), where)
                for ms, shown in zip(event["runs_ms"], text[1:-1].split()):
                    check(abs(float(shown) - ms) < 0.021 * 1.5, where)
            else:
                check(text == "? (%s)" % event["reason"], where)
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
            {"fixtures": case_fixtures, "jitter": case_jitter}[name](tools, fixtures)
    except Failed as failure:
        print("FAIL: %s" % failure)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
