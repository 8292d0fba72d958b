#!/usr/bin/env python3
"""The verdict of scripts/mutation_verdict.py on small logs of each kind of
test (tests/mutate/logs): caught only when the named case itself failed on
the mutated tree, after it passed on the unmutated one."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import mutation_verdict  # noqa: E402

RELOAD = "PageEndToEnd.AReloadStartsFromThePlayersLatestSettings"
PLUS = "the page reads channel and output out of a state as the host does"
HELPER = "with a helper that cannot run, jalv lives and its editor shows the message"


def log(name):
    with open(os.path.join(HERE, "logs", name + ".log"), encoding="utf-8") as f:
        return f.read()


PARAMETERISED_PASSED = log("gtest-passed").replace(RELOAD, "Rates/VST3Host.EveryBlock/0")

# (what, kind, fails, control, mutated, verdict); a run is (log, exit status),
# None when it did not build.
CASES = [
    # GoogleTest
    ("the case fails on its own, the run ends as a failing run",
     "gtest", RELOAD, (log("gtest-passed"), 0), (log("gtest-failed"), 1), "caught"),
    ("the case passes on the mutated tree too",
     "gtest", RELOAD, (log("gtest-passed"), 0), (log("gtest-passed"), 0), "survived"),
    ("the mutated tree does not build",
     "gtest", RELOAD, (log("gtest-passed"), 0), None, "did not build"),
    ("the unmutated tree does not build",
     "gtest", RELOAD, None, (log("gtest-failed"), 1), "control did not build"),
    ("the case fails on the unmutated tree",
     "gtest", RELOAD, (log("gtest-failed"), 1), (log("gtest-failed"), 1),
     "control failed: failed"),
    ("the case fails on the unmutated tree but the run exits 0",
     "gtest", RELOAD, (log("gtest-failed"), 0), (log("gtest-failed"), 1),
     "control failed: failed, yet the run exited 0"),
    ("no case of that name runs on the unmutated tree",
     "gtest", RELOAD, (log("gtest-no-such-case"), 0), (log("gtest-failed"), 1),
     "case not run (on the unmutated tree)"),
    ("the case skips itself on the unmutated tree",
     "gtest", RELOAD, (log("gtest-skipped"), 0), (log("gtest-failed"), 1),
     "case skipped (on the unmutated tree)"),
    ("no case of that name runs on the mutated tree",
     "gtest", RELOAD, (log("gtest-passed"), 0), (log("gtest-no-such-case"), 1), "case not run"),
    ("the case failed, then the process crashed",
     "gtest", RELOAD, (log("gtest-passed"), 0), (log("gtest-failed-then-crashed"), 139),
     "crashed after the case"),
    ("the case failed and the runner's report is complete, but the process was killed at exit",
     "gtest", RELOAD, (log("gtest-passed"), 0), (log("gtest-failed"), 134), "crashed after the case"),
    ("the case failed, then the run was stopped at its time limit",
     "gtest", RELOAD, (log("gtest-passed"), 0), (log("gtest-failed-then-crashed"), 124),
     "timed out after the case"),
    ("the case never ended: time limit",
     "gtest", RELOAD, (log("gtest-passed"), 0), (log("gtest-timed-out-in-case"), 124),
     "timed out in the case"),
    ("a sanitizer ended the process in the case, whatever its exit status",
     "gtest", RELOAD, (log("gtest-passed"), 0), (log("gtest-sanitizer-abort-in-case"), 1),
     "crashed in the case"),
    ("the runner did not start",
     "gtest", RELOAD, (log("gtest-passed"), 0), (log("xvfb-did-not-start"), 1), "crashed before the case"),
    ("another case, whose name starts with this one's, failed (its text names this one)",
     "gtest", RELOAD, (log("gtest-passed"), 0), (log("gtest-longer-name-failed"), 1),
     "another case failed: " + RELOAD + "AfterARestore"),
    ("the case's name is not a prefix of another's",
     "gtest", RELOAD + "AfterARestore", (log("gtest-passed"), 0), (log("gtest-longer-name-failed"), 1),
     "case not run (on the unmutated tree)"),
    ("a parameterised instance of the case failed",
     "gtest", "VST3Host.EveryBlock", (PARAMETERISED_PASSED, 0), (log("gtest-parameterised-failed"), 1), "caught"),
    ("a suite name is not a case",
     "gtest", "VST3Host", (PARAMETERISED_PASSED, 0), (log("gtest-parameterised-failed"), 1),
     "case not run (on the unmutated tree)"),

    # Node's test runner
    ("the test fails by its own code",
     "node", PLUS, (log("node-passed"), 0), (log("node-failed"), 1), "caught"),
    ("the test passes on the mutated tree too",
     "node", PLUS, (log("node-passed"), 0), (log("node-passed"), 0), "survived"),
    ("another test, whose name starts with this one's, failed",
     "node", PLUS, (log("node-passed"), 0), (log("node-another-failed"), 1),
     "another case failed: " + PLUS + ", twice"),
    ("another test's failure text holds this test's result line",
     "node", PLUS, (log("node-passed"), 0), (log("node-failure-text-names-the-case"), 1),
     "another case failed: " + PLUS + ", twice"),
    ("the test ran out of its own time",
     "node", PLUS, (log("node-passed"), 0), (log("node-timed-out-in-case"), 1), "timed out in the case"),
    ("the test file's process was killed",
     "node", PLUS, (log("node-passed"), 0), (log("node-crashed"), 1),
     "crashed before or in the case (SIGABRT in /src/tests/page/a.test.mjs)"),
    ("the test failed, then the runner was stopped at its time limit",
     "node", PLUS, (log("node-passed"), 0), (log("node-failed-then-killed"), 124), "timed out after the case"),
    ("the runner was stopped at its time limit on the unmutated tree",
     "node", PLUS, (log("node-passed-then-killed"), 124), (log("node-failed"), 1),
     "control failed: timed out after the case"),
    ("a test of that name with a different number",
     "node", "received keeps the latest 10000 of 2000 messages", (log("node-passed"), 0), (log("node-failed"), 1),
     "case not run (on the unmutated tree)"),
    ("a describe block is not a test",
     "node", "settings", (log("node-passed"), 0), (log("node-failed"), 1), "case not run (on the unmutated tree)"),

    # Our scripts
    ("the check prints its failure",
     "script", HELPER, (log("script-passed"), 0), (log("script-failed"), 1), "caught"),
    ("the check passes on the mutated tree too",
     "script", HELPER, (log("script-passed"), 0), (log("script-passed"), 0), "survived"),
    ("an earlier check failed, this one never ran",
     "script", HELPER, (log("script-passed"), 0), (log("script-another-failed"), 1),
     "another case failed: without an editor, the plug-in's threads sleep"),
    ("the check failed, then the process crashed",
     "script", HELPER, (log("script-passed"), 0), (log("script-failed-then-crashed"), 134),
     "crashed after the case"),
    ("the check is not among those the script printed",
     "script", "with a helper that cannot run, jalv lives", (log("script-passed"), 0), (log("script-failed"), 1),
     "case not run (on the unmutated tree)"),
    ("an indented or longer line naming the check is not its failure",
     "script", HELPER, (log("script-passed"), 0), (log("script-check-named-in-text"), 1),
     "another case failed: " + HELPER + ", twice"),
    ("the script's other checks failed on the unmutated tree",
     "script", HELPER, (log("script-another-failed"), 1), (log("script-failed"), 1),
     "control failed: another case failed: without an editor, the plug-in's threads sleep"),
    ("the script failed without naming a check",
     "script", HELPER, (log("script-passed"), 0), (log("xvfb-did-not-start"), 1), "case not run"),
    ("the script was stopped at its time limit",
     "script", HELPER, (log("script-passed"), 0), (log("xvfb-did-not-start"), 124), "timed out before the case"),
]


class Verdicts(unittest.TestCase):
    def test_each_case(self):
        for what, kind, fails, control, mutated, expected in CASES:
            with self.subTest(what, kind=kind):
                self.assertEqual(mutation_verdict.verdict(kind, fails, control, mutated), expected)

    def test_the_control_alone(self):
        self.assertEqual(mutation_verdict.verdict("gtest", RELOAD, (log("gtest-passed"), 0), False), "control passed")
        self.assertEqual(mutation_verdict.verdict("gtest", RELOAD, (log("gtest-failed"), 1), False),
                         "control failed: failed")

    def test_tap_names_are_matched_as_node_escapes_them(self):
        name = "a\\b # c"
        text = "TAP version 13\nok 1 - a\\\\b \\# c\n# fail 0\n"
        self.assertEqual(mutation_verdict.outcome("node", text, 0, name), "passed")
        self.assertEqual(mutation_verdict.outcome("node", "TAP version 13\nok 1 - a\\\\b \\# c # SKIP\n# fail 0\n",
                                                  0, name), "case skipped")


class CommandLine(unittest.TestCase):
    """As scripts/mutate.sh calls it: the verdict on stdout, 0 only when caught."""

    def run_verdict(self, *args):
        return subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "scripts", "mutation_verdict.py"),
                               *args], capture_output=True, text=True)

    def test_calls(self):
        logs = os.path.join(HERE, "logs")
        passed, failed = os.path.join(logs, "gtest-passed.log"), os.path.join(logs, "gtest-failed.log")
        base = ["--kind", "gtest", "--fails", RELOAD]
        calls = [
            (base + ["--control-log", passed, "--control-exit", "0", "--log", failed, "--exit", "1"], 0, "caught"),
            (base + ["--control-log", passed, "--control-exit", "0", "--did-not-build"], 1, "did not build"),
            (base + ["--control-did-not-build"], 1, "control did not build"),
            (base + ["--control-log", passed, "--control-exit", "0"], 1, "control passed"),
            (base + ["--control-log", passed, "--control-exit", "0", "--log", passed, "--exit", "0"], 1, "survived"),
        ]
        for args, status, printed in calls:
            with self.subTest(printed):
                result = self.run_verdict(*args)
                self.assertEqual((result.returncode, result.stdout.strip()), (status, printed), result.stderr)

    def test_a_run_without_its_exit_status_is_refused(self):
        with tempfile.NamedTemporaryFile("w", suffix=".log") as f:
            result = self.run_verdict("--kind", "script", "--fails", HELPER, "--control-log", f.name)
        self.assertEqual(result.returncode, 2, result.stdout)


if __name__ == "__main__":
    unittest.main()
