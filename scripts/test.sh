#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the library, the
# virtual reader and the tests, runs them, then runs them again built with
# AddressSanitizer + UndefinedBehaviorSanitizer, the threading tests under
# ThreadSanitizer, and every fuzz target for a few seconds.
#
# The builds need the processors; the test runs mostly wait on (virtual)
# devices. So each suite runs in the background while the next build goes
# on, and its output is shown when it ends (whole for a failed suite).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
# Test runs are mostly waits: more of them at once than processors.
test_jobs=$((jobs * 2))
logs=build-logs
rm -rf "$logs"
mkdir -p "$logs"

# Sanitizer builds at -O1 with line tables only: the sanitizers' usual
# setting, and half the compile time of -O2 -g.
sanitizer_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

configure() {
  local dir=$1 sanitize=$2; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYK_SANITIZE="$sanitize" "$@" >/dev/null
}

declare -A suites=()
# start NAME COMMAND...: runs the command in the background, output to a log.
start() {
  local name=$1; shift
  ("$@") >"$logs/$name.log" 2>&1 &
  suites[$name]=$!
}

failed=()
# finish NAME: waits for the suite and shows its outcome.
finish() {
  local name=$1
  if wait "${suites[$name]}"; then
    echo "== $name: passed"
    grep -E '^[0-9]+% tests passed|^Total Test time|^== fuzz|^stat::number_of_executed_units' "$logs/$name.log" || true
  else
    echo "== $name: FAILED"
    cat "$logs/$name.log"
    failed+=("$name")
  fi
}

echo "== plain build"
configure build ""
cmake --build build -j"$jobs"
start "plain tests" ctest --test-dir build --output-on-failure -j"$test_jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
configure build-asan "address,undefined" "${sanitizer_flags[@]}"
cmake --build build-asan -j"$jobs"
start "AddressSanitizer + UndefinedBehaviorSanitizer tests" \
  env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$test_jobs" -E '^exported_symbols$'

echo "== ThreadSanitizer build (the executables with threading tests)"
configure build-tsan "thread" "${sanitizer_flags[@]}"
cmake --build build-tsan -j"$jobs" --target e2e_tests unit_readerimpl unit_port
start "ThreadSanitizer tests" env TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build-tsan --output-on-failure -j"$test_jobs" -R 'Thread'

echo "== fuzz build and smoke run"
# Every fuzz target for a few seconds from its seeds, built with clang.
start "fuzz smoke" scripts/fuzz.sh all 5

for name in "plain tests" "AddressSanitizer + UndefinedBehaviorSanitizer tests" \
            "ThreadSanitizer tests" "fuzz smoke"; do
  finish "$name"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
