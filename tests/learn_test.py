#!/usr/bin/env python3
"""Key tables end to end: qx_learn, QX_TABLE, the generators and the decoder qx.

    learn_test.py BUILD FIXTURES CASE

BUILD is the build folder (qx_read, qx_learn, qx_gen_recording, decoders/, tables/).
CASE builtin: the built-in handset's 22 keys learned from a recording with jitter and
glitches decode the fixtures' recordings to the built-in table's text. CASE other: a made-up
handset of another model, learned from one recording, decodes a second, random one key for
key with qx_read, with the decoder and with the built-in handset sending it. CASE refusals:
each refusal of qx_learn, with its message. CASE builtin-file: the built-in table's file
gives the fixtures and random recordings byte for byte what the built-in table gives. CASE
readers: the decoder's table reader (table_file.py) refuses what qx_read refuses, with the
same line, and reads the built-in table's file as the program's own table.
Exit 0: passed, 1: failed, 77: what the case needs is missing (sigrok-cli).
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "cli"))
sys.dont_write_bytecode = True
import table_cases  # noqa: E402

from case_support import Failed, check

SKIP = 77
# The built-in handset's keys, as the screen shows them.
BUILTIN_KEYS = "0123456789*#ПС♣☺+-▲▼AB"
# A made-up handset: its own unit, its own codes (one with a run that is no whole number of
# units), keys the built-in table has not.
OTHER_HANDSET = """# A made-up handset of another model.
unit 1.042ms
key 1 3 1 1
key 2 3 1 2
key 3 3 2 1
key 4 2 1 3
key 5 2 2 2
key 6 1 1 4
key 7 5
key 8 6 1 1
key 9 1 2 1 1 1
key 0 4 1 1 1 1
key * 2 1 1 2 3.3ms
key # 7
key Д 1 3 1
key ♥ 3 3 3
"""
OTHER_KEYS = "1234567890*#Д♥"


class Skipped(Exception):
    pass


def pressed(keys, times=3):
    """Each key pressed `times` times in a row."""
    return "".join(key * times for key in keys)


class Build:
    def __init__(self, build, folder):
        self.build, self.folder = build, folder
        self.builtin_table = os.path.join(build, "tables", "builtin.qxt")

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, text):
        with open(self.path(name), "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)
        return self.path(name)

    def program(self, name):
        return os.path.join(self.build, name)

    def generate(self, name, *options):
        subprocess.run([self.program("qx_gen_recording"), *options, self.path(name)],
                       check=True, timeout=120)
        return self.path(name)

    def vcd(self, name, frames):
        """A VCD of these frames (runs in us, the first low), 50 ms apart."""
        text, time = ["$timescale 1 us $end", "$var wire 1 ! TXD $end", "$enddefinitions $end",
                      "#0", "1!"], 50_000
        for runs in frames:
            at = time
            for n, run in enumerate(runs):
                text += ["#%d" % at, "%d!" % (n % 2)]
                at += run
            text += ["#%d" % at, "1!"]
            time += 50_000
        text.append("#%d" % time)
        return self.write(name, "\n".join(text) + "\n")

    def learn(self, line, keys=None):
        """qx_learn's status, table and report."""
        command = [self.program("qx_learn")] + (["--keys", keys] if keys else []) + [line]
        done = subprocess.run(command, capture_output=True, timeout=120, cwd=self.folder,
                              stdin=subprocess.DEVNULL,
                              env={k: v for k, v in os.environ.items() if not k.startswith("QX_")})
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def read(self, line, table=None, events=False):
        """qx_read on the line: (status, screen, text file, stderr, events)."""
        env = {k: v for k, v in os.environ.items() if not k.startswith("QX_")}
        env.update(QX_LINE=line, QX_CONSOLE="utf8")
        if table is not None:
            env["QX_TABLE"] = table
        out, stream = self.path("out.txt"), self.path("events.jsonl")
        if events:
            env["QX_EVENTS"] = stream
        for stale in (out, stream):
            if os.path.exists(stale):
                os.remove(stale)
        done = subprocess.run([self.program("qx_read"), out], env=env, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        text = open(out, "rb").read() if os.path.exists(out) else None
        objects = None
        if events:
            with open(stream) as f:
                objects = [json.loads(line) for line in f]
            for o in objects:
                o.pop("host_time", None)
        return done.returncode, done.stdout, text, done.stderr.decode(), objects

    def decoded_keys(self, recording, table=None):
        """The decoder's keys on a VCD (TXD), through sigrok-cli."""
        if shutil.which("sigrok-cli") is None:
            raise Skipped("sigrok-cli is missing")
        options = "qx:txd=TXD" + (":table=" + table if table else "")
        done = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", recording, "-P", options,
                               "-A", "qx=key"], capture_output=True, timeout=120,
                              env=dict(os.environ,
                                       SIGROKDECODE_DIR=os.path.join(self.build, "decoders")))
        check(done.returncode == 0 and not done.stderr,
              "sigrok-cli %s: %d %r" % (recording, done.returncode, done.stderr[:300]))
        return "".join(line.split(": ", 1)[1] for line in done.stdout.decode().splitlines())


