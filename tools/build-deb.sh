#!/usr/bin/env bash
# Builds the Debian source package and the binary packages kdxcfg and kdxctl
# (with their -dbgsym) as Debian builds them, from the last commit: the orig
# tarball is `git archive` of HEAD without debian/, named after the project's
# CMake version, unpacked with HEAD's debian/ in a scratch folder outside the
# tree, where `dpkg-buildpackage -us -uc` builds (debian/rules: debhelper with
# CMake, every hardening feature, the programs alone). What is not committed
# is not built.
#
#   tools/build-deb.sh [OUT_DIR [WORK_DIR]]    (default: build-deb, a new temporary folder)
#
# OUT_DIR receives the .dsc, the tarballs, the .deb files, the .buildinfo and
# the .changes (an earlier build's files of this version are replaced). WORK_DIR,
# where the build happens, must be new or empty; a temporary one is removed
# afterwards, a given one is kept. KDX_BUILDDIR names debhelper's build folder
# inside the unpacked sources (default obj-<triplet>). JOBS (default: nproc)
# is the build's parallel=N.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
out=$(realpath -m "${1:-build-deb}")
fail() { echo "build-deb: $*" >&2; exit 1; }

git -C "$src" rev-parse --verify -q HEAD >/dev/null || fail "$src is not a git checkout with a commit"
[ -z "$(git -C "$src" status --porcelain --untracked-files=no)" ] ||
    echo "build-deb: changes not committed are not built (git archive of HEAD)" >&2

# The upstream version is the project's CMake version; debian/changelog must
# be of that version.
version=$(git -C "$src" show HEAD:CMakeLists.txt |
    sed -n 's/^project(kdxcfg VERSION \([0-9][0-9.]*\)\b.*/\1/p')
[ -n "$version" ] || fail "no 'project(kdxcfg VERSION ...)' in CMakeLists.txt"
debversion=$(git -C "$src" show HEAD:debian/changelog | sed -n '1s/^kdxcfg (\([^)]*\)).*/\1/p')
[ "${debversion%-*}" = "$version" ] ||
    fail "debian/changelog is of $debversion, CMakeLists.txt of $version: add a changelog entry (dch -v $version-1)"

if [ -n "${2:-}" ]; then
    work=$(realpath -m "$2")
    case "$work/" in "$src"/*) fail "$work is inside the sources" ;; esac
    if [ -e "$work" ] && [ -n "$(ls -A "$work")" ]; then fail "$work is not empty"; fi
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/kdxcfg-deb.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$out"

# The orig tarball: the same bytes for the same commit (git archive takes the
# commit's time and fixed modes; xz on one thread).
orig=kdxcfg_$version.orig.tar.xz
git -C "$src" archive --format=tar --prefix="kdxcfg-$version/" HEAD -- . ':(exclude)debian' |
    xz -6 -T1 >"$work/$orig"
tar -xf "$work/$orig" -C "$work"
git -C "$src" archive --format=tar --prefix="kdxcfg-$version/" HEAD -- debian | tar -xf - -C "$work"

log=$work/build-deb.log
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=${JOBS:-$(nproc)}"
(cd "$work/kdxcfg-$version" && dpkg-buildpackage -us -uc) >"$log" 2>&1 || {
    tail -60 "$log" >&2
    fail "dpkg-buildpackage failed (the whole log: $log)"
}

changes=$work/kdxcfg_${debversion}_$(dpkg --print-architecture).changes
[ -f "$changes" ] || fail "no $(basename "$changes")"
# The .changes lists every file made, the .changes itself aside.
mapfile -t made < <(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* //p' "$changes")
made=("$changes" "${made[@]}")
for f in "${made[@]}"; do
    cp "$work/$(basename "$f")" "$out/"
done
printf '%s\n' "${made[@]##*/}" | sed "s|^|$out/|"
