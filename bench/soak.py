#!/usr/bin/env python3
"""A long live session in minutes: hours of a handset's keys through the rig, recorded.

  bench/soak.py [--build DIR] [--hours H] [--speed N] [--formats vcd,sr] [--check]

A made-up recording of H hours (a key about every 2 s, clean frames, so that a day's keys
fit the program's 60000-byte text buffer) is played by qx_linegen --speed N on a shared
line; qx_read reads it live with QX_RECORD, once for each format, and ESC is typed once the
generator has ended and the screen has stopped changing. For each run it reports qx_read's time and CPU, its peak memory, what
it wrote to disk, the keys received of those sent, and whether the live text equals the
source's replay and the recording's replay. With --check, any difference (or a run that
fails) gives exit status 1.
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

ESC = b"\x1b"
QUIET_S = 1.0  # a screen this long without a new key after the generator's end: caught up


def text_keys(data):
    """The keys in a text file: its bytes without the line ends."""
    return data.replace(b"\r\n", b"")


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.02)


def running(process):
    """Whether the process runs still, without reaping it (its rusage is wait4's)."""
    return os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None


def run_measured(argv, env, stdin=None, feed=None, screen=None):
    """Runs argv, its standard output to the file `screen` (None: nowhere); `feed` (a
    function) may write to its standard input meanwhile. Returns (status, wall seconds,
    rusage, stderr)."""
    err = tempfile.TemporaryFile()
    out = open(screen, "wb") if screen is not None else subprocess.DEVNULL
    started = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdin=stdin, stdout=out, stderr=err)
    if feed is not None:
        feed(process)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - started
    err.seek(0)
    return process.returncode, wall, usage, err.read().decode(errors="replace")


def replay(build, line, folder, name):
    env = dict(os.environ, QX_LINE=line)
    env.pop("QX_RECORD", None)
    path = os.path.join(folder, name)
    status, wall, usage, err = run_measured(
        [os.path.join(build, "qx_read"), path], env, stdin=subprocess.DEVNULL)
    data = open(path, "rb").read() if os.path.exists(path) else b""
    return status, wall, usage, err, data


