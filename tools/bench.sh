#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench), runs every bench/bench_*
# except the long run, and prints their figures as one table.
#   tools/bench.sh              all of them
#   tools/bench.sh bench_wait   only the ones named
# Every figure stands beside a reference measured in the same run; on a shared
# machine compare the ratios, not the absolute times.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench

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
echo "Release build, $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "| Measured | Figure | Beside it, same run | Ratio | Goal | Met |"
echo "|---|---|---|---|---|---|"
touch "$rows"
awk -F'\t' '{ printf "| %s | %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6, $7 }' "$rows"
exit $status
