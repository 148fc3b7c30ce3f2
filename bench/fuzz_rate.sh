#!/usr/bin/env bash
# The fuzz targets' throughput (inputs per second) at a base commit and in the working tree, each
# built as fuzz/run.sh builds them (clang, libFuzzer, ASan and UBSan) and plain (no sanitizer).
# Every run starts from the committed corpus with the same seed and input count.
#   bench/fuzz_rate.sh [BASE_COMMIT [RUNS]]   (defaults 2de97f5, 100000)
# COMPARE_DIR (default build-compare) holds the base's worktree and the four builds.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-2de97f5}
runs=${2:-100000}
. bench/base_tree.sh
base_tree fuzz-base-src fuzz_rate.sh

build() {  # SOURCE BUILD_DIR SANITIZE
  CC=clang CXX=clang++ cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEB_FUZZ=ON \
    -DZEB_SANITIZE="$3" >/dev/null
  cmake --build "$2" -j2 --target host_link_fuzz calibration_fuzz >/dev/null
}

rate() {  # BINARY CORPUS
  local work="$scratch/work" log="$scratch/log"
  rm -rf "$work" && mkdir -p "$work"
  "$1" -runs="$runs" -seed=1 -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work" "$2" >/dev/null 2>"$log" || true
  grep -E '^stat::average_exec_per_sec' "$log" | awk '{print $2}'
}

printf "%-34s %12s %12s %8s\n" "inputs per second ($runs inputs)" "$base" "working tree" "ratio"
for san in ON OFF; do
  build "$tree" "$dir/fuzz-base-$san" "$san"
  build . "$dir/fuzz-current-$san" "$san"
  for target in host_link calibration; do
    a=$(rate "$dir/fuzz-base-$san/bin/${target}_fuzz" "fuzz/corpus/$target")
    b=$(rate "$dir/fuzz-current-$san/bin/${target}_fuzz" "fuzz/corpus/$target")
    label="$target, $([ "$san" = ON ] && echo "ASan+UBSan" || echo plain)"
    printf "%-34s %12s %12s %8s\n" "$label" "$a" "$b" "$(echo "scale=2; $b / $a" | bc -l)"
  done
done
