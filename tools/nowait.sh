#!/usr/bin/env bash
# The program never waits for the line in a loop of its own: transfers move on
# from the event loop's signals. Fails when src/ runs an event loop of its own
# or waits on the port.
set -euo pipefail
cd "$(dirname "$0")/.."
if grep -rnE 'processEvents|QEventLoop|waitFor(ReadyRead|BytesWritten)' src/; then
    echo "nowait: src/ must not wait in a loop of its own (see the lines above)" >&2
    exit 1
fi
