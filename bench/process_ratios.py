#!/usr/bin/env python3
"""qx_read against its floors, as whole processes: the figures of the README's Replay speed.

    bench/process_ratios.py [--build build] [--work DIR] [--runs N] [WHAT ...]

WHAT is any of replay, sigrok, events, record, record-day, version, idle (default: all but
sigrok, which takes some 25 s a run). Each pair of commands runs in turn, A B A B ..., after
one run of each that is not counted; the CPU time (user + system) and the wall time of each
finished process are the kernel's own (wait4), and a ratio is the median of the pairs' own
ratios, so that it holds when the machine's speed drifts. The recordings (an hour of a
handset's keys, one every 100 ms, and a day with one every 5 s) are written into the work
folder when missing, with the build's qx_gen_recording.

  replay      the hour's VCD replay, standard output a pipe, against vcd_floor (CPU)
  sigrok      the same replay against sigrok-cli -P timing on the same file (wall)
  events      the replay with QX_EVENTS to a file against the replay without (CPU)
  record      the replay recorded with QX_RECORD=PATH.sr against the replay alone (CPU)
  record-day  the same for the day
  version     qx_read --version against a C++ hello world (CPU)
  idle        an idle line of the rig (qx_linegen), 10 s of it: CPU per second of wall
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def run_once(command, env):
    """Runs `command` with standard output a pipe that is read to its end; its CPU and wall
    seconds."""
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    while process.stdout.read(1 << 16):
        pass
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    process.stdout.close()
    if process.returncode != 0:
        sys.exit(f"process_ratios: {' '.join(command)}: exit status {process.returncode}")
    return usage.ru_utime + usage.ru_stime, wall


def compare(name, a, b, runs, figure):
    """A and B (command, environment) in turn; prints their medians and A/B's."""
    run_once(*a)
    run_once(*b)
    pairs = [(run_once(*a), run_once(*b)) for _ in range(runs)]
    index = 0 if figure == "cpu" else 1
    a_figures = [pair[0][index] for pair in pairs]
    b_figures = [pair[1][index] for pair in pairs]
    # The larger over the smaller, so that a comparison with a slower tool (sigrok-cli) reads
    # as how many times faster qx_read is, not as 0.00.
    slower = statistics.median(a_figures) >= statistics.median(b_figures)
    ratios = [x / y if slower else y / x for x, y in zip(a_figures, b_figures) if x > 0 and y > 0]
    print(f"{name:11s} {figure}: A {statistics.median(a_figures) * 1000:9.1f} ms, "
          f"B {statistics.median(b_figures) * 1000:9.1f} ms, {'A/B' if slower else 'B/A'} median "
          f"{statistics.median(ratios):8.2f} (min {min(ratios):.2f}, max {max(ratios):.2f})")


def with_env(**settings):
    env = dict(os.environ)
    for key in [k for k in env if k.startswith("QX_")]:
        del env[key]
    env.update(settings)
    return env


def recording(build, work, name, *options):
    path = os.path.join(work, name)
    if not os.path.exists(path):
        subprocess.run([os.path.join(build, "qx_gen_recording"), *options, path], check=True)
    return path


def idle(build, work, seconds=10):
    """qx_read on an idle rig line for `seconds`, ended by ESC: its CPU per second."""
    line_vcd = os.path.join(work, "idle.vcd")
    with open(line_vcd, "w") as out:
        out.write("$timescale 1 us $end\n$scope module top $end\n$var wire 1 ! TXD $end\n"
                  "$upscope $end\n$enddefinitions $end\n#0 1!\n"
                  f"#{(seconds + 5) * 1_000_000} 1!\n")
    line = f"/dev/shm/qx_process_ratios_{os.getpid()}"
    generator = subprocess.Popen([os.path.join(build, "qx_linegen"), f"vcd:{line_vcd}", line],
                                 stderr=subprocess.PIPE, text=True)
    # The generator says it waits once the line's file is there.
    generator.stderr.readline()
    env = with_env(QX_LINE=f"shm:{line}", QX_KEYS=f"{seconds}:ESC")
    cpu, wall = run_once([os.path.join(build, "qx_read"), os.path.join(work, "idle.txt")], env)
    generator.wait(timeout=30)
    print(f"idle        cpu: {cpu * 1000:.1f} ms in {wall:.2f} s of wall, "
          f"{cpu * 1000 / wall:.2f} ms a second")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--work", default="/tmp/qx_process_ratios")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("what", nargs="*",
                        default=["replay", "events", "record", "record-day", "version", "idle"])
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.makedirs(args.work, exist_ok=True)
    qx_read = os.path.join(build, "qx_read")
    out = os.path.join(args.work, "out.txt")
    hour = recording(build, args.work, "hour.vcd", "--seconds", "3600")
    plain = ([qx_read, out], with_env(QX_LINE=f"vcd:{hour}"))
    for what in args.what:
        if what == "replay":
            floor = [os.path.join(build, "vcd_floor"), hour]
            compare(what, plain, (floor, with_env()), args.runs, "cpu")
        elif what == "sigrok":
            timing = ["sigrok-cli", "-i", hour, "-P", "timing:data=TXD"]
            compare(what, plain, (timing, with_env()), min(args.runs, 3), "wall")
        elif what == "events":
            events = with_env(QX_LINE=f"vcd:{hour}",
                              QX_EVENTS=os.path.join(args.work, "events.jsonl"))
            compare(what, ([qx_read, out], events), plain, args.runs, "cpu")
        elif what in ("record", "record-day"):
            line = hour
            if what == "record-day":
                line = recording(build, args.work, "day.vcd", "--seconds", "86400",
                                 "--frame-interval", "5")
            session = os.path.join(args.work, "record.sr")
            recorded = with_env(QX_LINE=f"vcd:{line}", QX_RECORD=session)
            compare(what, ([qx_read, out], recorded),
                    ([qx_read, out], with_env(QX_LINE=f"vcd:{line}")), args.runs, "cpu")
        elif what == "version":
            compare(what, ([qx_read, "--version"], with_env()),
                    ([os.path.join(build, "cxx_hello")], with_env()), max(args.runs, 21), "cpu")
        elif what == "idle":
            idle(build, args.work)
        else:
            sys.exit(f"process_ratios: {what}: not one of the figures (see --help)")


if __name__ == "__main__":
    main()
