#!/usr/bin/env python3
"""The verdict on one row of the mutation table (tests/mutations.md), from its
test's log and exit status on the tree as it is (the control) and on the
mutated tree.

A row is "caught" only when the control passed with the named case run, and
on the mutated tree the named case itself reported its failure and the run
then ended as a failing run ends. A compile error, a crash or a time-out
(in the case or after it), another case failing, or the case not running at
all is not caught, and the verdict says which.

The kinds of test and how each names its case:

  gtest   GoogleTest. The case "Suite.Case" starts with "[ RUN      ] Suite.Case"
          and ends with "[       OK ] Suite.Case (N ms)" or
          "[  FAILED  ] Suite.Case (N ms)"; a parameterised case
          "Prefix/Suite.Case/N" counts as "Suite.Case". The run has ended
          when GoogleTest printed "[==========] N tests from M test suites ran."
  node    Node's test runner in its TAP report (what it prints when its output
          is not a terminal): "ok N - name" or "not ok N - name", name as the
          test was given it (escaped as TAP escapes it); a failure counts only
          when the test's own code failed (failureType 'testCodeFailure'),
          not a time-out or a cancellation. The run has ended at "# fail N".
  script  Our Python, CMake and C++ check scripts: one line "PASSED: <check>"
          or "FAILED: <check>" for each named check, the whole rest of the
          line being the check's name.

Exit statuses: 0 passed, 124 timed out (as timeout(1) reports it), 128 + n
killed by signal n (a crash, an abort), any other a failing run.

  mutation_verdict.py --kind gtest --fails Suite.Case \\
      (--control-did-not-build | --control-log FILE --control-exit N) \\
      [--did-not-build | --log FILE --exit N]

Without the mutated run (neither --did-not-build nor --log), only the control
is judged. Prints the verdict on one line; exits 0 when caught, 1 otherwise.
"""
import argparse
import re
import sys
from dataclasses import dataclass, field

TIMED_OUT = 124
ANSI = re.compile(r"\x1b\[[0-9;]*m")


@dataclass
class Report:
    """What a log tells of the named case."""
    started: bool = False
    ended: str = ""              # "", "passed", "failed", "skipped", or another way it ended
    others_failed: list = field(default_factory=list)
    finished: bool = False       # the runner reached its own end of run
    crashed: str = ""            # a process the runner watched was killed (Node: a test file's)


def lines_of(text):
    return [ANSI.sub("", line).rstrip("\r\n ") for line in text.splitlines()]


# GoogleTest -------------------------------------------------------------------

GTEST_RUN = re.compile(r"^\[ RUN      \] (\S+)$")
GTEST_END = re.compile(r"^\[ {7}OK \] (\S+) \(\d+ ms\)$|^\[  FAILED  \] ([^\s,]+)(?:, where .*)? \(\d+ ms\)$"
                       r"|^\[  SKIPPED \] (\S+) \(\d+ ms\)$")
GTEST_DONE = re.compile(r"^\[==========\] \d+ tests? from \d+ test (?:suites?|cases?) ran\.")


def gtest_names(case):
    """A case's name as GoogleTest prints it, parameterised forms included."""
    return re.compile(r"(?:[A-Za-z_][A-Za-z0-9_]*/)?" + re.escape(case) + r"(?:/\d+)?")


def read_gtest(text, case):
    ours = gtest_names(case)
    report = Report()
    for line in lines_of(text):
        if (m := GTEST_RUN.match(line)) and ours.fullmatch(m.group(1)):
            report.started = True
        elif m := GTEST_END.match(line):
            passed, failed, skipped = m.groups()
            name = passed or failed or skipped
            if ours.fullmatch(name):
                # A repeated case: one failure is its failure.
                if report.ended != "failed":
                    report.ended = "passed" if passed else "failed" if failed else "skipped"
            elif failed:
                report.others_failed.append(name)
        elif GTEST_DONE.match(line):
            report.finished = True
    return report


# Node's test runner (TAP) -----------------------------------------------------

NODE_RESULT = re.compile(r"^( *)(ok|not ok) \d+ - (.*)$")
NODE_SUBTEST = re.compile(r"^( *)# Subtest: (.*)$")
NODE_DONE = re.compile(r"^# fail \d+$")


def tap_escape(name):
    """A test's name as Node's TAP reporter prints it."""
    for char, letter in (("\b", "b"), ("\f", "f"), ("\t", "t"), ("\n", "n"), ("\r", "r"), ("\v", "v")):
        name = name.replace(char, "\\" + letter)
    return name.replace("\\", "\\\\").replace("#", "\\#")


def split_directive(rest):
    """'name # SKIP' into the name and its directive (an escaped \\# is part of the name)."""
    m = re.match(r"^((?:[^#\\]|\\.)*?)(?: # (\S.*))?$", rest)
    return (m.group(1), m.group(2) or "") if m else (rest, "")


