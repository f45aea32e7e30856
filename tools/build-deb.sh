#!/usr/bin/env bash
# Builds the Debian packages kdxcfg and kdxctl as Debian builds programs:
# Debian's build flags (dpkg-buildflags with every hardening feature: stack
# protector, _FORTIFY_SOURCE, relro and now, PIE), the programs alone (no tests),
# installed without RUNPATH and stripped by CPack. SOURCE_DATE_EPOCH is the time
# of the last commit, so that two builds of one commit give the same bytes.
#
#   tools/build-deb.sh [BUILD_DIR [OUT_DIR]]    (default: build-deb, BUILD_DIR)
#
# BUILD_DIR is made anew; the .deb files are left in OUT_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
build=$(realpath -m "${1:-build-deb}")
out=$(realpath -m "${2:-$build}")

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null) || {
        echo "build-deb: not a git checkout: set SOURCE_DATE_EPOCH" >&2
        exit 1
    }
fi
export SOURCE_DATE_EPOCH
# Files and archives made during the build carry no other time zone or locale.
export TZ=UTC LC_ALL=C.UTF-8

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
# CMake reads CXXFLAGS and LDFLAGS but not CPPFLAGS (_FORTIFY_SOURCE): as
# debhelper does, the preprocessor's flags go with the compiler's. The build
# folder's path is mapped away as the source folder's is, so that where the
# build happens leaves no trace in the programs.
export CXXFLAGS="$CXXFLAGS $CPPFLAGS -ffile-prefix-map=$build=."
export CFLAGS="$CFLAGS $CPPFLAGS"

# The build folder is made anew: only a former build folder is removed.
case "$src/" in
    "$build"/*) echo "build-deb: $build holds the sources" >&2; exit 2 ;;
esac
if [ -e "$build" ] && [ -n "$(ls -A "$build")" ] && [ ! -f "$build/CMakeCache.txt" ]; then
    echo "build-deb: $build is not empty and not a build folder" >&2
    exit 2
fi
rm -rf "$build"
mkdir -p "$build" "$out"
log=$build/build-deb.log
run() { "$@" >>"$log" 2>&1 || { cat "$log" >&2; echo "build-deb: failed: $*" >&2; exit 1; }; }
run cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr
run cmake --build "$build" -j"${JOBS:-$(nproc)}"
(cd "$build" && run cpack -G DEB -B "$out")
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
