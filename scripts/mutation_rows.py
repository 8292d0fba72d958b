#!/usr/bin/env python3
"""The rows of the mutation table: tests/mutations/<name>.diff and their lines
in tests/mutations.md. Used by scripts/mutate.sh.

  mutation_rows.py check DIFF...
      Builds and runs nothing. Each row must apply exactly (fuzz 0) to the
      checkout; its header must name one test (a CTest entry tests/ registers,
      or a "run:" command whose scripts exist), the one case of it that must
      fail, found in that test's sources, the targets the test needs (never
      "none"), and why; and the row must be in the table, with that case.
      Every row of the table must have its file.

  mutation_rows.py command BUILD_DIR TEST FAILS
      How to run a CTest entry on its own, narrowed to the case a row names:
      prints its kind (gtest, node or script), its time limit in seconds and
      the shell command, one a line.

  mutation_rows.py record RESULTS DATE COMMIT
      Writes "DATE, COMMIT: verdict" in the table's "last run" column for each
      "name<TAB>verdict" line of RESULTS.

The header of a row, before its patch:
  # test: ^<CTest name>$        the test run (dots escaped: ^Suite\\.Case$); or
  # run: <shell command>         a command run in the tree instead, for checks that
                                 are not a CTest entry (the packages, a sanitizer build)
  # fails: <case>                the one case that must fail: Suite.Case (GoogleTest),
                                 the test's name (Node), the check's name (scripts,
                                 their "FAILED: <check>" line)
  # target: <targets>            what the test needs built
  # build: asan                  (optional) build in the AddressSanitizer folder
  # quick: yes                   (optional) cheap enough for every CI run
  # why: <one line>              the behaviour the test stands for
"""
import ast
import fnmatch
import json
import os
import re
import shlex
import subprocess
import sys

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
FIELDS = ("test", "run", "fails", "target", "build", "quick", "why")
BUILDS = {"asan": ("build-asan", ["-DLUTEWYRM_SANITIZE=address,undefined"])}
CMAKE_TARGETS = {"rebuild_cache"}      # CMake's own: configures the build folder again
PLUGIN_FORMATS = ("Standalone", "VST3", "LV2", "AU", "AUv3", "VST", "AAX", "Unity", "LV2_TTL", "All")
DEFAULT_TIMEOUT = 600


class RowError(Exception):
    pass


# Rows -------------------------------------------------------------------------

def read_header(path):
    """The header fields of a row, and its problems."""
    header, problems = {}, []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("--- ") or not line.startswith("#"):
                break
            m = re.match(r"^# (\w+): (.*)$", line.rstrip("\n"))
            if not m:
                problems.append(f"header line not understood: {line.strip()}")
                continue
            key, value = m.group(1), m.group(2).strip()
            if key not in FIELDS:
                problems.append(f"unknown header field '{key}'")
            elif key in header:
                problems.append(f"'{key}' given twice")
            else:
                header[key] = value
    return header, problems


def row_name(path):
    return os.path.basename(path)[:-len(".diff")]


def test_name(pattern):
    """The CTest name a row's test: field names: ^name$ with dots escaped."""
    m = re.fullmatch(r"\^((?:[A-Za-z0-9_\-]|\\\.)+)\$", pattern)
    if not m:
        raise RowError(f"test '{pattern}' is not one anchored CTest name (^name$, dots as \\.)")
    return m.group(1).replace("\\.", ".")


# CMake, read without running it ------------------------------------------------

