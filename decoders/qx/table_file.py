##
## This file is part of qx_read.
##
## qx_read is free software: you can redistribute it and/or modify it under the terms of the
## GNU General Public License as published by the Free Software Foundation, either version 3
## of the License, or (at your option) any later version.
##

'''Key table files (man qx-table): a handset's codes, one key a line, read as qx_read reads
them (QX_TABLE), with the same refusals, messages and notices, and matched as the program
matches a frame.

The decoder qx reads its table=PATH with this module; other Python tools import it from the
decoder's folder (the build's decoders/qx/, or share/libsigrokdecode/decoders/qx/), where the
build's tables.py sits beside it:

    sys.path.insert(0, 'build/decoders/qx')
    import table_file
    table = table_file.read('my.qxt')      # raises table_file.TableError('my.qxt:12: ...')
    table = table_file.builtin()           # the program's own table
    key = table.match([173, 43, 43])       # the first Key accepting these runs (ticks), or None
    key.shown, key.runs, key.ticks, key.windows, key.line
'''

import math
import struct

try:
    from . import tables  # inside the decoder's package
except ImportError:
    import tables  # beside it on sys.path

MAX_FILE_BYTES = 1 << 20
RUN_FORMS = 'a run is a whole number of units (4) or a time (6ms, 2.24ms, 850us, 0.006s)'
SUFFIXES = (('ms', -3), ('us', -6), ('µs', -6), ('s', 0))


class TableError(Exception):
    '''A file that is no table the program can take: str() is one line, "NAME:LINE: what".'''


def single(value):
    '''value rounded to single precision, as the program rounds a window's bounds.'''
    try:
        return struct.unpack('f', struct.pack('f', value))[0]
    except OverflowError:  # past the largest single: infinite, as in the program
        return math.copysign(math.inf, value)


def program_ticks(seconds):
    '''A run as the program counts it: seconds / tick in double precision, truncated.'''
    ticks = seconds / tables.DELTA_T
    return 65535 if ticks >= 65535 else int(ticks)


def window_bound(ticks, factor):
    return single(ticks * factor)


def time_text(seconds):
    '''A time as a table writes it: milliseconds, as few digits as read back the same.'''
    for digits in range(1, 18):
        text = '%.*g' % (digits, seconds * 1000)
        if 'e' not in text and float(text + 'e-3') == seconds:
            return text + 'ms'
    return exact_decimal(seconds) + 's'


def exact_decimal(value):
    '''value in as few digits as read back the same, without an exponent.'''
    for digits in range(1075):
        text = '%.*f' % (digits, value)
        if float(text) == value:
            break
    return text


def quoted(text):
    '''A word of the file as a message quotes it: its first 64 characters, the control codes
    and the bidirectional controls (which a terminal would act on) as escapes.'''
    out = []
    for ch in text[:64]:
        code = ord(ch)
        if code < 0x20 or code == 0x7f or 0x80 <= code <= 0x9f:
            out.append('\\x%02x' % code)
        elif 0x202a <= code <= 0x202e or 0x2066 <= code <= 0x2069:
            out.append('\\u%04x' % code)
        else:
            out.append(ch)
    return "'" + ''.join(out) + "'" + ('...' if len(text) > 64 else '')


class Key:
    def __init__(self, shown, byte, runs, ticks, windows, line):
        self.shown = shown        # the character as the screen shows it
        self.byte = byte          # its code page 866 byte
        self.runs = runs          # seconds, the first low
        self.ticks = ticks        # the same as the program counts them
        self.windows = windows    # (low, high) a run must lie strictly between, for each run
        self.line = line          # of the file

    def accepts(self, runs):
        '''Whether a frame of these runs (ticks as measured) is this key, as the program
        matches: a run of 0 ticks ends the frame's list where it stands.'''
        count = 0
        while count < len(runs) and runs[count] != 0:
            count += 1
        if count != len(self.ticks):
            return False
        return all(low < run < high for run, (low, high) in zip(runs, self.windows))


class Table:
    def __init__(self, name):
        self.name = name
        self.unit = 0.0
        self.window_low = tables.WINDOW_LOW
        self.window_high = tables.WINDOW_HIGH
        self.keys = []      # in the order of matching
        self.notices = []   # entries whose windows overlap, both able to match

    def match(self, runs):
        '''The first key that accepts the runs (ticks), or None.'''
        for key in self.keys:
            if key.accepts(runs):
                return key
        return None


def _is_decimal(text):
    whole, point, fraction = text.partition('.')
    if not (whole.isascii() and whole.isdigit()):
        return False
    return not point or (fraction.isascii() and fraction.isdigit())


def _length(text):
    '''(seconds, bare) of a length, or None.'''
    for suffix, exponent in SUFFIXES:
        if len(text) > len(suffix) and text.endswith(suffix):
            digits = text[:-len(suffix)]
            if not _is_decimal(digits):
                return None
            return float(digits + ('e%d' % exponent if exponent else '')), False
    if not _is_decimal(text):
        return None
    return float(text), True


