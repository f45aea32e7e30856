#!/usr/bin/env bash
# Runs the tests that permission bits decide as the unprivileged user nobody:
# as root they are skipped (root reads and writes whatever the bits say), so a
# run as root alone would never check them. Each chosen test must really run:
# a skip fails this pass.
# Usage: tools/unprivileged-tests.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"

if [ "$(id -u)" -ne 0 ]; then
    echo "unprivileged pass: not root, so the normal test run has checked these already"
    exit 0
fi

# test program, then the test functions (with data rows) that need a user
checks=(
    "tst_model readOnlyFolder unreadableFileIsAccessDenied"
    "tst_filefaults badFileKeepsImageAndCaption:no?read?permission saveAsIntoReadOnlyFolder"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/tmp" "$work/run"
for c in "${checks[@]}"; do
    program=${c%% *}
    install -m 755 "$build/tests/$program" "$work/bin/"
done
chmod 755 "$work"
chown -R nobody:nogroup "$work/tmp" "$work/run"
chmod 700 "$work/run"

status=0
for c in "${checks[@]}"; do
    read -r -a words <<<"$c"
    program=${words[0]}
    functions=("${words[@]:1}")
    functions=("${functions[@]//\?/ }")
    log="$work/$program.log"
    if ! (cd "$work/tmp" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
            env -i PATH=/usr/bin:/bin HOME="$work/tmp" TMPDIR="$work/tmp" \
            XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
            "$work/bin/$program" "${functions[@]}") >"$log" 2>&1; then
        echo "unprivileged: $program FAILED"
        grep -E '^(FAIL|SKIP|   )' "$log" | head -40
        status=1
    elif grep -q '^SKIP' "$log"; then
        echo "unprivileged: $program skipped a test that must run as a user:"
        grep -E '^SKIP' "$log"
        status=1
    else
        echo "unprivileged: $program passed ($(grep -c '^PASS' "$log") checks as nobody)"
    fi
done
exit $status
