#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang if needed and runs one of
# them, or each in turn, for a number of seconds with its corpus.
#
#   scripts/fuzz.sh TARGET SECONDS     one target
#   scripts/fuzz.sh all SECONDS        every target, one after the other
#
# Targets: ykrp_frames device peripherals apps idcard cpu_card contactless
# memory_card utilities ykdp pcsc
#
# The build directory is build-fuzz (YK_FUZZ_BUILD_DIR overrides it). Each
# run works on a scratch corpus under it (fuzz-corpus/TARGET), which starts
# from the committed seeds (fuzz/corpus/TARGET) and keeps what earlier runs
# found; the tree is not written to. A crashing input is kept under
# fuzz-crashes/TARGET/ in the build directory; copy it to fuzz/crashes/TARGET/
# to keep it with the sources. The exit status is non-zero when a target
# crashed (or failed to build).
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(ykrp_frames device peripherals apps idcard cpu_card contactless memory_card utilities ykdp pcsc)

usage() {
  echo "usage: $0 TARGET|all SECONDS" >&2
  echo "targets: ${targets[*]}" >&2
  exit 2
}

[ $# -eq 2 ] || usage
which=$1
seconds=$2
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
if [ "$which" = all ]; then
  selected=("${targets[@]}")
else
  found=0
  for t in "${targets[@]}"; do [ "$t" = "$which" ] && found=1; done
  [ $found -eq 1 ] || usage
  selected=("$which")
fi

dir=${YK_FUZZ_BUILD_DIR:-build-fuzz}
jobs=${YK_FUZZ_JOBS:-$(nproc)}

if [ ! -f "$dir/CMakeCache.txt" ]; then
  # -O1 -g1: libFuzzer's usual optimisation, line tables for the reports,
  # and half the compile time of -O2 -g with the sanitizers.
  CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
    -DYK_BUILD_FUZZ=ON -DYK_BUILD_SIM=OFF -DBUILD_TESTING=OFF >/dev/null
else
  cmake -S . -B "$dir" >/dev/null  # picks up targets added since
fi
build_targets=()
for t in "${selected[@]}"; do build_targets+=(--target "fuzz_$t"); done
cmake --build "$dir" -j"$jobs" "${build_targets[@]}" >/dev/null

report_start='^output check:|^virtual time:|^fuzz harness:|^==[0-9]+== ?ERROR|runtime error:'
failed=()
for t in "${selected[@]}"; do
  corpus="$dir/fuzz-corpus/$t"
  crashes="$dir/fuzz-crashes/$t"
  log="$dir/fuzz-logs/$t.log"
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  echo "== fuzz $t (${seconds}s)"
  if "$dir/fuzz/fuzz_$t" "$corpus" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
       -print_final_stats=1 -artifact_prefix="$crashes/" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" || true
  else
    # The crash report from its first line (the check that failed, or the
    # sanitizer's or libFuzzer's report) on.
    start=$(grep -n -m1 -E "$report_start" "$log" | cut -d: -f1 || true)
    if [ -n "$start" ]; then
      sed -n "${start},$((start + 79))p" "$log"
    else
      tail -n 80 "$log"
    fi
    echo "fuzz $t: FAILED (input kept in $crashes/, whole log $log)"
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: crashes in ${failed[*]}"
  exit 1
fi
