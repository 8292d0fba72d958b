#!/usr/bin/env bash
# Breaks the product on purpose and checks that the tests notice.
#
#   scripts/mutate.sh              every row of the table (tests/mutations.md)
#   scripts/mutate.sh --quick      only the rows marked "quick" (CI runs these)
#   scripts/mutate.sh NAME...      the named rows (file names without .diff)
#   scripts/mutate.sh --record ... also writes each row's verdict, with the date and
#                                  the commit, into the table's "last run" column
#   scripts/mutate.sh --check      builds and runs nothing: every row applies exactly
#                                  to the checkout, names one test and the one case of
#                                  it that must fail (found in the test's sources), the
#                                  targets it needs and why, and is in the table
#
# Each tests/mutations/NAME.diff is a small patch to the product (or to our
# JUCE tree under third_party/juce), headed by:
#   # test: ^<CTest name>$      the test run (one CTest entry, dots escaped: ^Suite\.Case$)
#   # run: <shell command>       or, for a check that is no CTest entry, a command run in
#                                the scratch tree ($LUTEWYRM_BUILD_DIR is the row's build)
#   # fails: <case>              the one case that must fail: Suite.Case for GoogleTest,
#                                the test's name for Node's test runner, the check's name
#                                for our scripts (their "FAILED: <check>" line)
#   # target: <build targets>    what the test needs built (never "none")
#   # build: asan                (optional) built in the AddressSanitizer folder, build-asan
#   # quick: yes                 (optional) cheap enough for CI
#   # why: <one line>            the behaviour the test stands for
#
# Each row runs in a scratch copy of the tree (build-mutate/tree, with its build
# folders at the same relative places, so ccache serves what did not change):
#   1. the control: the row's targets built, its test run on the unchanged tree;
#      it must pass, with the named case run;
#   2. the change applied, the targets built again, the test run (a GoogleTest
#      suite narrowed to the named case);
#   3. the change reverted: the files it touched get a new time, so every later
#      row's own build (its control, step 1) makes what it needs from them
#      again, and no row runs a mutated binary.
# scripts/mutation_verdict.py gives the verdict: "caught" only when the named
# case itself reported its failure and the run then ended as a failing run ends.
# A compile error, a crash, a time-out, another case failing or the case not
# running is not caught, and says which. A row not caught is a test that cannot
# see the fault it names: mend the test, never the row.
# Exits non-zero if any row was not caught.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

quick=0 check=0 record=0
names=()
for arg in "$@"; do
    case "$arg" in
        --quick) quick=1 ;;
        --check) check=1 ;;
        --record) record=1 ;;
        -*) fail "no option '$arg' (options: --quick --check --record)" ;;
        *) names+=("$arg") ;;
    esac
done
[ "$check" = 0 ] || [ "$record" = 0 ] || fail "--check runs nothing, so it records nothing"

rows="$repo/scripts/mutation_rows.py"
field() { sed -n "s/^# $1: //p" "$2" | head -n 1; }

mutations=()
for name in "${names[@]}"; do
    [ -f "$repo/tests/mutations/$name.diff" ] || fail "no row $name (tests/mutations/$name.diff)"
