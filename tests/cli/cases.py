"""The command-line cases that runs and their results say all of: a row a case, each its own
ctest test cli.NAME.

A row says what qx_read (or a tool) is run with, in an empty folder of its own, and what its
status, screen (standard output), standard error and files must be; a row of several runs
lists them in `each`. checks.Case says what each field means. Cases that need more (signals,
a terminal, the live rig, an install) are scenarios in tests/cli/scenarios/.
"""

import re

import table_cases
from checks import AllOf, Case, EndsWith, Grep, LinesAtMost, NonEmpty, OneLine, SameAs

HANDSET_KEYS = "vcd:{fixtures}/handset_keys.vcd#TXD"
# The text of a replay of handset_keys.vcd#TXD, in code page 866.
HANDSET_KEYS_TEXT = b"0123456789*#+-AB\x8f\x91\x05\x01\x1e\x1f"
USAGE_SCREEN = Grep("qx_read.exe fileName")
NO_PORT_SCREEN = Grep("принтерных портов LPT")
LONG = "7" * 5000
# What QX_LINE forms are, as a refusal lists them.
FORMS = ("vcd:PATH[#SIGNAL], sr:PATH[#CHANNEL], handset:KEYS, parport:DEVICE, gpio:CHIP:LINE, "
         "shm:PATH or sigrok:DRIVER[:OPTION=VALUE...][#CHANNEL]")
# Shell: the export in one of the shapes of tests/vcd_shapes.awk, on standard output.
SHAPED = 'awk -v shape={} -f "$SOURCE/tests/vcd_shapes.awk" "$FIXTURES/handset_keys.vcd"'


def refused(prefix: str = "") -> dict:
    """Refused before the program started: status 2, one line on standard error that begins
    "qx_read: PREFIX", nothing on standard output, no out.txt."""
    return dict(status=2, stderr=OneLine("qx_read: " + prefix), screen=b"",
                files={"out.txt": None})


def output_file_error(reason: str) -> OneLine:
    return OneLine(pattern="qx_read: the output file '.*: " + re.escape(reason))


