#!/usr/bin/env python3
"""How far the sigrok decoder qx and qx_read disagree, frame by frame, on made-up lines.

  bench/decoder_agreement.py [--build DIR] [--seconds S] [--seed N]

Two made-up recordings (qx_gen_recording, VCDs at 1 MHz) are replayed by qx_read with
QX_EVENTS and decoded by sigrok-cli -P qx: one of S seconds whose every frame matches no
key, one of 10 * S seconds whose runs are jittered by up to 10 %. Each frame the program
shows is paired with the decoder's frame box that ends where the program found the frame
over (to within 0.1 ms), and the report gives, for each recording, the frames whose box
shows another text than the screen (another key or none, and of those the frames with no
run within a tick of a window's edge or of the 8 ms limit), the largest difference of one run in ticks, and the
largest distance between the box's end and the program's time. Needs sigrok-cli.
"""

import argparse
import bisect
import json
import os
import subprocess
import sys
import tempfile

# The ticks of an unknown frame's runs, back from their milliseconds (ticks * 0.02).
TICK_MS = 0.02


def program_frames(build, vcd, folder):
    events = os.path.join(folder, "events.jsonl")
    subprocess.run([os.path.join(build, "qx_read"), os.path.join(folder, "out.txt")],
                   env=dict(os.environ, QX_LINE="vcd:" + vcd, QX_EVENTS=events),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    with open(events, encoding="utf-8") as f:
        return [json.loads(line) for line in f][1:-1]


def decoder_boxes(build, vcd):
    done = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd, "-P", "qx", "-A", "qx=frames",
                           "--protocol-decoder-samplenum"],
                          env=dict(os.environ, SIGROKDECODE_DIR=os.path.join(build, "decoders")),
                          capture_output=True, check=True)
    boxes = []
    for line in done.stdout.decode("utf-8").splitlines():
        span, _, text = line.partition(" qx-1: ")
        start, end = span.split("-")
        boxes.append((int(start), int(end), text))
    return boxes


def shown(frame):
    if frame["kind"] == "key":
        return frame["key"]
    if frame["kind"] == "unknown":
        return "(" + " ".join("%.2f" % ms for ms in frame["runs_ms"]) + ")"
    return "? (%s)" % frame["reason"]


def near_an_edge(runs, tables):
    """Whether a run lies within a tick of an edge of its window in an entry of as many
    runs, or of the 8 ms limit."""
    for n, run in enumerate(runs):
        if abs(run - (tables.MAX_T + 0.5)) <= 1.5:
            return True
        for key in tables.KEYS:
            if len(key[3]) == len(runs) and any(abs(run - bound) <= 1 for bound in key[3][n]):
                return True
    return False


def compare(build, arguments, folder):
    vcd = os.path.join(folder, "line.vcd")
    subprocess.run([os.path.join(build, "qx_gen_recording")] + arguments + [vcd], check=True)
    frames = program_frames(build, vcd, folder)
    boxes = decoder_boxes(build, vcd)
    ends = [end for _, end, _ in boxes]
    sys.path.insert(0, os.path.join(build, "decoders", "qx"))
    import tables  # the decoder's own, generated from the program
    other = unpaired = other_key = away = 0
    worst_run = worst_end = 0
    for frame in frames:
        at = round(frame["time"] * 1e6)
        i = bisect.bisect_left(ends, at - 100)
        if i == len(ends) or ends[i] > at + 100:
            unpaired += 1
            continue
        text = boxes[i][2]
        worst_end = max(worst_end, abs(ends[i] - at))
        if text == shown(frame):
            continue
        other += 1
        if frame["kind"] == "unknown" and text.startswith("("):
            runs = [round(float(ms) / TICK_MS) for ms in text[1:-1].split()]
            if len(runs) == len(frame["runs"]):
                worst_run = max(worst_run, max(abs(a - b) for a, b in zip(runs, frame["runs"])))
        else:
            other_key += 1
            away += not near_an_edge(frame["runs"], tables)
    return len(frames), other, other_key, away, unpaired, worst_run, worst_end


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    recordings = (
        ("unknown frames, %g s" % options.seconds,
         ["--seconds", str(options.seconds), "--unknown", "1"]),
        ("runs jittered by 10 %%, %g s" % (10 * options.seconds),
         ["--seconds", str(10 * options.seconds), "--run-jitter", "0.1"]),
    )
    with tempfile.TemporaryDirectory() as folder:
        for name, arguments in recordings:
            frames, other, other_key, away, unpaired, worst_run, worst_end = compare(
                options.build, arguments + ["--seed", str(options.seed)], folder)
            print("%s: %d frames; %d boxes show another text (%d another key or none; %d "
                  "with no run within a tick of an edge), %d without a box; a run differs "
                  "by %d tick(s) at most, a box ends %d us from the program's time at most" %
                  (name, frames, other, other_key, away, unpaired, worst_run, worst_end))
    return 0


if __name__ == "__main__":
    sys.exit(main())
