#!/usr/bin/env bash
# Installs what is missing, builds kdxcfg-demo (the program with a simulated
# reader attached as COM1), kdxctl and kdxsim, says where they are, and starts
# kdxcfg-demo.
set -euo pipefail
cd "$(dirname "$0")"
# Before anything is built: without a display there is nothing to show it on.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: run it under Xvfb with  xvfb-run -a ./run-demo.sh"
    exit 1
fi
./tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target kdxcfg-demo kdxctl kdxsim
echo "kdxcfg-demo and kdxsim are in $PWD/build, kdxctl in $PWD/build/src/ctl; starting kdxcfg-demo"
cd build && exec ./kdxcfg-demo