def cmake_calls(text):
    """(command, [arguments]) of each call in a CMake file; quotes removed."""
    calls, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == "#":
            i = text.find("\n", i)
            i = n if i < 0 else i
            continue
        m = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)\s*\(").match(text, i)
        if not m or (i > 0 and (text[i - 1].isalnum() or text[i - 1] == "_")):
            i += 1
            continue
        name, i, depth, args = m.group(1).lower(), m.end(), 1, []
        while i < n and depth > 0:
            c = text[i]
            if c.isspace():
                i += 1
            elif c == "#":
                i = text.find("\n", i)
                i = n if i < 0 else i
            elif c == '"':
                j, value = i + 1, []
                while j < n and text[j] != '"':
                    if text[j] == "\\" and j + 1 < n:
                        value.append(text[j + 1] if text[j + 1] in '"\\$' else text[j:j + 2])
                        j += 2
                    else:
                        value.append(text[j])
                        j += 1
                args.append("".join(value))
                i = j + 1
            elif c == "(":
                depth += 1
                i += 1
            elif c == ")":
                depth -= 1
                i += 1
            else:
                j = i
                while j < n and not text[j].isspace() and text[j] not in '()"#':
                    j += 1
                args.append(text[i:j])
                i = j
        calls.append((name, args))
    return calls


class Project:
    """What the CMake files of the checkout declare: targets, their sources,
    the tests CTest gets."""

    def __init__(self, root):
        self.root = root
        self.targets = set(CMAKE_TARGETS)
        self.sources = {}           # target -> source files
        self.discovered = set()     # executables whose GoogleTest cases are CTest entries
        self.tests = {}             # CTest name -> [command words]
        self.variables = {"PROJECT_SOURCE_DIR": root, "CMAKE_SOURCE_DIR": root}
        for folder, dirs, files in os.walk(root):
            dirs[:] = sorted(d for d in dirs if not (d.startswith((".", "build")) or d in ("third_party",
                                                                                            "node_modules")))
            if "CMakeLists.txt" in files:
                self.read(os.path.join(folder, "CMakeLists.txt"))

    def expand(self, word, folder):
        variables = dict(self.variables, CMAKE_CURRENT_SOURCE_DIR=folder)
        return re.sub(r"\$\{(\w+)\}", lambda m: variables.get(m.group(1), m.group(0)), word)

    def read(self, path):
        folder = os.path.dirname(path)
        with open(path, encoding="utf-8") as f:
            calls = cmake_calls(f.read())
        in_function = 0
        for name, args in calls:
            if name in ("function", "macro"):
                in_function += 1
            elif name in ("endfunction", "endmacro"):
                in_function -= 1
            if not args:
                continue
            if name == "set" and len(args) == 2:
                self.variables[args[0]] = self.expand(args[1], folder)
            elif name in ("add_executable", "add_library", "juce_add_console_app", "juce_add_gui_app",
                          "target_sources"):
                target = args[0]
                if name != "target_sources":
                    self.targets.add(target)
                files = [a for a in args[1:] if re.search(r"\.(c|cc|cpp|h|hpp|mm)$", a)]
                self.sources.setdefault(target, []).extend(
                    os.path.normpath(os.path.join(folder, self.expand(a, folder))) for a in files)
            elif name in ("add_custom_target", "juce_add_binary_data"):
                self.targets.add(args[0])
            elif name == "juce_add_plugin":
                self.targets.add(args[0])
                self.targets.update(f"{args[0]}_{f}" for f in PLUGIN_FORMATS)
            elif name == "gtest_discover_tests":
                self.discovered.add(args[0])
            elif name == "add_test" and args[0] == "NAME" and "COMMAND" in args and not in_function:
                test = args[1]
                words = [self.expand(a, folder) for a in args[args.index("COMMAND") + 1:]]
                if "$" not in test:
                    self.tests.setdefault(test, words)

    def gtest_cases(self, target):
        """Suite.Case of each GoogleTest case in a target's sources."""
        cases = set()
        for path in self.sources.get(target, []):
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    for suite, case in re.findall(r"\bTEST(?:_F|_P)?\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)", f.read()):
                        cases.add(f"{suite}.{case}")
        return cases


def target_files(words):
    """Targets a CTest command names as $<TARGET_FILE:x>."""
    return [t for w in words for t in re.findall(r"\$<TARGET_FILE:([\w.-]+)>", w)]


def test_kind(words):
    if any(w.startswith("--gtest_filter=") for w in words):
        return "gtest"
    if words and (os.path.basename(words[0]) == "node" or words[0] == "${LUTEWYRM_NODE}"):
        return "node"
    return "script"


def gtest_filter_takes(filter_text, case):
    positive, _, negative = filter_text.partition("-")
    def matches(patterns):
        return any(fnmatch.fnmatchcase(case, p) for p in patterns.split(":") if p)
    return matches(positive or "*") and not matches(negative)


# Names in test sources ----------------------------------------------------------

def js_unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def template_regex(parts):
    """A name made of literal parts with placeholders between them; None for
    one that is mostly placeholders ("%s: %s"), which would take any name."""
    if len(parts) > 1 and sum(len(p.strip()) for p in parts) < 10:
        return None
    return re.compile(".+".join(re.escape(p) for p in parts), re.S)


def node_test_names(folder):
    """Each test's name in the .mjs files under a folder, as a regular
    expression (a ${...} in a template string stands for any text)."""
    names = []
    for base, _, files in os.walk(folder):
        for file in sorted(files):
            if not file.endswith((".mjs", ".js", ".cjs")):
                continue
            with open(os.path.join(base, file), encoding="utf-8") as f:
                text = f.read()
            for m in re.finditer(r"\b(?:test|it)\s*\(\s*(?:\"((?:[^\"\\]|\\.)*)\"|'((?:[^'\\]|\\.)*)'"
                                 r"|`((?:[^`\\]|\\.)*)`)", text):
                plain, single, template = m.groups()
                if template is not None:
                    parts = re.split(r"\$\{[^}]*\}", template)
                    names.append(template_regex([js_unescape(p) for p in parts]))
                else:
                    names.append(template_regex([js_unescape(plain if plain is not None else single)]))
    return names


def python_strings(text):
    """String literals of a Python file; an f-string's fields stand for any text."""
    names = []
    for node in ast.walk(ast.parse(text)):
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            names.append(template_regex([node.value]))
        elif isinstance(node, ast.JoinedStr):
            parts, current = [], ""
            for value in node.values:
                if isinstance(value, ast.Constant):
                    current += str(value.value)
                else:
                    parts.append(current)
                    current = ""
            parts.append(current)
            names.append(template_regex(parts))
    return names


def quoted_strings(text):
    """Double-quoted literals of a C++ or CMake file, and the |-separated fields
    of a CMake table's rows; ${...} and printf's %s stand for any text."""
    names = []
    for m in re.finditer(r'"((?:[^"\\\n]|\\.)*)"', text):
        literal = m.group(1).replace('\\"', '"').replace("\\n", "")
        for piece in [literal] + literal.split("|"):
            piece = re.sub(r"^(?:FAILED|PASSED): ", "", piece)
            names.append(template_regex(re.split(r"\$\{[^}]*\}|%[-0-9.]*[sdif]|%lld", piece)))
    return names


def script_check_names(paths):
    names = []
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        if path.endswith(".py"):
            names.extend(python_strings(text))
        else:
            names.extend(quoted_strings(text))
    return [n for n in names if n is not None]


# The check --------------------------------------------------------------------

def check_row(path, project, table):
    name = row_name(path)
    header, problems = read_header(path)
    if problems:
        return problems

    with open(path, "rb") as diff:
        result = subprocess.run(["patch", "-d", project.root, "-p1", "--dry-run", "--fuzz=0", "--forward"],
                                stdin=diff, capture_output=True, text=True)
    if result.returncode != 0:
        problems.append("does not apply exactly to the checkout: " + " ".join(result.stdout.split())[:300])

    for field in ("fails", "target", "why"):
        if not header.get(field):
            problems.append(f"its header lacks '{field}'")
    if ("test" in header) == ("run" in header):
        problems.append("its header names neither or both of 'test' and 'run'; one test a row")
    if header.get("quick", "yes") != "yes":
        problems.append("'quick' is 'yes' or left out")
    if header.get("build", "asan") not in BUILDS:
        problems.append(f"'build' is one of {', '.join(BUILDS)} or left out")
    targets = header.get("target", "").split()
    if "none" in targets:
        problems.append("'target: none': name what the test needs built")
    unknown = [t for t in targets if t not in project.targets and t != "none"]
    if unknown:
        problems.append("no such build target: " + ", ".join(unknown))
    if problems:
        return problems

    fails = header["fails"]
    if fails != fails.strip() or any(ord(c) < 32 for c in fails):
        problems.append("'fails' has leading or trailing space or a control character")

    try:
        problems.extend(check_test(header, project))
    except RowError as e:
        problems.append(str(e))

    line = table.get(name)
    if line is None:
        problems.append("has no row in tests/mutations.md")
    else:
        cells = [c.strip() for c in re.split(r"(?<!\\)\|", line)[1:-1]]
        if len(cells) != len(TABLE_COLUMNS):
            problems.append(f"its table row has {len(cells)} columns, not {len(TABLE_COLUMNS)}")
        else:
            if fails not in cells[2]:
                problems.append(f"its table row does not name the case that must fail ({fails})")
            if (cells[3] == "yes") != (header.get("quick") == "yes"):
                problems.append("its table row and its header disagree on 'quick'")
    return problems


def check_test(header, project):
    fails = header["fails"]
    if "run" in header:
        words = shlex.split(header["run"], comments=False)
        scripts = [w for w in words if re.search(r"\.(py|sh)$", w) and not w.startswith("-")]
        if not scripts:
            raise RowError("its 'run' command names no script of the tree (a .py or .sh path)")
        missing = [s for s in scripts if not os.path.isfile(os.path.join(project.root, s))]
        if missing:
            raise RowError("its 'run' command names scripts that do not exist: " + ", ".join(missing))
        for flag, case in zip(words, words[1:]):
            if flag == "--case" and not any(case in project.gtest_cases(t) for t in project.sources):
                raise RowError(f"its 'run' command's case {case} is no GoogleTest case of the tree")
        if not any(n.fullmatch(fails) for n in script_check_names(os.path.join(project.root, s) for s in scripts)):
            raise RowError(f"no check named '{fails}' in {', '.join(scripts)}")
        return []

    name = test_name(header["test"])
    words = project.tests.get(name)
    if words is None:
        owners = [t for t in sorted(project.discovered) if name in project.gtest_cases(t)]
        if not owners:
            raise RowError(f"no CTest entry '{name}' in the CMake files, nor a discovered GoogleTest case")
        if fails != name:
            raise RowError(f"the CTest entry {name} is one GoogleTest case: 'fails' must be it, not '{fails}'")
        return []

    kind = test_kind(words)
    if kind == "gtest":
        executables = [t for t in target_files(words) if project.gtest_cases(t)]
        filters = [w.split("=", 1)[1] for w in words if w.startswith("--gtest_filter=")]
        if len(filters) != 1 or len(executables) != 1:
            raise RowError(f"cannot tell which GoogleTest cases {name} runs")
        if fails not in project.gtest_cases(executables[0]):
            raise RowError(f"no GoogleTest case {fails} in the sources of {executables[0]}")
        if not gtest_filter_takes(filters[0], fails):
            raise RowError(f"{name} runs {filters[0]}, not {fails}")
    elif kind == "node":
        folders = [w for w in words[1:] if not w.startswith("-")]
        names = [n for folder in folders for n in node_test_names(folder)]
        if not any(n is not None and n.fullmatch(fails) for n in names):
            where = ", ".join(os.path.relpath(f, project.root) for f in folders)
            raise RowError(f"no Node test named '{fails}' in {where}")
    else:
        paths = [w for w in words if re.search(r"\.(py|sh|cmake)$", w) and os.path.isfile(w)]
        paths += [s for t in target_files(words) for s in project.sources.get(t, [])
                  if s.endswith((".cpp", ".cc", ".c")) and os.path.isfile(s)]
        if not paths:
            raise RowError(f"cannot tell which script {name} runs")
        if not any(n.fullmatch(fails) for n in script_check_names(paths)):
            raise RowError(f"no check named '{fails}' in what {name} runs "
                           f"({', '.join(os.path.relpath(p, project.root) for p in paths)})")
    return []


# The table --------------------------------------------------------------------

TABLE = os.path.join(REPO, "tests", "mutations.md")
TABLE_COLUMNS = ("mutation", "what it breaks", "test that must fail", "quick", "last run")


def table_rows(path):
    rows = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^\| `([\w.-]+)` \|", line)
            if m:
                rows[m.group(1)] = line.rstrip("\n")
    return rows


def check(paths, root=REPO, table_path=None):
    table_path = table_path or os.path.join(root, "tests", "mutations.md")
    project = Project(root)
    table = table_rows(table_path)
    stale = 0
    for path in paths:
        for problem in check_row(path, project, table):
            print(f"[mutate] {row_name(path)}: {problem}")
            stale += 1
    folder = os.path.join(root, "tests", "mutations")
    for name in sorted(table):
        if not os.path.exists(os.path.join(folder, name + ".diff")):
            print(f"[mutate] {name}: in tests/mutations.md without tests/mutations/{name}.diff")
            stale += 1
    print(f"[mutate] {len(paths)} rows checked, {stale} problems")
    return 0 if stale == 0 else 1


def record(results_path, date, commit, table_path=TABLE):
    with open(results_path, encoding="utf-8") as f:
        results = dict(line.rstrip("\n").split("\t", 1) for line in f if "\t" in line)
    with open(table_path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        m = re.match(r"^\| `([\w.-]+)` \|", line)
        if m and m.group(1) in results:
            cells = re.split(r"(?<!\\)\|", line)[1:-1]
            cells[-1] = f" {date}, {commit}: {results.pop(m.group(1)).replace('|', chr(92) + '|')} "
            lines[i] = "|" + "|".join(cells) + "|"
    with open(table_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    for name in results:
        print(f"[mutate] {name}: no row in the table to record its verdict in", file=sys.stderr)
    return 1 if results else 0


# Running one test -------------------------------------------------------------

def command(build_dir, test, fails):
    listed = subprocess.run(["ctest", "--test-dir", build_dir, "-R", test, "--show-only=json-v1"],
                            capture_output=True, text=True)
    if listed.returncode != 0:
        raise RowError("ctest could not list the tests: " + listed.stderr.strip())
    tests = json.loads(listed.stdout)["tests"]
    if len(tests) != 1:
        raise RowError(f"{test} names {len(tests)} CTest entries, not one")
    words = tests[0].get("command")
    if not words:
        raise RowError(f"{test} has no command to run (its program was not built?)")
    kind = test_kind(words)
    if kind == "gtest":
        filters = [i for i, w in enumerate(words) if w.startswith("--gtest_filter=")]
        words[filters[0]] = f"--gtest_filter={fails}:{fails}/*:*/{fails}:*/{fails}/*"
    properties = {p["name"]: p["value"] for p in tests[0].get("properties", [])}
    environment = properties.get("ENVIRONMENT", [])
    line = "cd " + shlex.quote(properties.get("WORKING_DIRECTORY", build_dir)) + " && " \
        + " ".join(shlex.quote(w) for w in ["env"] + environment + words)
    return kind, int(float(properties.get("TIMEOUT", DEFAULT_TIMEOUT))), line


def main(argv):
    if len(argv) >= 1 and argv[0] == "check":
        return check(argv[1:])
    if len(argv) == 4 and argv[0] == "command":
        try:
            print("\n".join(map(str, command(*argv[1:]))))
            return 0
        except RowError as e:
            print(e, file=sys.stderr)
            return 1
    if len(argv) == 4 and argv[0] == "record":
        return record(*argv[1:])
    if len(argv) == 3 and argv[0] == "field":
        header, _ = read_header(argv[2])
        print(header.get(argv[1], ""))
        return 0
    if len(argv) == 2 and argv[0] == "build":
        folder, options = BUILDS.get(argv[1], ("build", []))
        print("\n".join([folder] + options))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
