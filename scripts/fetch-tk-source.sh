#!/bin/sh
# fetch-tk-source.sh CACHE_DIR
#
# Downloads the upstream source of Tk 8.6 from Debian's source package
# "tk8.6" and unpacks it under CACHE_DIR, then prints the path of the
# unpacked tree, as scripts/fetch-tcl-source.sh does for Tcl: the source
# entry is derived from this machine's own apt sources and kept in a
# private apt state under CACHE_DIR. Does nothing but print the path when
# the tree is already there.
set -eu
cache=$1
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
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
tree=$(first "$cache"/tk8.6.*/)
if [ -n "$tree" ] && [ -f "$tree/library/tk.tcl" ]; then
    echo "${tree%/}"
    exit 0
fi

src=/etc/apt/sources.list.d/debian.sources
if [ ! -f "$src" ]; then
    echo "fetch-tk-source: $src not found; set STOWCASK_TK_SOURCE_DIR to an unpacked Tk 8.6 source tree" >&2
    exit 1
fi
apt_dir="$cache/apt"
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
sed 's/^Types:.*deb$/Types: deb-src/' "$src" > "$apt_dir/parts/deb-src.sources"
opts="-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=$apt_dir/parts \
 -o Dir::State::Lists=$apt_dir/lists -o Dir::Cache=$apt_dir/cache \
 -o APT::Sandbox::User=root"
# shellcheck disable=SC2086
apt-get $opts -qq update >&2
cd "$cache"
# shellcheck disable=SC2086
apt-get $opts -qq source --download-only tk8.6 >&2
orig=$(first "$cache"/tk8.6_*.orig.tar.*)
tar -xf "$orig" -C "$cache"
tree=$(first "$cache"/tk8.6.*/)
echo "${tree%/}"
