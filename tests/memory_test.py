#!/usr/bin/env python3
"""qx_read short of memory: each allocation of a run made to fail in turn, or every large one,
through the preload tests/support/failing_alloc.cpp.

    memory_test.py QX_READ QX_GEN_RECORDING PRELOAD FIXTURES CASE

An allocation that fails stops the stream that needed it, with one line saying so, or ends the
program as its own memory failure does (status 4); the program is never killed by it, and the
text received is kept: the output file holds the whole text, or the part received before the
program had to end. Exit 0: passed, 1: failed, 77: the case cannot run here.
"""
import os
import subprocess
import sys
import tempfile
import threading

MEMORY_MESSAGE = "Недостаточно памяти".encode()


class Failed(Exception):
    pass


def run(qx_read, preload, folder, env, fail=None, timeout=120):
    """One run of qx_read out.txt in `folder`; `fail` the preload's settings."""
    full_env = {key: value for key, value in os.environ.items() if not key.startswith("QX_")}
    full_env.update(env)
    full_env["LD_PRELOAD"] = preload
    full_env.update(fail or {})
    for name in os.listdir(folder):
        if name not in ("line.vcd", "keys.fifo"):
            os.unlink(os.path.join(folder, name))
    return subprocess.run([qx_read, "out.txt"], cwd=folder, env=full_env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


def text_of(folder):
    path = os.path.join(folder, "out.txt")
    return open(path, "rb").read() if os.path.exists(path) else None


def check_run(label, done, text, full):
    """What a run that met a failed allocation may end as."""
    if done.returncode < 0:
        raise Failed(f"{label}: killed by signal {-done.returncode}: {done.stderr[-300:]!r}")
    if done.returncode not in (0, 2, 3, 4):
        raise Failed(f"{label}: status {done.returncode}: {done.stderr[-300:]!r}")
    if b"terminate called" in done.stderr:
        raise Failed(f"{label}: {done.stderr[-300:]!r}")
    said = done.stderr.startswith(b"qx_read: ") or MEMORY_MESSAGE in done.stdout
    if done.returncode != 0 and not said:
        raise Failed(f"{label}: status {done.returncode} without a word: {done.stderr!r}")
    if text is not None and not full.startswith(text.replace(b"\r\n", b"")):
        raise Failed(f"{label}: the text is {text[:80]!r}, not a start of {full[:80]!r}")
    if done.returncode == 0 and text is None:
        raise Failed(f"{label}: status 0 and no text file")
    if done.returncode == 0 and text.replace(b"\r\n", b"") != full:
        raise Failed(f"{label}: status 0 and the text {text[:80]!r}, not {full[:80]!r}")


def sweep(qx_read, preload, folder, env):
    """Every allocation of the run made to fail in turn."""
    count_file = os.path.join(folder, "..", "allocations.txt")
    done = run(qx_read, preload, folder, env, {"FAILING_ALLOC_COUNT": count_file})
    if done.returncode != 0:
        raise Failed(f"the run itself: status {done.returncode}: {done.stderr!r}")
    full = text_of(folder).replace(b"\r\n", b"")
    allocations = int(open(count_file).read())
    outcomes = {}
    for n in range(1, allocations + 1):
        done = run(qx_read, preload, folder, env, {"FAILING_ALLOC_AT": str(n)})
        check_run(f"allocation {n} of {allocations}", done, text_of(folder), full)
        outcomes[done.returncode] = outcomes.get(done.returncode, 0) + 1
    print(f"{allocations} allocations, each failed in turn: statuses {sorted(outcomes.items())}")


def backlog(qx_read, gen_recording, preload, folder):
    """A reader of the events' FIFO that takes nothing, and no allocation past 4 MiB: the
    backlog stops the stream with a line; reception goes on and the text is whole."""
    recording = os.path.join(folder, "line.vcd")
    subprocess.run([gen_recording, "--seconds", "3600", recording], check=True,
                   capture_output=True)
    env = {"QX_LINE": "vcd:line.vcd", "QX_CONSOLE": "utf8"}
    done = run(qx_read, preload, folder, env)
    full = text_of(folder).replace(b"\r\n", b"")
    fifo = os.path.join(folder, "keys.fifo")
    os.mkfifo(fifo)
    held = []
    reader = threading.Thread(target=lambda: held.append(open(fifo, "rb")), daemon=True)
    reader.start()
    done = run(qx_read, preload, folder, {**env, "QX_EVENTS": "keys.fifo"},
               {"FAILING_ALLOC_OVER": str(4 << 20)})
    reader.join(10)
    for file in held:
        file.close()
    check_run("the backlog", done, text_of(folder), full)
    if done.returncode != 0:
        raise Failed(f"status {done.returncode}: {done.stderr!r}")
    expected = (b"qx_read: QX_EVENTS='keys.fifo': not enough memory for what its reader has "
                b"not taken yet; no more events are written\n")
    if done.stderr != expected:
        raise Failed(f"stderr {done.stderr!r}, not {expected!r}")
    print("the backlog stopped the stream, the text whole")


def main():
    qx_read, gen_recording, preload, fixtures, case = sys.argv[1:6]
    handset_keys = "vcd:" + os.path.join(fixtures, "handset_keys.vcd") + "#TXD"
    with tempfile.TemporaryDirectory(prefix="qx_memory_") as top:
        folder = os.path.join(top, "run")
        os.mkdir(folder)
        try:
            if case == "backlog":
                backlog(qx_read, gen_recording, preload, folder)
                return 0
            env = {
                "replay": {"QX_LINE": handset_keys, "QX_CONSOLE": "utf8",
                           "QX_EVENTS": "events.jsonl", "QX_RECORD": "rec.vcd"},
                "session": {"QX_LINE": handset_keys, "QX_RECORD": "rec.sr"},
                "handset": {"QX_LINE": "handset:0123456789*#", "QX_KEYS": "0.2:x,5:ESC"},
            }[case]
            if env.get("QX_RECORD", "").endswith(".sr"):
                probe = run(qx_read, preload, folder, {"QX_LINE": "sr:none.sr"})
                if b"built without libsigrok" in probe.stderr:
                    print("SKIP: built without libsigrok")
                    return 77
            sweep(qx_read, preload, folder, env)
        except Failed as failure:
            print(f"FAIL: {case}: {failure}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
