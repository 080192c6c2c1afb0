#!/usr/bin/env bash
# Builds Kestrel and runs every test: first the tests that need no display and
# the in-process GUI tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the whole suite (display tests under Xvfb) in the ordinary build. Every
# target is also built in the Release configuration, so warnings that only
# optimisation reveals fail.
#
# The tests run with a temporary directory of their own. Whatever a test
# leaves there (everything a test makes is named kestrel-test-*) fails the
# run, whether the tests passed or not; the directory goes at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)

TMPDIR=$(mktemp -d -t kestrel-tests.XXXXXX)
export TMPDIR
check_left_behind() {
  local status=$? left
  left=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'kestrel-test-*')
  if [ -n "$left" ]; then
    echo "The tests left behind:" >&2
    echo "$left" >&2
    status=1
  fi
  rm -rf "$TMPDIR" || status=1
  exit "$status"
}
trap check_left_behind EXIT

cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKESTREL_SANITIZE=ON >/dev/null
cmake --build "$root/build-asan" -j"$jobs" --target platform_tests gui_tests
(cd "$root/build-asan" && ctest --output-on-failure -j"$jobs")

# Every target, the benchmark driver included, must build in Release too.
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-release" -j"$jobs" --target all kestrel_bench

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$root/build" -j"$jobs"
cd "$root/build" && ctest --output-on-failure -j"$jobs"
