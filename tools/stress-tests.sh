#!/usr/bin/env bash
# Runs the normal test suite (CTest of a normal build) several times under a
# heavy load of its own, to find the tests that fail only on a busy machine.
# The load is Debian's stress-ng (CPU, disk and memory workers), started here
# and ended when the script ends, however it ends. Each round's result is
# printed, then "N of M rounds passed"; the exit status is 0 only when all
# rounds passed. Too long for run-tests.sh: run it by hand.
#
# Usage: tools/stress-tests.sh [build folder]   (default: build, built first)
# Environment: ROUNDS (3), JOBS (CTest's parallel jobs, 4),
#   STRESS_CPU (CPU workers, the number of processors), STRESS_IO (2),
#   STRESS_VM (2), STRESS_VM_BYTES (256M), CTEST_ARGS (more CTest arguments,
#   e.g. "-R tst_mainwindow").
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
rounds="${ROUNDS:-3}"
jobs="${JOBS:-4}"
cpu="${STRESS_CPU:-$(nproc)}"
io="${STRESS_IO:-2}"
vm="${STRESS_VM:-2}"
vm_bytes="${STRESS_VM_BYTES:-256M}"

for n in "$rounds" "$jobs" "$cpu" "$io" "$vm"; do
    case "$n" in
    '' | *[!0-9]*)
        echo "stress-tests: ROUNDS, JOBS and the worker counts are whole numbers, not '$n'" >&2
        exit 2
        ;;
    esac
done
[ "$rounds" -ge 1 ] || { echo "stress-tests: ROUNDS is at least 1" >&2; exit 2; }
# Read as separate arguments, never as shell text.
read -r -a ctest_args <<<"${CTEST_ARGS:-}"

# Debian's stress-ng, installed as the set-up commands install what they need.
if ! command -v stress-ng >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "stress-tests: installing stress-ng"
    $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
        --no-install-recommends stress-ng >/dev/null || true
fi
if ! command -v stress-ng >/dev/null; then
    echo "stress-tests: stress-ng is missing and could not be installed (apt-get install stress-ng)" >&2
    exit 2
fi

if [ ! -f "$build/CTestTestfile.cmake" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if ! cmake --build "$build" -j"$jobs" >"$build/stress-build.log" 2>&1; then
    tail -n 30 "$build/stress-build.log" >&2
    echo "stress-tests: the build failed (the whole log: $build/stress-build.log)" >&2
    exit 2
fi

logs=$(mktemp -d)
stress_pid=
stop_load() {
    if [ -n "$stress_pid" ]; then
        # stress-ng ends its own workers when it is told to end.
        kill -TERM "$stress_pid" 2>/dev/null || true
        wait "$stress_pid" 2>/dev/null || true
        stress_pid=
    fi
}
trap 'stop_load; rm -rf "$logs"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Its scratch files in a folder of its own, removed on exit. The trap ends it;
# should the script be killed outright, it ends by itself after a time that
# covers every round twice over.
(cd "$logs" && exec stress-ng --cpu "$cpu" --io "$io" --vm "$vm" --vm-bytes "$vm_bytes" \
    --timeout "$((rounds * 1800))s" --quiet) &
stress_pid=$!
sleep 2
if ! kill -0 "$stress_pid" 2>/dev/null; then
    echo "stress-tests: stress-ng did not start" >&2
    exit 2
fi
echo "load: stress-ng --cpu $cpu --io $io --vm $vm --vm-bytes $vm_bytes (pid $stress_pid);" \
    "$(cut -d' ' -f1-3 /proc/loadavg) load average before the first round"

passed=0
for ((r = 1; r <= rounds; r++)); do
    log="$logs/round$r.log"
    start=$(date +%s)
    if QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" -j"$jobs" --output-on-failure \
        "${ctest_args[@]}" >"$log" 2>&1; then
        result=passed
        passed=$((passed + 1))
    else
        result=FAILED
    fi
    summary=$(grep -E 'tests passed|tests failed' "$log" | tail -n 1 || true)
    echo "round $r of $rounds: $result in $(($(date +%s) - start)) s (${summary:-no summary});" \
        "load average $(cut -d' ' -f1-3 /proc/loadavg)"
    if [ "$result" = FAILED ]; then
        # The failed tests, and the lines that say why.
        sed -n '/The following tests FAILED/,$p' "$log" | grep -E '^\s+[0-9]+ - ' || true
        grep -E 'FAIL!|Loc: \[|Timeout|timed out|Subprocess aborted|a message box the test' "$log" |
            head -n 40 || true
        cp "$log" "$build/stress-round$r.log"
        echo "  the whole log: $build/stress-round$r.log"
    fi
done
stop_load
echo "$passed of $rounds rounds passed"
[ "$passed" -eq "$rounds" ]
