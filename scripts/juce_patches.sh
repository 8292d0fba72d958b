# Our patch series for JUCE (patches/): its id, applying it, checking that a
# tree carries it; and fetching Debian's juce source package. Sourced by
# setup.sh, patch_juce.sh and juce_patch_report.sh, after common.sh.

# The series is patches/series: the patch files, one name a line, in the
# order they apply ("#" lines and blank lines are comments). cmake/JuceTree.cmake
# reads the same list (cmake/PatchSeries.cmake).
patch_dir="$repo/patches"

# load_patch_series: sets patch_files to the series' files, in order. Fails
# when the series names a file that is not there (or twice), when a patch
# file is not in the series, or when a patch has no diff.
load_patch_series() {
    local series="$patch_dir/series" line name p
    local -A listed=()
    patch_files=()
    [ -f "$series" ] || fail "no patch series: $series is missing"
    while IFS= read -r line || [ -n "$line" ]; do
        line="${line%$'\r'}"
        name="${line#"${line%%[![:space:]]*}"}"
        name="${name%"${name##*[![:space:]]}"}"
        [ -n "$name" ] && [ "${name:0:1}" != "#" ] || continue
        [ -f "$patch_dir/$name" ] || fail "patches/series names $name, but there is no patches/$name"
        [ -z "${listed[$name]:-}" ] || fail "patches/series names $name twice"
        grep -q '^--- a/' "$patch_dir/$name" || fail "patches/$name has no diff (no line starting with '--- a/')"
        listed[$name]=1
        patch_files+=("$patch_dir/$name")
    done < "$series"
    for p in "$patch_dir"/*.patch; do
        [ -e "$p" ] || continue
        [ -n "${listed[$(basename "$p")]:-}" ] \
            || fail "patches/$(basename "$p") is not in patches/series: add its name where it applies, or remove the file"
    done
}

# The series' id: the first 12 hex digits of the SHA-256 of the patches' diff
# sums, one a line, in series order. A patch's diff is the file from its
# first line starting with "--- a/" to its end, every byte of it; its sum is
# the SHA-256 of those bytes written as lowercase hex digits, two a byte
# (the form in which CMake reads them exactly). Editing a header does not
# change the id, and does not fetch JUCE again. cmake/PatchSeries.cmake
# computes the same, and the build refuses a tree whose marker lacks it.
patch_series_id() {
    load_patch_series
    if [ ${#patch_files[@]} -eq 0 ]; then
        echo "no patches"
        return
    fi
    local p
    for p in "${patch_files[@]}"; do
        sed -n '/^--- a\//,$p' "$p" | od -An -v -tx1 | tr -d ' \n' | sha256sum | cut -d' ' -f1
    done | sha256sum | cut -c1-12
}

# Marks a tree as carrying this series (after apply_patches or verify_patches).
mark_patched() {
    local id
    id=$(patch_series_id)
    printf '%s + %s\n' "$2" "$id" > "$1/.lutewyrm-ready"
}

# Our fixes to JUCE itself, applied in series order; each must apply cleanly,
# and is then checked by reversing it in a dry run (so it is really in the tree).
apply_patches() {
    local tree="$1" p
    load_patch_series
    for p in "${patch_files[@]}"; do
        log "applying $(basename "$p")"
        patch -d "$tree" -p1 --forward --dry-run --quiet < "$p" >/dev/null \
            || fail "patch $(basename "$p") does not apply to this JUCE tree"
        patch -d "$tree" -p1 --forward --quiet < "$p" >/dev/null
    done
    verify_patches "$tree"
}

verify_patches() {
    local tree="$1" i p
    load_patch_series
    [ ${#patch_files[@]} -gt 0 ] || return 0
    local reversed=()
    # Reverse in the opposite order, on a scratch copy of the touched files.
    local scratch
    scratch=$(mktemp -d)
    cp -a "$tree/modules" "$scratch/"
    for (( i = ${#patch_files[@]} - 1; i >= 0; --i )); do
        p="${patch_files[$i]}"
        patch -d "$scratch" -p1 -R --quiet < "$p" >/dev/null \
            || { rm -rf "$scratch"; fail "patch $(basename "$p") is not in the JUCE tree"; }
        reversed+=("$(basename "$p")")
    done
    rm -rf "$scratch"
    log "verified: ${reversed[*]}"
}

# The Debian archive address this machine already uses; we never name a mirror.
debian_archive_uri() {
    local uri=""
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; ++i) if ($i !~ /-security\/?$/) { print $i; exit } }' \
                  /etc/apt/sources.list.d/debian.sources)
    fi
    if [ -z "$uri" ]; then
        uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
              | awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; ++i) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }')
    fi
    [ -n "$uri" ] || fail "cannot find the Debian archive address in the apt configuration"
    printf '%s\n' "$uri"
}

# fetch_juce_source <Debian suite> <destination>: the juce source package of
# that suite, with Debian's patches, fetched through apt from this machine's
# own archive into <destination> (which must not exist yet).
fetch_juce_source() {
    local suite="$1" destination="$2" uri work src
    uri=$(debian_archive_uri)
    work=$(mktemp -d)
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/sources.list.d"
    printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' \
        "$uri" "$suite" > "$work/sources.list"
    cat > "$work/apt.conf" <<CONF
Dir::Etc::SourceList "$work/sources.list";
Dir::Etc::SourceParts "$work/sources.list.d";
Dir::State::Lists "$work/lists";
Dir::Cache "$work/cache";
CONF
    APT_CONFIG="$work/apt.conf" apt-get update -qq -o APT::Sandbox::User=root
    (cd "$work" && APT_CONFIG="$work/apt.conf" apt-get source -qq -o APT::Sandbox::User=root juce >/dev/null)
    src=$(find "$work" -maxdepth 1 -type d -name 'juce-*' | head -n 1)
    if [ -z "$src" ] || [ ! -f "$src/CMakeLists.txt" ]; then
        rm -rf "$work"
        fail "apt-get source juce ($suite) did not give a source tree"
    fi
    mv "$src" "$destination"
    rm -rf "$work"
}
