#!/bin/sh
# fetch-tcl-source.sh CACHE_DIR
#
# Downloads the upstream source of Tcl 8.6 from Debian's source package
# "tcl8.6" and unpacks it under CACHE_DIR, then prints the path of the
# unpacked tree. The source entry is derived from this machine's own apt
# sources (the "deb" entries turned into "deb-src"), kept in a private apt
# state under CACHE_DIR so the system's apt configuration is not touched.
# Does nothing but print the path when the tree is already there.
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

cache=$1
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
tree=$(first "$cache"/tcl8.6.*/)
if [ -n "$tree" ] && [ -f "$tree/library/init.tcl" ]; then
    echo "${tree%/}"
    exit 0
fi

src=/etc/apt/sources.list.d/debian.sources
if [ ! -f "$src" ]; then
    echo "fetch-tcl-source: $src not found; set STOWCASK_TCL_SOURCE_DIR to an unpacked Tcl 8.6 source tree" >&2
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
apt-get $opts -qq source --download-only tcl8.6 >&2
orig=$(first "$cache"/tcl8.6_*.orig.tar.*)
if [ -z "$orig" ]; then
    echo "fetch-tcl-source: apt-get source left no tcl8.6 orig tarball in $cache" >&2
    exit 1
fi
tar -xf "$orig" -C "$cache"
tree=$(first "$cache"/tcl8.6.*/)
echo "${tree%/}"