done
for diff in "$repo"/tests/mutations/*.diff; do
    name=$(basename "$diff" .diff)
    if [ ${#names[@]} -gt 0 ]; then
        [[ " ${names[*]} " == *" $name "* ]] || continue
    elif [ "$quick" = 1 ]; then
        [ "$(field quick "$diff")" = yes ] || continue
    fi
    mutations+=("$diff")
done
[ ${#mutations[@]} -gt 0 ] || fail "no mutation matches"

# A row whose change no longer applies exactly, or whose test or case is gone,
# is found here as the code changes, without building anything.
if [ "$check" = 1 ]; then
    exec python3 "$rows" check "${mutations[@]}"
fi
bash "$repo/scripts/setup.sh"
python3 "$rows" check "${mutations[@]}" || fail "the rows above cannot be run as they are"

scratch="$repo/build-mutate"
tree="$scratch/tree"
mkdir -p "$tree"
# The verdicts are of the tree as it is copied now, whatever the checkout
# becomes while the rows run.
commit=$(git -C "$repo" rev-parse --short HEAD)
git -C "$repo" diff --quiet HEAD -- . ':!tests/mutations.md' || commit="$commit with uncommitted changes"
log "copying the tree to $tree"
# By content, not by time: a file whose content changed gets a new time, so a
# build never keeps an object made from a mutated copy of it.
rsync -rlpgoD --checksum --delete --exclude '/build*' --exclude '/.git' "$repo/" "$tree/"

# Paths are hashed relative to the scratch tree, laid out like the checkout.
export CCACHE_BASEDIR="$tree"
unset LUTEWYRM_PACKAGE_BUILD_DIR

# The build folder of a row's "build:" field, configured once per run.
configure() {    # build kind ("" for the main build); prints the folder
    local spec folder settings
    mapfile -t spec < <(python3 "$rows" build "$1")
    folder="$tree/${spec[0]}"
    settings="-DCMAKE_BUILD_TYPE=$build_type ${spec[*]:1}"
    if [ ! -f "$folder/CMakeCache.txt" ] || [ "$(cat "$folder/.lutewyrm-settings" 2>/dev/null)" != "$settings" ]; then
        cmake -S "$tree" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "${spec[@]:1}" \
            > "$scratch/configure-${spec[0]}.log" 2>&1 || fail "$folder does not configure (see $scratch/configure-${spec[0]}.log)"
        printf '%s' "$settings" > "$folder/.lutewyrm-settings"
    fi
    echo "$folder"
}

applied=""
revert() {
    if [ -n "$applied" ]; then
        patch -d "$tree" -p1 -R --fuzz=0 --quiet < "$applied" || fail "$(basename "$applied" .diff) does not revert"
        applied=""
    fi
}
trap revert EXIT

# The verdict on the current row, and its test run (the command in $shell, at
# most $limit seconds) into a log, setting $status.
verdict_of() { python3 "$repo/scripts/mutation_verdict.py" --kind "$kind" --fails "$fails" "$@" || true; }
run_test() {
    status=0
    (cd "$tree" && LUTEWYRM_BUILD_DIR="$dir" timeout -k 30 "$limit" bash -c "$shell") > "$1" 2>&1 || status=$?
}

caught=0 not_caught=0
results=()
: > "$scratch/results.tsv"
for diff in "${mutations[@]}"; do
    name=$(basename "$diff" .diff)
    test=$(field test "$diff"); command=$(field run "$diff"); fails=$(field fails "$diff")
    read -r -a targets <<< "$(field target "$diff")"
    dir=$(configure "$(field build "$diff")")
    logs="$scratch/$name"
    rm -f "$logs".*log

    # A "run:" command; a CTest entry's own command is looked up once built.
    kind=script limit=3600 shell="$command"

    log "$name: the control: building ${targets[*]} in $dir"
    if ! cmake --build "$dir" --target "${targets[@]}" > "$logs.control-build.log" 2>&1; then
        outcome=$(verdict_of --control-did-not-build)
    elif [ -n "$test" ] && ! how=$(python3 "$rows" command "$dir" "$test" "$fails" 2> "$logs.command.log"); then
        outcome="no such test: $(tr '\n' ' ' < "$logs.command.log")"
    else
        if [ -n "$test" ]; then
            { read -r kind; read -r limit; read -r shell; } <<< "$how"
        fi
        log "$name: the control: running ${test:-$command}"
        run_test "$logs.control.log"
        control=(--control-log "$logs.control.log" --control-exit "$status")
        outcome=$(verdict_of "${control[@]}")

        if [ "$outcome" = "control passed" ]; then
            patch -d "$tree" -p1 --fuzz=0 --quiet < "$diff" || fail "$name does not apply"
            applied="$diff"
            log "$name: applied; building ${targets[*]}"
            if cmake --build "$dir" --target "${targets[@]}" > "$logs.build.log" 2>&1; then
                log "$name: running ${test:-$command}"
                run_test "$logs.log"
                outcome=$(verdict_of "${control[@]}" --log "$logs.log" --exit "$status")
            else
                outcome=$(verdict_of "${control[@]}" --did-not-build)
            fi
            # Reverted, the changed files get a new time: the next row's own
            # build (its control) makes whatever it needs from them again.
            revert
        fi
    fi

    if [ "$outcome" = caught ]; then caught=$((caught + 1)); else not_caught=$((not_caught + 1)); fi
    printf '%s\t%s\n' "$name" "$outcome" >> "$scratch/results.tsv"
    results+=("$(printf '%-40s %s' "$name" "$outcome")")
    log "$name: $outcome (logs: $logs.*)"
done

if [ "$record" = 1 ]; then
    python3 "$rows" record "$scratch/results.tsv" "$(date +%F)" "$commit"
    log "verdicts recorded in tests/mutations.md"
fi

echo
printf '%s\n' "${results[@]}"
printf '\n%d caught, %d not\n' "$caught" "$not_caught"
[ "$not_caught" -eq 0 ]
