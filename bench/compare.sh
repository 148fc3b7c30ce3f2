#!/usr/bin/env bash
# Measures the simulated board against a base commit in one run, so that both sides see the same
# machine and load: instructions per loop pass (callgrind over a soak stretch), the indium example
# as a whole process (median of five wall times, as times real time), the soak's wall time, and
# the ratio of each; also whether the indium records came out byte for byte the same.
#   bench/compare.sh [BASE_COMMIT]        (default 2de97f5)
# Environment: SOAK_DAYS (default 60) for the timed soak, RUNS (default 5) indium runs per side,
# COMPARE_DIR (default build-compare) for the base's worktree and both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-2de97f5}
soak_days=${SOAK_DAYS:-60}
runs=${RUNS:-5}
. bench/base_tree.sh
base_tree base-src compare.sh

build() {  # SOURCE BUILD_DIR
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DZEB_BENCH=OFF >/dev/null
  cmake --build "$2" -j2 --target zeb-soak zeb-sim >/dev/null
}
echo "== building $base and the working tree (Release)"
build "$tree" "$dir/base"
build . "$dir/current"

# Instructions per loop pass over 0.01 simulated days of the soak.
per_pass() {
  local bin=$1 out="$scratch/cg"
  valgrind --tool=callgrind --callgrind-out-file="$out" "$bin/zeb-soak" --days 0.01 \
    >"$out.summary" 2>"$out.log"
  local passes total
  passes=$(sed -E 's/.* ([0-9]+) loop passes.*/\1/' "$out.summary")
  total=$(grep -E '^==[0-9]+== Collected' "$out.log" | sed -E 's/.*Collected : ([0-9]+).*/\1/')
  echo $((total / passes))
}

# Wall seconds of one command, to the millisecond.
wall() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  printf "%.3f\n" "$(echo "$t1 - $t0" | bc -l)"
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# The indium example, five times: the median wall time; the records of the last run are kept.
indium() {  # BIN CSV
  for _ in $(seq "$runs"); do
    wall "$1/zeb-sim" --run examples/indium.zeb --csv "$2"
  done | median
}

declare -A pass indium_s soak_s
for side in base current; do
  bin="$dir/$side/bin"
  if command -v valgrind >/dev/null; then pass[$side]=$(per_pass "$bin"); else pass[$side]=0; fi
  indium_s[$side]=$(indium "$bin" "$scratch/$side.csv")
  soak_s[$side]=$(wall "$bin/zeb-soak" --days "$soak_days")
done

# The simulated length of the indium run: the time of its last record.
sim_s=$(tail -n 1 "$scratch/current.csv" | cut -d, -f1)
ratio() { echo "scale=2; $1 / $2" | bc -l; }
xreal() { echo "scale=0; $sim_s / $1" | bc -l; }

printf "\n%-44s %14s %14s %10s\n" "" "$base" "working tree" "ratio"
if command -v valgrind >/dev/null; then
  printf "%-44s %14s %14s %10s\n" "instructions per loop pass (soak, callgrind)" \
    "${pass[base]}" "${pass[current]}" "$(ratio "${pass[base]}" "${pass[current]}")"
fi
printf "%-44s %14s %14s %10s\n" "indium example, median of $runs (s wall)" "${indium_s[base]}" \
  "${indium_s[current]}" "$(ratio "${indium_s[base]}" "${indium_s[current]}")"
printf "%-44s %14s %14s\n" "indium example, times real time ($sim_s s)" \
  "$(xreal "${indium_s[base]}")" "$(xreal "${indium_s[current]}")"
printf "%-44s %14s %14s %10s\n" "soak of $soak_days days (s wall)" "${soak_s[base]}" \
  "${soak_s[current]}" "$(ratio "${soak_s[base]}" "${soak_s[current]}")"
# Records that differ are a fault unless the furnace model or the firmware changed in between.
if cmp -s "$scratch/base.csv" "$scratch/current.csv"; then
  echo "indium records: byte for byte the same"
else
  echo "indium records: differ between $base and the working tree"
fi
