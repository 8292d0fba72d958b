#!/usr/bin/env python3
"""What `scripts/mutate.sh --check` (scripts/mutation_rows.py) refuses in a
row, on a small project of its own: a row names one CTest entry and the one
case of it that must fail, found in that test's sources; the targets it needs,
never "none"; it applies exactly, and the table has it with that case."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import mutation_rows  # noqa: E402

FILES = {
    "CMakeLists.txt": """
        add_executable(unit_tests main.cpp HeldTests.cpp)
        gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST)
        add_executable(e2e_tests
            E2ETests.cpp)   # the end-to-end cases
        add_executable(compose_tool compose.cpp)
        set(RUN_UNDER_XVFB "${PROJECT_SOURCE_DIR}/run-under-xvfb.sh")
        add_test(NAME e2e_page COMMAND "${RUN_UNDER_XVFB}" 1920x1080 $<TARGET_FILE:e2e_tests> --gtest_filter=Page.*)
        add_test(NAME e2e_page_safety
            COMMAND "${RUN_UNDER_XVFB}" 1920x1080 $<TARGET_FILE:e2e_tests> --gtest_filter=Links.*:Page.Origin*-Page.OriginSlow)
        find_program(LUTEWYRM_NODE node REQUIRED)
        add_test(NAME page_shim COMMAND "${LUTEWYRM_NODE}" --test "${CMAKE_CURRENT_SOURCE_DIR}/page/")
        add_test(NAME jalv COMMAND python3 "${CMAKE_CURRENT_SOURCE_DIR}/jalv_test.py" --port 1)
        function(skipped name)
            add_test(NAME ${name} COMMAND sh -c "exit 77")
        endfunction()
    """,
    "HeldTests.cpp": """
        TEST (Held, Released) {}
        TEST_F (Held,
                Kept) {}
    """,
    "E2ETests.cpp": """
        TEST (Page, Reloads) {}
        TEST (Page, OriginKept) {}
        TEST (Page, OriginSlow) {}
        TEST (Links, NeverRequested) {}
        // TEST (Page, Commented) is found too: the sources are not compiled here
    """,
    "page/a.test.mjs": """
        describe("a group", () => {
            test("plain name, with 'quotes'", () => {});
            for (const n of [1, 2]) test(`numbered ${n} times`, () => {});
        });
    """,
    "jalv_test.py": """
        from checks import check
        with check("the threads sleep"):
            pass
        name = "the threads sleep"
        print(f"FAILED: {name}")
    """,
    "run-under-xvfb.sh": "",
    "package_test.py": """
        def step(text): pass
        step("lintian (errors and warnings fail)")
        case = "X"
        print(f"{case}: no leaks in its output")
    """,
    "product.txt": "one\ntwo\nthree\nfour\nfive\nsix\nseven\n",
}

PATCH = """\
--- a/product.txt
+++ b/product.txt
@@ -2,5 +2,5 @@
 two
 three
-four
+FOUR
 five
 six
