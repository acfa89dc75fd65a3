#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the library, the
# virtual reader and the tests, runs them, then runs them again built with
# AddressSanitizer + UndefinedBehaviorSanitizer, and the threading tests
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  local sanitize=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYK_SANITIZE="$sanitize" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@"
}

echo "== plain build"
run_suite build ""

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan "address,undefined" -E '^exported_symbols$'

echo "== ThreadSanitizer (threading tests)"
TSAN_OPTIONS=halt_on_error=1 run_suite build-tsan "thread" -R 'Thread'

echo "== fuzz smoke"
# Every fuzz target for a few seconds from its seeds, built with clang.
scripts/fuzz.sh all 5
