# Our patch series for JUCE (patches/): its id, applying it, checking that a
# tree carries it; and fetching Debian's juce source package. Sourced by
# setup.sh, patch_juce.sh and juce_patch_report.sh, after common.sh.

# The series' id: the first 12 hex digits of the SHA-256 of the patches'
# own SHA-256 sums, one a line, in file-name order. cmake/JuceTree.cmake
# computes the same and refuses a tree whose marker does not carry it.
patch_series_id() {
    if compgen -G "$repo/patches/*.patch" >/dev/null; then
        sha256sum "$repo"/patches/*.patch | cut -d' ' -f1 | sha256sum | cut -c1-12
    else
        echo "no patches"
    fi
}

# Marks a tree as carrying this series (after apply_patches or verify_patches).
mark_patched() {
    printf '%s + %s\n' "$2" "$(patch_series_id)" > "$1/.lutewyrm-ready"
}

# Our fixes to JUCE itself, applied in order; each must apply cleanly, and is
# then checked by reversing it in a dry run (so it is really in the tree).
apply_patches() {
    local tree="$1"
    compgen -G "$repo/patches/*.patch" >/dev/null || return 0
    for p in "$repo"/patches/*.patch; do
        log "applying $(basename "$p")"
        patch -d "$tree" -p1 --forward --dry-run --quiet < "$p" >/dev/null \
            || fail "patch $(basename "$p") does not apply to this JUCE tree"
        patch -d "$tree" -p1 --forward --quiet < "$p" >/dev/null
    done
    verify_patches "$tree"
}

verify_patches() {
    local tree="$1"
    compgen -G "$repo/patches/*.patch" >/dev/null || return 0
    local reversed=()
    # Reverse in the opposite order, on a scratch copy of the touched files.
    local scratch
    scratch=$(mktemp -d)
    cp -a "$tree/modules" "$scratch/"
    for p in $(ls -r "$repo"/patches/*.patch); do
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
