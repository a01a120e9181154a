"""Key table files and what their readers say of them: refused ones with their message, one
taken with notices, one that uses every form the format has. qx_read's rows (cases.py) and
the test of the other readers (tests/learn_test.py: the decoder's table_file.py, the
generators) take them from here, so that every reader is held to the same words.

A message holds {file} where the file's name goes.
"""

UNIT = b"unit 0.0008343\n"



def tangled(covered: bool) -> bytes:
    """Thirty keys of nine runs (in ticks) whose windows overlap every other's in part, none
    holding another: every key can match, but the pieces of its window that the keys before
    it leave grow with each. `covered`: the last key's window covered by them, so that every
    piece must be taken apart to find none left."""
    if not covered:
        keys = [[100 + k + 7 * n * k % 13 for n in range(9)] for k in range(30)]
    else:
        # Keys around the last's runs of 100, each run below it or above it, then two that
        # cover it between them.
        keys = [[70 + v if v < 30 else 71 + v
                 for v in ((k * 31 + n * 17 + k * n * 7) % 71 for n in range(9))]
                for k in range(27)]
        keys += [[60] + [100] * 8, [150] + [100] * 8, [100] * 9]
    names = "0123456789abcdefghijklmnopqrst"
    return (b"unit 20us\n" + (b"window 0.5 2\n" if covered else b"") +
            b"".join(b"key %s %s\n" % (names[k].encode(), b" ".join(b"%d" % run for run in runs))
                     for k, runs in enumerate(keys)))


# (what is wrong, the file, the message)
REFUSED = [
    ("a word that is no run", UNIT + b"key 3 six\n",
     "{file}:2: key '3', run 1: 'six' is no run: a run is a whole number of units (4) or a "
     "time (6ms, 2.24ms, 850us, 0.006s)"),
    ("a line that is none", b"# a table\nunits 1ms\n",
     "{file}:2: 'units' is no line of a table: a line is unit, window or key (or a # comment)"),
    ("a key before the unit", b"key 3 6\nunit 1ms\n",
     "{file}:1: a key before the unit: the table begins with unit SECONDS"),
    ("a unit of 0", b"unit 0us\nkey 3 6\n", "{file}:1: the unit is 0"),
    ("a window without 1 in it", b"unit 1ms\nwindow 1.1 1.2\nkey 3 6\n",
     "{file}:2: the window must hold 1: window LOW HIGH with 0 < LOW < 1 < HIGH"),
    ("a run of 0", UNIT + b"key 3 6 0 1\n", "{file}:2: key '3', run 2 is 0"),
    ("a run shorter than a tick", UNIT + b"key 3 6 10us 1\n",
     "{file}:2: key '3', run 2 (0.01ms) is shorter than the program's tick (0.02ms)"),
    ("a run past 8 ms", UNIT + b"key 3 10\n",
     "{file}:2: key '3', run 1 (8.343ms) is not shorter than the 8ms that end a frame"),
    ("too many runs", UNIT + b"key 3 1 1 1 1 1 1 1 1 1 1 1\n",
     "{file}:2: key '3': 11 runs; a key has at most 9"),
    ("an even number of runs", UNIT + b"key 3 6 1\n",
     "{file}:2: key '3': 2 runs; a key's last run is low, so its runs are odd in number"),
    ("a character the screen has not", UNIT + "key é 6\n".encode(),
     "{file}:2: 'é' is no character of the PC's screen (code page 866)"),
    ("a control code the screen acts on", UNIT + "key ◘ 6\n".encode(),
     "{file}:2: '◘' stands for a control code that the screen acts on (it moves or rings), "
     "not a character it shows"),
    ("two characters", UNIT + b"key 33 6\n", "{file}:2: '33' is not one character"),
    ("text that is not UTF-8", UNIT + b"key \xff 6\n", "{file}:2: not UTF-8 text"),
    ("no key", b"# nothing yet\nunit 1ms\n", "{file}:2: the table has no key"),
    ("more keys than the program's table holds",
     b"unit 0.1ms\n" + b"".join(b"key %s %d\n" % (c.encode(), n + 1) for n, c in
                                enumerate("abcdefghijklmnopqrstuvwxyzABCDE")),
     "{file}:32: more than 30 keys: the program's table holds 30"),
    ("a key an earlier one leaves no frame to", UNIT + b"key 3 6\nkey x 6\n",
     "{file}:3: key 'x' can never match: key '3' (line 2), before it, accepts every frame it "
     "would"),
    ("a key two earlier ones leave no frame to", UNIT + b"key a 6\nkey b 7\nkey c 5.42ms\n",
     "{file}:4: key 'c' can never match: keys 'a' (line 2) and 'b' (line 3), before it, accept "
     "every frame it would"),
    ("keys whose windows overlap in too many ways to check", tangled(covered=True),
     "{file}:32: key 't' overlaps the keys before it in too many ways to check that a frame is "
     "left to it: let fewer keys' windows overlap"),
]

# Two keys whose windows overlap, both able to match: taken, with a notice.
OVERLAPPING = UNIT + b"key 3 6\nkey 4 8\n"
OVERLAP_NOTICE = ("{file}:3: key '4' overlaps key '3' (line 2): a frame both accept is '3' (the "
                  "earlier entry wins)")

# Keys whose windows overlap in part: taken, with a notice for each pair that overlaps.
TANGLED = tangled(covered=False)

# Every form: a byte-order mark, CR LF, comments, the key '#', the unit and runs as times in
# us, ms and s, a window; with the built-in handset's runs, so that its keys # ☺ B decode.
FORMS = ("\ufeff# a table of three keys\r\n"
         "unit 834.3us  # the built-in table's unit\r\n"
         "\r\n"
         "window 0.8 1.1\r\n"
         "key # 4 2 2  # the key #\r\n"
         "\tkey ☺ 3 2 2 1 1\r\n"
         "key B 0.0008343s 834.3us 6ms 2.24ms 3.42ms\r\n").encode()
FORMS_KEYS = "#☺B"
FORMS_TEXT = b"#\x01B"


def shell_write(name: str, data: bytes) -> str:
    """A shell command that writes `data` to the file `name`."""
    return "printf '%s' >" % "".join("\\%03o" % byte for byte in data) + name
