#!/usr/bin/env bash
# Installs everything ferrowyn needs on a Debian 12 machine. Idempotent: a second run only checks.
#
# nanobind and robin-map are not packaged for Debian 12, so their architecture-independent -dev
# packages are taken from the next Debian release and unpacked into deps/ (git-ignored), with
# array-api-compat, which the tests use as an array API consumer. The mirror is the one the
# machine's own apt sources name; nothing is added to the system's sources.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps="$root/deps"
next_suite=trixie
next_packages=(nanobind-dev robin-map-dev python3-array-api-compat)
apt_packages=(cmake ninja-build g++ python3-dev python3-pytest python3-numpy python3-scipy python3-hypothesis
              python3-mypy python3-matplotlib libgtest-dev dpkg-dev distro-info-data
              libopenblas0-pthread clang libclang-rt-14-dev)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing_apt_packages() {
    local p
    for p in "${apt_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
    done
}

install_apt_packages() {
    local missing
    missing=$(missing_apt_packages)
    [ -z "$missing" ] && return 0
    echo "setup: installing $missing"
    as_root apt-get update -qq
    # shellcheck disable=SC2086
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
}

# First main-archive URI in the machine's apt sources (deb822 or one-line format).
debian_mirror() {
    local uri=""
    if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
        uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
              /etc/apt/sources.list.d/*.sources)
    fi
    if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\// && $i !~ /security/) { print $i; exit } }' \
              /etc/apt/sources.list)
    fi
    [ -n "$uri" ] || { echo "setup: no Debian mirror found in the apt sources" >&2; exit 1; }
    echo "$uri"
}

fetch_next_release_packages() {
    if [ -f "$deps/usr/share/nanobind/cmake/nanobind-config.cmake" ] &&
       [ -f "$deps/usr/share/cmake/tsl-robin-map/tsl-robin-mapConfig.cmake" ] &&
       [ -f "$deps/usr/lib/python3/dist-packages/array_api_compat/__init__.py" ]; then
        return 0
    fi
    local work keyring
    work=$(mktemp -d)
    trap 'rm -rf "$work"' RETURN
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/pkgs"
    echo "deb [signed-by=$keyring] $(debian_mirror) $next_suite main" >"$work/sources.list"
    local opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
                -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache"
                -o Dir::State::Status=/dev/null -o APT::Sandbox::User=root -o Acquire::Languages=none
                -o Debug::NoLocking=1)
    echo "setup: fetching ${next_packages[*]} from $next_suite"
    # A mirror in the middle of a sync can serve mismatched index files for a moment: retry.
    local attempt
    for attempt in 1 2 3 4 5; do
        if apt-get "${opts[@]}" update -qq &&
           (cd "$work/pkgs" && apt-get "${opts[@]}" download "${next_packages[@]}"); then
            break
        fi
        [ "$attempt" -lt 5 ] || { echo "setup: could not fetch ${next_packages[*]}" >&2; exit 1; }
        sleep $((attempt * 5))
    done
    mkdir -p "$deps"
    local deb
    for deb in "$work"/pkgs/*.deb; do dpkg -x "$deb" "$deps"; done
}

install_apt_packages
fetch_next_release_packages
echo "setup: ready"
