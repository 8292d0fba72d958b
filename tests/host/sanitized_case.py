#!/usr/bin/env python3
"""One GoogleTest case of a sanitizer build, judged by its own output.

A sanitizer ends the process at its first report, so the case never prints
its own failure: this runs the case alone and reads what it printed between
its "[ RUN      ]" line and its end (or the end of the output). Two named
checks, each printed as "PASSED: <check>" or "FAILED: <check>":

  <case>                                  the case ran and passed, no sanitizer report in it
  <case>: no <report> in its output       (with --looks-for) no report of that kind in it

Run on a display (tools/run-under-xvfb.sh) for cases that open editors:

  sanitized_case.py --build-dir build-asan --executable lutewyrm_vst3_host_tests \\
      --case VST3Host.EverySampleRateAndBlockSizeIsSilentAndSurvivesOversizedBlocks \\
      --looks-for heap-buffer-overflow
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from checks import check  # noqa: E402

REPORT = re.compile(r"^(?:==\d+==)?ERROR: (?:AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer): ([\w-]+)"
                    r"|runtime error: ", re.M)


def case_output(text, case):
    """What the case printed: from its start to its end line, or to the end."""
    start = text.find(f"[ RUN      ] {case}\n")
    if start < 0:
        return None
    end = re.compile(r"^\[ {7}OK \] " + re.escape(case) + r" \(|^\[  FAILED  \] " + re.escape(case) + r" \(", re.M)
    m = end.search(text, start)
    return text[start:m.end() if m else len(text)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True, help="the sanitizer build")
    parser.add_argument("--executable", required=True, help="the GoogleTest program's target name")
    parser.add_argument("--case", required=True, help="Suite.Case")
    parser.add_argument("--looks-for", help="a report kind, e.g. heap-buffer-overflow")
    args = parser.parse_args()

    found = [os.path.join(folder, name) for folder, _, files in os.walk(args.build_dir) for name in files
             if name == args.executable and os.access(os.path.join(folder, name), os.X_OK)]
    if len(found) != 1:
        sys.exit(f"{len(found)} programs named {args.executable} in {args.build_dir}")

    env = dict(os.environ,
               ASAN_OPTIONS="detect_leaks=0 abort_on_error=1",
               UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1")
    result = subprocess.run([found[0], f"--gtest_filter={args.case}"], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
    print(result.stdout, flush=True)
    output = case_output(result.stdout, args.case)
    kinds = [m.group(1) or "undefined behaviour" for m in REPORT.finditer(output or "")]

    failed = False
    if args.looks_for:
        try:
            with check(f"{args.case}: no {args.looks_for} in its output"):
                assert output is not None, f"{args.case} did not run"
                assert args.looks_for not in kinds, f"{args.looks_for} in {args.case}"
        except AssertionError as e:
            print(e, flush=True)
            failed = True
    try:
        with check(args.case):
            assert output is not None, f"{args.case} did not run"
            assert not kinds, "sanitizer reports: " + ", ".join(kinds)
            assert re.search(r"^\[       OK \] " + re.escape(args.case) + r" \(", output, re.M), "it did not pass"
            assert result.returncode == 0, f"exit status {result.returncode}"
    except AssertionError as e:
        print(e, flush=True)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
