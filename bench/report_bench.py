#!/usr/bin/env python3
"""qx_report's time and memory against the recording's length.

  bench/report_bench.py [--build DIR] [--runs N]

Made-up recordings of ten minutes and an hour (a frame every 100 ms, some unknown frames,
glitches and faults among them) and of a day (a key about every 2 s, so that a day's keys
fit the program's 60000-byte text buffer) are reported on, each N times (3): the whole
process's wall time, CPU time (qx_report's and qx_read's) and peak memory (the larger of the
two, as the kernel counts it), the median of the runs; then the same for qx_read's replay
alone, with its event stream written to /dev/null, for what the page adds. Memory that does
not grow with the line's length shows as the same peak for the three.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

# The unknown frames' texts are kept in the buffer too: few enough for the hour to fit.
RECORDINGS = (
    ("10 min", ["--seconds", "600", "--unknown", "0.005", "--glitches", "0.02", "--faults",
                "0.0002"]),
    ("1 h", ["--seconds", "3600", "--unknown", "0.005", "--glitches", "0.02", "--faults",
             "0.0002"]),
    ("24 h", ["--seconds", "86400", "--frame-interval", "2"]),
)


def measured(argv, env=None):
    """(wall s, CPU s, peak MiB) of argv run to its end."""
    started = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - started
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s: %s" % (" ".join(argv), err.decode(errors="replace")))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def median_of(runs):
    return tuple(statistics.median(figure) for figure in zip(*runs))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    print("%-7s %8s %8s | %-24s | %-24s" % ("", "frames", "MB", "qx_report: wall, CPU, peak",
                                             "qx_read alone"))
    with tempfile.TemporaryDirectory() as folder:
        for name, generator_options in RECORDINGS:
            recording = os.path.join(folder, "line.vcd")
            subprocess.run([os.path.join(build, "qx_gen_recording"), *generator_options,
                            recording], check=True)
            page, doc = os.path.join(folder, "page.html"), os.path.join(folder, "page.json")
            report = median_of([measured([os.path.join(build, "qx_report"), "vcd:" + recording,
                                          "-o", page, "--json", doc])
                                for _ in range(options.runs)])
            env = dict(os.environ, QX_LINE="vcd:" + recording, QX_EVENTS="/dev/null")
            alone = median_of([measured([os.path.join(build, "qx_read"),
                                         os.path.join(folder, "text.txt")], env)
                               for _ in range(options.runs)])
            with open(doc, encoding="utf-8") as file:
                frames = json.load(file)["summary"]["frames"]
            print("%-7s %8d %8.1f | %6.2f s %6.2f s %6.1f MiB | %6.2f s %6.2f s %6.1f MiB" % (
                name, frames, os.path.getsize(recording) / 1e6, *report, *alone))
            sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
