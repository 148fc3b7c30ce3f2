#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the sanitizers, replays the seed corpus and every
# past finding, then fuzzes each target for a fixed number of inputs.
#   fuzz/run.sh [HOST_LINK_RUNS [CALIBRATION_RUNS [IMAGE_RUNS]]]
set -euo pipefail
cd "$(dirname "$0")/.."
link_runs=${1:-200000}
cal_runs=${2:-50000}
image_runs=${3:-200000}
build=${FUZZ_BUILD:-build-fuzz}

# ZEB_WERROR=ON (as CI sets it) makes clang's warnings errors here too.
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEB_FUZZ=ON \
  -DZEB_SANITIZE=ON -DZEB_WERROR="${ZEB_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j2 --target host_link_fuzz calibration_fuzz image_fuzz

# Each target, its number of inputs and the largest input it is given (a board image needs room
# for its blocks and tables).
for spec in "host_link $link_runs 4096" "calibration $cal_runs 4096" "image $image_runs 16384"; do
  read -r target runs max_len <<<"$spec"
  bin="$build/bin/${target}_fuzz"
  findings=(fuzz/findings/"$target"-*)
  if [ -e "${findings[0]}" ]; then
    echo "== $target: replaying ${#findings[@]} past findings"
    "$bin" "${findings[@]}"
  fi
  work=$(mktemp -d)
  echo "== $target: $runs inputs"
  # New inputs go to the scratch directory; the committed corpus is only read.
  if ! "$bin" -runs="$runs" -seed=1 -max_len="$max_len" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$work/" "$work" "fuzz/corpus/$target" 2>"$work.log"; then
    tail -n 40 "$work.log" >&2
    echo "fuzz: $target found a failure; its input is in $work (keep it in fuzz/findings/)" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$work.log" || true
  rm -rf "$work" "$work.log"
done
