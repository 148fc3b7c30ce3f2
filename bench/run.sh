#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them, and prints instruction counts under callgrind for a
# fixed stretch of simulated time, which repeat exactly from run to run on the same machine.
#   bench/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target zeb_bench zeb-soak >/dev/null

echo "== benchmarks (wall time; noisy on a shared machine)"
"$build/bin/zeb_bench" --benchmark_min_time=0.2

if command -v valgrind >/dev/null; then
  echo "== instruction counts (callgrind, 0.01 simulated days of the soak run)"
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" "$build/bin/zeb-soak" --days 0.01 \
    2>"$out.log" | tee "$out.summary"
  passes=$(sed -E 's/.* ([0-9]+) loop passes.*/\1/' "$out.summary")
  total=$(grep -E '^==[0-9]+== Collected' "$out.log" | sed -E 's/.*Collected : ([0-9]+).*/\1/')
  printf "%-28s %15s\n" "loop passes" "$passes" "instructions" "$total" \
    "instructions per pass" "$((total / passes))"
  rm -f "$out" "$out.log" "$out.summary"
fi
