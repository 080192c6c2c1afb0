#!/usr/bin/env bash
# Builds Kestrel and runs every test: first the tests that need no display and
# the in-process GUI tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the whole suite (display tests under Xvfb) in the ordinary build. Every
# target is also built in the Release configuration, so warnings that only
# optimisation reveals fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=ON >/dev/null
cmake --build "$root/build-asan" -j"$jobs" --target platform_tests gui_tests
(cd "$root/build-asan" && ctest --output-on-failure -j"$jobs")

# Every target, the benchmark driver included, must build in Release too.
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-release" -j"$jobs" --target all kestrel_bench

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build" -j"$jobs"
cd "$root/build" && ctest --output-on-failure -j"$jobs"
