#!/usr/bin/env bash
# Builds Kestrel (release) and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-release" --target kestrel -j"$(nproc)"
exec "$root/build-release/kestrel" "$@"
