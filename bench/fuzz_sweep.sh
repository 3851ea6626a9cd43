#!/usr/bin/env bash
# A longer sweep of damaged inputs, run by hand: the fuzz suite's mutants of each container, from
# another seed and as many as asked, through whole engine jobs and the probe. A mutant that takes
# the process down (an abort, a sanitizer report, a hang) is kept and the sweep goes on after it;
# the suite's own failures (a file left by a failed job) are listed with their mutant numbers.
#
#   bash bench/fuzz_sweep.sh [seed] [count per container] [build-dir]
#
# The sanitizer build (the default) finds what the normal one would miss.
set -uo pipefail
seed=${1:-2}
count=${2:-5000}
build=${3:-build-asan}
cd "$(dirname "${BASH_SOURCE[0]}")/.."
suite=$PWD/$build/bin/test_engine_fuzz
[ -x "$suite" ] || { echo "build $build first (cmake --build $build)"; exit 1; }
work=${BENCH_DIR:-/tmp/zelk-bench}/fuzz-$seed
mkdir -p "$work"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

bad=0
for container in avi mp4 mkv mp3 wav; do
    first=0
    while ((first < count)); do
        log=$work/$container-$first.log
        # In a subshell, so the shell's own word on a killed process goes to the log too.
        (ZELK_FUZZ_SEED=$seed ZELK_FUZZ_FIRST=$first ZELK_FUZZ_COUNT=$((count - first)) ZELK_FUZZ_KEEP=$work \
            "$suite" --gtest_filter="*/${container}_*") >"$log" 2>&1
        rc=$?
        ((rc == 0)) && break
        if grep -q '^\[  FAILED  \]' "$log"; then
            echo "$container: failures in the suite's checks (see $log):"
            grep -o 'mutant [0-9]* of seed [0-9]*' "$log" | sort -u | sed 's/^/  /'
            bad=1
            break
        fi
        # The process went down inside one mutant: keep it, then carry on after it.
        last=$(grep -o "^mutant [0-9]* of $container" "$log" | tail -1 | cut -d' ' -f2)
        [ -n "$last" ] || { echo "$container: the suite did not start (see $log)"; bad=1; break; }
        kept=$work/crash-$container-seed$seed-$last.$container
        cp "$work/last-$container" "$kept"
        echo "$container: mutant $last ends the process (exit $rc): $kept, log $log"
        bad=1
        first=$((last + 1))
    done
done
((bad == 0)) && echo "seed $seed: $count mutants of each container, none failed"
exit $bad
