#!/usr/bin/env bash
# The table of our JUCE patches in patches/README.md, made from the patches'
# DEP-3 headers and the concerns named in patches/series.
#
# Usage: patch_table.sh           rewrites the table between its two markers
#        patch_table.sh --print   prints the table
#        patch_table.sh --check   changes nothing; fails when the table is out
#                                 of date, a header lacks a field or has a bad
#                                 one, or a "Test:" field names a GoogleTest
#                                 case, a CTest test, a file or a mutation row
#                                 that is not in the tree
#
# Every patch opens with these fields, then a line "---", then its diff:
#   Description: <one-line summary>      continuation lines start with a space
#   Author: Lutewyrm developers
#   Forwarded: no | not-needed | yes ... (or an address)
#   Bug: not yet | <address>
#   Applied-Upstream: no | yes, in <tree> (<version>)
#   Last-Update: YYYY-MM-DD
#   Test: <reference> (<note>), ...       see patches/README.md
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$repo/scripts/juce_patches.sh"

mode=write
case "${1:-}" in
    "") ;;
    --print) mode=print ;;
    --check) mode=check ;;
    *) fail "usage: patch_table.sh [--print | --check]" ;;
esac

load_patch_series

exec python3 - "$mode" "$repo" "${patch_files[@]}" <<'PY'
import datetime, fnmatch, os, re, sys

mode, repo, files = sys.argv[1], sys.argv[2], sys.argv[3:]
readme = os.path.join(repo, "patches", "README.md")
begin = "<!-- patch table: made by scripts/patch_table.sh from the patches' headers; edit the headers, not the table -->"
end = "<!-- end of patch table -->"
required = ["Description", "Author", "Forwarded", "Bug", "Applied-Upstream", "Last-Update", "Test"]
problems = []

# What a "Test:" field may name.
gtest_cases, ctest_names = set(), set()
for top in ("tests", "bench"):
    for folder, _, names in os.walk(os.path.join(repo, top)):
        if "node_modules" in folder:
            continue
        for name in names:
            path = os.path.join(folder, name)
            if name.endswith((".cpp", ".h", ".cc")):
                text = open(path, encoding="utf-8", errors="replace").read()
                for suite, case in re.findall(r"\bTEST(?:_F|_P)?\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)", text):
                    gtest_cases.add(suite + "." + case)
            elif name == "CMakeLists.txt":
                text = open(path, encoding="utf-8", errors="replace").read()
                for test in re.findall(r"add_test\s*\(\s*NAME\s+([^\s)]+)", text):
                    pattern = re.sub(r"\$\{[^}]*\}", "*", test)
                    if pattern.strip("*"):      # add_test (NAME ${name}) in a function names nothing itself
                        ctest_names.add(pattern)

gtest_re = re.compile(r"\b[A-Z][A-Za-z0-9_]*\.[A-Z][A-Za-z0-9_]*\b")
path_re = re.compile(r"(?<![\w/.-])((?:tests|bench)/[\w./*-]*[\w/*])")
mutation_re = re.compile(r"\bmutations? ([a-z0-9]+(?:-[a-z0-9]+)+(?:, [a-z0-9]+(?:-[a-z0-9]+)+)*)")
ctest_re = re.compile(r"^[a-z][a-z0-9_]*\*?$")

def is_ctest(name):
    return any(fnmatch.fnmatchcase(name, pattern) or name == pattern for pattern in ctest_names)

def top_level_items(text):
    """The field split at commas outside parentheses, each without its notes."""
    items, depth, current = [], 0, ""
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == "," and depth == 0:
            items.append(current)
            current = ""
        else:
            current += ch
    items.append(current)
    return [re.sub(r"\([^()]*(?:\([^()]*\)[^()]*)*\)", "", item).strip() for item in items]

def check_tests(patch, text):
    if re.match(r"^none here\b", text):
        if "(" not in text:
            problems.append(f"{patch}: 'Test: none here' says why in parentheses")
    for case in gtest_re.findall(text):
        if case not in gtest_cases:
            problems.append(f"{patch}: Test names {case}, but no TEST/TEST_F/TEST_P ({case.replace('.', ', ')}) is in tests/")
    for path in path_re.findall(text):
        if not os.path.exists(os.path.join(repo, path)):
            problems.append(f"{patch}: Test names {path}, which is not in the tree")
    for names in mutation_re.findall(text):
        for name in names.split(", "):
            if not os.path.exists(os.path.join(repo, "tests", "mutations", name + ".diff")):
                problems.append(f"{patch}: Test names mutation {name}, but there is no tests/mutations/{name}.diff")
    for item in top_level_items(text):
        if item == "none here" or gtest_re.fullmatch(item) or path_re.fullmatch(item):
            continue
        if ctest_re.match(item):
            if not is_ctest(item):
                problems.append(f"{patch}: Test names {item}, which is no CTest test (add_test) in tests/ or bench/")
            continue
        problems.append(f"{patch}: Test item '{item}' is none of: a GoogleTest case (Suite.Case), a CTest test, "
                        "a path under tests/ or bench/, 'none here (why)'")

