#!/bin/sh
# fetch-debian-source.sh PACKAGE CACHE_DIR [SUITE...]
#
# Downloads the upstream source of a Debian source package (tcl8.6, tk8.6,
# tcl9.0, tk9.0, and tcllib for the benchmarks) and unpacks it under
# CACHE_DIR, then prints the path of the unpacked tree. Does nothing but print the path when the tree is
# already there.
#
# The deb-src entries are derived from this machine's own apt sources
# file: without SUITEs its "deb" entries turned into "deb-src"; with
# SUITEs (the development suites that serve a package this release lacks)
# the entries of the main archive with their suite names replaced, one
# suite at a time. The suites are tried in turn, since a single file of a
# package may be missing from one suite while the other serves it; the
# suite used is named on standard error. Each try keeps a private apt
# source list, state and cache under CACHE_DIR: the system's apt
# configuration is not touched.
set -eu

# first PATTERN_MATCHES...: prints the first name that exists, in the
# shell's (sorted) glob order; nothing when the pattern matched nothing.
first() {
    for f in "$@"; do
        if [ -e "$f" ]; then
            echo "$f"
            return
        fi
    done
}

if [ $# -lt 2 ]; then
    echo "usage: fetch-debian-source.sh PACKAGE CACHE_DIR [SUITE...]" >&2
    exit 2
fi
pkg=$1
cache=$2
shift 2
# The file that shows a tree is whole, and the first character after the
# package's name in the tree's name (tcl9.0.4, tcllib-2.0).
sep=.
case $pkg in
    tcl[0-9]*) check=library/init.tcl ;;
    tk[0-9]*) check=library/tk.tcl ;;
    tcllib) check=modules/json/pkgIndex.tcl sep=- ;;
    *)
        echo "fetch-debian-source: unknown package '$pkg' (tcl8.6, tk8.6, tcl9.0, tk9.0 or tcllib)" >&2
        exit 2
        ;;
esac
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
tree=$(first "$cache/$pkg$sep"*/)
if [ -n "$tree" ] && [ -f "$tree/$check" ]; then
    echo "${tree%/}"
    exit 0
fi

src=/etc/apt/sources.list.d/debian.sources
if [ ! -f "$src" ]; then
    echo "fetch-debian-source: $src not found; set the build's source directory setting to an unpacked $pkg tree" >&2
    exit 1
fi

# entries SUITE: the deb-src entries of this machine's main archive (the
# stanzas naming a bare release, not its -updates or -security suites)
# for SUITE; without SUITE every stanza of the file as deb-src.
entries() {
    if [ -z "${1:-}" ]; then
        sed 's/^Types:.*deb$/Types: deb-src/' "$src"
        return
    fi
    awk -v suite="$1" '
        function flush() {
            if (main && stanza != "") printf "%s\n", stanza
            stanza = ""; main = 0
        }
        /^[ \t]*$/ { flush(); next }
        /^Types:/ { stanza = stanza "Types: deb-src\n"; next }
        /^Suites:/ {
            for (i = 2; i <= NF; i++) if ($i !~ /-/) main = 1
            stanza = stanza "Suites: " suite "\n"; next
        }
        { stanza = stanza $0 "\n" }
        END { flush() }' "$src"
}

# fetch SUITE: downloads the package's source files through a private apt
# state for SUITE (empty: the machine's own suites) into CACHE_DIR.
fetch() {
    apt_dir="$cache/apt${1:+-$1}"
    mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    entries "${1:-}" > "$apt_dir/parts/deb-src.sources"
    opts="-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=$apt_dir/parts \
 -o Dir::State::Lists=$apt_dir/lists -o Dir::Cache=$apt_dir/cache \
 -o APT::Sandbox::User=root"
    # shellcheck disable=SC2086
    apt-get $opts -qq update >&2 || return 1
    # shellcheck disable=SC2086
    if (cd "$cache" && apt-get $opts -qq source --download-only "$pkg") >&2; then
        return 0
    fi
    # Only the upstream tarball is unpacked. When the suite serves it but
    # not Debian's own files (.dsc, .debian.tar), it is kept if its SHA-256
    # is the one the suite's signed index lists for it, and removed if not.
    # shellcheck disable=SC2086
    listed=$(apt-cache $opts showsrc "$pkg" |
        awk '/^Checksums-Sha256:/ { f = 1; next } /^[^ ]/ { f = 0 }
             f && $3 ~ /\.orig\.tar\./ { print $1, $3; exit }')
    sum=${listed%% *}
    name=${listed#* }
    if [ -n "$listed" ] && [ -f "$cache/$name" ]; then
        if [ "$(sha256sum < "$cache/$name" | cut -d' ' -f1)" = "$sum" ]; then
            echo "fetch-debian-source: $pkg: only $name was served; its SHA-256 is the index's" >&2
            return 0
        fi
        echo "fetch-debian-source: $name does not have the SHA-256 of the index; removed" >&2
        rm -f "$cache/$name"
    fi
    return 1
}

if [ $# -eq 0 ]; then
    fetch ""
else
    used=""
    for suite in "$@"; do
        if fetch "$suite"; then
            used=$suite
            break
        fi
        echo "fetch-debian-source: $pkg could not be fetched from suite '$suite'" >&2
    done
    if [ -z "$used" ]; then
        echo "fetch-debian-source: no suite of '$*' served every file of $pkg" >&2
        exit 1
    fi
    echo "fetch-debian-source: $pkg from suite '$used'" >&2
fi
orig=$(first "$cache/$pkg"_*.orig.tar.*)
if [ -z "$orig" ]; then
    echo "fetch-debian-source: apt-get source left no $pkg orig tarball in $cache" >&2
    exit 1
fi
tar -xf "$orig" -C "$cache"
tree=$(first "$cache/$pkg$sep"*/)
if [ -z "$tree" ] || [ ! -f "$tree/$check" ]; then
    echo "fetch-debian-source: $orig did not unpack to a $pkg$sep* tree with $check" >&2
    exit 1
fi
echo "${tree%/}"
