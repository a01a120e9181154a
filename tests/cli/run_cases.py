#!/usr/bin/env python3
"""Runs one row of the command-line table (tests/cli/cases.py), or lists the rows.

    run_cases.py --list
    run_cases.py --program qx_read=PATH [--program NAME=PATH...] [--version V] NAME

Exit status 0: the row passed; 1: it failed (what and where on standard output); 77: it
cannot run here (the build lacks what it needs).
"""

import argparse
import contextlib
import dataclasses
import gzip
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

# The table's modules are imported from the source tree, which is left as it is.
sys.dont_write_bytecode = True

import cases  # noqa: E402
from checks import Case, mismatch  # noqa: E402

SOURCE = pathlib.Path(__file__).resolve().parent.parent.parent
FIXTURES = SOURCE / "tests" / "fixtures"
SKIP = 77


class Failure(Exception):
    pass


class Row:
    """A row's runs, with its placeholders filled."""

    def __init__(self, case: Case, programs: dict, version: str):
        self.case = case
        self.programs = programs
        self.values = {"{fixtures}": str(FIXTURES), "{source}": str(SOURCE),
                       "{version}": version, "{program}": case.program,
                       **{"{" + name + "}": path for name, path in programs.items()}}

    def filled(self, value):
        """`value` with its placeholders filled: a string, bytes, or a list, tuple, dictionary,
        check or Case of them, field by field."""
        if isinstance(value, str):
            for key, text in self.values.items():
                value = value.replace(key, text)
            return value
        if isinstance(value, bytes):
            for key, text in self.values.items():
                value = value.replace(key.encode(), os.fsencode(text))
            return value
        if isinstance(value, (list, tuple)):
            return type(value)(self.filled(item) for item in value)
        if isinstance(value, dict):
            return {self.filled(key): self.filled(item) for key, item in value.items()}
        if hasattr(value, "__dict__") and not isinstance(value, type):
            copy = type(value).__new__(type(value))
            copy.__dict__ = {key: self.filled(item) for key, item in vars(value).items()}
            return copy
        return value

    def runs(self):
        """The row's runs: (label, Case) for each entry of `each`, or the row alone."""
        if not self.case.each:
            yield "", self.case
            return
        for number, change in enumerate(self.case.each, 1):
            fields = dict(change)
            if "env" in fields:
                fields["env"] = {**self.case.env, **fields["env"]}
            if self.case.one_folder:
                fields.setdefault("setup", None)
            run = dataclasses.replace(self.case, each=[], **fields)
            yield f"[{number}: {describe(change)}]", run


def describe(change: dict) -> str:
    """A run of `each` in a few words: its program, settings and arguments."""
    words = [change["program"]] if "program" in change else []
    words += [f"{key}={value}" for key, value in change.get("env", {}).items()]
    words += [os.fsdecode(arg) for arg in change.get("args", [])]
    text = " ".join(words) or ", ".join(change)
    text = text.encode("unicode_escape").decode()
    return text if len(text) <= 60 else text[:57] + "..."


def environment(case: Case, row: Row) -> dict:
    env = {key: value for key, value in os.environ.items() if not key.startswith("QX_")}
    for key, value in row.filled(case.env).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


def listing(folder: pathlib.Path) -> set:
    return {str(path.relative_to(folder)) for path in folder.rglob("*")}


def prepare(setup: str, folder: str, timeout: int):
    """Runs the shell command `setup` in `folder` ($FIXTURES and $SOURCE set)."""
    done = subprocess.run(["bash", "-c", "set -e\n" + setup], cwd=folder, capture_output=True,
                          timeout=timeout,
                          env={**os.environ, "FIXTURES": str(FIXTURES), "SOURCE": str(SOURCE)})
    if done.returncode:
        raise Failure(f"setup: status {done.returncode}: {done.stderr.decode(errors='replace')}")


def run_once(case: Case, row: Row, folder: str) -> tuple:
    """Runs `case` in `folder` and checks it; returns its screen and the bytes of the file it
    names last (None if there is none), for same_output."""
    where = pathlib.Path(folder)
    row.values["{dir}"] = folder
    row.values["{program}"] = case.program
    case = row.filled(case)
    if case.setup:
        prepare(case.setup, folder, case.timeout)
    before = listing(where)
    program = row.programs.get(case.program) or shutil.which(case.program)
    if program is None:
        raise Failure(f"no --program {case.program}=PATH, nor {case.program} on the PATH")
    done = subprocess.run([program, *case.args], cwd=folder, env=environment(case, row),
                          input=case.stdin,
                          stdin=subprocess.DEVNULL if case.stdin is None else None,
                          capture_output=True, timeout=case.timeout)
    if case.status is not None and done.returncode != case.status:
        raise Failure(f"status {done.returncode}, not {case.status}: stderr "
                      f"{done.stderr[:300]!r}")
    for what, expected, data in (("screen", case.screen, done.stdout),
                                 ("stderr", case.stderr, done.stderr)):
        fault = None if expected is None else mismatch(expected, data)
        if fault:
            raise Failure(f"{what}: {fault}")
    for name, expected in case.files.items():
        path = where / os.fsdecode(name)
        if expected is None:
            if os.path.lexists(path):
                raise Failure(f"{name[:40]}: created")
            continue
        if not path.is_file():
            raise Failure(f"{name[:40]}: no such file (the folder holds {sorted(listing(where))})")
        fault = mismatch(expected, path.read_bytes())
        if fault:
            raise Failure(f"{name[:40]}: {fault}")
    if case.no_new_files:
        created = sorted(listing(where) - before)
        if created:
            raise Failure(f"files created: {created}")
    output = where / os.fsdecode(case.args[-1]) if case.args else None
    return done.stdout, output.read_bytes() if output and output.is_file() else None