"""
FUZZY_PATCH = PATCH.replace(" six\n", " 6\n")

GOOD = {"test": "^Held\\.Released$", "fails": "Held.Released", "target": "unit_tests", "why": "a release is kept"}


# (what, header fields changed from GOOD (None removes one), patch, table's case, problems expected)
CASES = [
    ("a discovered GoogleTest case", {}, PATCH, None, []),
    ("a TEST_F split over two lines", {"test": "^Held\\.Kept$", "fails": "Held.Kept"}, PATCH, None, []),
    ("an unanchored test", {"test": "Held\\.Released"}, PATCH, None, ["not one anchored CTest name"]),
    ("a test whose dot is any character", {"test": "^Held.Released$"}, PATCH, None, ["not one anchored CTest name"]),
    ("two tests in one", {"test": "^(Held\\.Released|Held\\.Kept)$"}, PATCH, None, ["not one anchored CTest name"]),
    ("no fails", {"fails": None}, PATCH, "Held.Released", ["lacks 'fails'"]),
    ("no why", {"why": None}, PATCH, None, ["lacks 'why'"]),
    ("target none", {"target": "none"}, PATCH, None, ["'target: none'"]),
    ("an unknown target", {"target": "unit_tests unit_test"}, PATCH, None, ["no such build target: unit_test"]),
    ("CMake's own configure target", {"target": "rebuild_cache"}, PATCH, None, []),
    ("an unknown field", {"fail": "Held.Released"}, PATCH, None, ["unknown header field 'fail'"]),
    ("quick is yes or nothing", {"quick": "no"}, PATCH, None, ["'quick' is 'yes'"]),
    ("an unknown build", {"build": "tsan"}, PATCH, None, ["'build' is one of"]),
    ("a discovered case that is not there", {"test": "^Held\\.Gone$", "fails": "Held.Gone"}, PATCH, None,
     ["no CTest entry 'Held.Gone'"]),
    ("a discovered case whose fails names another", {"fails": "Held.Kept"}, PATCH, "Held.Kept",
     ["'fails' must be it"]),
    ("a suite's CTest entry and its case", {"test": "^e2e_page$", "fails": "Page.Reloads", "target": "e2e_tests"},
     PATCH, None, []),
    ("a case its entry does not run", {"test": "^e2e_page$", "fails": "Links.NeverRequested", "target": "e2e_tests"},
     PATCH, None, ["e2e_page runs Page.*, not Links.NeverRequested"]),
    ("a case its entry leaves out", {"test": "^e2e_page_safety$", "fails": "Page.OriginSlow", "target": "e2e_tests"},
     PATCH, None, ["runs Links.*:Page.Origin*-Page.OriginSlow, not Page.OriginSlow"]),
    ("a case its entry takes by a pattern", {"test": "^e2e_page_safety$", "fails": "Page.OriginKept",
                                             "target": "e2e_tests"}, PATCH, None, []),
    ("a case not in the sources", {"test": "^e2e_page$", "fails": "Page.Gone", "target": "e2e_tests"}, PATCH, None,
     ["no GoogleTest case Page.Gone in the sources of e2e_tests"]),
    ("an entry registered only inside a function", {"test": "^name$", "fails": "x"}, PATCH, None,
     ["no CTest entry 'name'"]),
    ("a Node test", {"test": "^page_shim$", "fails": "plain name, with 'quotes'", "target": "compose_tool"},
     PATCH, None, []),
    ("one of a Node test's numbered names", {"test": "^page_shim$", "fails": "numbered 2 times",
                                             "target": "compose_tool"}, PATCH, None, []),
    ("the start of a Node test's name", {"test": "^page_shim$", "fails": "plain name", "target": "compose_tool"},
     PATCH, None, ["no Node test named 'plain name'"]),
    ("more than a Node test's name", {"test": "^page_shim$", "fails": "plain name, with 'quotes', and more",
                                      "target": "compose_tool"}, PATCH, None, ["no Node test named"]),
    ("a describe block", {"test": "^page_shim$", "fails": "a group", "target": "compose_tool"}, PATCH, None,
     ["no Node test named 'a group'"]),
    ("a script's check", {"test": "^jalv$", "fails": "the threads sleep", "target": "compose_tool"},
     PATCH, None, []),
    ("a script's check it does not have", {"test": "^jalv$", "fails": "the threads wake", "target": "compose_tool"},
     PATCH, None, ["no check named 'the threads wake'"]),
    ("a script's failure line is no check's name", {"test": "^jalv$", "fails": "FAILED: the threads sleep",
                                                    "target": "compose_tool"},
     PATCH, None, ["no check named 'FAILED: the threads sleep'"]),
    ("a command's check", {"test": None, "run": "python3 package_test.py --build-dir build",
                           "fails": "lintian (errors and warnings fail)", "target": "compose_tool"}, PATCH, None, []),
    ("a command's check named from its arguments", {"test": None, "run": "python3 package_test.py --case Page.Reloads",
                                                    "fails": "Page.Reloads: no leaks in its output",
                                                    "target": "compose_tool"}, PATCH, None, []),
    ("a command's case that is not there", {"test": None, "run": "python3 package_test.py --case Page.Gone",
                                            "fails": "Page.Gone: no leaks in its output",
                                            "target": "compose_tool"}, PATCH, None, ["case Page.Gone is no GoogleTest"]),
    ("a command whose script is not there", {"test": None, "run": "python3 tests/gone.py",
                                             "fails": "lintian (errors and warnings fail)", "target": "compose_tool"},
     PATCH, None, ["scripts that do not exist: tests/gone.py"]),
    ("a test and a command", {"run": "python3 package_test.py"}, PATCH, None, ["neither or both"]),
    ("neither test nor command", {"test": None}, PATCH, None, ["neither or both"]),
    ("a change that applies only with fuzz", {}, FUZZY_PATCH, None, ["does not apply exactly"]),
    ("a change already in the checkout", {}, PATCH.replace("-four\n+FOUR", "-FOUR\n+four"), None,
     ["does not apply exactly"]),
    ("the table names another case", {}, PATCH, "Held.Kept", ["does not name the case that must fail"]),
    ("the table's quick column disagrees", {"quick": "yes"}, PATCH, None, ["disagree on 'quick'"]),
]


class Rows(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="mutation-rows-")
        for path, text in FILES.items():
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(textwrap.dedent(text).lstrip("\n"))
        os.makedirs(os.path.join(self.root, "tests", "mutations"))

    def tearDown(self):
        shutil.rmtree(self.root)

    def write_row(self, name, fields, patch, table_case):
        header = dict(GOOD)
        header.update(fields)
        lines = [f"# {k}: {v}" for k, v in header.items() if v is not None]
        path = os.path.join(self.root, "tests", "mutations", name + ".diff")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n" + patch)
        case = table_case or header.get("fails") or ""
        with open(os.path.join(self.root, "tests", "mutations.md"), "a") as f:
            f.write(f"| `{name}` | breaks it | `{case}` | | not yet run |\n")
        return path

    def test_each_row(self):
        for i, (what, fields, patch, table_case, expected) in enumerate(CASES):
            with self.subTest(what):
                path = self.write_row(f"row-{i}", fields, patch, table_case)
                problems = mutation_rows.check_row(path, mutation_rows.Project(self.root),
                                                   mutation_rows.table_rows(os.path.join(self.root, "tests",
                                                                                         "mutations.md")))
                if not expected:
                    self.assertEqual(problems, [])
                for text in expected:
                    self.assertTrue(any(text in p for p in problems), f"'{text}' not in {problems}")

    def test_a_row_outside_the_table_and_a_table_row_without_its_file(self):
        path = self.write_row("listed", {}, PATCH, None)
        with open(os.path.join(self.root, "tests", "mutations.md"), "a") as f:
            f.write("| `gone` | breaks it | `Held.Released` | | not yet run |\n")
        unlisted = os.path.join(self.root, "tests", "mutations", "unlisted.diff")
        shutil.copy(path, unlisted)
        result = subprocess.run([sys.executable, "-B", "-c", "import sys, mutation_rows; "
                                 "sys.exit(mutation_rows.check(sys.argv[2:], root=sys.argv[1]))",
                                 self.root, path, unlisted],
                                cwd=os.path.join(HERE, "..", "..", "scripts"), capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("unlisted: has no row in tests/mutations.md", result.stdout)
        self.assertIn("gone: in tests/mutations.md without tests/mutations/gone.diff", result.stdout)
        self.assertNotIn("listed: ", result.stdout.replace("unlisted: ", ""))

    def test_record_writes_the_last_run_column_of_the_rows_run(self):
        self.write_row("first", {}, PATCH, None)
        self.write_row("second", {}, PATCH, None)
        results = os.path.join(self.root, "results.tsv")
        with open(results, "w") as f:
            f.write("second\tanother case failed: a|b\n")
        table = os.path.join(self.root, "tests", "mutations.md")
        self.assertEqual(mutation_rows.record(results, "2026-12-14", "abc1234", table), 0)
        rows = mutation_rows.table_rows(table)
        self.assertTrue(rows["first"].endswith("| not yet run |"))
        self.assertTrue(rows["second"].endswith("| 2026-12-14, abc1234: another case failed: a\\|b |"), rows["second"])


class TheTable(unittest.TestCase):
    """The checkout's own rows, as `mutate.sh --check` reads them."""

    def test_every_row_names_one_case(self):
        folder = os.path.join(mutation_rows.REPO, "tests", "mutations")
        for file in sorted(os.listdir(folder)):
            with self.subTest(file):
                header, problems = mutation_rows.read_header(os.path.join(folder, file))
                self.assertEqual(problems, [])
                self.assertTrue(header.get("fails"))
                self.assertNotEqual(header.get("target", "none"), "none")


if __name__ == "__main__":
    unittest.main()