def read_node(text, case):
    wanted = tap_escape(case)
    report = Report()
    suites = set()
    lines = lines_of(text)
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if (m := NODE_SUBTEST.match(line)) and m.group(2) == wanted:
            report.started = True
            continue
        if NODE_DONE.match(line):
            report.finished = True
            continue
        m = NODE_RESULT.match(line)
        if not m:
            continue
        indent, result, rest = m.groups()
        name, directive = split_directive(rest)
        # Its YAML block, indented two more: the failure's type, and text that
        # may itself look like a result line.
        block = []
        if i < len(lines) and lines[i] == indent + "  ---":
            i += 1
            while i < len(lines) and lines[i] != indent + "  ...":
                block.append(lines[i])
                i += 1
            i += 1
        failure_type = next((re.sub(r"^\s*failureType: '?([^']*)'?$", r"\1", b) for b in block
                             if re.match(r"^\s*failureType:", b)), "")
        signal = next((re.sub(r"^\s*signal: '?([^']*)'?$", r"\1", b) for b in block
                       if re.match(r"^\s*signal: '", b)), "")
        if result == "not ok" and signal:
            # A test file's process was killed: its cases' own results are lost.
            report.crashed = f"{signal} in {name}"
            continue
        if any(re.match(r"^\s*type: '?suite'?$", b) for b in block):
            # A describe block: its result is its tests', never a test's own.
            suites.add(name)
            continue
        if directive.upper().startswith(("SKIP", "TODO")):
            ended = "skipped"
        elif result == "ok":
            ended = "passed"
        elif failure_type in ("testCodeFailure", ""):
            ended = "failed"
        elif failure_type == "testTimeoutFailure":
            ended = "timed out"
        else:
            ended = f"ended by {failure_type}"
        if name == wanted:
            report.started = True
            if report.ended != "failed":
                report.ended = ended
        elif ended == "failed":
            report.others_failed.append(name)
    if wanted in suites and not report.ended:
        report.started = False
    return report


# Our scripts ------------------------------------------------------------------

SCRIPT_LINE = re.compile(r"^(PASSED|FAILED): (.+)$")


def read_script(text, case):
    report = Report(finished=True)
    for line in lines_of(text):
        m = SCRIPT_LINE.match(line)
        if not m:
            continue
        result, name = m.groups()
        if name == case:
            report.started = True
            if report.ended != "failed":
                report.ended = "passed" if result == "PASSED" else "failed"
        elif result == "FAILED":
            report.others_failed.append(name)
    return report


READERS = {"gtest": read_gtest, "node": read_node, "script": read_script}


# The verdict ------------------------------------------------------------------

def how_it_ended(status, finished):
    if status == 0:
        return "passed"
    if status == TIMED_OUT:
        return "timed out"
    if status >= 128 or status < 0:
        return "crashed"
    return "failed" if finished else "crashed"


def outcome(kind, text, status, case):
    """One run's outcome for the named case: "passed", "failed" (its own
    failure, the run ending as a failing run ends), or what else happened."""
    report = READERS[kind](text, case)
    run = how_it_ended(status, report.finished)
    if report.crashed:
        where = "after the case" if report.ended == "failed" else "before or in the case"
        return f"crashed {where} ({report.crashed})"
    if report.ended == "failed":
        if run == "failed":
            return "failed"
        if run == "passed":
            return "failed, yet the run exited 0"
        return f"{run} after the case"
    if report.ended == "passed":
        if run == "passed":
            return "passed"
        if report.others_failed:
            return "another case failed: " + ", ".join(report.others_failed[:3])
        if run == "failed":
            return "failed elsewhere (no failure line)"
        return f"{run} after the case"
    if report.ended == "skipped":
        return "case skipped"
    if report.ended:                      # Node: its own time-out, a cancellation
        return f"{report.ended} in the case"
    if report.started:
        return ("timed out" if run == "timed out" else "crashed") + " in the case"
    if run in ("timed out", "crashed"):
        return f"{run} before the case"
    if report.others_failed:
        return "another case failed: " + ", ".join(report.others_failed[:3])
    return "case not run"


def verdict(kind, case, control, mutated=None):
    """control and mutated: None when that tree did not build, else (log text,
    exit status). mutated left out entirely: only the control is judged."""
    if control is None:
        return "control did not build"
    before = outcome(kind, control[0], control[1], case)
    if before in ("case not run", "case skipped"):
        return before + " (on the unmutated tree)"
    if before != "passed":
        return "control failed: " + before
    if mutated is False:
        return "control passed"
    if mutated is None:
        return "did not build"
    after = outcome(kind, mutated[0], mutated[1], case)
    if after == "failed":
        return "caught"
    if after == "passed":
        return "survived"
    return after


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--kind", choices=sorted(READERS), required=True)
    parser.add_argument("--fails", required=True, help="the case or check that must fail")
    parser.add_argument("--control-log")
    parser.add_argument("--control-exit", type=int)
    parser.add_argument("--control-did-not-build", action="store_true")
    parser.add_argument("--log")
    parser.add_argument("--exit", type=int)
    parser.add_argument("--did-not-build", action="store_true")
    args = parser.parse_args(argv)

    def run(did_not_build, log, status, which):
        if did_not_build:
            return None
        if log is None or status is None:
            parser.error(f"the {which} run needs its log and exit status, or that it did not build")
        with open(log, encoding="utf-8", errors="replace") as f:
            return f.read(), status

    control = run(args.control_did_not_build, args.control_log, args.control_exit, "control")
    if not args.did_not_build and args.log is None and args.exit is None:
        mutated = False
    else:
        mutated = run(args.did_not_build, args.log, args.exit, "mutated")
    result = verdict(args.kind, args.fails, control, mutated)
    print(result)
    return 0 if result == "caught" else 1


if __name__ == "__main__":
    sys.exit(main())