def learned_table(b, name, line, keys):
    status, table, report = b.learn(line, keys)
    check(status == 0, "qx_learn --keys %s %s: status %d: %s" % (keys, line, status, report))
    check(report.count("\n") > len(set(keys)), "qx_learn: no report a key: %r" % report)
    return b.write(name, table)


def shown_keys(screen):
    """The keys of a screen: its last line."""
    return screen.decode().rstrip("\n").split("\n")[-1]


def case_builtin(b, fixtures):
    recording = b.generate("learn.vcd", "--keys", pressed(BUILTIN_KEYS), "--glitches", "0.1",
                           "--seed", "3")
    table = learned_table(b, "learned.qxt", "vcd:" + recording, BUILTIN_KEYS)
    lines = ["vcd:%s/handset_keys.vcd#TXD" % fixtures, "vcd:%s/sigrok_txd.vcd" % fixtures,
             "vcd:%s/x_after_four_keys.vcd#TXD" % fixtures]
    if shutil.which("sigrok-cli"):
        lines += ["sr:%s/%s#TXD" % (fixtures, name)
                  for name in ("handset_keys.sr", "handset_keys_250k.sr", "session_chunks.sr")]
    for line in lines:
        builtin, learned = b.read(line), b.read(line, table)
        check(builtin[0] == learned[0] and builtin[1] == learned[1] and builtin[2] == learned[2],
              "%s: the learned table gives %r, the built-in %r" % (line, learned[:3], builtin[:3]))
        check(builtin[2], "%s: no text" % line)


