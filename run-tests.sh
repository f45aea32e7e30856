#!/usr/bin/env bash
# Installs what is missing, builds kdxcfg and runs every test headless: once in
# a normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer,
# then a short bounded fuzzing run of each fuzz target; then the tests of keys,
# focus and windows on xcb under Xvfb, and the tests that permission bits
# decide as an unprivileged user; last, the sources' formatting is checked.
# The normal build is also installed and packaged and the result checked
# (tools/test-desktop.sh), and the Ansible module is run against a simulated
# reader (tools/test-ansible.sh).
set -euo pipefail
cd "$(dirname "$0")"
./tools/deps.sh
jobs=$(nproc)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKDX_WERROR=$werror >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
./tools/test-docs.sh build
./tools/test-ansible.sh build
./tools/xcb-transfer-tests.sh build
./tools/test-desktop.sh build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKDX_SANITIZE=ON -DKDX_WERROR=$werror >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

FUZZ_SECONDS="${FUZZ_SECONDS:-30}" ./tools/fuzz.sh

./tools/nowait.sh
./tools/xcb-tests.sh build
./tools/unprivileged-tests.sh build

./tools/format.sh --check

echo "All tests passed: normal build, AddressSanitizer + UBSan build, fuzzing, xcb under Xvfb (with and without a window manager), unprivileged user, install + reproducible Debian packages + autopkgtest + Ansible checks, no-wait and format checks."