def read_header(path):
    patch = os.path.basename(path)
    lines = open(path, "rb").read().decode("utf-8").split("\n")
    try:
        separator = lines.index("---")
    except ValueError:
        separator = None
    diff = next((i for i, line in enumerate(lines) if line.startswith("--- a/")), None)
    if separator is None or diff is None or separator > diff:
        problems.append(f"{patch}: no line '---' between the header and the diff")
        return patch, {}
    fields, order, name = {}, [], None
    for line in lines[:separator]:
        if line[:1] in (" ", "\t") and name is not None:
            fields[name].append(line[1:])
        elif re.match(r"^[A-Za-z][A-Za-z0-9-]*:", line):
            name, value = line.split(":", 1)
            if name in fields:
                problems.append(f"{patch}: the field {name} comes twice")
            fields[name] = [value.strip()]
            order.append(name)
        elif line.strip() == "":
            problems.append(f"{patch}: an empty line in the header (write ' .' inside a field)")
        else:
            problems.append(f"{patch}: header line is no field: {line!r}")
    return patch, fields

def cell(text):
    return text.replace("|", "\\|")

def marked(text):
    """The Test field with what it names in backticks."""
    text = gtest_re.sub(lambda m: f"`{m.group(0)}`", text)
    text = path_re.sub(lambda m: f"`{m.group(1)}`", text)
    text = mutation_re.sub(lambda m: m.group(0).split(" ", 1)[0] + " " + ", ".join(f"`{n}`" for n in m.group(1).split(", ")), text)
    items = [item for item in top_level_items(text)]
    for item in items:
        if ctest_re.match(item) and is_ctest(item):
            text = re.sub(rf"(?<![`\w]){re.escape(item)}(?![`\w])", f"`{item}`", text, count=1)
    return text

# The concern of each patch: the "#" line above it in patches/series.
concern, last = {}, ""
for line in open(os.path.join(repo, "patches", "series"), encoding="utf-8"):
    line = line.strip()
    if line.startswith("#"):
        last = line.lstrip("#").strip()
    elif line:
        concern[line] = last

rows = []
for path in files:
    patch, fields = read_header(path)
    if not fields:
        continue
    missing = [name for name in required if name not in fields or not "".join(fields[name]).strip()]
    for name in missing:
        problems.append(f"{patch}: the header lacks {name}:")
    if missing:
        continue
    value = {name: " ".join(part for part in fields[name] if part != ".").strip() for name in fields}
    summary = fields["Description"][0]
    forwarded = value["Forwarded"]
    if not (forwarded in ("no", "not-needed") or forwarded.startswith(("yes", "http://", "https://"))):
        problems.append(f"{patch}: Forwarded is '{forwarded}', not no, not-needed, yes or an address")
    applied = value["Applied-Upstream"]
    if not (applied == "no" or applied.startswith(("yes", "http://", "https://"))):
        problems.append(f"{patch}: Applied-Upstream is '{applied}', not no or yes, in ...")
    try:
        datetime.date.fromisoformat(value["Last-Update"])
        if not re.fullmatch(r"\d{4}-\d{2}-\d{2}", value["Last-Update"]):
            raise ValueError
    except ValueError:
        problems.append(f"{patch}: Last-Update is '{value['Last-Update']}', not a date YYYY-MM-DD")
    check_tests(patch, value["Test"])
    number = patch.split("-", 1)[0]
    rows.append(f"| [{number}]({patch}) | {cell(summary)} | {cell(concern.get(patch, ''))} | "
                f"{cell(marked(value['Test']))} | {cell(applied)}; forwarded: {cell(forwarded)} |")

table = "\n".join(["| patch | summary | concern | test | upstream |", "|---|---|---|---|---|"] + rows) + "\n"

if mode == "print":
    sys.stdout.write(table)
    sys.exit(1 if problems else 0)

text = open(readme, encoding="utf-8").read() if os.path.exists(readme) else ""
if begin not in text or end not in text or text.index(begin) > text.index(end):
    problems.append(f"patches/README.md lacks the table's markers:\n  {begin}\n  {end}")
    current = None
else:
    current = text[text.index(begin) + len(begin):text.index(end)].strip("\n") + "\n"

if mode == "check":
    if current is not None and current != table:
        problems.append("the table in patches/README.md is out of date: run bash scripts/patch_table.sh")
    for problem in problems:
        print(f"[patch_table] {problem}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print(f"[patch_table] {len(rows)} patches: headers complete, tests found, table current")
    sys.exit(0)

if problems:
    for problem in problems:
        print(f"[patch_table] {problem}", file=sys.stderr)
    sys.exit(1)
new = text[:text.index(begin) + len(begin)] + "\n" + table + text[text.index(end):]
if new != text:
    open(readme, "w", encoding="utf-8").write(new)
    print("[patch_table] patches/README.md: table rewritten")
else:
    print("[patch_table] patches/README.md: table already current")
PY
