#!/usr/bin/env bash
# Which of our JUCE patches (patches/series) other JUCE trees still need.
#
# Usage: juce_patch_report.sh <JUCE tree | Debian suite>...
#        juce_patch_report.sh --fill <JUCE tree | Debian suite>
# A Debian suite (trixie, forky, sid, experimental ...) means that suite's juce
# source package, fetched through apt from this machine's archive as the
# set-up does. The patches are tried, in series order, on a scratch copy of
# the files they touch, each one applied before the next is tried, as a port
# would go:
#   upstream       the tree already has it: it reverses cleanly
#   applies        it applies as it is (moved lines are fine)
#   fuzz           it applies only with fuzz: read it against the new code
#   needs work     it does not apply
# Prints one Markdown table, a column per tree.
#
# --fill writes what the report finds for one tree into each patch's
# "Applied-Upstream:" header field ("yes, in <tree> (<version>)" for a patch
# the tree already has, "no" otherwise), leaves every diff as it is, and
# regenerates the table in patches/README.md. A tree that carries our own
# series (its .lutewyrm-ready marker) says nothing about upstream and is refused.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$repo/scripts/juce_patches.sh"

fill=0
if [ "${1:-}" = "--fill" ]; then
    fill=1
    shift
    [ $# -eq 1 ] || fail "usage: juce_patch_report.sh --fill <JUCE tree | Debian suite>"
fi
[ $# -gt 0 ] || fail "usage: juce_patch_report.sh [--fill] <JUCE tree | Debian suite>..."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

load_patch_series
patches=("${patch_files[@]}")
[ ${#patches[@]} -gt 0 ] || fail "patches/series names no patch"
touched=$(sed -n 's#^+++ b/\([^[:space:]]*\).*#\1#p' "${patches[@]}" | sort -u)

# copy_touched <tree> <scratch>: the files the patches touch, as the tree has them.
copy_touched() {
    rm -rf "$2"
    mkdir -p "$2"
    while IFS= read -r file; do
        if [ -f "$1/$file" ]; then
            mkdir -p "$2/$(dirname "$file")"
            cp "$1/$file" "$2/$file"
        fi
    done <<< "$touched"
}

# report_on <tree>: one status per patch, a line each. First, from the last
# patch back, those the tree already has (each taken out again, so that an
# earlier one a later one builds on can be seen too); then, in order, how the
# others apply.
report_on() {
    local scratch="$work/scratch" i p
    local status=()
    copy_touched "$1" "$scratch"
    for (( i = ${#patches[@]} - 1; i >= 0; --i )); do
        p="${patches[$i]}"
        if patch -d "$scratch" -p1 --reverse --fuzz=0 --dry-run --quiet < "$p" >/dev/null 2>&1; then
            patch -d "$scratch" -p1 --reverse --fuzz=0 --quiet < "$p" >/dev/null 2>&1
            status[$i]="upstream"
        fi
    done
    copy_touched "$1" "$scratch"
    for i in "${!patches[@]}"; do
        p="${patches[$i]}"
        [ -z "${status[$i]:-}" ] || continue
        if patch -d "$scratch" -p1 --forward --fuzz=0 --dry-run --quiet < "$p" >/dev/null 2>&1; then
            patch -d "$scratch" -p1 --forward --fuzz=0 --quiet < "$p" >/dev/null 2>&1
            status[$i]="applies"
        elif patch -d "$scratch" -p1 --forward --dry-run --quiet < "$p" >/dev/null 2>&1; then
            patch -d "$scratch" -p1 --forward --quiet < "$p" >/dev/null 2>&1
            status[$i]="fuzz"
        else
            status[$i]="needs work"
        fi
    done
    printf '%s\n' "${status[@]}"
}

tree_version() {
    if [ -f "$1/debian/changelog" ]; then
        (cd "$1" && dpkg-parsechangelog -S Version)
    else
        sed -n 's/^project(JUCE VERSION \([0-9.]*\).*/\1/p' "$1/CMakeLists.txt" | head -n 1
    fi
}

columns=()
names=()
header="| patch |"
rule="|---|"
for source in "$@"; do
    if [ -d "$source" ]; then
        tree="$source"
        [ "$fill" = 0 ] || [ ! -f "$tree/.lutewyrm-ready" ] \
            || fail "$tree carries our own series ($(cat "$tree/.lutewyrm-ready")): it says nothing about upstream"
        name="$(basename "$(cd "$tree" && pwd)")"
    else
        tree="$work/$source"
        name="Debian $source"
        log "fetching the juce source package of Debian $source" >&2
        if ! (fetch_juce_source "$source" "$tree") >&2; then
            log "skipped $source: its source package could not be fetched" >&2
            continue
        fi
    fi
    header+=" $source ($(tree_version "$tree")) |"
    rule+="---|"
    columns+=("$(report_on "$tree")")
    names+=("$name ($(tree_version "$tree"))")
done

[ ${#columns[@]} -gt 0 ] || fail "no JUCE tree to report on"

if [ "$fill" = 1 ]; then
    # set_field <patch> <value>: the header's Applied-Upstream line, and
    # nothing else, rewritten; the diff is checked to be the same bytes.
    set_field() {
        local before after
        before=$(sed -n '/^--- a\//,$p' "$1" | sha256sum)
        awk -v value="$2" '
            /^---$/ && ! done { done = 1 }
            ! done && /^Applied-Upstream:/ { print "Applied-Upstream: " value; found = 1; folded = 1; next }
            ! done && folded && /^[ \t]/ { next }
            { folded = 0; print }
            END { if (! found) exit 3 }' "$1" > "$1.new" \
            || { rm -f "$1.new"; fail "$(basename "$1") has no Applied-Upstream: field in its header"; }
        after=$(sed -n '/^--- a\//,$p' "$1.new" | sha256sum)
        [ "$before" = "$after" ] || { rm -f "$1.new"; fail "$(basename "$1"): the diff would change"; }
        cat "$1.new" > "$1"
        rm -f "$1.new"
    }
    for i in "${!patches[@]}"; do
        status=$(sed -n "$((i + 1))p" <<< "${columns[0]}")
        if [ "$status" = upstream ]; then
            set_field "${patches[$i]}" "yes, in ${names[0]}"
        else
            set_field "${patches[$i]}" "no"
        fi
        log "$(basename "${patches[$i]}"): $status"
    done
    bash "$repo/scripts/patch_table.sh"
    exit 0
fi

echo "$header"
echo "$rule"
for i in "${!patches[@]}"; do
    line="| $(basename "${patches[$i]}" .patch) |"
    for column in "${columns[@]}"; do
        line+=" $(sed -n "$((i + 1))p" <<< "$column") |"
    done
    echo "$line"
done
