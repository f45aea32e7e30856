#!/usr/bin/env bash
# Runs the packages' autopkgtests (debian/tests) on packages just built by
# tools/build-deb.sh, in a throwaway Debian 12 root of their own: never on this
# machine's own package database. The root is a minimal bookworm tarball made
# once by mmdebstrap from this machine's apt sources, with the libraries and
# tools the tests need already in it, and kept in a cache folder; autopkgtest
# unpacks it anew for each run (its unshare runner), installs the packages
# there and runs the tests.
#
#   tools/autopkgtest.sh CHANGES     (the .changes of a build-deb.sh build)
#
# KDX_CACHE is the cache folder (default: ${XDG_CACHE_HOME:-~/.cache}/kdxcfg).
# A tarball older than a week, or made for another list of packages, is made anew.
set -euo pipefail
changes=$(realpath "${1:?usage: tools/autopkgtest.sh CHANGES}")
fail() { echo "autopkgtest: $*" >&2; exit 1; }
[ -f "$changes" ] || fail "no $changes"
for tool in autopkgtest mmdebstrap; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (tools/deps.sh)"
done

# What the packages and their tests need (anything missing is fetched by apt in
# the test root all the same, only slower).
include=dpkg-dev,libqt6core6,libqt6gui6,libqt6widgets6,libqt6serialport6,libqt6svg6,python3,xvfb,xauth
release=bookworm
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list
cache=${KDX_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kdxcfg}
key=$(printf '%s\n' "$release" "$include" | cat - "$sources" | sha256sum | cut -c1-12)
tarball=$cache/$release-$key.tar
mkdir -p "$cache"
if [ -z "$(find "$tarball" -mtime -7 2>/dev/null)" ]; then
    echo "autopkgtest: making the $release test root ($tarball)"
    rm -f "$cache/$release"-*.tar
    mmdebstrap --quiet --format=tar --variant=apt --skip=cleanup/apt/lists --include="$include" \
        "$release" "$tarball.$$.new" "$sources" || {
        rm -f "$tarball.$$.new"
        fail "mmdebstrap could not make the test root"
    }
    mv "$tarball.$$.new" "$tarball"
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The unshare runner maps the test root's users to subordinate ids of the
# caller's, from /etc/subuid and /etc/subgid. Where the caller has none there
# (root, on a machine that runs no containers), it is lent a range of its own in
# a mount namespace of this run alone: the machine's files stay as they are.
run=(autopkgtest --output-dir="$out/results" "$changes" --
     unshare --release "$release" --tarball "$tarball")
me=$(id -un)
if ! grep -q "^$me:" /etc/subuid 2>/dev/null || ! grep -q "^$me:" /etc/subgid 2>/dev/null; then
    [ "$(id -u)" -eq 0 ] || fail "$me has no subordinate ids in /etc/subuid and /etc/subgid (usermod --add-subuids)"
    echo "$me:1000000:65536" >"$out/subid"
    run=(unshare --mount --propagation private sh -c
         'mount --bind "$0" /etc/subuid && mount --bind "$0" /etc/subgid && exec "$@"' "$out/subid" "${run[@]}")
fi
status=0
"${run[@]}" >"$out/log" 2>&1 || status=$?
# Each test's line, e.g. "simulated-reader     PASS".
summary=$out/results/summary
if [ "$status" -ne 0 ] || [ ! -s "$summary" ]; then
    cat "$out/log" >&2
    fail "autopkgtest ended with $status"
fi
cat "$summary"
! grep -vqE '^[a-z0-9-]+ +PASS$' "$summary" || fail "not every test passed"
