#!/usr/bin/env bash
# Runs the tests that depend on keys, focus and windows on the xcb platform
# under Xvfb, once without a window manager and once with openbox: the
# offscreen platform's line edits have other key bindings (Ctrl+U does not
# clear a line there) and it has no window manager.
# The windows' fit is tried once more on a till's 800x600 screen.
# Usage: tools/xcb-tests.sh [build folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
tests=(tst_shortcuts tst_spinedits tst_codefield tst_placement tst_texts tst_composerpaint tst_format)
small_screen_tests=(tst_placement tst_format)

if [ "${1:-}" = --inside ]; then
    # Inside the Xvfb session: $2 = openbox or none, $3 = build folder,
    # $4 = the screen's size.
    wm=""
    if [ "$2" = openbox ]; then
        openbox --sm-disable >/dev/null 2>&1 &
        wm=$!
        # Wait until the window manager has taken the screen.
        for _ in $(seq 50); do
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
            sleep 0.1
        done
    fi
    status=0
    run=("${tests[@]}")
    [ "$4" = 800x600 ] && run=("${small_screen_tests[@]}")
    for t in "${run[@]}"; do
        log=$(mktemp)
        if QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 "$3/tests/$t" >"$log" 2>&1; then
            echo "xcb ($2 window manager, $4): $t passed"
        else
            echo "xcb ($2 window manager, $4): $t FAILED"
            grep -E '^(FAIL|   )' "$log" | head -40
            status=1
        fi
        rm -f "$log"
    done
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    exit $status
fi

build="$(cd "${1:-build}" && pwd)"
status=0
for screen in 1280x1024 800x600; do
    for wm in none openbox; do
        xvfb-run -a -s "-screen 0 ${screen}x24" "$0" --inside "$wm" "$build" "$screen" || status=1
    done
done
exit $status
