"""What a row of tests/cli/cases.py expects of a run, and the row itself.

An expectation is bytes or str (exactly those bytes; str as UTF-8), None (for a file: it
does not exist) or one of the checks below. Each check's `fault` says what is wrong with the
bytes, or None.
"""

import dataclasses
import re
from typing import Any


def _text(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


class Check:
    def fault(self, data: bytes) -> str | None:
        raise NotImplementedError


class Grep(Check):
    """Some line matches the regular expression (as grep finds it)."""

    def __init__(self, pattern: str):
        self.pattern = pattern

    def fault(self, data):
        if re.search(self.pattern, _text(data), re.MULTILINE):
            return None
        return f"no line matches /{self.pattern}/"


class NoGrep(Check):
    """No line matches the regular expression."""

    def __init__(self, pattern: str):
        self.pattern = pattern

    def fault(self, data):
        found = re.search(self.pattern, _text(data), re.MULTILINE)
        return f"a line matches /{self.pattern}/: {found.group(0)!r}" if found else None


class OneLine(Check):
    """Exactly one line (one newline, at the end), beginning with `prefix` and, if given,
    matching `pattern` whole; with `plain`, free of control codes and shorter than
    `shorter` bytes."""

    def __init__(self, prefix: str = "", pattern: str | None = None, plain: bool = False,
                 shorter: int | None = None):
        self.prefix = prefix
        self.pattern = pattern
        self.plain = plain
        self.shorter = shorter

    def fault(self, data):
        if data.count(b"\n") != 1 or not data.endswith(b"\n"):
            return "not one line"
        line = _text(data[:-1])
        if not line.startswith(self.prefix):
            return f"does not begin {self.prefix!r}"
        if self.pattern is not None and not re.fullmatch(self.pattern, line):
            return f"does not match /{self.pattern}/"
        if self.plain and re.search(rb"[\x01-\x1f\x7f]", data[:-1]):
            return "control codes"
        if self.shorter is not None and len(data) >= self.shorter:
            return f"{len(data)} bytes, not fewer than {self.shorter}"
        return None


class EndsWith(Check):
    def __init__(self, tail: bytes):
        self.tail = tail

    def fault(self, data):
        return None if data.endswith(self.tail) else f"does not end {self.tail!r}"


class NonEmpty(Check):
    def fault(self, data):
        return None if data else "empty"


class LinesAtMost(Check):
    """No line wider than `width` characters (a terminal's width less one)."""

    def __init__(self, width: int):
        self.width = width

    def fault(self, data):
        wide = [line for line in _text(data).split("\n") if len(line) > self.width]
        return f"a line of {len(wide[0])} characters: {wide[0]!r}" if wide else None


class SameAs(Check):
    """The same bytes as the file at `path` (placeholders filled)."""

    def __init__(self, path: str):
        self.path = path

    def fault(self, data):
        with open(self.path, "rb") as file:
            return None if file.read() == data else f"not the bytes of {self.path}"


class AllOf(Check):
    def __init__(self, *checks):
        self.checks = checks

    def fault(self, data):
        for check in self.checks:
            fault = mismatch(check, data)
            if fault:
                return fault
        return None


def mismatch(expected: Any, data: bytes) -> str | None:
    """What is wrong with `data` against `expected` (bytes, str or a Check), or None."""
    if isinstance(expected, str):
        expected = expected.encode()
    if isinstance(expected, bytes):
        return None if data == expected else f"{data[:300]!r}, not {expected[:300]!r}"
    return expected.fault(data)


@dataclasses.dataclass
class Case:
    """One row: a run of `program` with the QX_ settings `env` (a value of None unsets it,
    every other QX_ variable of the caller's is unset) and `args`, standard input `stdin`
    (bytes; None is /dev/null), in an empty folder of its own that the shell command `setup`
    has prepared. Then its status, standard output (`screen`), standard error and `files`
    (name: expectation) are as expected, an expectation of None checking nothing; with
    `no_new_files`, the run created no file.

    `each` runs the row once for each of its entries, a dictionary of the fields it changes
    (`env` is merged); with `one_folder` they run one after another in one folder (a
    recording, then its replay), `setup` once before them. With `same_output`, every run's
    screen and the file it names last are the first run's. `needs` names what the build or
    host must have ("sigrok", "zlib", "root" with setpriv, "gtkwave" for its converters,
    "no-parport0"), else the row is skipped. Strings may hold {fixtures}, {source}, {dir},
    {version}, {program} and the path of a program as {qx_read}."""

    name: str
    env: dict = dataclasses.field(default_factory=dict)
    args: list = dataclasses.field(default_factory=list)
    program: str = "qx_read"
    stdin: bytes | None = None
    setup: str | None = None
    status: int | None = None
    screen: Any = None
    stderr: Any = None
    files: dict = dataclasses.field(default_factory=dict)
    no_new_files: bool = False
    each: list = dataclasses.field(default_factory=list)
    one_folder: bool = False
    same_output: bool = False
    needs: tuple = ()
    timeout: int = 60
