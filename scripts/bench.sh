#!/usr/bin/env bash
# Builds the benchmarks (bench/) in build-bench and runs each, then prints
# their ratio tables together, dated. Not part of the tests.
#
#   scripts/bench.sh                 every benchmark program
#   scripts/bench.sh des exchange    the programs bench_des, bench_exchange
#   BENCH_ARGS="--benchmark_repetitions=5" scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

dir=${YK_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
if [ $# -gt 0 ]; then
  programs=("$@")
else
  programs=()
  for f in bench/*_bench.cpp; do
    n=$(basename "$f" _bench.cpp)
    programs+=("$n")
  done
fi
targets=()
for p in "${programs[@]}"; do targets+=(--target "bench_$p"); done
cmake --build "$dir" -j"$(nproc)" "${targets[@]}" >/dev/null

mkdir -p "$dir/bench-logs"
tables=""
for p in "${programs[@]}"; do
  echo "== bench_$p"
  log="$dir/bench-logs/$p.log"
  # shellcheck disable=SC2086
  "$dir/bench/bench_$p" ${BENCH_ARGS:-} 2>&1 | tee "$log"
  # The tables follow the program's marker line.
  tables+=$(sed -n '/^== ratios$/,$p' "$log" | tail -n +2)
  tables+=$'\n'
done

echo
echo "Ratios, $(date -u +%Y-%m-%d) on $(nproc) processors ($(uname -m)); medians of 3 runs:"
echo "$tables"