def _words(line):
    '''The words of a line up to a comment: blanks part them, and a word that begins with '#'
    begins a comment, but for a key's character.'''
    words = []
    for word in line.replace('\t', ' ').split(' '):
        if not word:
            continue
        if word.startswith('#') and not (len(words) == 1 and words[0] == 'key'):
            break
        words.append(word)
    return words


def _character_fault(character):
    '''(fault, byte): fault empty when the screen shows the character.'''
    if len(character) != 1:
        return '%s is not one character' % quoted(character), 0
    byte = tables.SCREEN.find(character, 1)
    if byte < 0:
        return "%s is no character of the PC's screen (code page 866)" % quoted(character), 0
    if byte in tables.CONSOLE_ACTS_ON:
        return ('%s stands for a control code that the screen acts on (it moves or rings), '
                'not a character it shows' % quoted(character)), byte
    if byte in (0xFF, 0x20):
        return '%s shows as a blank' % quoted(character), byte
    return '', byte


def _key(table, words, line):
    '''A key line's Key, or a fault (str).'''
    if len(words) < 3:
        return 'a key is its character and its runs, as key 3 6 or key A 1 1 6ms'
    shown = words[1]
    fault, byte = _character_fault(shown)
    if fault:
        return fault
    named = 'key ' + quoted(shown)
    runs, ticks = [], []
    for i, word in enumerate(words[2:], 1):
        run = '%s, run %d' % (named, i)
        length = _length(word)
        if length is None or (length[1] and '.' in word):
            return '%s: %s is no run: %s' % (run, quoted(word), RUN_FORMS)
        seconds = length[0] * table.unit if length[1] else length[0]
        if seconds == 0:
            return run + ' is 0'
        if program_ticks(seconds) == 0:
            return "%s (%s) is shorter than the program's tick (0.02ms)" % (run, time_text(seconds))
        if seconds >= tables.RUN_LIMIT_SECONDS:
            return '%s (%s) is not shorter than the 8ms that end a frame' % (run, time_text(seconds))
        runs.append(seconds)
        ticks.append(program_ticks(seconds))
    if len(runs) > tables.TABLE_RUNS:
        return '%s: %d runs; a key has at most %d' % (named, len(runs), tables.TABLE_RUNS)
    if len(runs) % 2 == 0:
        return "%s: %d runs; a key's last run is low, so its runs are odd in number" % (
            named, len(runs))
    windows = tuple((window_bound(t, table.window_low), window_bound(t, table.window_high))
                    for t in ticks)
    return Key(shown, byte, tuple(runs), tuple(ticks), windows, line)


def _range(low, high):
    # A run is a 16-bit count: bounds past it (a window's factor of any size) accept all.
    low, high = min(low, 65536), min(high, 65536)
    return (max(0, math.floor(low) + 1), min(65535, math.ceil(high) - 1))


def _intersects(a, b):
    return all(max(x[0], y[0]) <= min(x[1], y[1]) for x, y in zip(a, b))


def _subtract(box, cut):
    if not _intersects(box, cut):
        return [box]
    left, rest = [], list(box)
    for n in range(len(box)):
        if rest[n][0] < cut[n][0]:
            below = list(rest)
            below[n] = (rest[n][0], cut[n][0] - 1)
            left.append(below)
            rest[n] = (cut[n][0], rest[n][1])
        if rest[n][1] > cut[n][1]:
            above = list(rest)
            above[n] = (cut[n][1] + 1, rest[n][1])
            left.append(above)
            rest[n] = (rest[n][0], cut[n][1])
    return left


def _keys_named(keys):
    names = ["'%s' (line %d)" % (key.shown, key.line) for key in keys]
    text = names[0] if len(names) == 1 else ', '.join(names[:-1]) + ' and ' + names[-1]
    return ('key ' if len(names) == 1 else 'keys ') + text


# The search for a frame that an entry accepts and the entries before it leave to it: the
# subtractions it may make in all, for a whole table (as qx_read's reader counts them). A real
# handset's table needs a handful; past this a table is refused rather than checked for ever.
_MATCHING_CHECKS = 100000


class _Exhausted(Exception):
    pass


def _frame_left(piece, cuts, start, checks):
    """Whether some frame of `piece` is accepted by none of cuts[start:]: taken apart depth
    first, the first piece that every cut leaves ends the search."""
    while start < len(cuts) and not _intersects(piece, cuts[start]):
        start += 1
    if start == len(cuts):
        return True
    checks[0] -= 1
    if checks[0] < 0:
        raise _Exhausted()
    return any(_frame_left(rest, cuts, start + 1, checks)
               for rest in _subtract(piece, cuts[start]))


