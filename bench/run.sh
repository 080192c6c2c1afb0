#!/usr/bin/env bash
# The Kestrel benchmark in one command: installs what it needs, builds the
# Release configuration into build-bench, generates the data, runs the
# in-process driver, the real executable and the sqlite3 shell anchors, and
# prints a table of medians. The scale rows use a database of SCALE generated
# entries built by the sqlite3 shell (0 leaves them out).
#
#   bench/run.sh [N] [RUNS] [SCALE]   (defaults: 100000 entries, 5 runs, 1000000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
entries=${1:-100000}
runs=${2:-5}
scale=${3:-1000000}

"$root/scripts/setup.sh"
# The benchmark's own tools (python3 for the generator and the runner,
# Xvfb and the X11 client library for the window measurements; perf for
# profiling what the table shows).
missing=()
for p in python3 xvfb libx11-6 sqlite3 linux-perf; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then sudo=(); else sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-bench" --target kestrel kestrel_bench -j"$(nproc)" >/dev/null

data=$(mktemp --suffix=.csv)
scaledata=$(mktemp --suffix=.csv)
trap 'rm -f "$data" "$scaledata"' EXIT
python3 "$root/bench/generate.py" -n "$entries" --seed 1 -o "$data"
scaleargs=()
if ((scale > 0)); then
  python3 "$root/bench/generate.py" -n "$scale" --seed 2 -o "$scaledata"
  scaleargs=(--scale-data "$scaledata")
fi
python3 "$root/bench/bench.py" --build "$root/build-bench" --data "$data" --runs "$runs" \
  "${scaleargs[@]}"
