#!/usr/bin/env bash
# Builds Kestrel and runs every test: first the tests that need no display and
# the in-process GUI tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the whole suite (display tests under Xvfb) in the ordinary build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=ON >/dev/null
cmake --build "$root/build-asan" -j"$jobs" --target platform_tests gui_tests
(cd "$root/build-asan" && ctest --output-on-failure -j"$jobs")

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build" -j"$jobs"
cd "$root/build" && ctest --output-on-failure -j"$jobs"
