#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, then one under AddressSanitizer and UBSan; then the
# component suites once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}
run_suite build "-DCMAKE_BUILD_TYPE=RelWithDebInfo"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-asan "-DCMAKE_BUILD_TYPE=Debug" "-DZELK_SANITIZE=ON"
# The converter component's queue and log routing under ThreadSanitizer: the engine's threads and the
# std locks are instrumented, Debian's Qt and media libraries are not; no suppressions.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_SANITIZE_THREAD=ON
cmake --build build-tsan -j "$jobs" --target test_component_queue test_component_log
for suite in test_component_queue test_component_log; do
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build-tsan/bin/$suite" --gtest_brief=1
done
