#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench), runs every bench/bench_*
# except the long run, and prints their figures as one table.
#   tools/bench.sh              all of them
#   tools/bench.sh bench_wait   only the ones named
# Every figure stands beside a reference measured in the same run; on a shared
# machine compare the ratios, not the absolute times.
#   KDX_BENCH_DISK_LOCKS=1 tools/bench.sh ...
#                               with the machine's own /run/lock (see below)
set -euo pipefail
self=$(readlink -f "$0") # started again below from the tree's root
cd "$(dirname "$self")/.."
build=build-bench

# Debian mounts /run/lock (and /var/lock, a link to it) as a tmpfs, where the
# serial library's lock file, which it syncs to the disk as it opens a port,
# costs nothing. A container may leave it on the disk: as root, the benches
# then run in a mount namespace of their own with a private tmpfs there, as
# on the machines kdxctl is used on. Nothing outside the benches sees it.
lockfs=$(stat -f -c %T /run/lock 2>/dev/null || echo none)
if [ "$lockfs" != tmpfs ] && [ -z "${KDX_BENCH_LOCKS:-}" ] && [ "${KDX_BENCH_DISK_LOCKS:-}" != 1 ] &&
    [ "$(id -u)" = 0 ] && [ -d /run/lock ] && unshare -m --propagation private true 2>/dev/null; then
    exec unshare -m --propagation private env KDX_BENCH_LOCKS="a private tmpfs (this machine's is on $lockfs)" \
        bash -c 'mount -t tmpfs -o mode=1777,nosuid,nodev,noexec,size=8m tmpfs /run/lock && exec bash "$0" "$@"' "$self" "$@"
fi
locks=${KDX_BENCH_LOCKS:-$lockfs}

if [ $# -gt 0 ]; then
    benches=("$@")
else
    benches=()
    for f in bench/bench_*.cpp; do
        name=$(basename "$f" .cpp)
        [ "$name" = bench_longrun ] || benches+=("$name")
    done
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${benches[@]}" >/dev/null

runtime=$(mktemp -d)
rows="$runtime/rows"
trap 'rm -rf "$runtime"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime"

status=0
for b in "${benches[@]}"; do
    echo "== $b"
    if ! (cd "$build" && "./bench/$b") >"$runtime/out"; then
        echo "   $b failed" >&2
        status=1
    fi
    # The explanations go to the screen, the rows into the table.
    grep -v '^ROW' "$runtime/out" || true
    grep '^ROW' "$runtime/out" >>"$rows" || true
done

echo
echo "Release build, $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC'), /run/lock on $locks"
echo
echo "| Measured | Figure | Beside it, same run | Ratio | Goal | Met |"
echo "|---|---|---|---|---|---|"
touch "$rows"
awk -F'\t' '{ printf "| %s | %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6, $7 }' "$rows"
exit $status
