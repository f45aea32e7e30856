#!/usr/bin/env bash
# The window's transfer tests that involve windows (modal dialogs, a menu
# popped up during a transfer, Exit) once more on the xcb platform under Xvfb.
#   tools/xcb-transfer-tests.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
xvfb-run -a env QT_QPA_PLATFORM=xcb "$build/tests/tst_mainwindow" \
    modalDialogDuringUploadDoesNotStallIt editDuringDownloadDoesNotReachTheReader \
    statusLineShowsProgress exitDuringTransfer exitDuringTransferEndsTheProgram
