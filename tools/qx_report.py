#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""qx_report: a handset's line as qx_read measures it, on one page of pictures.

    qx_report LINE -o REPORT.html [--json PATH] [--near TICKS]

Runs qx_read on LINE (QX_LINE's forms) with its event stream on a pipe and reads, frame by
frame, the runs the program itself stored: the same emulated PC, the same counts, no decoder
of its own. Everything is gathered as the stream goes, into structures of a fixed size
(histograms of ticks, time bins that merge in pairs as the line grows, groups up to a limit),
so that a day's recording takes no more memory than a minute's. The page is one HTML file:
its pictures are drawn by matplotlib as SVG and embedded as data: URIs, and its content
security policy forbids loading anything else.
"""

import ast
import base64
import html
import io
import json
import math
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

# Filled in by the build: the version, and where qx_read and the key table's Python tables are,
# relative to this file's folder.
VERSION = "@PROJECT_VERSION@"
QX_READ = "@QX_REPORT_QX_READ@"
TABLES = "@QX_REPORT_TABLES@"

USAGE = """\
usage: qx_report LINE -o REPORT.html [--json PATH] [--near TICKS]
       qx_report --help | --version
Runs qx_read on LINE and writes one self-contained HTML page about the handset:
its unit measured from the key frames, each key's margins in its windows, all
runs against the table's windows, the unknown frames grouped, the frames along
the line's time, and a parallel port's gaps.
  LINE           as QX_LINE takes it: vcd:FILE[#SIGNAL], sr:FILE[#CHANNEL],
                 handset:KEYS, or a live line (parport:, gpio:, shm:, sigrok:),
                 which ends with ESC or Ctrl-C
  -o PATH        the page to write
  --json PATH    the same figures as JSON (report.schema.json describes them)
  --near TICKS   a key is flagged when a run came this close to a window's
                 edge (1)
The environment is handed on to qx_read (QX_KEYS, QX_RECORD, ...).
Exit status: 0 written, 1 qx_read or its tables cannot be run or read,
2 a bad command line, or a line, recording or table refused or failed,
3 the page or the JSON cannot be written.
More: man qx_report
"""

STATUS_TOOLS = 1
STATUS_INPUT = 2
STATUS_OUTPUT = 3

# Bounds of what is kept, whatever the line's length.
TIME_BINS = 480           # the timeline and the unit over time: bins that merge in pairs
FIRST_BIN_SECONDS = 0.25
FRAMES_KEPT = 2000        # frames drawn one by one on the timeline, while there are no more
GROUPS_KEPT = 64          # groups of unknown frames; frames past them are counted
GROUPS_SHOWN = 20         # of which the page lists the largest
GAP_LINES_KEPT = 2000     # gap report lines drawn one by one
MESSAGES_KEPT = 20        # qx_read's other lines on standard error, the last ones
OFFSET_STEP = 0.01        # per cent: the steps of the frames' own unit offsets, in all
BIN_OFFSET_STEP = 0.1     # and in each time bin and for each key


class Failed(Exception):
    """One line for standard error, and the status to end with."""

    def __init__(self, message, status):
        super().__init__(message)
        self.status = status


def printable(text):
    """A message as standard error shows it: its control codes escaped (\\x1b), so that a
    file's name acts on no terminal."""
    return re.sub(r"[\x00-\x1f\x7f]", lambda m: "\\x%02x" % ord(m[0]), str(text))


def beside_me(path):
    if os.path.isabs(path):
        return path
    return os.path.normpath(os.path.join(os.path.dirname(os.path.realpath(__file__)), path))


# --- The key table ---------------------------------------------------------------------

class Entry:
    """One entry of the key table: its key as the screen shows it, its code page 866 byte,
    its runs in ticks, each run's window (a run of n ticks passes when low < n < high), and
    its runs in seconds as the handset sends them."""

    __slots__ = ("index", "key", "code", "ticks", "windows", "seconds")

    def __init__(self, index, key, code, ticks, windows, seconds):
        self.index, self.key, self.code = index, key, code
        self.ticks, self.windows, self.seconds = tuple(ticks), tuple(windows), tuple(seconds)

    def accepts(self, runs):
        return len(runs) == len(self.ticks) and all(
            low < run < high for run, (low, high) in zip(runs, self.windows))


class Table:
    def __init__(self, values, source):
        try:
            self.source = source
            # The PC's tick as its timer runs, and as the program counts it.
            self.tick_seconds = values["DIVISOR"] / values["CLOCK_HZ"]
            self.ms_per_tick = values["MS_PER_TICK"]
            self.max_t = int(values["MAX_T"])
            self.unit_seconds = values["UNIT_SECONDS"]
            self.window = (values["WINDOW_LOW"], values["WINDOW_HIGH"])
            self.entries = [Entry(i, *row) for i, row in enumerate(values["KEYS"])]
        except (KeyError, TypeError, ValueError) as error:
            raise Failed("%s: not a key table qx_report reads (%s)" % (source, error),
                         STATUS_TOOLS) from error
        self.by_key = {}
        for entry in self.entries:
            self.by_key.setdefault(entry.key, []).append(entry)

    def entry_for(self, key, runs):
        """The entry a key frame was decoded by: the first of the key's that accepts it."""
        entries = self.by_key.get(key, ())
        for entry in entries:
            if entry.accepts(runs):
                return entry
        return entries[0] if entries else None


def load_table():
    """The key table the report measures against, with the PC's tick and the frame's limits.

    They come from one place: the tables the build writes for the sigrok decoder from the
    program's own key table (tables.py), read as data, never run; with QX_TABLE, its entries
    and window come from that file, read by the decoder's own reader of table files
    (table_file.py beside tables.py), as qx_read reads it. qx_read is handed the environment
    as it is, QX_TABLE with it, and refuses a bad file first in its own words."""
    path = beside_me(TABLES)
    try:
        with open(path, encoding="utf-8") as file:
            tree = ast.parse(file.read(), path)
        values = {}
        for node in tree.body:
            if isinstance(node, ast.Assign) and len(node.targets) == 1 and \
                    isinstance(node.targets[0], ast.Name):
                values[node.targets[0].id] = ast.literal_eval(node.value)
    except OSError as error:
        raise Failed("%s: cannot read the key table: %s" % (path, error.strerror),
                     STATUS_TOOLS) from error
    except (SyntaxError, ValueError) as error:
        raise Failed("%s: not a key table qx_report reads (%s)" % (path, error),
                     STATUS_TOOLS) from error
    given = os.environ.get("QX_TABLE")
    if given:
        values, path = table_values(values, os.path.dirname(path), given), given
    return Table(values, path)


def table_values(values, folder, given):
    """The tables' values with the entries, unit and window of the table file `given`."""
    sys.path.insert(0, folder)
    try:
        import table_file  # the decoder's reader of table files, beside its tables.py
    except ImportError as error:
        raise Failed("%s: cannot read key table files: %s" % (folder, error),
                     STATUS_TOOLS) from error
    finally:
        sys.path.remove(folder)
    try:
        table = table_file.read(given)
    except table_file.TableError as error:
        raise Failed(str(error), STATUS_INPUT) from error
    values = dict(values)
    values["UNIT_SECONDS"] = table.unit
    values["WINDOW_LOW"], values["WINDOW_HIGH"] = table.window_low, table.window_high
    values["KEYS"] = [(key.shown, key.byte, key.ticks, key.windows, key.runs)
                      for key in table.keys]
    return values


# --- What the stream shows, gathered ----------------------------------------------------

class UnitEstimate:
    """The unit key frames show: their runs' measured seconds over their keys' nominal seconds.

    Kept as a histogram of each frame's own estimate (its offset from the table's unit, in
    steps of `step` per cent), each step with its frames' sums, so that the estimate can leave
    out the frames whose own is an outlier (a glitch that cut a run short and still made a
    key) once the whole line is known: the ratio of the sums over the others."""

    def __init__(self, step):
        self.step = step
        self.steps = {}  # step -> [frames, measured seconds, nominal seconds]
        self.runs = 0

    def add(self, measured, nominal, runs):
        offset = (measured / nominal - 1) * 100
        slot = self.steps.get(round(offset / self.step))
        if slot is None:
            slot = self.steps[round(offset / self.step)] = [0, 0.0, 0.0]
        slot[0] += 1
        slot[1] += measured
        slot[2] += nominal
        self.runs += runs

    def merge(self, other):
        for step, (frames, measured, nominal) in other.steps.items():
            slot = self.steps.setdefault(step, [0, 0.0, 0.0])
            slot[0] += frames
            slot[1] += measured
            slot[2] += nominal
        self.runs += other.runs

    def frames(self):
        return sum(slot[0] for slot in self.steps.values())

    def percentile(self, share):
        total = self.frames()
        if not total:
            return None
        wanted, seen = share * (total - 1), 0
        for step in sorted(self.steps):
            seen += self.steps[step][0]
            if seen > wanted:
                return step * self.step
        return max(self.steps) * self.step

    def fences(self):
        """The range of frames' own estimates kept: three interquartile ranges beyond the
        middle half, and at least 1 % either side of the median."""
        if not self.steps:
            return None
        first, median, third = (self.percentile(share) for share in (0.25, 0.5, 0.75))
        spread = 3 * (third - first)
        return (min(first - spread, median - 1.0), max(third + spread, median + 1.0))

    def within(self, fences):
        """(frames, offset %, sd %, least %, greatest %) of the frames within the fences;
        (outside frames)."""
        kept = [(step * self.step, slot) for step, slot in self.steps.items()
                if fences[0] <= step * self.step <= fences[1]]
        frames = sum(slot[0] for _, slot in kept)
        outliers = self.frames() - frames
        if not frames:
            return None, outliers
        measured = sum(slot[1] for _, slot in kept)
        nominal = sum(slot[2] for _, slot in kept)
        mean = sum(offset * slot[0] for offset, slot in kept) / frames
        sd = math.sqrt(sum((offset - mean) ** 2 * slot[0] for offset, slot in kept)
                       / (frames - 1)) if frames > 1 else None
        return (frames, (measured / nominal - 1) * 100, sd, min(o for o, _ in kept),
                max(o for o, _ in kept)), outliers


class TimeBins:
    """Counts and the unit over the line's time in at most TIME_BINS bins: when the line
    outgrows them, neighbours merge in pairs and each bin is twice as long."""

    # A bin: keys, unknown, malformed, and the unit its key frames show.
    def __init__(self):
        self.width = FIRST_BIN_SECONDS
        self.bins = []

    @staticmethod
    def empty():
        return [0, 0, 0, UnitEstimate(BIN_OFFSET_STEP)]

    @staticmethod
    def merged(a, b):
        a[3].merge(b[3])
        return [a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3]]

    def at(self, seconds):
        index = int(max(seconds, 0.0) // self.width)
        while index >= TIME_BINS:
            pairs = [self.bins[i:i + 2] for i in range(0, len(self.bins), 2)]
            self.bins = [self.merged(*pair) if len(pair) == 2 else pair[0] for pair in pairs]
            self.width *= 2
            index = int(max(seconds, 0.0) // self.width)
        while len(self.bins) <= index:
            self.bins.append(self.empty())
        return self.bins[index]


class KeyStats:
    """One entry's frames: each run's ticks counted, the closest approaches to the windows'
    edges, the frames that came near one, and the unit they show."""

    def __init__(self, entry, near):
        self.entry = entry
        self.near = near
        self.frames = 0
        self.ticks = [dict() for _ in entry.ticks]  # per run: ticks -> runs
        # (margin in ticks, frame, time, run index, ticks), the least inside each edge.
        self.closest_low = self.closest_high = None
        self.near_low = self.near_high = 0
        self.unit = UnitEstimate(BIN_OFFSET_STEP)

    def add(self, frame, seconds, runs):
        self.frames += 1
        near_low = near_high = False
        for index, run in enumerate(runs):
            counts = self.ticks[index]
            counts[run] = counts.get(run, 0) + 1
            low, high = self.entry.windows[index]
            above_low, below_high = run - low, high - run
            if self.closest_low is None or above_low < self.closest_low[0]:
                self.closest_low = (above_low, frame, seconds, index, run)
            if self.closest_high is None or below_high < self.closest_high[0]:
                self.closest_high = (below_high, frame, seconds, index, run)
            near_low = near_low or above_low <= self.near
            near_high = near_high or below_high <= self.near
        self.near_low += near_low
        self.near_high += near_high

    def flag(self):
        """"low", "high" or "both": the edges that runs of this key came near; or None."""
        edges = [name for name, count in (("low", self.near_low), ("high", self.near_high))
                 if count]
        return "both" if len(edges) == 2 else (edges[0] if edges else None)


class RunHistogram:
    """Every run in ticks, low runs and high apart, by the kind of frame it was in."""

    KINDS = ("key", "unknown", "malformed")

    def __init__(self, max_t):
        self.size = max_t + 2  # the last bin: longer than max_t
        self.counts = {(level, kind): [0] * self.size
                       for level in ("low", "high") for kind in self.KINDS}

    def add(self, runs, kind):
        low, high = self.counts["low", kind], self.counts["high", kind]
        last = self.size - 1
        for index, run in enumerate(runs):
            (low if index % 2 == 0 else high)[min(run, last)] += 1


class Group:
    """Unknown frames whose runs agree: each run within the table's window of the group's
    mean run, as if the group were an entry of the table."""

    def __init__(self, frame, seconds, runs):
        self.frames = 1
        self.sums = list(runs)
        self.least, self.greatest = list(runs), list(runs)
        self.first = self.last = (frame, seconds)

    def centre(self):
        return [total / self.frames for total in self.sums]

    def accepts(self, runs, window):
        low, high = window
        frames = self.frames
        for run, total in zip(runs, self.sums):
            centre = total / frames
            if not low * centre < run < high * centre:
                return False
        return True

    def add(self, frame, seconds, runs):
        self.frames += 1
        for index, run in enumerate(runs):
            self.sums[index] += run
            self.least[index] = min(self.least[index], run)
            self.greatest[index] = max(self.greatest[index], run)
        self.last = (frame, seconds)


class UnknownGroups:
    def __init__(self, window):
        self.window = window
        self.by_count = {}
        self.groups = 0
        self.ungrouped = 0

    def add(self, frame, seconds, runs):
        candidates = self.by_count.setdefault(len(runs), [])
        for group in candidates:
            if group.accepts(runs, self.window):
                group.add(frame, seconds, runs)
                return
        if self.groups < GROUPS_KEPT:
            candidates.append(Group(frame, seconds, runs))
            self.groups += 1
        else:
            self.ungrouped += 1

    def all(self):
        groups = [group for candidates in self.by_count.values() for group in candidates]
        return sorted(groups, key=lambda group: (-group.frames, group.first[0]))


class GapReport:
    """The gap report of a line on the host clock, read from qx_read's standard error."""

    FRAME = re.compile(r"^qx_read: frame (\d+) \(at ([0-9.]+) s\) was measured across a gap "
                       r"of ([0-9.]+) ms that could have changed its text$")
    HIDDEN = re.compile(r"^qx_read: a gap of ([0-9.]+) ms before ([0-9.]+) s hid (\d+) "
                        r"changes of the line")
    SUMMARY = re.compile(r"^qx_read: (\d+) of (\d+) frames were measured across a gap longer "
                         r"than one tick; (\d+) of them could have changed their text$")

    def __init__(self):
        self.named = []   # (frame, seconds, gap ms), the first GAP_LINES_KEPT
        self.hidden = []  # (seconds, gap ms, changes), likewise
        self.named_count = self.hidden_count = 0
        self.longest_named = self.longest_hidden = 0.0
        self.across = self.frames = self.could_change = None

    def feed(self, line):
        """Whether the line is the gap report's."""
        match = self.FRAME.match(line)
        if match:
            frame, seconds, gap = int(match[1]), float(match[2]), float(match[3])
            self.named_count += 1
            self.longest_named = max(self.longest_named, gap)
            if len(self.named) < GAP_LINES_KEPT:
                self.named.append((frame, seconds, gap))
            return True
        match = self.HIDDEN.match(line)
        if match:
            gap, seconds, changes = float(match[1]), float(match[2]), int(match[3])
            self.hidden_count += 1
            self.longest_hidden = max(self.longest_hidden, gap)
            if len(self.hidden) < GAP_LINES_KEPT:
                self.hidden.append((seconds, gap, changes))
            return True
        match = self.SUMMARY.match(line)
        if match:
            self.across, self.frames, self.could_change = (int(group) for group in match.groups())
            return True
        return False


class Report:
    """All the figures of one run, gathered from its events as they come."""

    def __init__(self, table, near):
        self.table = table
        self.near = near
        self.start = self.end = None
        self.frames = 0
        self.last_time = 0.0
        self.keys = {}  # entry index -> KeyStats
        self.keys_unmatched = 0  # key frames no entry of the table stands for
        self.unit = UnitEstimate(OFFSET_STEP)
        self.bins = TimeBins()
        self.kept = []  # (seconds, kind, text) while there are at most FRAMES_KEPT
        self.runs = RunHistogram(table.max_t)
        self.groups = UnknownGroups(table.window)
        self.counts = {"key": 0, "unknown": 0, "line fault": 0, "too many runs": 0}
        self.gaps = GapReport()
        self.messages = []

    def feed(self, event):
        kind = event.get("kind")
        if kind == "start":
            self.start = event
            return
        if kind == "end":
            self.end = event
            self.last_time = max(self.last_time, float(event["time"]))
            return
        seconds, frame, runs = float(event["time"]), int(event["frame"]), event["runs"]
        self.frames += 1
        self.last_time = seconds
        slot = self.bins.at(seconds)
        if kind == "key":
            self.counts["key"] += 1
            slot[0] += 1
            self.runs.add(runs, "key")
            self.key_frame(frame, seconds, event["key"], runs, slot)
            text = event["key"]
        elif kind == "unknown":
            self.counts["unknown"] += 1
            slot[1] += 1
            self.runs.add(runs, "unknown")
            self.groups.add(frame, seconds, runs)
            text = "(" + " ".join("%.2f" % ms for ms in event["runs_ms"]) + ")"
        else:
            reason = event.get("reason", "line fault")
            self.counts[reason] = self.counts.get(reason, 0) + 1
            slot[2] += 1
            self.runs.add(runs, "malformed")
            text = "? (%s)" % reason
        if self.kept is not None:
            self.kept.append((seconds, kind, text))
            if len(self.kept) > FRAMES_KEPT:
                self.kept = None

    def key_frame(self, frame, seconds, key, runs, slot):
        entry = self.table.entry_for(key, runs)
        if entry is None or len(runs) != len(entry.ticks):
            self.keys_unmatched += 1
            return
        stats = self.keys.get(entry.index)
        if stats is None:
            stats = self.keys[entry.index] = KeyStats(entry, self.near)
        stats.add(frame, seconds, runs)
        # The first run's count begins as the program starts the timer on finding the line
        # low, so it falls short of the run by a fraction of a tick, half a tick on average;
        # the later runs begin at any phase of the timer and are counted without bias.
        measured = (sum(runs) + 0.5) * self.table.tick_seconds
        nominal = sum(entry.seconds)
        if nominal <= 0:
            return
        self.unit.add(measured, nominal, len(runs))
        stats.unit.add(measured, nominal, len(runs))
        slot[3].add(measured, nominal, len(runs))

    def line_seconds(self):
        return self.last_time

    def host_clocked(self):
        return bool(self.start) and self.start["line"]["form"] == "parport"


# --- Running qx_read ---------------------------------------------------------------------

LIVE_FORMS = ("parport:", "gpio:", "shm:", "sigrok:")
STATUS_TEXTS = {1: "the PC has no printer port", 2: "the line could not be read",
                3: "qx_read could not write its text", 4: "not enough memory for the text"}


def recording_of(line):
    """The file a vcd: or sr: line replays, or None."""
    for form in ("vcd:", "sr:"):
        if line.startswith(form):
            path = line[len(form):]
            if "#" in path and not os.path.exists(path):
                path = path.rsplit("#", 1)[0]
            return path
    return None


METADATA_BYTES = 1 << 20
SAMPLERATE = re.compile(r"^\s*([0-9.]+)\s*([kMG]?)Hz\s*$")


def line_length(line):
    """The recording's length in seconds, where it is quick to find (a plain VCD's last time
    stamp, a session's samples over its rate), for the progress bar; else None."""
    path = recording_of(line)
    try:
        # A pipe or a FIFO is read once, by qx_read: none of it is taken here.
        if path is None or not stat.S_ISREG(os.stat(path).st_mode):
            return None
        if line.startswith("vcd:"):
            with open(path, "rb") as file:
                head = file.read(65536)
                if head[:2] == b"\x1f\x8b":
                    return None
                scale = re.search(rb"\$timescale\s+(\d+)\s*(s|ms|us|ns|ps|fs)\s", head)
                if not scale:
                    return None
                step = int(scale[1]) * {b"s": 1, b"ms": 1e-3, b"us": 1e-6, b"ns": 1e-9,
                                        b"ps": 1e-12, b"fs": 1e-15}[scale[2]]
                file.seek(max(0, os.fstat(file.fileno()).st_size - 65536))
                stamps = re.findall(rb"(?m)^#(\d+)", file.read())
                return int(stamps[-1]) * step if stamps else None
        if line.startswith("sr:"):
            with zipfile.ZipFile(path) as session:
                # What qx_read reads of it at most (a larger one it refuses): a member that
                # inflates to gigabytes is not inflated here for a progress bar.
                if session.getinfo("metadata").file_size > METADATA_BYTES:
                    return None
                metadata = session.read("metadata").decode("utf-8", "replace")
                rate = re.search(r"(?m)^samplerate=(.*)$", metadata)
                unit = re.search(r"(?m)^unitsize=(\d+)", metadata)
                match = SAMPLERATE.match(rate[1]) if rate else None
                if not match or not unit:
                    return None
                hertz = float(match[1]) * {"": 1, "k": 1e3, "M": 1e6, "G": 1e9}[match[2]]
                size = sum(info.file_size for info in session.infolist()
                           if info.filename.startswith("logic-1"))
                return size / int(unit[1]) / hertz
    except (OSError, ValueError, KeyError, IndexError, zipfile.BadZipFile):
        return None
    return None


class ProgressBar:
    """On a terminal's standard error, once the run has taken a second: the share of the line
    read (where its length is known), its time and frames, then the pictures drawn; gone at
    the end. (A line of text redrawn in place: nothing a library is needed for.)"""

    def __init__(self):
        self.on = sys.stderr.isatty()
        self.started = time.monotonic()
        self.drawn = 0.0
        self.shown = False

    def reading(self, length, seconds, frames):
        share = min(max(seconds / length, 0.0), 1.0) if length else None
        self.draw(share, "reading the line", "%.1f s of it, %d frames" % (seconds, frames))

    def drawing(self, done, total):
        self.draw(done / total, "drawing the pictures", "%d of %d" % (done, total), now=True)

    @staticmethod
    def foreground():
        """Whether qx_report is in its terminal's foreground process group: in the background
        (started with &, or put there) the terminal is the shell's, and its prompt."""
        try:
            return os.tcgetpgrp(sys.stderr.fileno()) == os.getpgrp()
        except OSError:
            return False

    def draw(self, share, what, detail, now=False):
        if not self.on:
            return
        at = time.monotonic()
        if at - self.started < 1.0 or (not now and at - self.drawn < 0.1):
            return
        self.drawn = at
        if not self.foreground():
            return
        text = "qx_report: %s" % what
        if share is not None:
            filled = int(share * 30 + 0.5)
            text += " [%s%s] %3d %%" % ("#" * filled, "." * (30 - filled), share * 100)
        text += "  " + detail
        width = shutil.get_terminal_size((80, 24)).columns
        try:
            sys.stderr.write("\r" + text[:max(width - 1, 1)] + "\033[K")
            sys.stderr.flush()
        except OSError:
            self.on = False  # a display only
        self.shown = True

    def finish(self):
        if self.shown and self.on and self.foreground():
            try:
                sys.stderr.write("\r\033[K")
                sys.stderr.flush()
            except OSError:
                pass
        self.shown = False


class Forwarded:
    """Signals that end a run (Ctrl-C, SIGTERM, SIGHUP) handed on to qx_read, which ends its
    reception as it does on its own; the report is then of what was received."""

    SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

    def __init__(self):
        self.child = None
        self.before = {number: signal.signal(number, self.handle) for number in self.SIGNALS}

    def handle(self, number, _frame):
        if self.child is not None and self.child.poll() is None:
            self.child.send_signal(number)

    def restore(self):
        for number, handler in self.before.items():
            signal.signal(number, handler)


def ends_with_parent(parent):
    """In qx_read's process before it runs: to be sent SIGTERM when qx_report ends, so that a
    qx_report killed outright (SIGKILL, the OOM killer) does not leave it holding a live line,
    waiting for an ESC nobody types."""
    import ctypes
    try:
        ctypes.CDLL(None).prctl(1, int(signal.SIGTERM))  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        return
    if os.getppid() != parent:
        os._exit(127)


def run_line(line, table, near, bar):
    """qx_read run on LINE, its events gathered; the Report, or Failed."""
    report = Report(table, near)
    qx_read = beside_me(QX_READ)
    live = line.startswith(LIVE_FORMS)
    length = None if live else line_length(line)
    read_end, write_end = os.pipe()
    env = dict(os.environ, QX_LINE=line, QX_EVENTS="/dev/fd/%d" % write_end)
    # A recording named by a descriptor of ours (vcd:<(...), /dev/fd/N) is qx_read's too.
    passed = [write_end]
    named = re.fullmatch(r"/(?:dev|proc/self)/fd/(\d+)", recording_of(line) or "")
    if named and int(named[1]) not in (0, 1, 2, write_end, read_end):
        try:
            os.fstat(int(named[1]))
            passed.append(int(named[1]))
        except OSError:
            pass
    forwarded = Forwarded()
    try:
        with tempfile.TemporaryDirectory(prefix="qx_report.") as folder:
            try:
                child = subprocess.Popen(
                    [qx_read, os.path.join(folder, "text.txt")], env=env, pass_fds=passed,
                    preexec_fn=lambda parent=os.getpid(): ends_with_parent(parent),
                    stdout=None if live else subprocess.DEVNULL, stderr=subprocess.PIPE)
            except OSError as error:
                raise Failed("cannot run %s: %s" % (qx_read, error.strerror),
                             STATUS_TOOLS) from error
            finally:
                os.close(write_end)
            forwarded.child = child
            stderr = threading.Thread(target=read_messages, args=(child.stderr, report))
            stderr.start()
            try:
                with open(read_end, "rb", closefd=True) as events:
                    read_end = None
                    for number, raw in enumerate(events, 1):
                        try:
                            report.feed(json.loads(raw))
                        except (ValueError, KeyError, TypeError) as error:
                            child.kill()
                            raise Failed("qx_read's event %d is not as expected (%s)"
                                         % (number, error), STATUS_TOOLS) from error
                        if not live:
                            bar.reading(length, report.last_time, report.frames)
            finally:
                status = child.wait()
                stderr.join()
    finally:
        forwarded.restore()
        if read_end is not None:
            os.close(read_end)
    check_run(report, status)
    return report


def read_messages(stream, report):
    for raw in stream:
        line = raw.decode("utf-8", "replace").rstrip("\n")
        if not report.gaps.feed(line):
            report.messages.append(line)
            del report.messages[:-MESSAGES_KEPT]


def check_run(report, status):
    """Failed unless qx_read received the line to its end or to an ESC, a full buffer, a
    signal."""
    said = report.messages[-1] if report.messages else None
    if said and said.startswith("qx_read: "):
        said = said[len("qx_read: "):]
    if status < 0:
        raise Failed("qx_read ended by signal %s" % signal.Signals(-status).name, STATUS_TOOLS)
    failed = report.end is not None and report.end.get("reason") == "line failed"
    if status != 0 or failed:
        raise Failed(said or "qx_read ended with status %d: %s"
                     % (status, STATUS_TEXTS.get(status, "a failure")), STATUS_INPUT)
    if report.start is None or report.end is None:
        raise Failed("qx_read's events ended early%s" % (": " + said if said else ""),
                     STATUS_TOOLS)


# --- The figures, as data --------------------------------------------------------------

def rounded(value, digits=4):
    if value is None or (isinstance(value, float) and not math.isfinite(value)):
        return None
    return round(value, digits)


def where(frame, seconds):
    return {"frame": frame, "time": rounded(seconds, 6)}


def closest(stats, which):
    approach = stats.closest_low if which == "low" else stats.closest_high
    if approach is None:
        return None
    margin, frame, seconds, index, run = approach
    low, high = stats.entry.windows[index]
    return {**where(frame, seconds), "run": index + 1, "ticks": run,
            "edge": rounded(low if which == "low" else high, 2),
            "margin_ticks": rounded(margin, 2),
            "margin_percent": rounded(margin / stats.entry.ticks[index] * 100, 2)}


def nearest_key(table, centre):
    """The entry a group's runs come closest to, and how each run misses its window: the
    entries of as many runs first, then those of the nearest count, by the sum of the misses
    as shares of the entries' runs."""
    best = None
    for entry in table.entries:
        common = min(len(entry.ticks), len(centre))
        misses, score = [], 0.0
        for index in range(common):
            low, high = entry.windows[index]
            run = centre[index]
            by = run - high if run >= high else (run - low if run <= low else 0.0)
            score += abs(by) / entry.ticks[index]
            if not low < run < high:
                misses.append({"run": index + 1, "ticks": rounded(run, 2),
                               "window": [rounded(low, 2), rounded(high, 2)],
                               "by_ticks": rounded(by, 2),
                               "by_percent": rounded(by / entry.ticks[index] * 100, 2)})
        rank = (abs(len(entry.ticks) - len(centre)), score)
        if best is None or rank < best[0]:
            best = (rank, entry, misses)
    if best is None:
        return None
    _, entry, misses = best
    nearest = {"key": entry.key, "code": entry.code, "runs": len(entry.ticks),
               "same_runs": len(entry.ticks) == len(centre), "misses": misses}
    if nearest["same_runs"] and sum(entry.seconds) > 0:
        measured = (sum(centre) + 0.5) * table.tick_seconds
        nearest["unit_offset_percent"] = rounded((measured / sum(entry.seconds) - 1) * 100, 2)
    return nearest


def document(report, line):
    """The report's figures as the JSON document report.schema.json describes."""
    table = report.table
    start, end = report.start, report.end
    unit = report.unit
    fences = unit.fences()
    whole, outliers = unit.within(fences) if fences else (None, 0)
    offset = whole[1] if whole else None

    def offset_within(estimate):
        kept, _ = estimate.within(fences) if fences else (None, 0)
        return kept[1] if kept else None

    keys = []
    for index in sorted(report.keys):
        stats = report.keys[index]
        runs = []
        for number, counts in enumerate(stats.ticks):
            total = sum(counts.values())
            runs.append({"run": number + 1, "level": "low" if number % 2 == 0 else "high",
                         "nominal_ticks": stats.entry.ticks[number],
                         "nominal_seconds": stats.entry.seconds[number],
                         "window": [rounded(edge, 2) for edge in stats.entry.windows[number]],
                         "least": min(counts), "greatest": max(counts),
                         "mean": rounded(sum(t * n for t, n in counts.items()) / total, 3),
                         "ticks": [[t, counts[t]] for t in sorted(counts)]})
        keys.append({"key": stats.entry.key, "code": stats.entry.code, "entry": index + 1,
                     "frames": stats.frames,
                     "unit_offset_percent": rounded(offset_within(stats.unit), 3),
                     "closest_low": closest(stats, "low"), "closest_high": closest(stats, "high"),
                     "near_low_frames": stats.near_low, "near_high_frames": stats.near_high,
                     "near_edge": stats.flag(), "runs": runs})
    groups = []
    for group in report.groups.all():
        centre = group.centre()
        groups.append({"frames": group.frames,
                       "runs": [rounded(run, 2) for run in centre],
                       "runs_ms": [rounded(run * table.ms_per_tick, 3) for run in centre],
                       "least": group.least, "greatest": group.greatest,
                       "first": where(*group.first), "last": where(*group.last),
                       "nearest": nearest_key(table, centre)})
    histogram = {level: {kind: [[t, n] for t, n in enumerate(report.runs.counts[level, kind]) if n]
                         for kind in RunHistogram.KINDS} for level in ("low", "high")}
    bins = report.bins
    over_time = []
    for number, slot in enumerate(bins.bins):
        kept, left_out = slot[3].within(fences) if fences else (None, 0)
        over_time.append({
            "start": rounded(number * bins.width, 6), "keys": slot[0], "unknown": slot[1],
            "malformed": slot[2],
            "unit_offset_percent": rounded(kept[1], 3) if kept else None,
            "least_percent": rounded(kept[3], 3) if kept else None,
            "greatest_percent": rounded(kept[4], 3) if kept else None,
            "unit_frames": kept[0] if kept else 0, "unit_outliers": left_out})
    gaps = None
    if report.host_clocked():
        gap = report.gaps
        gaps = {"frames_across_gap": gap.across or 0, "could_change": gap.could_change or 0,
                "named": [{**where(frame, seconds), "gap_ms": ms}
                          for frame, seconds, ms in gap.named],
                "named_count": gap.named_count,
                "hidden": [{"time": seconds, "gap_ms": ms, "changes": changes}
                           for seconds, ms, changes in gap.hidden],
                "hidden_count": gap.hidden_count}
    return {
        "format": 1, "program": "qx_report", "version": VERSION,
        "line": {**start["line"], "given": line}, "qx_read_version": start.get("version"),
        "summary": {"length_seconds": rounded(report.line_seconds(), 6),
                    "frames": report.frames, "keys": report.counts["key"],
                    "unknown": report.counts["unknown"],
                    "malformed": report.counts["line fault"] + report.counts["too many runs"],
                    "line_faults": report.counts["line fault"],
                    "too_many_runs": report.counts["too many runs"],
                    "end_reason": end["reason"], "status": end["status"],
                    "messages": report.messages},
        "table": {"unit_seconds": table.unit_seconds, "window": list(table.window),
                  "tick_seconds": table.tick_seconds, "counted_tick_ms": table.ms_per_tick,
                  "max_ticks": table.max_t, "entries": len(table.entries),
                  "near_ticks": report.near},
        "unit": {"frames": whole[0] if whole else 0, "outlier_frames": outliers,
                 "runs": unit.runs,
                 "unit_seconds": rounded(table.unit_seconds * (1 + offset / 100), 10)
                 if offset is not None else None,
                 "unit_offset_percent": rounded(offset, 3),
                 "spread": {"sd_percent": rounded(whole[2], 3) if whole else None,
                            "p5_percent": rounded(unit.percentile(0.05), 3),
                            "median_percent": rounded(unit.percentile(0.5), 3),
                            "p95_percent": rounded(unit.percentile(0.95), 3),
                            "least_percent": rounded(whole[3], 3) if whole else None,
                            "greatest_percent": rounded(whole[4], 3) if whole else None,
                            "kept_from_percent": rounded(fences[0], 3) if fences else None,
                            "kept_to_percent": rounded(fences[1], 3) if fences else None},
                 "frames_by_offset_percent": [[rounded(step * unit.step, 3), slot[0]]
                                    for step, slot in sorted(unit.steps.items())]},
        "keys": keys, "keys_not_in_table": report.keys_unmatched,
        "runs_histogram": histogram,
        "unknown_groups": groups, "ungrouped_unknown_frames": report.groups.ungrouped,
        "timeline": {"bin_seconds": bins.width, "bins": over_time},
        "gaps": gaps,
    }


# --- The pictures ------------------------------------------------------------------------

COLOURS = {"key": "#4477aa", "unknown": "#ee6677", "malformed": "#ccbb44", "low": "#4477aa",
           "high": "#ee7733", "window": "#66aa55", "edge": "#aa3377"}


def plotting():
    """matplotlib, drawing to SVG without a display, the same bytes for the same figures."""
    try:
        import matplotlib
    except ImportError as error:
        raise Failed("needs matplotlib (Debian: apt-get install python3-matplotlib)",
                     STATUS_TOOLS) from error
    matplotlib.use("Agg")
    matplotlib.rcParams.update({"svg.hashsalt": "qx_report", "font.size": 9,
                                "axes.titlesize": 10, "figure.dpi": 100})
    import matplotlib.pyplot as pyplot
    return pyplot


def time_axis(seconds):
    """A scale for the line's time: (divisor, label)."""
    if seconds > 3 * 3600:
        return 3600.0, "line time (h)"
    if seconds > 600:
        return 60.0, "line time (min)"
    return 1.0, "line time (s)"


def svg_of(pyplot, figure):
    out = io.BytesIO()
    figure.savefig(out, format="svg", metadata={"Date": None}, bbox_inches="tight")
    pyplot.close(figure)
    return out.getvalue()


def figure_unit(pyplot, doc):
    unit = doc["unit"]
    if unit["unit_offset_percent"] is None:
        return None
    unit_ms = doc["table"]["unit_seconds"] * 1000
    spread_ = unit["spread"]
    kept = (spread_["kept_from_percent"], spread_["kept_to_percent"])
    figure, (over, spread) = pyplot.subplots(
        1, 2, figsize=(10, 3.2), gridspec_kw={"width_ratios": [3, 1]})
    divisor, label = time_axis(doc["summary"]["length_seconds"] or 0)
    # At most some 120 steps drawn: the bins taken together in runs, weighted by their frames.
    width = doc["timeline"]["bin_seconds"]
    bins = doc["timeline"]["bins"]
    together = max(1, math.ceil(len(bins) / 120))
    points = []
    for first in range(0, len(bins), together):
        run = [b for b in bins[first:first + together] if b["unit_offset_percent"] is not None]
        frames = sum(b["unit_frames"] for b in run)
        if frames:
            points.append(((first + together / 2) * width / divisor,
                           sum(b["unit_offset_percent"] * b["unit_frames"] for b in run) / frames,
                           min(b["least_percent"] for b in run),
                           max(b["greatest_percent"] for b in run)))
    xs = [p[0] for p in points]
    over.fill_between(xs, [p[2] for p in points], [p[3] for p in points], step="mid",
                      color=COLOURS["key"], alpha=0.2, linewidth=0,
                      label="its frames' least to greatest")
    over.plot(xs, [p[1] for p in points], drawstyle="steps-mid", color=COLOURS["key"],
              linewidth=1.2, label="the unit, %s s a step" % format_seconds(width * together))
    over.axhline(0, color="black", linewidth=0.8, label="the table's unit, %.4f ms" % unit_ms)
    over.axhline(unit["unit_offset_percent"], color=COLOURS["edge"], linewidth=0.8,
                 linestyle="--", label="the whole line's, %+.2f %%" % unit["unit_offset_percent"])
    over.set_xlabel(label)
    over.set_ylabel("off the table's unit (%)")
    over.set_title("The handset's unit over time")
    over.legend(loc="best", fontsize=7)
    over.grid(alpha=0.3)
    # Each frame's own estimate, the outliers left out as in the whole line's.
    steps = [(offset, count) for offset, count in unit["frames_by_offset_percent"]
             if kept[0] <= offset <= kept[1]]
    size = max(0.05, (max(o for o, _ in steps) - min(o for o, _ in steps)) / 30)
    histogram = {}
    for offset, count in steps:
        slot = round(offset / size) * size
        histogram[slot] = histogram.get(slot, 0) + count
    spread.barh(list(histogram), list(histogram.values()), height=size, color=COLOURS["key"],
                alpha=0.8)
    spread.axhline(0, color="black", linewidth=0.8)
    spread.axhline(unit["unit_offset_percent"], color=COLOURS["edge"], linewidth=0.8,
                   linestyle="--")
    if unit["outlier_frames"]:
        spread.text(0.97, 0.03, "%d left out" % unit["outlier_frames"], ha="right",
                    transform=spread.transAxes, fontsize=7)
    spread.set_xlabel("frames")
    spread.set_title("Each frame's own")
    spread.grid(alpha=0.3)
    low = min([0.0] + [p[2] for p in points] + list(histogram))
    high = max([0.0] + [p[3] for p in points] + list(histogram))
    margin = max(0.2, (high - low) * 0.08)
    for axes in (over, spread):
        axes.set_ylim(low - margin, high + margin)
    milliseconds = over.secondary_yaxis(
        "right", functions=(lambda p: unit_ms * (1 + p / 100), lambda ms: (ms / unit_ms - 1) * 100))
    milliseconds.set_ylabel("unit (ms)")
    figure.tight_layout()
    return figure


def format_seconds(seconds):
    return ("%.3g" % seconds) if seconds < 100 else ("%d" % round(seconds))


def figure_margins(pyplot, doc):
    keys = doc["keys"]
    if not keys:
        return None
    low_edge, high_edge = doc["table"]["window"]
    tick_seconds, near = doc["table"]["tick_seconds"], doc["table"]["near_ticks"]
    figure, axes = pyplot.subplots(figsize=(10, 1.2 + 0.36 * len(keys)))
    greatest = max(count for key in keys for run in key["runs"] for _, count in run["ticks"])
    lo_x, hi_x = low_edge - 0.05, high_edge + 0.05
    nearest = {}  # edge -> (margin, x, y, text): the closest approach of all keys
    for row, key in enumerate(keys):
        y = len(keys) - 1 - row
        count = len(key["runs"])
        for run in key["runs"]:
            offset = (run["run"] - 1 - (count - 1) / 2) * 0.13
            xs = [t / run["nominal_ticks"] for t, _ in run["ticks"]]
            lo_x, hi_x = min(lo_x, min(xs) - 0.02), max(hi_x, max(xs) + 0.02)
            sizes = [8 + 60 * math.sqrt(n / greatest) for _, n in run["ticks"]]
            axes.scatter(xs, [y + offset] * len(xs), s=sizes, color=COLOURS[run["level"]],
                         alpha=0.7, linewidths=0)
            # Where the run would be counted from a handset of the table's own unit.
            axes.scatter([run["nominal_seconds"] / tick_seconds / run["nominal_ticks"]],
                         [y + offset], marker="|", s=40, color="black", linewidths=0.8)
        for which, edge in (("closest_low", "low"), ("closest_high", "high")):
            approach = key[which]
            if approach is None:
                continue
            run = key["runs"][approach["run"] - 1]
            offset = (approach["run"] - 1 - (count - 1) / 2) * 0.13
            x = approach["ticks"] / run["nominal_ticks"]
            if approach["margin_ticks"] <= near:
                axes.scatter([x], [y + offset], s=70, facecolors="none",
                             edgecolors=COLOURS["edge"], linewidths=1.2)
            if edge not in nearest or approach["margin_ticks"] < nearest[edge][0]:
                nearest[edge] = (approach["margin_ticks"], x, y + offset, "%s, run %d: %d ticks,"
                                 " %.2f from %.1f (frame %d)" % (
                                     key["key"], approach["run"], approach["ticks"],
                                     approach["margin_ticks"], approach["edge"],
                                     approach["frame"]))
    for edge, (_, x, y, text) in nearest.items():
        axes.annotate(text, (x, y), xytext=(-12 if edge == "high" else 12, 14),
                      textcoords="offset points", ha="right" if edge == "high" else "left",
                      fontsize=7, color=COLOURS["edge"],
                      arrowprops={"arrowstyle": "-", "color": COLOURS["edge"], "lw": 0.6},
                      bbox={"boxstyle": "round,pad=0.2", "fc": "white", "ec": "none",
                            "alpha": 0.85})
    axes.axvspan(lo_x, low_edge, color=COLOURS["edge"], alpha=0.08)
    axes.axvspan(high_edge, hi_x, color=COLOURS["edge"], alpha=0.08)
    axes.axvline(low_edge, color=COLOURS["edge"], linewidth=1)
    axes.axvline(high_edge, color=COLOURS["edge"], linewidth=1)
    axes.set_xlim(lo_x, hi_x)
    axes.set_ylim(-0.7, len(keys) - 0.3)
    labels = [("%s  ⚠" % key["key"]) if key["near_edge"] else key["key"] for key in keys]
    axes.set_yticks(range(len(keys) - 1, -1, -1), labels)
    for label, key in zip(axes.get_yticklabels(), keys):
        if key["near_edge"]:
            label.set_color(COLOURS["edge"])
    axes.set_xlabel("run ÷ its key's run in the table (window %.1f to %.1f)"
                    % (low_edge, high_edge))
    axes.set_title("Where each key's runs fall in their windows (a dot a length in ticks, "
                   "larger for more runs; circled: within %g tick of an edge)" % near)
    axes.scatter([], [], color=COLOURS["low"], label="low runs")
    axes.scatter([], [], color=COLOURS["high"], label="high runs")
    axes.scatter([], [], marker="|", color="black", label="from the table's unit")
    axes.legend(loc="upper left", fontsize=7)
    axes.grid(axis="x", alpha=0.3)
    figure.tight_layout()
    return figure


def figure_runs(pyplot, doc, table):
    figure, panels = pyplot.subplots(2, 1, figsize=(10, 4.6), sharex=True)
    size = table.max_t + 2
    edges = [t - 0.5 for t in range(size + 1)]
    for panel, level in zip(panels, ("low", "high")):
        windows = sorted({entry.windows[i] for entry in table.entries
                          for i in range(len(entry.windows)) if (i % 2 == 0) == (level == "low")})
        for number, (low, high) in enumerate(windows):
            panel.axvspan(low, high, color=COLOURS["window"], alpha=0.15, linewidth=0,
                          label="the table's windows" if number == 0 else None)
        # Stacked as steps, one patch a kind: a bar a tick would be thousands of patches.
        bottom = [0] * size
        for kind in RunHistogram.KINDS:
            counts = [0] * size
            for t, n in doc["runs_histogram"][level][kind]:
                counts[t] = n
            if any(counts):
                top = [a + b for a, b in zip(bottom, counts)]
                panel.stairs(top, edges, baseline=bottom, fill=True, color=COLOURS[kind],
                             label="in %s frames" % kind)
                bottom = top
        if any(bottom):
            panel.set_yscale("log")
            panel.set_ylim(bottom=0.7)
        panel.set_ylabel("%s runs" % level)
        if level == "low":
            panel.legend(loc="upper right", fontsize=7)
        panel.grid(alpha=0.3)
    panels[0].set_title("Every run in ticks against the table's windows")
    panels[1].set_xlabel("run (ticks of %.2f µs, counted as %.0f µs)"
                         % (table.tick_seconds * 1e6, table.ms_per_tick * 1000))
    panels[1].set_xlim(0, size)
    figure.tight_layout()
    return figure


def figure_timeline(pyplot, doc, kept):
    length = doc["summary"]["length_seconds"] or 0
    divisor, label = time_axis(length)
    rows = (("key", "keys"), ("unknown", "unknown"), ("malformed", "malformed"))
    figure, axes = pyplot.subplots(figsize=(10, 2.4))
    if kept is not None:
        for y, (kind, _) in enumerate(rows):
            times = [t / divisor for t, k, _ in kept if k == kind]
            axes.scatter(times, [2 - y] * len(times), marker="|", s=120, color=COLOURS[kind])
        if sum(1 for _, k, _ in kept if k == "key") <= 60:
            for t, k, text in kept:
                if k == "key":
                    axes.annotate(text, (t / divisor, 2), xytext=(0, 7),
                                  textcoords="offset points", ha="center", fontsize=7)
        axes.set_yticks([2, 1, 0], [name for _, name in rows])
        axes.set_ylim(-0.6, 2.8)
        axes.set_title("The frames along the line")
    else:
        width = doc["timeline"]["bin_seconds"]
        bins = doc["timeline"]["bins"]
        edges = [number * width / divisor for number in range(len(bins) + 1)]
        bottom = [0] * len(bins)
        for kind, name in rows:
            top = [a + b[{"key": "keys"}.get(kind, kind)] for a, b in zip(bottom, bins)]
            if top != bottom:
                axes.stairs(top, edges, baseline=bottom, fill=True, color=COLOURS[kind],
                            label=name)
            bottom = top
        axes.set_ylabel("frames a bin")
        axes.legend(loc="upper right", fontsize=7)
        axes.set_title("The frames along the line (%s s a bin)" % format_seconds(width))
    axes.set_xlim(0, max(length / divisor, 1e-9))
    axes.set_xlabel(label)
    axes.grid(axis="x", alpha=0.3)
    figure.tight_layout()
    return figure


def figure_gaps(pyplot, doc, table):
    gaps = doc["gaps"]
    if gaps is None:
        return None
    length = doc["summary"]["length_seconds"] or 0
    divisor, label = time_axis(length)
    figure, axes = pyplot.subplots(figsize=(10, 2.8))
    if gaps["hidden"]:
        axes.scatter([g["time"] / divisor for g in gaps["hidden"]],
                     [g["gap_ms"] for g in gaps["hidden"]], color="grey", s=14,
                     label="gaps that hid changes of the line")
    if gaps["named"]:
        axes.scatter([g["time"] / divisor for g in gaps["named"]],
                     [g["gap_ms"] for g in gaps["named"]], color=COLOURS["edge"], s=14,
                     label="frames a gap could have changed")
    axes.axhline(table.tick_seconds * 1000, color="black", linewidth=0.8,
                 label="one tick (%.4f ms)" % (table.tick_seconds * 1000))
    axes.set_yscale("log")
    axes.set_xlim(0, max(length / divisor, 1e-9))
    axes.set_xlabel(label)
    axes.set_ylabel("gap between reads (ms)")
    axes.set_title("How late the PC read the line")
    axes.legend(loc="upper right", fontsize=7)
    axes.grid(alpha=0.3)
    figure.tight_layout()
    return figure


# --- The page -----------------------------------------------------------------------------

STYLE = """
body { font-family: sans-serif; margin: 1.5em auto; padding: 0 1em; max-width: 1020px;
       color: #222; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; } h2 { font-size: 1.2em; margin-top: 1.6em; }
table { border-collapse: collapse; font-size: 0.9em; margin: 0.5em 0; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
th { background: #f2f2f2; }
td.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.flag { color: #aa3377; font-weight: bold; } .quiet { color: #666; }
img { max-width: 100%; height: auto; display: block; margin: 0.5em 0; }
code { font-size: 0.95em; }
"""


def escape(value):
    return html.escape(str(value), quote=True)


def cells(row, numeric=()):
    return "<tr>" + "".join('<td class="n">%s</td>' % escape(v) if i in numeric
                            else "<td>%s</td>" % escape(v) for i, v in enumerate(row)) + "</tr>"


def head(names):
    return "<tr>" + "".join("<th>%s</th>" % escape(name) for name in names) + "</tr>"


def picture(svg, alt, name):
    if svg is None:
        return ""
    data = base64.b64encode(svg).decode("ascii")
    return '<img id="%s" alt="%s" src="data:image/svg+xml;base64,%s">' % (name, escape(alt), data)


def at(where_):
    return "frame %d at %.3f s" % (where_["frame"], where_["time"])


def seen(group):
    first, last = group["first"], group["last"]
    if group["frames"] == 1:
        return at(first)
    return "frames %d to %d, %.3f to %.3f s" % (first["frame"], last["frame"], first["time"],
                                               last["time"])


def approach_text(approach):
    if approach is None:
        return ""
    return "%+.2f ticks (%.1f %%), run %d: %d ticks, %s" % (
        approach["margin_ticks"], approach["margin_percent"], approach["run"], approach["ticks"],
        at(approach))


def page(doc, svgs):
    summary, unit, table = doc["summary"], doc["unit"], doc["table"]
    line = doc["line"]
    parts = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
             # Nothing is ever loaded: the pictures are in the page.
             '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; '
             'img-src data:; style-src \'unsafe-inline\'">',
             '<meta name="viewport" content="width=device-width, initial-scale=1">',
             "<title>qx_report: %s</title>" % escape(line["given"]),
             "<style>%s</style></head><body>" % STYLE,
             "<h1>The handset on %s</h1>" % escape(line["given"]),
             '<p class="quiet">Measured by qx_read %s on its emulated PC; page by qx_report %s.'
             "</p>" % (escape(doc["qx_read_version"]), escape(doc["version"]))]

    parts.append('<section id="summary"><h2>Summary</h2><table>')
    rows = [("line", "%s %s (%s)" % (line["form"], line["source"],
                                     "live" if line["live"] else "replayed")),
            ("length", "%.3f s" % summary["length_seconds"]),
            ("frames", summary["frames"]), ("keys", summary["keys"]),
            ("unknown frames", summary["unknown"]),
            ("malformed frames", "%d (%d line faults, %d of too many runs)" % (
                summary["malformed"], summary["line_faults"], summary["too_many_runs"])),
            ("end", "%s, status %d" % (summary["end_reason"], summary["status"]))]
    if unit["unit_offset_percent"] is not None:
        rows.append(("the handset's unit", "%.4f ms, %+.2f %% off the table's %.4f ms" % (
            unit["unit_seconds"] * 1000, unit["unit_offset_percent"],
            table["unit_seconds"] * 1000)))
    flagged = [key["key"] for key in doc["keys"] if key["near_edge"]]
    rows.append(("keys near an edge", " ".join(flagged) if flagged else "none"))
    for name, value in rows:
        parts.append("<tr><th>%s</th><td>%s</td></tr>" % (escape(name), escape(value)))
    parts.append("</table>")
    for message in summary["messages"]:
        parts.append('<p class="quiet"><code>%s</code></p>' % escape(message))
    parts.append("</section>")

    parts.append('<section id="unit"><h2>The handset\'s unit</h2>')
    if unit["unit_offset_percent"] is None:
        parts.append("<p>No key frames: nothing to measure the unit by.</p>")
    else:
        spread = unit["spread"]
        parts.append(
            "<p>From %d key frames, each run against its key's nominal run: <b>%.4f ms</b>, "
            "<b>%+.2f %%</b> off the table's %.4f ms (a handset whose clock runs slow shows a "
            "longer unit). Each frame's own estimate: standard deviation %s, 5 %% to 95 %% "
            "from %+.2f %% to %+.2f %%, least %+.2f %%, greatest %+.2f %%.</p>" % (
                unit["frames"], unit["unit_seconds"] * 1000, unit["unit_offset_percent"],
                table["unit_seconds"] * 1000,
                "%.2f %%" % spread["sd_percent"] if spread["sd_percent"] is not None else "-",
                spread["p5_percent"], spread["p95_percent"], spread["least_percent"],
                spread["greatest_percent"]))
        if unit["outlier_frames"]:
            parts.append(
                "<p>Left out: %d key frames whose own estimate lies outside %+.2f %% to "
                "%+.2f %% (three interquartile ranges beyond the middle half), such as keys "
                "whose runs a glitch cut short.</p>" % (
                    unit["outlier_frames"], spread["kept_from_percent"],
                    spread["kept_to_percent"]))
        parts.append(picture(svgs.get("unit"), "the handset's unit over time", "unit-plot"))
    parts.append("</section>")

    parts.append('<section id="margins"><h2>Margins in the windows</h2>')
    if not doc["keys"]:
        parts.append("<p>No key frames.</p>")
    else:
        parts.append(
            "<p>A run passes when it lies strictly between %.1f and %.1f times its key's run "
            "in the table. Flagged: keys of which a run came within %g tick of an edge (the "
            "program may count a run a tick more or less).</p>" % (
                table["window"][0], table["window"][1], table["near_ticks"]))
        parts.append(picture(svgs.get("margins"), "each key's runs in their windows",
                             "margins-plot"))
        parts.append("<table>" + head(("key", "frames", "unit", "closest to the lower edge",
                                       "closest to the upper edge", "near an edge")))
        for key in doc["keys"]:
            flag = key["near_edge"]
            flag_text = ""
            if flag:
                counts = []
                if key["near_low_frames"]:
                    counts.append("%d frames near the lower edge" % key["near_low_frames"])
                if key["near_high_frames"]:
                    counts.append("%d near the upper" % key["near_high_frames"])
                flag_text = ", ".join(counts)
            unit_text = ("%+.2f %%" % key["unit_offset_percent"]
                         if key["unit_offset_percent"] is not None else "")
            parts.append("<tr><td>%s</td><td class=\"n\">%d</td><td class=\"n\">%s</td>"
                         "<td>%s</td><td>%s</td><td class=\"flag\">%s</td></tr>" % (
                             escape(key["key"]), key["frames"], escape(unit_text),
                             escape(approach_text(key["closest_low"])),
                             escape(approach_text(key["closest_high"])), escape(flag_text)))
        parts.append("</table>")
        unseen = [entry["key"] for entry in doc["table_entries"] if entry["key"] not in
                  {key["key"] for key in doc["keys"]}]
        if unseen:
            parts.append('<p class="quiet">Not seen: %s</p>' % escape(" ".join(unseen)))
    parts.append("</section>")

    parts.append('<section id="runs"><h2>All runs</h2>'
                 "<p>Every run the program stored, in its ticks, low runs and high apart, "
                 "against the table's windows (shaded).</p>")
    parts.append(picture(svgs.get("runs"), "a histogram of every run in ticks", "runs-plot"))
    parts.append("</section>")

    parts.append('<section id="unknown"><h2>Unknown frames</h2>')
    groups = doc["unknown_groups"]
    if not groups:
        parts.append("<p>None.</p>")
    else:
        parts.append("<p>Grouped: a frame joins a group when each of its runs lies within the "
                     "table's window of the group's mean run.</p><table>")
        parts.append(head(("frames", "runs (ticks)", "as shown (ms)", "least to greatest",
                           "seen", "nearest key", "what misses")))
        for group in groups[:GROUPS_SHOWN]:
            nearest = group["nearest"]
            if nearest is None:
                near_text = miss_text = ""
            else:
                near_text = nearest["key"]
                if not nearest["same_runs"]:
                    near_text += " (%d runs, not %d)" % (nearest["runs"], len(group["runs"]))
                elif nearest.get("unit_offset_percent") is not None and \
                        abs(nearest["unit_offset_percent"]) <= 25:
                    near_text += " (as a unit %+.1f %% off)" % nearest["unit_offset_percent"]
                miss_text = "; ".join("run %d: %.1f ticks, %+.1f (%+.1f %%) past %s" % (
                    miss["run"], miss["ticks"], miss["by_ticks"], miss["by_percent"],
                    "%.1f" % (miss["window"][1] if miss["by_ticks"] > 0 else miss["window"][0]))
                    for miss in nearest["misses"])
            parts.append(cells((
                group["frames"], " ".join("%.1f" % run for run in group["runs"]),
                "(" + " ".join("%.2f" % ms for ms in group["runs_ms"]) + ")",
                " ".join("%d–%d" % pair for pair in zip(group["least"], group["greatest"])),
                seen(group), near_text, miss_text), numeric=(0,)))
        parts.append("</table>")
        if len(groups) > GROUPS_SHOWN:
            rest = groups[GROUPS_SHOWN:]
            parts.append("<p>%d more groups of %d frames in all (the JSON has them).</p>" % (
                len(rest), sum(group["frames"] for group in rest)))
        if doc["ungrouped_unknown_frames"]:
            parts.append("<p>%d more unknown frames, past the first %d groups.</p>" % (
                doc["ungrouped_unknown_frames"], GROUPS_KEPT))
    parts.append("</section>")

    parts.append('<section id="timeline"><h2>Timeline</h2>')
    parts.append(picture(svgs.get("timeline"), "the frames along the line's time",
                         "timeline-plot"))
    parts.append("</section>")

    if doc["gaps"] is not None:
        gaps = doc["gaps"]
        parts.append('<section id="gaps"><h2>Gaps in the polling</h2>')
        parts.append(
            "<p>The parallel port is read on the host's clock: %d frames were measured across "
            "a gap longer than one tick, %d of which could have changed their text. Gaps that "
            "hid changes of the line (a frame may be lost): %d.</p>" % (
                gaps["frames_across_gap"], gaps["could_change"], gaps["hidden_count"]))
        parts.append(picture(svgs.get("gaps"), "how late the PC read the line", "gaps-plot"))
        parts.append("</section>")
    parts.append("</body></html>\n")
    return "\n".join(part for part in parts if part)


def render(doc, report, bar):
    pyplot = plotting()
    table = report.table
    svgs = {}
    drawings = (("unit", lambda: figure_unit(pyplot, doc)),
                ("margins", lambda: figure_margins(pyplot, doc)),
                ("runs", lambda: figure_runs(pyplot, doc, table)),
                ("timeline", lambda: figure_timeline(pyplot, doc, report.kept)),
                ("gaps", lambda: figure_gaps(pyplot, doc, table)))
    for done, (name, draw) in enumerate(drawings):
        bar.drawing(done, len(drawings))
        figure = draw()
        if figure is not None:
            svgs[name] = svg_of(pyplot, figure)
    return page(doc, svgs)


# --- Writing --------------------------------------------------------------------------

class Output:
    """A file written whole or not at all: a temporary file beside it, renamed at the end (a
    link's target, where the link leads). A FIFO or a device (-o /dev/stdout on a pipe or a
    terminal) is written as it is: there is no file to put in its place."""

    def __init__(self, path, what):
        self.path, self.what = path, what
        self.temporary = self.file = None
        if os.path.isdir(path):
            raise Failed("%s: is a folder" % path, STATUS_OUTPUT)
        try:
            self.stream = not stat.S_ISREG(os.stat(path).st_mode)
        except OSError:
            self.stream = False
        if self.stream:
            return
        self.target = os.path.realpath(path)
        try:
            descriptor, self.temporary = tempfile.mkstemp(
                dir=os.path.dirname(self.target),
                prefix=".%s." % os.path.basename(self.target), suffix=".tmp")
        except OSError as error:
            raise Failed("%s: cannot write %s: %s" % (path, what, error.strerror),
                         STATUS_OUTPUT) from error
        self.file = os.fdopen(descriptor, "wb")

    def write(self, data):
        try:
            if self.stream:
                with open(self.path, "wb") as file:
                    file.write(data)
                return
            self.file.write(data)
            self.file.close()
            umask = os.umask(0)
            os.umask(umask)
            os.chmod(self.temporary, 0o666 & ~umask)
        except OSError as error:
            raise Failed("%s: cannot write %s: %s" % (self.path, self.what, error.strerror),
                         STATUS_OUTPUT) from error

    def commit(self):
        if self.stream:
            return
        try:
            os.replace(self.temporary, self.target)
        except OSError as error:
            raise Failed("%s: cannot write %s: %s" % (self.path, self.what, error.strerror),
                         STATUS_OUTPUT) from error
        self.temporary = None

    def discard(self):
        if self.temporary is not None:
            if not self.file.closed:
                self.file.close()
            try:
                os.unlink(self.temporary)
            except OSError:
                pass
            self.temporary = None


def same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except OSError:
        return os.path.realpath(a) == os.path.realpath(b)


# --- The command line -----------------------------------------------------------------------

class Usage(Exception):
    pass


def parse(argv):
    options = {"line": None, "output": None, "json": None, "near": 1.0}
    items = list(argv)
    while items:
        item = items.pop(0)
        if item in ("-o", "--output", "--json", "--near"):
            if not items:
                raise Usage("%s needs a value" % item)
            value = items.pop(0)
            if item == "--near":
                try:
                    options["near"] = float(value)
                except ValueError:
                    hint = " (written in decimal)" if re.match(r"\s*[-+]?0[xX]", value) else ""
                    raise Usage("--near takes a number of ticks, not %r%s"
                                % (value, hint)) from None
                if not 0 <= options["near"] <= 100:
                    raise Usage("--near takes 0 to 100 ticks")
            else:
                options["json" if item == "--json" else "output"] = value
        elif item.startswith("-") and item != "-":
            raise Usage("unknown option %s" % item)
        elif options["line"] is None:
            options["line"] = item
        else:
            raise Usage("one LINE only")
    if options["line"] is None or options["output"] is None:
        raise Usage("needs LINE and -o PATH")
    return options


def main(argv):
    if argv in (["--help"], ["--version"]):
        try:
            sys.stdout.write(USAGE if argv == ["--help"] else "qx_report %s\n" % VERSION)
            sys.stdout.flush()
        except OSError as error:
            print("qx_report: standard output: %s" % error.strerror, file=sys.stderr)
            return STATUS_INPUT
        return 0
    try:
        options = parse(argv)
    except Usage as error:
        sys.stderr.write(USAGE.split("Runs qx_read")[0] + "qx_report: %s\n" % printable(error))
        return STATUS_INPUT
    outputs = []
    try:
        line = options["line"]
        recording = recording_of(line)
        paths = [("output", options["output"])]
        if options["json"]:
            paths.append(("json", options["json"]))
            if same_file(options["output"], options["json"]):
                raise Failed("-o and --json name the same file, %s" % options["json"],
                             STATUS_INPUT)
        for _, path in paths:
            if recording and os.path.exists(recording) and same_file(path, recording):
                raise Failed("%s is the recording replayed: the report goes to another file"
                             % path, STATUS_INPUT)
            for variable in ("QX_TABLE", "QX_RECORD"):
                named = os.environ.get(variable)
                if named and same_file(path, named):
                    raise Failed("%s is the file %s names: the report goes to another file"
                                 % (path, variable), STATUS_INPUT)
        table = load_table()
        plotting()
        outputs = [Output(options["output"], "the page")]
        if options["json"]:
            outputs.append(Output(options["json"], "the JSON"))
        bar = ProgressBar()
        try:
            report = run_line(line, table, options["near"], bar)
            doc = document(report, line)
            doc_for_page = dict(doc, table_entries=[{"key": e.key} for e in table.entries])
            text = render(doc_for_page, report, bar)
        finally:
            bar.finish()
        # qx_read's notices, once the bar has gone.
        for message in report.messages:
            print(message, file=sys.stderr)
        outputs[0].write(text.encode("utf-8"))
        if len(outputs) > 1:
            outputs[1].write((json.dumps(doc, ensure_ascii=False, indent=1) + "\n")
                             .encode("utf-8"))
        for output in outputs:
            output.commit()
        return 0
    except Failed as failure:
        print("qx_report: %s" % printable(failure), file=sys.stderr)
        return failure.status
    except KeyboardInterrupt:
        return 128 + signal.SIGINT
    finally:
        for output in outputs:
            output.discard()


def ended(number, _frame):
    raise SystemExit(128 + number)


if __name__ == "__main__":
    # A signal once qx_read has ended leaves no temporary file behind.
    signal.signal(signal.SIGTERM, ended)
    signal.signal(signal.SIGHUP, ended)
    sys.exit(main(sys.argv[1:]))