CASES = [
    # The usage screen, --help and --version among other arguments, the version.
    Case("usage", env={"QX_CONSOLE": "utf8"}, status=0, screen=USAGE_SCREEN),
    Case("version", env={"QX_LINE": "serial:/dev/ttyS0"}, args=["--version"], status=0,
         stderr=b"", screen="qx_read {version}\n", no_new_files=True),
    # With anything else on the command line --help and --version are the program's usual
    # arguments: the usage screen for two, a file's name for one.
    Case("help-not-alone", env={"QX_CONSOLE": "utf8", "QX_LINE": "handset:1"},
         each=[{"args": ["--help", "extra"]}, {"args": ["--version", "--help"]},
               {"args": ["-h", "-h"]}],
         status=0, screen=USAGE_SCREEN, no_new_files=True),
    Case("help-not-alone-names", env={"QX_CONSOLE": "utf8", "QX_LINE": "handset:1"},
         each=[{"args": [name], "files": {name: b"1"}}
               for name in ("-h", "--HELP", "--help=all", "-version", "--versions")],
         status=0),
    # The tools: --help and --version on standard output; nothing on the command line is
    # their usage on standard error with status 2 ...
    Case("tools", args=["--help"],
         each=[{"program": "qx_linegen"}, {"program": "qx_gen_recording"},
               {"program": "qx_learn"}, {"program": "qx_report"}],
         status=0, stderr=b"",
         screen=AllOf(Grep("^usage: {program} "), Grep("man {program}"), LinesAtMost(79))),
    Case("tools-version", args=["--version"],
         each=[{"program": "qx_linegen"}, {"program": "qx_gen_recording"},
               {"program": "qx_learn"}, {"program": "qx_report"}],
         status=0, stderr=b"", screen="{program} {version}\n", no_new_files=True),
    # --help and --version on a standard output that cannot be written: one line says so, and
    # the status is 2, from every program alike.
    Case("about-unwritten", program="bash", screen=b"", no_new_files=True, status=2,
         each=[{"args": ["-c", "exec {%s} %s >/dev/full" % (program, about)],
                "stderr": program + ": standard output: No space left on device\n"}
               for program in ("qx_read", "qx_linegen", "qx_gen_recording", "qx_learn",
                               "qx_report")
               for about in ("--help", "--version")]),
    Case("tools-usage",
         each=[{"program": "qx_linegen"}, {"program": "qx_gen_recording"}, {"program": "qx_learn"}]
         + [{"program": "qx_report", "args": args}
            for args in ([], ["--bogus", "1", "out.vcd"], ["--seconds"])],
         status=2, screen=b"", stderr=Grep("^usage: {program} "), no_new_files=True),
    # A file's name with a control code in it is shown with the code escaped, by the tools as
    # by qx_read: no message acts on the terminal.
    Case("tools-names-escaped", screen=b"", no_new_files=True,
         each=[{"program": "qx_gen_recording", "args": ["no/\x1b[31m.vcd"], "status": 1,
                "stderr": "qx_gen_recording: no/\\x1b[31m.vcd: cannot create: No such file or "
                          "directory\n"},
               {"program": "qx_gen_recording", "args": ["--table", "\x1b[31m.qxt", "out.vcd"],
                "status": 2,
                "stderr": "qx_gen_recording: \\x1b[31m.qxt: cannot read: No such file or "
                          "directory\n"},
               {"program": "qx_report", "args": ["handset:1", "-o", "\x1b.html", "--json",
                                                 "\x1b.html"], "status": 2,
                "stderr": "qx_report: -o and --json name the same file, \\x1b.html\n"},
               {"program": "qx_linegen", "args": ["--table", "\x1b[31m.qxt", "handset:1", "l"],
                "status": 2,
                "stderr": "qx_linegen: \\x1b[31m.qxt: cannot read: No such file or directory\n"},
               {"program": "qx_linegen", "args": ["--no-wait", "handset:1", "no/\x1b[31m.shm"],
                "status": 1,
                "stderr": "qx_linegen: no/\\x1b[31m.shm: cannot create: No such file or "
                          "directory\n"}]),
    # The tools' files past the size limit (ulimit -f): a write error, not a death by SIGXFSZ
    # (qx_linegen's line, of 64 KiB, is not made: no file is left of it).
    Case("tools-file-size-limit", program="bash", screen=b"",
         each=[{"args": ["-c", "ulimit -f 1 && exec {qx_gen_recording} --seconds 60 out.vcd"],
                "status": 1, "stderr": "qx_gen_recording: out.vcd: write error: File too large\n"},
               {"args": ["-c", "ulimit -f 8 && exec {qx_linegen} --no-wait handset:1 line"],
                "status": 1, "stderr": "qx_linegen: line: cannot create: File too large\n",
                "no_new_files": True},
               {"args": ["-c", "ulimit -f 0 && exec {qx_learn} --keys 0123 handset:0123 >t.qxt"],
                "status": 2, "stderr": EndsWith(b"qx_learn: standard output: File too large\n")}]),
    # qx_report's --near from 0 to 100 ticks, as its refusal says, both ends taken.
    Case("report-near", program="qx_report", status=2, screen=b"", no_new_files=True,
         each=[{"args": ["--near", "100"], "stderr": Grep("^qx_report: needs LINE and -o PATH$")},
               {"args": ["--near", "0"], "stderr": Grep("^qx_report: needs LINE and -o PATH$")},
               {"args": ["--near", "100.5"],
                "stderr": Grep("^qx_report: --near takes 0 to 100 ticks$")}]),
    # ... and a bad option or value is named, with the usage's line for it.
    Case("tools-refusals", status=2, screen=b"", no_new_files=True,
         each=[{"program": "qx_learn", "args": ["--bogus", "handset:1"],
                "stderr": "qx_learn: unknown option '--bogus' (qx_learn --help lists them)\n"},
               {"program": "qx_learn", "args": ["handset:1", "--keys"],
                "stderr": "qx_learn: --keys needs a value\n"
                          "  --keys KEYS  the keys pressed, in order, each one or more times in"
                          " a row\n"},
               {"program": "qx_learn", "args": ["handset:1", "handset:2"],
                "stderr": "qx_learn: one LINE to learn from, not 'handset:1' and 'handset:2'\n"},
               {"program": "qx_gen_recording", "args": ["--bogus", "1", "out.vcd"],
                "stderr": "qx_gen_recording: unknown option '--bogus' (qx_gen_recording --help "
                          "lists them)\n"},
               {"program": "qx_gen_recording", "args": ["out.vcd", "--seconds"],
                "stderr": "qx_gen_recording: --seconds needs a value\n"
                          "  --seconds N         random keys for N seconds, below 150000000 (60)\n"},
               {"program": "qx_gen_recording", "args": ["--unknown", "2", "out.vcd"],
                "stderr": "qx_gen_recording: --unknown '2': not a share from 0 to 1\n"
                          "  --unknown F         frames that match no key\n"},
               {"program": "qx_gen_recording", "args": ["--seconds", "0", "out.vcd"],
                "stderr": "qx_gen_recording: --seconds '0': not a length in seconds, more than "
                          "0 and below 150000000\n"
                          "  --seconds N         random keys for N seconds, below 150000000 (60)\n"},
               # (a recording to the emulated clock's end would end at a time past its range)
               {"program": "qx_gen_recording", "args": ["--seconds", "150000000", "out.vcd"],
                "stderr": "qx_gen_recording: --seconds '150000000': not a length in seconds, "
                          "more than 0 and below 150000000\n"
                          "  --seconds N         random keys for N seconds, below 150000000 (60)\n"},
               {"program": "qx_gen_recording", "args": ["--frame-interval", "nan", "out.vcd"],
                "stderr": "qx_gen_recording: --frame-interval 'nan': not seconds from 0.05 to "
                          "1000000\n"
                          "  --frame-interval S  a frame about every S seconds, 0.05 to 1000000 "
                          "(0.1)\n"},
               {"program": "qx_gen_recording", "args": ["--seed", "-1", "out.vcd"],
                "stderr": "qx_gen_recording: --seed '-1': not a whole number from 0 to "
                          "18446744073709551615\n"
                          "  --seed N            the seed of its randomness, a whole number (1)\n"},
               # Numbers are decimal, whole or not, in every tool: hexadecimal is refused.
               {"program": "qx_gen_recording", "args": ["--seed", "0x10", "out.vcd"],
                "stderr": "qx_gen_recording: --seed '0x10': not a whole number from 0 to "
                          "18446744073709551615 (written in decimal)\n"
                          "  --seed N            the seed of its randomness, a whole number (1)\n"},
               {"program": "qx_gen_recording", "args": ["--seconds", "0x10", "out.vcd"],
                "stderr": "qx_gen_recording: --seconds '0x10': not a length in seconds, more "
                          "than 0 and below 150000000 (written in decimal)\n"
                          "  --seconds N         random keys for N seconds, below 150000000 (60)\n"},
               {"program": "qx_gen_recording", "args": ["--unknown", "0x0.1p0", "out.vcd"],
                "stderr": "qx_gen_recording: --unknown '0x0.1p0': not a share from 0 to 1 "
                          "(written in decimal)\n"
                          "  --unknown F         frames that match no key\n"},
               {"program": "qx_linegen", "args": ["--delay-ms", "0x10", "handset:1", "line"],
                "stderr": "qx_linegen: --delay-ms '0x10': not milliseconds from 0 to 60000 "
                          "(written in decimal)\n"
                          "  --delay-ms N  start N ms after the reader opens the line, 0 to "
                          "60000 (100)\n"},
               {"program": "qx_report", "args": ["--near", "0x1", "handset:1", "-o", "r.html"],
                "stderr": EndsWith(b"qx_report: --near takes a number of ticks, not '0x1' "
                                   b"(written in decimal)\n")},
               {"program": "qx_gen_recording", "args": ["a.vcd", "b.vcd"],
                "stderr": "qx_gen_recording: 'a.vcd' and 'b.vcd': one OUT.vcd only\n"},
               {"program": "qx_gen_recording", "args": ["out.SR"],
                "stderr": "qx_gen_recording: 'out.SR': qx_gen_recording writes a VCD: name it "
                          "OUT.vcd (for a session, replay the VCD with QX_RECORD=OUT.sr)\n"},
               {"program": "qx_gen_recording", "args": ["--stuck-low"],
                "stderr": "qx_gen_recording: no OUT.vcd to write (usage: qx_gen_recording "
                          "[OPTION...] OUT.vcd)\n"},
               {"program": "qx_linegen", "args": ["--speed", "0", "handset:1", "line"],
                "stderr": "qx_linegen: --speed '0': not a whole number from 1 to 1000000\n"
                          "  --speed N     play the line N times faster than real time, to "
                          "1000000 (1)\n"},
               {"program": "qx_linegen", "args": ["--capacity", "3", "handset:1", "line"],
                "stderr": "qx_linegen: --capacity '3': not a power of two from 1 to 16777216\n"
                          "  --capacity N  room for N changes in the ring, a power of two to "
                          "2^24 (4096)\n"},
               {"program": "qx_linegen", "args": ["--delay-ms"],
                "stderr": "qx_linegen: --delay-ms needs a value\n"
                          "  --delay-ms N  start N ms after the reader opens the line, 0 to "
                          "60000 (100)\n"},
               {"program": "qx_linegen", "args": ["--nowait", "handset:1", "line"],
                "stderr": "qx_linegen: unknown option '--nowait' (qx_linegen --help lists "
                          "them)\n"},
               {"program": "qx_linegen", "args": ["handset:1"],
                "stderr": "qx_linegen: a SOURCE and a PATH are needed (usage: qx_linegen "
                          "[OPTION...] SOURCE PATH)\n"},
               {"program": "qx_linegen", "args": ["handset:1", "line", "extra"],
                "stderr": "qx_linegen: 'extra': one SOURCE and one PATH only (usage: "
                          "qx_linegen [OPTION...] SOURCE PATH)\n"}]),

    # The handset and the consoles.
    Case("handset", env={"QX_CONSOLE": "utf8", "QX_LINE": "handset:0123456789*#П☺"},
         args=["keys.txt"], status=0, stderr=b"", screen=Grep(r"0123456789\*#П☺$"),
         files={"keys.txt": b"0123456789*#\x8f\x01"}),
    Case("cp866-console", env={"QX_CONSOLE": "cp866", "QX_LINE": "handset:С▲"},
         args=["keys.txt"], status=0, screen=EndsWith(b"\x91\x1e")),

    # No port and no QX_LINE: the program's own message, then one line naming the ways on.
    Case("no-port", needs=("no-parport0",), env={"QX_LINE": None, "QX_CONSOLE": "utf8"},
         args=["out.txt"], status=1, screen=NO_PORT_SCREEN, files={"out.txt": None},
         stderr="qx_read: /dev/parport0: no such parallel port (No such file or directory); to "
                "try qx_read without one: QX_LINE=handset:0123456789; for a port: modprobe "
                "ppdev, and be in group lp; for a logic analyzer: "
                "QX_LINE=sigrok:DRIVER#CHANNEL\n"),
    # A QX_ variable the program does not read: one warning naming the nearest it does (none
    # when none is near), and reception goes on.
    Case("unknown-variable", env={"QX_LINE": "handset:1"}, args=["out.txt"], status=0,
         files={"out.txt": b"1"},
         each=[{"env": {"QX_LINES": "handset:2"},
                "stderr": "qx_read: QX_LINES is not a variable qx_read reads; it is ignored "
                          "(did you mean QX_LINE?)\n"},
               {"env": {"qx_skip": "off"},
                "stderr": "qx_read: qx_skip is not a variable qx_read reads; it is ignored "
                          "(did you mean QX_SKIP?)\n"},
               {"env": {"QX_FROBNICATE": "1"},
                "stderr": "qx_read: QX_FROBNICATE is not a variable qx_read reads; it is "
                          "ignored (qx_read --help lists them)\n"}]),
    # A device or the rig's line named without a form, there or not: the form it wants.
    Case("line-without-form", args=["out.txt"], status=2, screen=b"", files={"out.txt": None},
         each=[{"env": {"QX_LINE": "/dev/parport97"},
                "stderr": "qx_read: QX_LINE='/dev/parport97': no form before it: to read the "
                          "port, QX_LINE='parport:/dev/parport97' (the forms: " + FORMS + ")\n"},
               {"env": {"QX_LINE": "/dev/shm/qx_line_not_there"},
                "stderr": "qx_read: QX_LINE='/dev/shm/qx_line_not_there': no form before it: to "
                          "read qx_linegen's line, QX_LINE='shm:/dev/shm/qx_line_not_there' (the "
                          "forms: " + FORMS + ")\n"},
               {"env": {"QX_LINE": "capture.SR#D1"},
                "stderr": "qx_read: QX_LINE='capture.SR#D1': no form before it: to replay it, "
                          "QX_LINE='sr:capture.SR#D1' (the forms: " + FORMS + ")\n"},
               {"env": {"QX_LINE": "{fixtures}/handset_keys.vcd#TXD"},
                "stderr": "qx_read: QX_LINE='{fixtures}/handset_keys.vcd#TXD': a file, with no "
                          "form before it: to replay it, "
                          "QX_LINE='vcd:{fixtures}/handset_keys.vcd#TXD' (the forms: " + FORMS
                          + ")\n"}]),
    # Names and keywords in any case: the same run as in lower case.
    Case("any-case", args=["out.txt"], same_output=True, status=0, stderr=b"",
         files={"out.txt": b"12"},
         each=[{"env": {"QX_LINE": "handset:12", "QX_SKIP": "on", "QX_REALTIME": "off",
                        "QX_CONSOLE": "utf8", "QX_KEYS": "5:esc"}},
               {"env": {"QX_LINE": "HANDSET:12", "QX_SKIP": "ON", "QX_REALTIME": "Off",
                        "QX_CONSOLE": "UTF8", "QX_KEYS": "5:ESC"}}]),
    # A port named that is not there: named again, with why.
    Case("parport-missing", env={"QX_LINE": "parport:/dev/parport7", "QX_CONSOLE": "utf8"},
         args=["out.txt"], status=1, screen=NO_PORT_SCREEN, files={"out.txt": None},
         stderr="qx_read: /dev/parport7: no such parallel port (No such file or directory); "
                "the PC has no printer port\n"),
    Case("live-errors", args=["out.txt"],
         each=[{"env": {"QX_LINE": line}} for line in
               ("gpio:gpiochip99:17", "shm:{dir}/no-generator", "parport:/dev/null")],
         **refused()),

    # A port this user may not open: one line saying what to do, status 2.
    Case("parport-denied", needs=("root",), setup="touch parport0; chmod 600 parport0; chmod 755 .",
         env={"QX_LINE": "parport:{dir}/parport0"}, program="setpriv",
         args=["--reuid", "65534", "--regid", "65534", "--clear-groups", "{qx_read}", "out.txt"],
         status=2, screen=b"",
         stderr=OneLine(pattern=".*permission denied: add yourself to group lp.*")),

    # Bad settings: one line, status 2, nothing created.
    Case("bad-setting", args=["out.txt"],
         each=[{"env": dict([setting.split("=", 1)])} for setting in
               ("QX_LINE=serial:/dev/ttyS0", "QX_LINE=handset:0x9", "QX_KEYS=soon:ESC",
                "QX_CONSOLE=koi8", "QX_LINE=vcd:missing.vcd", "QX_SKIP=maybe",
                "QX_REALTIME=yes")],
         **refused()),
    # Control codes and very long values: one short line that shows them escaped.
    Case("bad-setting-escaped", args=["out.txt"],
         each=[{"env": {"QX_LINE": "vcd:red\x1b[31m\nx.vcd"}},
               {"env": {"QX_KEYS": "1:\x1b]0;title\x07"}}, {"env": {"QX_CONSOLE": LONG}},
               {"env": {"QX_LINE": "vcd:" + LONG}}, {"env": {"QX_LINE": "sr:\x1b[2J"}},
               {"env": {"QX_LINE": "parport:/dev/" + LONG}}],
         status=2, stderr=OneLine(plain=True, shorter=400), files={"out.txt": None}),

    # A recording replayed with the polling skipped and with every read: the same bytes.
    Case("skip-switch",
         env={"QX_CONSOLE": "cp866", "QX_LINE": HANDSET_KEYS, "QX_KEYS": "0.2:x,0.35:y"},
         args=["out.txt"], each=[{"env": {"QX_SKIP": "on"}}, {"env": {"QX_SKIP": "off"}}],
         same_output=True, status=0, stderr=b"", files={"out.txt": NonEmpty()}),

    # The line as simulators, converters and analyzers write it replays to the screen and
    # file of the analyzer's own export (the first run).
    Case("vcd-tools", env={"QX_CONSOLE": "utf8"}, args=["out.txt"],
         each=[{"env": {"QX_LINE": HANDSET_KEYS}}]
         + [{"env": {"QX_LINE": f"vcd:{shape}.vcd#txd"},
             "setup": SHAPED.format(shape) + f" >{shape}.vcd"}
            for shape in ("icarus", "ghdl", "verilator", "yosys", "gtkwave")]
         + [{"env": {"QX_LINE": "vcd:meta.vcd#TXD"},
             "setup": """echo 'META samplerate: 1000000' >meta.vcd
                         cat "$FIXTURES/handset_keys.vcd" >>meta.vcd"""}],
         same_output=True, status=0, stderr=b"", files={"out.txt": NonEmpty()}),
    Case("vcd-tools-gzip", needs=("zlib",), env={"QX_CONSOLE": "utf8"}, args=["out.txt"],
         each=[{"env": {"QX_LINE": HANDSET_KEYS}},
               {"env": {"QX_LINE": "vcd:packed.vcd#TXD"},
                "setup": 'gzip -c "$FIXTURES/handset_keys.vcd" >packed.vcd'}],
         same_output=True, status=0, stderr=b"", files={"out.txt": NonEmpty()}),

    # GTKWave's own formats as its converters write them say what they are and what converts
    # them.
    Case("vcd-gtkwave-formats", needs=("gtkwave",), args=["out.txt"], status=2, screen=b"",
         each=[{"env": {"QX_LINE": f"vcd:capture.{suffix}"},
                "setup": f'{tool} "$FIXTURES/handset_keys.vcd" capture.{suffix} >/dev/null',
                "stderr": f"qx_read: capture.{suffix}: a GTKWave {what}\n"}
               for tool, suffix, what in (
                   ("vcd2fst", "fst", "FST file: convert it to a VCD first (fst2vcd)"),
                   ("vcd2fst -c", "fst", "FST file: convert it to a VCD first (fst2vcd)"),
                   ("vcd2lxt", "lxt", "LXT file: open it in GTKWave and export it as a VCD, or "
                                      "record a VCD instead"),
                   ("vcd2lxt2", "lxt2", "LXT2 file: convert it to a VCD first (lxt2vcd)"),
                   ("vcd2vzt", "vzt", "VZT file: convert it to a VCD first (vzt2vcd)"))],
         files={"out.txt": None}),

    # What pin 13 did, recorded, replays to the same text: in the coarsest timescale that
    # holds the handset's changes (whole 100 ns) ...
    Case("record-replay", env={"QX_CONSOLE": "utf8"}, one_folder=True,
         each=[{"env": {"QX_RECORD": "rec.vcd", "QX_LINE": "handset:0123456789*#П☺+-"},
                "args": ["first.txt"],
                "files": {"first.txt": b"0123456789*#\x8f\x01+-",
                          "rec.vcd": Grep(r"^\$timescale 100 ns \$end")}},
               {"env": {"QX_LINE": "vcd:rec.vcd"}, "args": ["second.txt"]}],
         same_output=True, status=0),
    # ... and a recording in 100 fs, recorded again: in 100 fs, every change at its own time,
    # and its replay the same text and screen.
    Case("vcd-record-fine", env={"QX_CONSOLE": "utf8"}, one_folder=True,
         setup=SHAPED.format("fine") + " >fine.vcd",
         each=[{"env": {"QX_LINE": "vcd:fine.vcd#txd", "QX_RECORD": "rec.vcd"},
                "args": ["first.txt"],
                "files": {"first.txt": NonEmpty(), "rec.vcd": Grep(r"^\$timescale 100 fs \$end$")}},
               {"env": {"QX_LINE": "vcd:rec.vcd"}, "args": ["second.txt"]}],
         same_output=True, status=0),
    # A session that claims a rate finer than the emulated PC's own step (1 THz) is recorded
    # at that step, where each change keeps its time: a few MB, not one a nanosecond of line,
    # and a session that replays to the same.
    Case("sr-record-fast-rate", needs=("sigrok",), one_folder=True,
         setup="""python3 - <<'SESSIONS'
import zipfile
with zipfile.ZipFile("thz.sr", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("version", "2")
    z.writestr("metadata", "[global]\\n\\n[device 1]\\ncapturefile=logic-1\\n"
               "total probes=1\\nsamplerate=1 THz\\ntotal analog=0\\nprobe1=TXD\\nunitsize=1\\n")
    z.writestr("logic-1-1", bytes([1]) * 5000 + bytes([0]) * 3000 + bytes([1]) * 2000)
SESSIONS""",
         env={"QX_KEYS": "0.01:ESC"},
         each=[{"env": {"QX_LINE": "sr:thz.sr", "QX_RECORD": "thz-rec.sr"}, "args": ["a.txt"]},
               {"env": {"QX_LINE": "sr:thz-rec.sr"}, "args": ["b.txt"]}],
         same_output=True, status=0, stderr=b""),
    # GTKWave's converters read the recording: through FST and back it replays the same.
    Case("record-gtkwave", needs=("gtkwave",), env={"QX_CONSOLE": "utf8"}, one_folder=True,
         each=[{"env": {"QX_RECORD": "rec.vcd", "QX_LINE": "handset:0123456789*#П☺+-"},
                "args": ["first.txt"]},
               {"env": {"QX_LINE": "vcd:back.vcd"}, "args": ["second.txt"],
                "setup": "vcd2fst rec.vcd rec.fst >/dev/null && fst2vcd rec.fst >back.vcd"}],
         same_output=True, status=0, stderr=b""),
    Case("record-unwritable", env={"QX_RECORD": "/nonexistent/rec.vcd", "QX_LINE": "handset:1"},
         args=["out.txt"], status=2, stderr=OneLine()),
    # The recording's suffix names its format in any case; any other name is refused before
    # anything is written.
    Case("record-suffix-case", needs=("sigrok",), env={"QX_CONSOLE": "utf8"}, one_folder=True,
         each=[{"env": {"QX_RECORD": "rec.SR", "QX_LINE": "handset:0123"}, "args": ["a.txt"],
                "files": {"a.txt": b"0123"}},
               {"env": {"QX_LINE": "sr:rec.SR"}, "args": ["b.txt"]},
               {"env": {"QX_RECORD": "rec.Vcd", "QX_LINE": "handset:0123"}, "args": ["c.txt"],
                "files": {"rec.Vcd": Grep(r"^\$timescale ")}},
               {"env": {"QX_LINE": "vcd:rec.Vcd"}, "args": ["d.txt"]}],
         same_output=True, status=0, stderr=b""),
    Case("record-suffix-unknown", env={"QX_LINE": "handset:1"}, args=["out.txt"],
         each=[{"env": {"QX_RECORD": name}} for name in ("rec.vcd.gz", "rec.csv", "rec", "rec.s")],
         **refused("QX_RECORD='rec"), no_new_files=True),

    # VCD that ends in a fault: the keys before it kept, the fault named with its time.
    # The line turns x 50 ms after four keys: no frame broken, status 2.
    Case("vcd-malformed",
         env={"QX_CONSOLE": "utf8", "QX_LINE": "vcd:{fixtures}/x_after_four_keys.vcd#TXD"},
         args=["out.txt"], status=2, files={"out.txt": b"0123"},
         stderr="qx_read: {fixtures}/x_after_four_keys.vcd:30: x on signal TXD; the line went "
                "idle at 0.427531 s\n"),
    # Cut in the middle of a frame (the first low run of key 0): the half frame shows as a key
    # that was never sent, and the error says when the line went idle and that it was cut.
    Case("vcd-malformed-cut",
         setup="""{ head -n 15 "$FIXTURES/handset_keys.vcd"; echo 'x"'; } >cut.vcd""",
         env={"QX_CONSOLE": "utf8", "QX_LINE": "vcd:cut.vcd#TXD"}, args=["out.txt"], status=2,
         stderr="qx_read: cut.vcd:16: x on signal TXD; the line went idle at 0.053337 s, in the "
                "middle of a frame: the last text shown may be wrong\n"),

    # VCD notices. Without a name: the signal taken and the others named, and at the end that
    # the line never changed but others did; status 0, an empty text.
    Case("vcd-notices", env={"QX_CONSOLE": "utf8", "QX_LINE": "vcd:{fixtures}/handset_keys.vcd"},
         args=["out.txt"], status=0, files={"out.txt": b""},
         stderr="qx_read: {fixtures}/handset_keys.vcd: the line is libsigrok.D0, the first of its "
                "1-bit signals; the others: libsigrok.TXD, libsigrok.D2 (name one after '#', as "
                "{fixtures}/handset_keys.vcd#TXD)\n"
                "qx_read: {fixtures}/handset_keys.vcd: the line, D0, never changed, but "
                "libsigrok.TXD, libsigrok.D2 did (replay one as "
                "{fixtures}/handset_keys.vcd#TXD)\n"),
    # A name at two depths: the top-most, said on standard error.
    Case("vcd-notices-deep",
         setup=SHAPED.format("icarus") + " >tb.vcd\n"
         + r"""sed 's/^\$var wire 1 ! txd \$end$/&\n$var wire 1 % dut.txd $end/' tb.vcd >deep.vcd""",
         env={"QX_CONSOLE": "utf8", "QX_LINE": "vcd:deep.vcd#txd"}, args=["out.txt"], status=0,
         files={"out.txt": NonEmpty()},
         stderr="qx_read: deep.vcd: txd names more than one signal: the line is the top-most, "
                "tb.txd (not tb.dut.txd)\n"),
    # Two at one depth: neither, one line listing both, status 2, no file.
    Case("vcd-notices-two",
         setup="""printf '%s\\n' '$timescale 1 us $end' '$scope module a $end' \\
           '$var wire 1 ! TXD $end' '$upscope $end' '$scope module b $end' \\
           '$var wire 1 " TXD $end' '$upscope $end' '$enddefinitions $end' '#0 1!' >two.vcd""",
         env={"QX_LINE": "vcd:two.vcd#TXD"}, args=["out.txt"], status=2, files={"out.txt": None},
         stderr="qx_read: two.vcd: more than one signal named TXD at the same depth: a.TXD, "
                "b.TXD\n"),
    # A released line (z for 1, as an open-collector testbench without a pull-up writes it):
    # the same text, and one line at the end saying so (at the first z after a 0, line 38).
    Case("vcd-notices-released",
         setup=SHAPED.format("icarus") + """ >plain.vcd
           sed 's/^1!$/z!/' plain.vcd >released.vcd
           [ "$(awk '/^0!$/ {low = 1} low && /^z!$/ {print NR; exit}' released.vcd)" = 38 ]""",
         env={"QX_CONSOLE": "utf8"}, args=["out.txt"], same_output=True,
         each=[{"env": {"QX_LINE": "vcd:plain.vcd"}},
               {"env": {"QX_LINE": "vcd:released.vcd"}, "status": 0,
                "stderr": "qx_read: released.vcd:38: z on signal txd, read as 1: the parallel "
                          "port's input has a pull-up, so a released line reads high (this and "
                          "every later z)\n"}]),
    # Files that are no VCD: what they are and what to do, status 2, no file.
    Case("vcd-notices-not-vcd", args=["out.txt"], status=2, files={"out.txt": None},
         setup="""printf '\\3757zXZ\\0\\0\\4' >capture.vcd.xz""",
         each=[{"env": {"QX_LINE": "vcd:capture.vcd.xz"},
                "stderr": "qx_read: capture.vcd.xz: xz-compressed: unpack it first (unxz)\n"},
               {"env": {"QX_LINE": "vcd:{fixtures}/handset_keys.sr"},
                "stderr": "qx_read: {fixtures}/handset_keys.sr: a sigrok session: use "
                          "sr:{fixtures}/handset_keys.sr\n"}]),

    # Input that no tool writes: one line naming the file and where, status 2, the text
    # received so far kept.
    Case("vcd-hostile", env={"QX_LINE": "vcd:/dev/zero"}, args=["out.txt"], status=2,
         stderr="qx_read: /dev/zero:1: NUL byte\n", files={"out.txt": None}),
    Case("vcd-hostile-nested",
         setup="""yes '$scope module m $end $var wire 1 ! TXD $end' | head -n 200000 >nested.vcd""",
         env={"QX_LINE": "vcd:nested.vcd"}, args=["out.txt"], status=2,
         stderr="qx_read: nested.vcd:1025: scopes nested more than 1024 deep\n"),
    Case("vcd-hostile-late",
         setup="""{ cat "$FIXTURES/handset_keys.vcd"; echo '#99999999999999999 0"'; } >late.vcd""",
         env={"QX_CONSOLE": "utf8", "QX_LINE": "vcd:late.vcd#TXD"}, args=["out.txt"], status=2,
         files={"out.txt": HANDSET_KEYS_TEXT},
         stderr="qx_read: late.vcd:107: time stamp #99999999999999999 is past 150000000 s, the "
                "latest time the emulated PC can reach; the line went idle at 2.406151 s\n"),

    # Sessions exported from a VCD (at its 1 MHz, and at 250 kHz) replay to the VCD's screen
    # and file.
    Case("sr-replay", needs=("sigrok",), env={"QX_CONSOLE": "utf8"}, args=["out.txt"],
         each=[{"env": {"QX_LINE": HANDSET_KEYS}},
               {"env": {"QX_LINE": "sr:{fixtures}/handset_keys.sr#TXD"}},
               {"env": {"QX_LINE": "sr:{fixtures}/handset_keys_250k.sr#TXD"}}],
         same_output=True, status=0, stderr=b"", files={"out.txt": NonEmpty()}),
    # A session that cannot be replayed: one line, status 2, the program not started. (A
    # negative sample rate is no rate, though libsigrok's parser reads it as some 18.4 EHz.)
    Case("sr-damaged", needs=("sigrok",), args=["out.txt"],
         setup="""head -c 20 "$FIXTURES/handset_keys.sr" >truncated.sr && python3 - <<'SESSION'
import zipfile
with zipfile.ZipFile("negative.sr", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("version", "2")
    z.writestr("metadata", "[device 1]\\ncapturefile=logic-1\\ntotal probes=1\\n"
               "samplerate=-1 MHz\\nprobe1=TXD\\nunitsize=1\\n")
    z.writestr("logic-1-1", bytes([1]) * 5000 + bytes([0]) * 3000 + bytes([1]) * 2000)
SESSION""",
         each=[{"env": {"QX_LINE": "sr:" + session}, **refused(session.split("#")[0] + ": ")}
               for session in ("truncated.sr", "{fixtures}/session_no_metadata.sr",
                               "{fixtures}/session_no_samplerate.sr",
                               "{fixtures}/session_no_logic.sr",
                               "{fixtures}/handset_keys.sr#RXD", "negative.sr")]),
    # A pipe is no session: its archive is read from its end (and a FIFO's writer is not
    # waited for).
    Case("sr-pipe", needs=("sigrok",), args=["out.txt"], setup="mkfifo p.fifo",
         env={"QX_LINE": "sr:p.fifo"}, status=2, screen=b"", files={"out.txt": None},
         stderr="qx_read: p.fifo: a sigrok session must be a file (its zip archive is read from "
                "its end), not a pipe\n"),
    # Sample data that ends short: the keys before it are kept, the fault named, status 2.
    Case("sr-damaged-chunk", needs=("sigrok",),
         env={"QX_CONSOLE": "utf8", "QX_LINE": "sr:{fixtures}/session_damaged_chunk.sr#TXD"},
         args=["out.txt"], status=2, files={"out.txt": b"0123456789*"},
         stderr="qx_read: {fixtures}/session_damaged_chunk.sr: damaged sample data: chunk 2 of 2 "
                "ends after 0 of its 1206151 samples; the line went idle at 1.200000 s\n"),
    # A logic analyzer that cannot be had: one line naming it, status 2, the program not
    # started.
    Case("sigrok-errors", needs=("sigrok",), args=["out.txt"],
         each=[{"env": {"QX_LINE": line}} for line in
               ("sigrok:demo:samplerate=100k", "sigrok:nosuch", "sigrok:fx2lafw:conn=250.250#D0",
                "sigrok:demo#TXD", "sigrok:demo:pattern")],
         **refused("sigrok:")),

    # An output file that cannot be created or written: the program's own message on the
    # screen, and one line on standard error that says why; status 3.
    Case("file-errors", env={"QX_CONSOLE": "utf8", "QX_LINE": "handset:1"},
         each=[{"args": ["/nonexistent/out.txt"],
                "stderr": output_file_error("cannot create: No such file or directory")},
               {"args": ["/dev/full"],
                "stderr": output_file_error("cannot write: No space left on device")},
               {"args": ["n" * 200],
                "stderr": output_file_error(
                    "a name of 200 bytes; names are limited to 127 bytes")}],
         status=3, screen=Grep("Ошибка (открытия|записи) файла"),
         files={"n" * 200: None, "n" * 127: None}),
    # QX_MQTT and its files, refused at start: one line, status 2, nothing written.
    Case("mqtt-refused", args=["out.txt"],
         each=[{"env": {"QX_LINE": "handset:1", **env}, **refused(prefix)}
               for env, prefix in (
                   ({"QX_MQTT": "mqtt://user:secret@127.0.0.1/qx"},
                    "QX_MQTT: a password in the URL is refused"),
                   ({"QX_MQTT": "http://127.0.0.1/qx"}, "QX_MQTT='http:"),
                   ({"QX_MQTT": "mqtt://127.0.0.1"}, "QX_MQTT='mqtt://127.0.0.1': no topic"),
                   ({"QX_MQTT": "mqtt://127.0.0.1:0/qx"}, "QX_MQTT='mqtt://127.0.0.1:0/qx': a bad"),
                   ({"QX_MQTT": "mqtt://127.0.0.1/qx/#"}, "QX_MQTT='mqtt://127.0.0.1/qx/#': the"),
                   ({"QX_MQTT": "mqtt://[::1/qx"}, "QX_MQTT='mqtt://[::1/qx': an IPv6 address"),
                   ({"QX_MQTT": "mqtt://bench@127.0.0.1/qx", "QX_MQTT_PASSWORD_FILE": "missing"},
                    "QX_MQTT_PASSWORD_FILE='missing': cannot read: No such file or directory"),
                   ({"QX_MQTT": "mqtt://127.0.0.1/qx", "QX_MQTT_PASSWORD_FILE": "missing"},
                    "QX_MQTT_PASSWORD_FILE: a password needs a user"),
                   ({"QX_MQTT": "mqtts://127.0.0.1/qx", "QX_MQTT_CA": "missing"},
                    "QX_MQTT_CA='missing': cannot read: No such file or directory"),
                   ({"QX_MQTT": "mqtt://127.0.0.1/qx", "QX_MQTT_CA": "missing"},
                    "QX_MQTT_CA: certificates are for mqtts://"),
                   ({"QX_MQTT": "mqtt://127.0.0.1/qx", "QX_MQTT_DISCOVERY": "ha/+"},
                    "QX_MQTT_DISCOVERY='ha/+': the topic has"),
                   ({"QX_MQTT_CA": "ca.crt"}, "QX_MQTT_CA is set without QX_MQTT"))]),
    # Names in Cyrillic: the program has them in code page 866, the host in UTF-8; the file
    # gets its UTF-8 name and the screen shows the name as it is, in either console.
    Case("cyrillic-name", env={"QX_CONSOLE": "utf8", "QX_LINE": "handset:12"},
         args=["Отчёт №1.txt"], status=0, files={"Отчёт №1.txt": b"12"}),
    Case("cyrillic-name-missing-folder", env={"QX_CONSOLE": "utf8", "QX_LINE": "handset:12"},
         args=["/nonexistent/отчёт.txt"], status=3,
         screen=Grep("Ошибка открытия файла /nonexistent/отчёт.txt$"),
         stderr="qx_read: the output file '/nonexistent/отчёт.txt': cannot create: No such "
                "file or directory\n"),
    Case("cyrillic-name-cp866-screen", env={"QX_CONSOLE": "cp866", "QX_LINE": "handset:12"},
         args=["/nonexistent/отчёт.txt"], status=3,
         screen=EndsWith(b"/nonexistent/\xae\xe2\xe7\xf1\xe2.txt\n")),
    # 100 letters are 200 bytes here and 100 for the program, which takes them.
    Case("cyrillic-name-100-letters", env={"QX_LINE": "handset:1"}, args=["я" * 100], status=0,
         files={"я" * 100: b"1"}),
    # A name code page 866 cannot hold: one line, status 2, nothing created.
    Case("cyrillic-name-not-cp866", env={"QX_LINE": "handset:1"},
         each=[{"args": ["ア.txt"]}, {"args": [b"\xff.txt"]}, {"args": ["café"]}],
         status=2, stderr=OneLine(), screen=b"", no_new_files=True),
    # The output file or QX_RECORD naming the recording replayed, or QX_RECORD naming the
    # output file: one line, status 2, every file as it was.
    # Key tables (QX_TABLE). Each bad file is refused before anything is opened: one line
    # naming the file, the line and what is wrong, status 2, no output file.
    Case("table-refused", env={"QX_LINE": "handset:1", "QX_TABLE": "t.qxt"}, args=["out.txt"],
         each=[{"setup": table_cases.shell_write("t.qxt", data),
                "stderr": "qx_read: " + message.format(file="t.qxt") + "\n"}
               for _, data, message in table_cases.REFUSED]
         + [{"env": {"QX_TABLE": "missing.qxt"},
             "stderr": "qx_read: QX_TABLE='missing.qxt': cannot read: No such file or directory\n"},
            {"env": {"QX_TABLE": "."}, "stderr": "qx_read: QX_TABLE='.': cannot read: Is a directory\n"},
            {"setup": "head -c 2000000 /dev/zero | tr '\\0' '#' >t.qxt",
             "stderr": "qx_read: t.qxt: more than the 1048576 bytes a table may have\n"},
            {"env": {"QX_TABLE": ""},
             "stderr": "qx_read: QX_TABLE='': no file named (unset it for the built-in table)\n"}],
         **refused()),
    # Two keys whose windows overlap are taken, the earlier winning, with a notice; every form
    # of the format reads as the built-in handset's keys; the built-in handset sends a
    # table's keys and no other.
    Case("table-taken", env={"QX_CONSOLE": "utf8", "QX_TABLE": "t.qxt"}, args=["out.txt"],
         each=[{"setup": table_cases.shell_write("t.qxt", table_cases.OVERLAPPING),
                "env": {"QX_LINE": "handset:34", "QX_KEYS": "0.33:ESC"},
                "stderr": "qx_read: " + table_cases.OVERLAP_NOTICE.format(file="t.qxt") + "\n",
                "files": {"out.txt": b"34"}},
               {"setup": table_cases.shell_write("t.qxt", table_cases.FORMS),
                "env": {"QX_LINE": "handset:" + table_cases.FORMS_KEYS}, "stderr": b"",
                "files": {"out.txt": table_cases.FORMS_TEXT}},
               # Thirty keys whose windows overlap in part: each is found able to match.
               {"setup": table_cases.shell_write("t.qxt", table_cases.TANGLED),
                "env": {"QX_LINE": "handset:t"},
                "stderr": Grep(r"^qx_read: t\.qxt:31: key 't' overlaps key 's' \(line 30\)"),
                "files": {"out.txt": b"t"}}],
         status=0),
    # The table's window is the program's: the built-in handset's "3" measures 3.6 % long,
    # inside a window up to 1.05 and outside one up to 1.02 (for the screen, the file and the
    # events alike).
    Case("table-window", env={"QX_LINE": "handset:3", "QX_TABLE": "t.qxt",
                              "QX_EVENTS": "e.jsonl"}, args=["out.txt"],
         each=[{"setup": table_cases.shell_write("t.qxt", table_cases.UNIT + b"window 0.9 1.05\n"
                                                 b"key 3 6\n"),
                "files": {"out.txt": b"3", "e.jsonl": Grep('"kind":"key"')}},
               {"setup": table_cases.shell_write("t.qxt", table_cases.UNIT + b"window 0.9 1.02\n"
                                                 b"key 3 6\n"),
                "files": {"out.txt": Grep(r"^\(5\.\d\d\)$"), "e.jsonl": Grep('"kind":"unknown"')}}],
         status=0, stderr=b""),
    Case("table-handset-unknown-key", env={"QX_LINE": "handset:#1", "QX_TABLE": "t.qxt"},
         setup=table_cases.shell_write("t.qxt", table_cases.FORMS), args=["out.txt"],
         **refused("handset: unknown key '1' at position 2 (the table t.qxt has no such key)")),
    # A file the run would write over the table with: refused, the table kept.
    Case("table-same-file", env={"QX_LINE": "handset:#", "QX_TABLE": "t.qxt"},
         setup=table_cases.shell_write("t.qxt", table_cases.FORMS),
         each=[{"args": ["t.qxt"]},
               # (a recording's name ends in .vcd or .sr: so does this table's)
               {"setup": table_cases.shell_write("t.vcd", table_cases.FORMS),
                "env": {"QX_TABLE": "t.vcd", "QX_RECORD": "./t.vcd"}, "args": ["out.txt"],
                "files": {"t.vcd": table_cases.FORMS}},
               {"env": {"QX_EVENTS": "t.qxt"}, "args": ["out.txt"]}],
         status=2, screen=b"", stderr=OneLine(pattern=".* the key table QX_TABLE names: .*"),
         files={"t.qxt": table_cases.FORMS}),
    # The generators refuse a bad table with the same line.
    Case("table-generators", setup=table_cases.shell_write("t.qxt", table_cases.REFUSED[5][1]),
         each=[{"program": "qx_gen_recording", "args": ["--table", "t.qxt", "out.vcd"],
                "stderr": "qx_gen_recording: " + table_cases.REFUSED[5][2].format(file="t.qxt")
                + "\n"},
               {"program": "qx_linegen",
                "args": ["--table", "t.qxt", "--no-wait", "handset:3", "{dir}/line"],
                "stderr": "qx_linegen: " + table_cases.REFUSED[5][2].format(file="t.qxt")
                + "\n"}],
         status=2, screen=b"", files={"out.vcd": None, "line": None}),
    # qx_learn's keys: each one a character the screen has, none twice in a row.
    Case("learn-bad-keys", program="qx_learn",
         each=[{"args": ["--keys", "1é", "handset:1"],
                "stderr": "qx_learn: --keys: position 2: 'é' is no character of the PC's screen "
                          "(code page 866)\n"},
               {"args": ["--keys", "1223", "handset:1"],
                "stderr": "qx_learn: --keys: '2' twice in a row at position 3: name a key "
                          "pressed several times in a row once\n"}],
         status=2, screen=b"", no_new_files=True),
    Case("same-file",
         setup="""cp "$FIXTURES/handset_keys.vcd" rec.vcd; ln rec.vcd hard.vcd
           echo kept >out.vcd""",
         each=[{"env": {"QX_LINE": "vcd:rec.vcd"}, "args": ["rec.vcd"]},
               {"env": {"QX_LINE": "vcd:rec.vcd#TXD"}, "args": ["./hard.vcd"]},
               {"env": {"QX_LINE": "vcd:rec.vcd", "QX_RECORD": "hard.vcd"}, "args": ["new.txt"]},
               {"env": {"QX_LINE": "handset:1", "QX_RECORD": "./out.vcd"}, "args": ["out.vcd"]}],
         status=2, stderr=OneLine(), screen=b"",
         files={"rec.vcd": SameAs("{fixtures}/handset_keys.vcd"), "out.vcd": b"kept\n",
                "new.txt": None}),
    # A descriptor that was not open when the program started is none of the shell's: it would
    # be one of the program's own (the recording replayed, the one made, the line's ring).
    Case("descriptor-not-inherited",
         setup="""cp "$FIXTURES/handset_keys.vcd" in.vcd; ln -s /dev/fd/3 fd3.vcd""",
         env={"QX_LINE": "vcd:in.vcd#TXD"},
         each=[{"env": {"QX_EVENTS": "/dev/fd/3", "QX_RECORD": "rec.vcd"}, "args": ["out.txt"]},
               {"env": {"QX_EVENTS": "/dev/fd/4", "QX_RECORD": "rec.vcd"}, "args": ["out.txt"]},
               {"env": {"QX_EVENTS": "/proc/self/fd/5"}, "args": ["out.txt"]},
               {"env": {"QX_RECORD": "fd3.vcd"}, "args": ["out.txt"]},
               {"env": {"QX_RECORD": "rec.vcd"}, "args": ["/dev/fd/4"]}],
         status=2, screen=b"",
         stderr=OneLine(pattern="qx_read: (QX_EVENTS=|QX_RECORD=|the output file )'[^']+':"
                                " descriptor [345] was not open when qx_read started.*"),
         files={"in.vcd": SameAs("{fixtures}/handset_keys.vcd"), "rec.vcd": None,
                "out.txt": None}),
    # The same by a link that points at nothing yet: opening it would create the other file.
    Case("same-file-dangling-link",
         setup="""ln -s new.txt ev.link; ln -s new.vcd rec.link; ln -s ./new.vcd out.link""",
         each=[{"env": {"QX_EVENTS": "ev.link"}, "args": ["new.txt"]},
               {"env": {"QX_RECORD": "rec.link"}, "args": ["new.vcd"]},
               {"env": {"QX_RECORD": "new.vcd"}, "args": ["out.link"]},
               {"env": {"QX_RECORD": "new.vcd", "QX_EVENTS": "rec.link"}, "args": ["new.txt"]}],
         env={"QX_LINE": HANDSET_KEYS}, status=2, stderr=OneLine(), screen=b"",
         no_new_files=True),
]
