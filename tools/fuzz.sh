#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz and runs
# each for FUZZ_SECONDS (default 30) from a copy of its seed corpus and the
# stored regressions, so the runs never grow the repository.
# Exits non-zero when a target crashes or breaks one of its properties; the
# input that did it is kept in build-fuzz/fuzz-artifacts/<target>/.
#   tools/fuzz.sh                      every target, 30 s each
#   FUZZ_SECONDS=3600 FUZZ_JOBS=8 tools/fuzz.sh fuzz_setupfile
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-30}
jobs=${FUZZ_JOBS:-1}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_setupfile fuzz_reply fuzz_textsetup)

if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh: clang++ is missing (tools/deps.sh installs it)" >&2
    exit 2
fi
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKDX_FUZZ=ON >/dev/null
cmake --build build-fuzz --target "${targets[@]}" -j"$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for t in "${targets[@]}"; do
    corpus="$work/$t"
    artifacts="build-fuzz/fuzz-artifacts/$t"
    mkdir -p "$corpus" "$artifacts"
    for src in "tests/fuzz/corpus/$t" "tests/fuzz/regressions/$t"; do
        [ -d "$src" ] && find "$src" -maxdepth 1 -type f -exec cp {} "$corpus/" \;
    done
    echo "== $t: ${seconds} s, $(ls "$corpus" | wc -l) seed inputs"
    log="$work/$t.log"
    extra=()
    [ "$jobs" -gt 1 ] && extra=(-fork="$jobs" -ignore_crashes=0)
    if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=64 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "build-fuzz/tests/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
            -artifact_prefix="$artifacts/" -print_final_stats=1 "${extra[@]}" "$corpus" >"$log" 2>&1; then
        grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 3 "$log"
    else
        status=1
        tail -n 40 "$log"
        echo "== $t FAILED: the input is in $artifacts/ (add it to tests/fuzz/regressions/$t/)" >&2
    fi
done
exit $status
