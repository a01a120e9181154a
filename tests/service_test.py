#!/usr/bin/env python3
"""qx_read as a systemd service: its template unit, and its notifications.

    service_test.py QX_READ QX_LINEGEN SOURCE_DIR CASE

unit:   the unit (packaging/qx-read@.service.in, naming this build's qx_read) passes
        systemd-analyze verify without a word; its command, as systemd runs it, writes each
        start's text to a file of its own, named with the instance and the start time.
notify: a live run told to notify (NOTIFY_SOCKET, a socket the test binds; WATCHDOG_USEC)
        says READY=1 once reception begins, feeds the watchdog while it runs and says
        STOPPING=1 at its end.

Exit 0: passed, 1: failed, 77: the case cannot run here.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from case_support import Failed, Skip, check, dies_with_the_test, wait_for


def unit_text(source_dir, qx_read, folder):
    with open(os.path.join(source_dir, "packaging", "qx-read@.service.in"), encoding="utf-8") as f:
        text = f.read()
    return (text.replace("@QX_BIN_DIR@", os.path.dirname(os.path.abspath(qx_read)))
            .replace("@QX_DOC_DIR@", folder))


def exec_start(unit, instance):
    """The command line systemd runs for `instance`: its specifiers and $$ undone as systemd
    undoes them (%i the instance, %% a %, $$ a $)."""
    line = re.search(r"^ExecStart=(.*)$", unit, re.M).group(1)
    line = re.sub(r"%(.)", lambda m: {"i": instance, "%": "%"}[m.group(1)], line)
    return line.replace("$$", "$")


def case_unit(qx_read, linegen, source_dir, folder):
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        raise Skip("needs systemd-analyze (apt-get install systemd)")
    unit = unit_text(source_dir, qx_read, folder)
    path = os.path.join(folder, "qx-read@.service")
    with open(path, "w", encoding="utf-8") as f:
        f.write(unit)
    # An instance, as systemctl names it, and the manual page the unit points at.
    os.symlink(path, os.path.join(folder, "qx-read@bench.service"))
    pages = os.path.join(folder, "man", "man1")
    os.makedirs(pages)
    shutil.copy(os.path.join(source_dir, "man", "qx_read.1"), pages)
    done = subprocess.run([analyze, "verify", os.path.join(folder, "qx-read@bench.service")],
                          capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, MANPATH=os.path.join(folder, "man"),
                                   SYSTEMD_LOG_LEVEL="notice"))
    output = (done.stdout + done.stderr).strip()
    if done.returncode != 0 and ("Failed to initialize manager" in output or
                                 "Operation not permitted" in output):
        raise Skip("systemd-analyze cannot run here: " + output.splitlines()[0])
    check(done.returncode == 0 and output == "",
          "systemd-analyze verify: %d: %s" % (done.returncode, output))
    for setting in ("Type=notify", "WatchdogSec=", "Restart=always", "DynamicUser=yes",
                    "SupplementaryGroups=lp", "ProtectSystem=strict", "StateDirectory=qx-read",
                    "EnvironmentFile=/etc/qx-read/%i.conf"):
        check(re.search("^" + re.escape(setting), unit, re.M), "the unit has no " + setting)
    # Its command: each start's text in a file of its own under the state folder.
    state = os.path.join(folder, "state")
    os.mkdir(state)
    command = exec_start(unit, "bench")
    env = dict(os.environ, STATE_DIRECTORY=state, QX_LINE="handset:0123", QX_CONSOLE="utf8")
    for _ in range(2):
        done = subprocess.run(["/bin/sh", "-c", command.split(" -c ", 1)[1].strip("'")],
                              env=env, capture_output=True, timeout=60)
        check(done.returncode == 0, "the unit's command: %d: %s" % (done.returncode, done.stderr))
    files = sorted(os.listdir(state))
    check(len(files) == 2 and all(re.fullmatch(r"bench-\d{8}T\d{6}\.\d{9}Z\.txt", f) for f in files),
          "the runs' files: %r" % files)
    for name in files:
        with open(os.path.join(state, name), "rb") as f:
            check(f.read() == b"0123", "%s: not the text" % name)


def case_notify(qx_read, linegen, source_dir, folder):
    """READY=1 once reception begins, WATCHDOG=1 while it runs (the watchdog's time 1 s here, so
    fed at least every 0.25 s of the host's clock at the PC's seconds), STOPPING=1 at its end."""
    path = os.path.join(folder, "notify")
    # A build without libsystemd says so at start and never notifies: a short run on the
    # built-in handset tells.
    probe = subprocess.run([qx_read, os.path.join(folder, "probe.txt")],
                           env=dict(os.environ, QX_LINE="handset:1", NOTIFY_SOCKET=path),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if b"built without libsystemd" in probe.stderr:
        raise Skip("built without libsystemd")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(path)
    listener.settimeout(0.1)
    line = "/dev/shm/qx_notify_%d" % os.getpid()
    generator = subprocess.Popen([linegen, "--delay-ms", "200", "handset:" + "0123456789" * 4,
                                  line], stderr=subprocess.PIPE, preexec_fn=dies_with_the_test)
    try:
        wait_for("the line", lambda: os.path.exists(line), 10)
        reader = subprocess.Popen([qx_read, os.path.join(folder, "out.txt")],
                                  env=dict(os.environ, QX_LINE="shm:" + line, QX_CONSOLE="utf8",
                                           NOTIFY_SOCKET=path, WATCHDOG_USEC="1000000"),
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, preexec_fn=dies_with_the_test)
        states = []

        def take():
            try:
                states.append(listener.recv(4096).decode())
            except socket.timeout:
                pass
            return states

        wait_for("READY=1", lambda: any("READY=1" in s for s in take()), 30)
        # The generator's end: it says so on standard error, then the reader gets ESC.
        generator.wait(60)
        reader.stdin.write(b"\x1b")
        reader.stdin.close()
        wait_for("STOPPING=1", lambda: any("STOPPING=1" in s for s in take()), 30)
        status = reader.wait(30)
        errors = reader.stderr.read().decode()
    finally:
        if generator.poll() is None:
            generator.kill()
        if os.path.exists(line):
            os.unlink(line)
    # (The line ends before the ESC: that is said.)
    check(status == 0 and errors in ("", "qx_read: the line has ended: reception goes on until "
                                         "ESC comes on standard input, or a signal ends it "
                                         "(Ctrl-C, SIGTERM)\n"), "status %d: %s" % (status, errors))
    kinds = [s.split("\n")[0].split("=")[0] for s in states]
    check(kinds[0] == "READY" and kinds[-1] == "STOPPING", "notifications: %r" % states)
    check(kinds.count("WATCHDOG") >= 2, "the watchdog fed %d times: %r" %
          (kinds.count("WATCHDOG"), states))


CASES = {"unit": case_unit, "notify": case_notify}


def main():
    qx_read, linegen, source_dir, name = sys.argv[1:5]
    with tempfile.TemporaryDirectory() as folder:
        try:
            CASES[name](qx_read, linegen, source_dir, folder)
        except Failed as failure:
            print("FAIL: %s" % failure)
            return 1
        except Skip as skip:
            print("SKIP: %s" % skip)
            return 77
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