def _check_matching(table):
    boxes = [[_range(low, high) for low, high in key.windows] for key in table.keys]
    checks = [_MATCHING_CHECKS]
    for k, key in enumerate(table.keys):
        for n, accepted in enumerate(boxes[k]):
            if accepted[0] > accepted[1]:
                raise TableError('%s:%d: key \'%s\' can never match: the window of its run %d '
                                 'holds no tick count' % (table.name, key.line, key.shown, n + 1))
        before = [j for j in range(k)
                  if len(boxes[j]) == len(boxes[k]) and _intersects(boxes[j], boxes[k])]
        try:
            left = _frame_left(boxes[k], [boxes[j] for j in before], 0, checks)
        except _Exhausted:
            raise TableError("%s:%d: key '%s' overlaps the keys before it in too many ways to "
                             "check that a frame is left to it: let fewer keys' windows overlap"
                             % (table.name, key.line, key.shown)) from None
        before = [table.keys[j] for j in before]
        if not left:
            raise TableError("%s:%d: key '%s' can never match: %s, before it, %s every frame it "
                             "would" % (table.name, key.line, key.shown, _keys_named(before),
                                        'accepts' if len(before) == 1 else 'accept'))
        for earlier in before:
            table.notices.append("%s:%d: key '%s' overlaps %s: a frame both accept is '%s' "
                                 "(the earlier entry wins)" % (table.name, key.line, key.shown,
                                                               _keys_named([earlier]),
                                                               earlier.shown))


def parse(data, name):
    '''The table in data (bytes), the file name; raises TableError.'''
    if len(data) > MAX_FILE_BYTES:
        raise TableError('%s: more than the %d bytes a table may have' % (name, MAX_FILE_BYTES))
    if data.startswith(b'\xef\xbb\xbf'):
        data = data[3:]
    lines = data.split(b'\n')
    if len(lines) > 1 and data.endswith(b'\n'):
        lines.pop()
    table = Table(name)
    unit_line = window_line = first_key = 0
    number = 0
    for raw in lines:
        number += 1

        def refuse(what):
            return TableError('%s:%d: %s' % (name, number, what))

        if raw.endswith(b'\r'):
            raw = raw[:-1]
        if b'\0' in raw:
            raise refuse('a NUL byte')
        try:
            line = raw.decode('utf-8')
        except UnicodeDecodeError:
            raise refuse('not UTF-8 text') from None
        words = _words(line)
        if not words:
            continue
        keyword = words[0]
        if keyword == 'unit':
            if unit_line:
                raise refuse('a second unit (the first is line %d)' % unit_line)
            if first_key:
                raise refuse('the unit comes before the keys (the first is line %d)' % first_key)
            length = _length(words[1]) if len(words) == 2 else None
            if length is None:
                raise refuse('the unit is one length, as unit 0.0008343 (seconds) or unit 834.3us')
            table.unit = length[0]
            if table.unit == 0:
                raise refuse('the unit is 0')
            unit_line = number
        elif keyword == 'window':
            if window_line:
                raise refuse('a second window (the first is line %d)' % window_line)
            if first_key:
                raise refuse('the window comes before the keys (the first is line %d)' % first_key)
            if len(words) != 3 or not _is_decimal(words[1]) or not _is_decimal(words[2]):
                raise refuse('the window is two factors, as window 0.8 1.1')
            table.window_low, table.window_high = float(words[1]), float(words[2])
            if not (0 < table.window_low < 1 < table.window_high):
                raise refuse('the window must hold 1: window LOW HIGH with 0 < LOW < 1 < HIGH')
            window_line = number
        elif keyword == 'key':
            if not unit_line:
                raise refuse('a key before the unit: the table begins with unit SECONDS')
            first_key = first_key or number
            if len(table.keys) == tables.TABLE_KEYS:
                raise refuse("more than %d keys: the program's table holds %d" % (
                    tables.TABLE_KEYS, tables.TABLE_KEYS))
            key = _key(table, words, number)
            if isinstance(key, str):
                raise refuse(key)
            table.keys.append(key)
        else:
            raise refuse('%s is no line of a table: a line is unit, window or key (or a # '
                         'comment)' % quoted(keyword))
    if not table.keys:
        raise TableError('%s:%d: the table has no key' % (name, number))
    _check_matching(table)
    return table


def read(path):
    '''The table in the file at path; raises TableError (also when it cannot be read).'''
    try:
        with open(path, 'rb') as f:
            data = f.read(MAX_FILE_BYTES + 1)
    except OSError as error:
        raise TableError('%s: cannot read: %s' % (path, error.strerror)) from None
    return parse(data, path)


def builtin():
    '''The program's own table, as its file (tables/builtin.qxt) gives it.'''
    return parse(tables.BUILTIN_TABLE.encode('utf-8'), 'the built-in table')
