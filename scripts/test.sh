#!/usr/bin/env bash
# Sets up, builds and runs every test: unit, thread, page-script, host and
# end-to-end tests in the main build; the Debian packages, installed and
# loaded (tests/package, as root or with sudo); the quick rows of the mutation table
# (tests/mutations.md: faults the tests must catch); then the unit and thread tests again
# under ThreadSanitizer, the unit tests under AddressSanitizer with
# UndefinedBehaviorSanitizer, and each fuzz target for LUTEWYRM_FUZZ_SECONDS
# (30 s) with libFuzzer. End-to-end tests start their own Xvfb; no display is
# needed.
#
# Usage: test.sh [stage...], stages: build ctest packages mutations tsan asan fuzz
# (all of them, in this order, when none is named; every stage but build
# expects the main build to be there, so name build first on a fresh clone).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

start=$(date +%s)

stage_build() {
    bash "$repo/scripts/build.sh"
}

stage_ctest() {
    log "running the tests"
    ctest --test-dir "$build_dir" --output-on-failure --timeout 600
}

stage_packages() {
    log "Debian packages: made, checked by Debian's tools, installed, loaded by hosts, removed"
    if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then
        local package_dir="${build_dir}-package"
        LUTEWYRM_PACKAGE_BUILD_DIR="$package_dir" bash "$repo/scripts/package.sh"
        "$repo/tools/run-under-xvfb.sh" 1920x1080 python3 "$repo/tests/package/package_test.py" \
            --build-dir "$build_dir" --packages "$package_dir"/packages/*.deb
    else
        log "skipped: installing packages needs root or sudo without a password"
    fi
}

stage_mutations() {
    log "mutations the tests must catch (the quick rows of tests/mutations.md)"
    bash "$repo/scripts/mutate.sh" --quick
}

stage_tsan() {
    log "ThreadSanitizer build of the thread tests"
    local tsan_dir="${build_dir}-tsan"
    configure_and_build "$tsan_dir" -DLUTEWYRM_SANITIZE=thread -- lutewyrm_unit_tests lutewyrm_concurrency_tests
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        ctest --test-dir "$tsan_dir" --output-on-failure --timeout 600 -L "unit|threads"
}

stage_asan() {
    log "AddressSanitizer + UndefinedBehaviorSanitizer build of the unit, thread, plug-in host and end-to-end tests"
    local asan_dir="${build_dir}-asan"
    configure_and_build "$asan_dir" -DLUTEWYRM_SANITIZE=address,undefined -- \
        lutewyrm_unit_tests lutewyrm_concurrency_tests lutewyrm_vst3_host_tests lutewyrm_e2e_tests
    export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
    ASAN_OPTIONS="detect_leaks=1 abort_on_error=1" \
        ctest --test-dir "$asan_dir" --output-on-failure --timeout 600 -L "unit|threads"

    # The cases whose fault is memory used wrongly, which a plain build shows
    # only if the heap happens to notice: a plug-in block longer than announced
    # (patch 0007), and an editor's delayed tasks outliving it. Leaks are not
    # looked for here: GTK and WebKit keep their caches until exit.
    log "the same build: plug-in blocks and editors closed early, under AddressSanitizer"
    local host_tests
    host_tests=$(find "$asan_dir/tests/host" -name lutewyrm_vst3_host_tests -type f -perm -u+x | head -n 1)
    ASAN_OPTIONS="detect_leaks=0 abort_on_error=1" "$repo/tools/run-under-xvfb.sh" 1920x1080 \
        "$host_tests" --gtest_filter=VST3Host.EverySampleRateAndBlockSizeIsSilentAndSurvivesOversizedBlocks
    ASAN_OPTIONS="detect_leaks=0 abort_on_error=1" "$repo/tools/run-under-xvfb.sh" 1920x1080 \
        "$asan_dir/tests/e2e/lutewyrm_e2e_tests" --gtest_filter=Window.EditorClosedBeforeItsDelayedTasksRunIsFine
}

stage_fuzz() {
    log "fuzzing: each target for ${LUTEWYRM_FUZZ_SECONDS:=30} s (clang, libFuzzer, AddressSanitizer + UBSan)"
    local fuzz_dir="${build_dir}-fuzz"
    # One target per seed corpus folder, as tests/fuzz/CMakeLists.txt builds them.
    local fuzz_targets=() folder target corpus log_file
    for folder in "$repo"/tests/fuzz/corpus/*/; do fuzz_targets+=("$(basename "$folder")"); done
    CC=clang CXX=clang++ configure_and_build "$fuzz_dir" -DLUTEWYRM_FUZZ=ON "-DLUTEWYRM_SANITIZE=address,undefined,fuzzer-no-link" \
        -- "${fuzz_targets[@]/#/lutewyrm_fuzz_}"
    for target in "${fuzz_targets[@]}"; do
        corpus="$fuzz_dir/corpus/$target"
        mkdir -p "$corpus"
        log_file="$fuzz_dir/fuzz-$target.log"
        if ! ASAN_OPTIONS="detect_leaks=1" "$fuzz_dir/tests/fuzz/lutewyrm_fuzz_$target" \
                -max_total_time="$LUTEWYRM_FUZZ_SECONDS" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
                -artifact_prefix="$fuzz_dir/" "$corpus" "$repo/tests/fuzz/corpus/$target" > "$log_file" 2>&1; then
            tail -n 60 "$log_file"
            log "fuzz target $target failed (log: $log_file)"
            exit 1
        fi
        log "$target: $(grep -E '^stat::number_of_executed_units' "$log_file" | awk '{print $2}') runs, no failures"
    done
}

all_stages=(build ctest packages mutations tsan asan fuzz)
chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=("${all_stages[@]}")
for stage in "${chosen[@]}"; do
    case " ${all_stages[*]} " in
        *" $stage "*) ;;
        *) fail "no stage '$stage' (stages: ${all_stages[*]})" ;;
    esac
done
for stage in "${chosen[@]}"; do
    "stage_$stage"
done

log "${chosen[*]}: passed in $(( $(date +%s) - start )) s"
