#!/usr/bin/env bash
# The desktop side of a build (default: build/, already built): the tests of
# the desktop and of accessible names once more on X11 under Xvfb, then what
# is installed, the Debian packages built from the last commit and their
# autopkgtests (tools/test-install.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for t in tst_desktop tst_accessible; do
    QT_QPA_PLATFORM=xcb xvfb-run -a "$build/tests/$t" -silent
done
./tools/test-install.sh "$build"
