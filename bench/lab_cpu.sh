#!/usr/bin/env bash
# What keeping a run in the archive costs on the host: the same program on a simulated board at
# real pace, once through zebctl run (CSV only) and once through zeb-lab (archive, live feed, web
# server), with the CPU time each process spent on the run. Prints both and the archive's own
# share from the benchmark of one stored row.
#   bench/lab_cpu.sh [BUILD_DIR] [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
minutes=${2:-3}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target zeb-sim zebctl zeb-lab zeb_bench >/dev/null
work=$(mktemp -d)
sim_pid=""
lab_pid=""
cleanup() {
  for p in $lab_pid $sim_pid; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A ramp of the given length at 5 K/min from the room, at a row a second.
top=$(awk -v m="$minutes" 'BEGIN { print 25 + 5 * m }')
printf 'PA 15\nTP0\nPROGRAM\nMEASUREON\nRATE 5 K/min\nTO %s\nPOWER 0\n' "$top" >"$work/p.zeb"

# A fresh simulated board at 25 C for each run.
new_board() {
  [ -z "$sim_pid" ] || { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; }
  rm -rf "$work/flash"
  "$build/bin/zeb-sim" --pty "$work/port" --speed 1 --flash "$work/flash" 2>/dev/null &
  sim_pid=$!
  until [ -L "$work/port" ]; do sleep 0.05; done
}

# CPU seconds of a process and its threads so far (ns counters of the scheduler).
cpu_s() { cat /proc/"$1"/task/*/schedstat | awk '{ ns += $1 } END { printf "%.4f", ns / 1e9 }'; }

echo "== zebctl run, $minutes min at real pace"
new_board
TIMEFORMAT='%3U %3S'
{ time "$build/bin/zebctl" "$work/port" run "$work/p.zeb" --csv "$work/run.csv" >/dev/null 2>&1; } 2>"$work/time"
zebctl_cpu=$(awk '{ printf "%.4f", $1 + $2 }' "$work/time")
rows=$(grep -vc '^#' "$work/run.csv")
echo "zebctl: $zebctl_cpu s of CPU for $((rows - 1)) rows"

echo "== zeb-lab, the same run"
new_board
"$build/bin/zeb-lab" --data "$work/data" --listen 127.0.0.1:0 2>"$work/lab.err" &
lab_pid=$!
until grep -q 'workstation at' "$work/lab.err"; do sleep 0.05; done
url=$(grep -o 'http://[^ ]*' "$work/lab.err" | tail -1)
token=$(head -c 64 "$work/data/token")
before=$(cpu_s "$lab_pid")
curl -s -H "X-Zeb-Token: $token" "${url}api/run/start" --data-urlencode "port=$work/port" \
  --data-urlencode "program_text@$work/p.zeb" -d program_name=p.zeb >/dev/null
sleep 1
until curl -s "${url}api/state" | grep -q '"active":false'; do sleep 1; done
after=$(cpu_s "$lab_pid")
lab_cpu=$(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.4f", a - b }')
lab_rows=$(curl -s "${url}api/runs/1" | grep -o '"rows":[0-9]*' | head -1 | cut -d: -f2)
echo "zeb-lab: $lab_cpu s of CPU for $lab_rows rows (archive, live feed, web server's idle)"
awk -v l="$lab_cpu" -v z="$zebctl_cpu" 'BEGIN { printf "zeb-lab / zebctl: %.3f\n", l / z }'

echo "== one row kept (the workstation's own cost per poll: journal, then archive in batches)"
"$build/bin/zeb_bench" --benchmark_filter='OneRowAsPolled' --benchmark_min_time=0.5 |
  grep OneRowAsPolled