def lacking(what: str, row: Row) -> str | None:
    """What this build or host lacks of `what` (libsigrok or zlib in qx_read, root and
    setpriv or GTKWave's converters here, no /dev/parport0 here), or None."""
    if what == "root":
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            return "needs root and setpriv"
        # The user the row runs as must reach the program (a build under /root does not).
        done = subprocess.run(["setpriv", "--reuid", "65534", "--regid", "65534",
                               "--clear-groups", row.programs["qx_read"], "--version"],
                              capture_output=True, timeout=60)
        if done.returncode != 0:
            why = done.stderr.decode(errors="replace").strip()
            return "user 65534 cannot run qx_read here: " + why
        return None
    if what == "gtkwave":
        if not shutil.which("vcd2fst") or not shutil.which("fst2vcd"):
            return "needs GTKWave's vcd2fst and fst2vcd (apt-get install gtkwave)"
        return None
    if what == "no-parport0":
        return "the host has /dev/parport0" if os.path.exists("/dev/parport0") else None
    line, said = {"sigrok": ("sr:none.sr", b"built without libsigrok"),
                  "zlib": ("vcd:packed.vcd", b"built without zlib")}[what]
    env = {key: value for key, value in os.environ.items() if not key.startswith("QX_")}
    with tempfile.TemporaryDirectory(prefix="qx_cli_") as folder:
        (pathlib.Path(folder) / "packed.vcd").write_bytes(gzip.compress(b"$end\n"))
        done = subprocess.run([row.programs["qx_read"], "out.txt"], cwd=folder,
                              env={**env, "QX_LINE": line}, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
    return f"built without {what}" if said in done.stderr else None


def check_runs(case: Case, row: Row):
    """Runs the row's runs, each in a folder of its own or, with one_folder, all in one."""
    first = None
    with contextlib.ExitStack() as stack:
        def folder():
            return stack.enter_context(tempfile.TemporaryDirectory(prefix="qx_cli_"))

        shared = folder() if case.one_folder else None
        if shared and case.setup:
            prepare(row.filled(case.setup), shared, case.timeout)
        for label, run in row.runs():
            try:
                screen, output = run_once(run, row, shared or folder())
            except Failure as failure:
                raise Failure(f"{label}: {failure}" if label else str(failure)) from None
            if not case.same_output:
                continue
            if first is None:
                first = screen, output
                if output is None:
                    raise Failure(f"{label}: no output file")
            elif screen != first[0]:
                raise Failure(f"{label}: another screen than the first run's: {screen[:300]!r}")
            elif output != first[1]:
                raise Failure(f"{label}: another text than the first run's: "
                              f"{(output or b'')[:300]!r}")


def run_row(case: Case, programs: dict, version: str) -> int:
    row = Row(case, programs, version)
    for what in case.needs:
        why = lacking(what, row)
        if why:
            print(f"SKIP: {case.name}: {why}")
            return SKIP
    try:
        check_runs(case, row)
    except Failure as failure:
        text = str(failure)
        print(f"FAIL: {case.name}{text}" if text.startswith("[") else f"FAIL: {case.name}: {text}")
        return 1
    except subprocess.TimeoutExpired as expired:
        print(f"FAIL: {case.name}: no end after {expired.timeout} s")
        return 1
    except OSError as error:
        print(f"FAIL: {case.name}: {error}")
        return 1
    print(f"PASS: {case.name}")
    return 0


def table_fault(table: list) -> str | None:
    """What is wrong with the table as a whole (names, fields), or None."""
    fields = {field.name for field in dataclasses.fields(Case)} - {"name", "each"}
    seen = set()
    for case in table:
        if not re.fullmatch(r"[a-z0-9]+(-[a-z0-9]+)*", case.name):
            return f"{case.name!r}: a name is lower-case words joined by dashes"
        if case.name in seen:
            return f"two rows named {case.name}"
        seen.add(case.name)
        for change in case.each:
            unknown = set(change) - fields
            if unknown:
                return f"{case.name}: no field {sorted(unknown)[0]!r}"
    return None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--list", action="store_true", help="the rows' names and time limits")
    parser.add_argument("--program", action="append", default=[], metavar="NAME=PATH")
    parser.add_argument("--version", default="")
    parser.add_argument("name", nargs="?")
    options = parser.parse_args()
    fault = table_fault(cases.CASES)
    if fault:
        print(f"FAIL: tests/cli/cases.py: {fault}", file=sys.stderr)
        return 1
    if options.list:
        for case in cases.CASES:
            print(f"{case.name} {case.timeout}")
        return 0
    programs = {name: os.path.abspath(path)
                for name, path in (item.split("=", 1) for item in options.program)}
    found = [case for case in cases.CASES if case.name == options.name]
    if not found:
        print(f"FAIL: no row {options.name!r}")
        return 1
    return run_row(found[0], programs, options.version)


if __name__ == "__main__":
    sys.exit(main())