def case_other(b, fixtures):
    source = b.write("other.qxt", OTHER_HANDSET)
    # Learned from one recording: each key three times, one of them again at the end, with
    # glitches.
    recording = b.generate("learn.vcd", "--table", source, "--keys",
                           pressed(OTHER_KEYS + "1"), "--glitches", "0.1", "--seed", "4")
    table = learned_table(b, "learned.qxt", "vcd:" + recording, OTHER_KEYS + "1")
    # A second recording, of random keys, with the generator's jitter.
    keys = "".join(random.Random(7).choice(OTHER_KEYS) for _ in range(300))
    second = b.generate("random.vcd", "--table", source, "--keys", keys, "--seed", "9")
    status, screen, _, _, events = b.read("vcd:" + second, table, events=True)
    check(status == 0 and shown_keys(screen) == keys,
          "qx_read, the learned table: %r, sent %r" % (shown_keys(screen), keys))
    # The events of another handset's keys are as the events' schema says, where jsonschema
    # is there to say it.
    try:
        import jsonschema
    except ImportError:
        jsonschema = None
    if jsonschema is not None:
        with open(os.path.join(b.build, "events.schema.json"), encoding="utf-8") as f:
            validator = jsonschema.Draft202012Validator(json.load(f))
        for event in events:
            errors = [e.message for e in validator.iter_errors(event)]
            check(not errors, "an event not as the schema says (%s): %r" % (errors, event))
    check(b.read("vcd:" + second)[1] != screen, "the built-in table decodes it too")
    # The decoder, with the same table.
    decoded = b.decoded_keys(second, table)
    check(decoded == keys, "the decoder, the learned table: %r, sent %r" % (decoded, keys))
    # The built-in handset sending the made-up handset's codes (recorded), decoded with the
    # learned table; and sending the learned codes, decoded with them.
    recorded = b.path("handset.vcd")
    env_record = dict(os.environ, QX_TABLE=source, QX_LINE="handset:" + keys,
                      QX_RECORD=recorded)
    subprocess.run([b.program("qx_read"), b.path("sent.txt")], env=env_record, check=True,
                   capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    for line in ("vcd:" + recorded, "handset:" + keys):
        status, screen, _, _, _ = b.read(line, table)
        check(status == 0 and shown_keys(screen) == keys,
              "%s, the learned table: %r, sent %r" % (line[:20], shown_keys(screen), keys))


def case_refusals(b, fixtures):
    source = b.write("other.qxt", OTHER_HANDSET)

    def refused(name, sent, keys, message, table=source):
        recording = b.generate(name, "--table", table, "--keys", sent, "--seed", "5")
        status, out, report = b.learn("vcd:" + recording, keys)
        first = [line for line in report.splitlines() if line.startswith("qx_learn: ")]
        check(status == 1 and out == "" and message in report,
              "%s: status %d, %r; wanted %r" % (name, status, report[-600:], message))
        return first

    # Two keys that send one code: 1 and 3 named, 1's code sent for both.
    refused("one-code.vcd", "111222111", "123", "keys '1' and '3' send one code (")
    # A key whose frames disagree: pressed again later, it sends another code.
    refused("disagree.vcd", "111222333", "121", "key '1': its frames disagree: frames 1-3 send ")
    # More codes one after another than keys named, and fewer.
    refused("more.vcd", "111222333", "12",
            "the frames hold 3 codes one after another, but KEYS names 2 keys:")
    refused("fewer.vcd", "111222", "123",
            "the frames hold 2 codes one after another, but KEYS names 3 keys:")
    # A learned window that would take another key's frames: codes far enough apart to be
    # two, near enough for the longer one's window to take the shorter one's frames.
    near = b.write("near.qxt", "unit 1ms\nkey x 5\nkey y 5.8ms\n")
    refused("near.vcd", "xxxyyy", "xy", "the window learned for key 'y' would accept frame ",
            near)
    # Frames of one code of which one lies outside the window learned from them all: runs of
    # 20 ticks, the last of 23 (each a single low run, a frame every 50 ms).
    frames = b.vcd("outside.vcd", [[386], [386], [386], [445]])
    status, out, report = b.learn("vcd:" + frames, "k")
    check(status == 1 and out == "" and
          "key 'k': its frames disagree: frame 4 (23 ticks) lies outside the window learned "
          "from them" in report, "outside: %d %r" % (status, report))
    # Without keys the codes found are listed, with placeholders, as a table qx_read takes.
    recording = b.generate("codes.vcd", "--table", source, "--keys", "111222333", "--seed", "6")
    status, table, report = b.learn("vcd:" + recording)
    check(status == 0 and "key a 3 1 1" in table and "key c 3 2 1" in table,
          "the codes found: %d %r %r" % (status, table, report))
    status, screen, _, err, _ = b.read("vcd:" + recording, b.write("codes.qxt", table))
    check(status == 0 and shown_keys(screen) == "aaabbbccc", "the codes' table: %r" % screen)


def case_builtin_file(b, fixtures):
    lines = ["vcd:%s/%s" % (fixtures, name) for name in (
        "handset_keys.vcd#TXD", "sigrok_txd.vcd", "x_after_four_keys.vcd#TXD", "icarus_dumpoff.vcd",
        "ghdl_std_logic.vcd", "verilator_alias.vcd", "yosys_flattened.vcd", "nested_scopes.vcd",
        "sigrok_meta_d1.vcd")]
    if shutil.which("sigrok-cli"):
        lines += ["sr:%s/handset_keys.sr#TXD" % fixtures]
    for seed in range(1, 6):
        lines.append("vcd:" + b.generate(
            "random%d.vcd" % seed, "--seconds", "30", "--seed", str(seed), "--run-jitter", "0.08",
            "--glitches", "0.2", "--unknown", "0.2", "--faults", "0.05", "--too-many-runs",
            "0.05"))
    for line in lines:
        builtin = b.read(line, events=True)
        with_file = b.read(line, b.builtin_table, events=True)
        for what, n in (("status", 0), ("screen", 1), ("text", 2), ("events", 4)):
            check(builtin[n] == with_file[n], "%s: the %s differs with the built-in table's file"
                  % (line, what))
        # Its standard error says no more than the four overlaps the built-in table has.
        notices = [l for l in with_file[3].splitlines() if " overlaps key " in l]
        check(len(notices) == 4 and with_file[3].replace("\n".join(notices) + "\n", "", 1)
              == builtin[3], "%s: standard error %r" % (line, with_file[3]))


def case_readers(b, fixtures):
    sys.path.insert(0, os.path.join(b.build, "decoders", "qx"))
    import table_file
    import tables
    # The built-in table's file is the program's own table, ticks and windows.
    table = table_file.read(b.builtin_table)
    check([(k.shown, k.byte, k.ticks, k.windows) for k in table.keys] ==
          [tuple(key[:4]) for key in tables.KEYS], "builtin.qxt is not the program's table")
    check(table_file.builtin().keys[21].ticks == (41, 41, 300, 112, 171), "B's ticks")
    # What qx_read refuses, with the same line; what it takes, with the same notice.
    for what, data, message in table_cases.REFUSED:
        path = b.write("t.qxt", data)
        try:
            table_file.read(path)
            raise Failed("table_file.py takes %s" % what)
        except table_file.TableError as error:
            check(str(error) == message.format(file=path),
                  "%s: %r, not %r" % (what, str(error), message.format(file=path)))
    path = b.write("t.qxt", b"#" * 2_000_000)
    try:
        table_file.read(path)
        raise Failed("table_file.py takes a file of 2 MB")
    except table_file.TableError as error:
        check(str(error) == "%s: more than the 1048576 bytes a table may have" % path,
              "a file of 2 MB: %r" % str(error))
    path = b.write("t.qxt", table_cases.OVERLAPPING)
    check(table_file.read(path).notices == [table_cases.OVERLAP_NOTICE.format(file=path)],
          "the overlap's notice")
    path = b.write("t.qxt", table_cases.FORMS)
    check([k.shown for k in table_file.read(path).keys] == list(table_cases.FORMS_KEYS),
          "the forms' keys")
    # And on every seed of the reader's fuzz target, qx_read and table_file.py say the same.
    seeds = os.path.join(HERE, "..", "fuzz", "corpus", "key_table")
    for seed in sorted(os.listdir(seeds)):
        path = os.path.join(seeds, seed)
        status, _, _, err, _ = b.read("vcd:%s/handset_keys.vcd#TXD" % fixtures, path)
        try:
            said = ["qx_read: " + notice for notice in table_file.read(path).notices]
            check(status == 0, "%s: qx_read refuses it: %s" % (seed, err))
        except table_file.TableError as error:
            said = ["qx_read: %s" % error]
            check(status == 2, "%s: qx_read takes it" % seed)
        check(err.splitlines() == said, "%s: qx_read says %r, table_file.py %r" % (seed, err, said))
    # The decoder stops on a bad table with the reader's line.
    if shutil.which("sigrok-cli"):
        path = b.write("t.qxt", table_cases.REFUSED[5][1])
        done = subprocess.run(["sigrok-cli", "-I", "vcd", "-i",
                               "%s/handset_keys.vcd" % fixtures, "-P", "qx:txd=TXD:table=" + path,
                               "-A", "qx=key"], capture_output=True, timeout=120,
                              env=dict(os.environ,
                                       SIGROKDECODE_DIR=os.path.join(b.build, "decoders")))
        check(table_cases.REFUSED[5][2].format(file=path) in done.stderr.decode() and
              not done.stdout, "the decoder on a bad table: %r" % done.stderr[:300])


def main():
    build, fixtures, name = sys.argv[1:4]
    cases = {"builtin": case_builtin, "other": case_other, "refusals": case_refusals,
             "builtin-file": case_builtin_file, "readers": case_readers}
    try:
        with tempfile.TemporaryDirectory(prefix="qx_learn_") as folder:
            cases[name](Build(build, folder), fixtures)
    except Skipped as skipped:
        print("SKIP: %s" % skipped)
        return SKIP
    except Failed as failure:
        print("FAIL: %s" % failure)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
