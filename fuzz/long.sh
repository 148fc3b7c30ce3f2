#!/usr/bin/env bash
# A long fuzz run of the host link outside CI: the target built without sanitizers for speed (the
# firmware's invariants still abort on a breach), two processes with different seeds, one per core.
#   fuzz/long.sh [TOTAL_RUNS]     (default 10000000)
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-10000000}
build=${FUZZ_BUILD:-build-fuzz-fast}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZEB_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target host_link_fuzz
pids=()
for seed in 7 8; do
  work="$build/long-$seed"
  mkdir -p "$work"
  "$build/bin/host_link_fuzz" -runs=$((total / 2)) -seed=$seed -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work" fuzz/corpus/host_link >"$work.log" 2>&1 &
  pids+=($!)
done
fail=0
for pid in "${pids[@]}"; do wait "$pid" || fail=1; done
for seed in 7 8; do
  echo "seed $seed: $(grep -E '^stat::number_of_executed_units' "$build/long-$seed.log")"
done
[ "$fail" = 0 ] || { echo "fuzz: a finding; see $build/long-*/ and the logs" >&2; exit 1; }