def soak(build, folder, source, speed, fmt, expected):
    shm = "/dev/shm/qx_soak_%d_%s" % (os.getpid(), fmt)
    record = os.path.join(folder, "rec." + fmt)
    out = os.path.join(folder, "live.txt")
    for path in (record, out):
        if os.path.exists(path):
            os.remove(path)
    gen_err = open(os.path.join(folder, "gen.txt"), "wb")
    generator = subprocess.Popen(
        [os.path.join(build, "qx_linegen"), "--speed", str(speed), "vcd:" + source, shm],
        stderr=gen_err)
    try:
        wait_for(lambda: os.path.exists(shm), 10, "the generator's line")
        env = dict(os.environ, QX_LINE="shm:" + shm, QX_RECORD=record)

        screen = os.path.join(folder, "screen.bin")

        def type_esc_at_end(process):
            # ESC once the generator has played the whole line and ended, and the program has
            # caught up with it: a key typed enters at the time the PC has reached, and a PC
            # still behind the line (on a busy host) would end before the last keys.
            generator.wait()
            shown, quiet_since = -1, time.monotonic()
            while time.monotonic() - quiet_since < QUIET_S and running(process):
                time.sleep(0.05)
                size = os.path.getsize(screen)
                if size != shown:
                    shown, quiet_since = size, time.monotonic()
            try:
                process.stdin.write(ESC)
                process.stdin.flush()
                process.stdin.close()
            except BrokenPipeError:  # the program has ended (and says why)
                pass

        status, wall, usage, err = run_measured(
            [os.path.join(build, "qx_read"), out], env, stdin=subprocess.PIPE,
            feed=type_esc_at_end, screen=screen)
    finally:
        if generator.poll() is None:
            generator.terminate()
            generator.wait()
        gen_err.close()
    live = open(out, "rb").read() if os.path.exists(out) else b""
    r_status, r_wall, r_usage, r_err, replayed = replay(
        build, ("vcd:" if fmt == "vcd" else "sr:") + record, folder, "replay.txt")
    result = {
        "format": fmt,
        "status": status,
        "stderr": err.strip(),
        "generator": open(os.path.join(folder, "gen.txt")).read().strip().splitlines()[-1:],
        "generator_status": generator.returncode,
        "wall_s": wall,
        "cpu_s": usage.ru_utime + usage.ru_stime,
        "peak_kib": usage.ru_maxrss,
        "disk_written_bytes": usage.ru_oublock * 512,
        "recording_bytes": os.path.getsize(record) if os.path.exists(record) else 0,
        "keys_received": len(text_keys(live)),
        "keys_sent": len(text_keys(expected)),
        "live_equals_source": live == expected,
        "replay_status": r_status,
        "replay_stderr": r_err.strip(),
        "replay_s": r_wall,
        "replay_cpu_s": r_usage.ru_utime + r_usage.ru_stime,
        "replay_peak_kib": r_usage.ru_maxrss,
        "replay_equals_live": replayed == live and r_status == 0,
    }
    for path in (record, out, os.path.join(folder, "replay.txt")):
        if os.path.exists(path):
            os.remove(path)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="where the programs are (build)")
    parser.add_argument("--hours", type=float, default=24.0, help="the line's length (24)")
    parser.add_argument("--speed", type=int, default=0,
                        help="qx_linegen --speed (default: the line in about 3 minutes)")
    parser.add_argument("--formats", default="vcd,sr", help="the recordings made (vcd,sr)")
    parser.add_argument("--check", action="store_true",
                        help="exit status 1 unless every key came and every text is the same")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    seconds = max(1, int(args.hours * 3600))
    speed = args.speed or max(1, seconds // 180)
    ok = True
    skipped = 0
    formats = args.formats.split(",")
    with tempfile.TemporaryDirectory(prefix="qx_soak_", dir=build) as folder:
        source = os.path.join(folder, "line.vcd")
        subprocess.run([os.path.join(build, "qx_gen_recording"), "--seconds", str(seconds),
                        "--frame-interval", "2", "--glitches", "0", "--unknown", "0",
                        "--faults", "0", source], check=True)
        status, _, _, err, expected = replay(build, "vcd:" + source, folder, "expected.txt")
        if status != 0:
            print("the source does not replay: " + err)
            return 1
        print("line: %g h (%d s), %d keys, played at %dx: about %d s"
              % (seconds / 3600, seconds, len(text_keys(expected)), speed, seconds // speed))
        for fmt in formats:
            r = soak(build, folder, source, speed, fmt, expected)
            if r["status"] != 0 and "built without" in r["stderr"]:
                print("QX_RECORD=rec.%s: skipped: %s" % (fmt, r["stderr"]))
                skipped += 1
                continue
            print("QX_RECORD=rec.%s: status %d, %.1f s, CPU %.2f s (%.1f%%), peak %.1f MiB, "
                  "disk written %.3f MB (recording %.3f MB)"
                  % (fmt, r["status"], r["wall_s"], r["cpu_s"], 100 * r["cpu_s"] / r["wall_s"],
                     r["peak_kib"] / 1024, r["disk_written_bytes"] / 1e6,
                     r["recording_bytes"] / 1e6))
            print("  keys received %d of %d; live text %s the source's replay; the "
                  "recording's replay (%.1f s, CPU %.2f s, peak %.1f MiB) %s the live text"
                  % (r["keys_received"], r["keys_sent"],
                     "equals" if r["live_equals_source"] else "DIFFERS FROM",
                     r["replay_s"], r["replay_cpu_s"], r["replay_peak_kib"] / 1024,
                     "equals" if r["replay_equals_live"] else "DIFFERS FROM"))
            if r["generator"]:
                print("  " + r["generator"][0])
            for what in ("stderr", "replay_stderr"):
                if r[what]:
                    print("  %s: %s" % (what, r[what]))
            ok = ok and r["status"] == 0 and r["generator_status"] == 0 and \
                r["live_equals_source"] and r["replay_equals_live"] and \
                r["keys_received"] == r["keys_sent"]
    if args.check and not ok:
        print("FAIL: the soak lost or changed keys")
        return 1
    # Nothing could be recorded (ctest: skipped).
    return 77 if skipped == len(formats) else 0


if __name__ == "__main__":
    sys.exit(main())
