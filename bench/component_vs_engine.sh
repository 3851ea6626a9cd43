#!/usr/bin/env bash
# Component benchmark, run by hand. First three transcodes at once through the converter component
# (Start(3)) against the engine harness's three jobs on three threads, in alternating rounds of one
# run: the component's cost in wall time and peak memory. Then the cost of routing every library
# line: one transcode through the component at log level All (an OnLog handler that counts) against
# Info, beside the ffmpeg program at -loglevel trace against info with its output to /dev/null.
# The second part runs once more with the decoder's macroblock table on (many more lines). Prints medians
# with [lowest..highest] of the rounds.
#
#   bash bench/component_vs_engine.sh [build-dir] [seconds of media] [rounds]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
rounds=${3:-5}
source "$(dirname "$0")/common.sh"
component=$PWD/$build/bin/zelk_component_bench
[ -x "$component" ] || { echo "build $build first (cmake --build $build)"; exit 1; }
src=$work/src720-$seconds.avi
[ -s "$src" ] || ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" \
    -f lavfi -i "sine=f=440:r=44100" -t "$seconds" -c:v mpeg4 -q:v 4 -g 50 -c:a mp2 -b:a 192k "$src"
out=$work; [ -d /dev/shm ] && out=/dev/shm
lines="vcodec=mpeg4 b=2000000 acodec=aac ab=128000"
args="-c:v mpeg4 -b:v 2000k -c:a aac -b:a 128k"

# "median [lowest..highest]" of one column of a file.
stats() { cut -d' ' -f"$2" "$1" | sort -n | awk '{a[NR]=$1} END {printf "%.3f [%.3f..%.3f]", a[int((NR+1)/2)], a[1], a[NR]}'; }
med() { cut -d' ' -f"$2" "$1" | median; }
# As measure, with the program's own output thrown away.
measure_quiet() {
    local t0=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$work/time.txt" "$@" >/dev/null 2>/dev/null || { echo "failed: $*"; exit 1; }
    echo "$(echo "$EPOCHREALTIME - $t0" | bc -l) $(cat "$work/time.txt")"
}

echo "media: ${seconds} s of 1280x720 MPEG-4 with MP2 to MPEG-4 with AAC; $rounds alternating rounds on $(nproc) cores"
: > "$work/c3.txt"; : > "$work/e3.txt"
for ((r = 0; r < rounds; r++)); do
    # shellcheck disable=SC2086
    measure "$component" jobs=3 "i=$src" $lines "o=$out/zelk-bench-comp.mp4" >> "$work/c3.txt"
    # shellcheck disable=SC2086
    measure "$bench" jobs=3 "i=$src" $lines "o=$out/zelk-bench-eng.mp4" >> "$work/e3.txt"
done
printf "%-28s %-28s %-28s\n" "three jobs at once" "wall s" "peak kB"
printf "%-28s %-28s %-28s\n" "component Start(3)" "$(stats "$work/c3.txt" 1)" "$(stats "$work/c3.txt" 2)"
printf "%-28s %-28s %-28s\n" "engine, three threads" "$(stats "$work/e3.txt" 1)" "$(stats "$work/e3.txt" 2)"
printf "%-28s %-28.3f %-28.3f\n" "ratio component / engine" "$(echo "$(med "$work/c3.txt" 1) / $(med "$work/e3.txt" 1)" | bc -l)" \
    "$(echo "$(med "$work/c3.txt" 2) / $(med "$work/e3.txt" 2)" | bc -l)"

# The plain transcode, then the same with the decoder's macroblock table (debug=mb_type): a line for
# each row of macroblocks, written by the library in many pieces.
for extra in "" "debug=mb_type"; do
    fextra=${extra:+-${extra/=/ }}
    : > "$work/info.txt"; : > "$work/all.txt"; : > "$work/finfo.txt"; : > "$work/ftrace.txt"
    for ((r = 0; r < rounds; r++)); do
        # shellcheck disable=SC2086
        measure "$component" log=info $extra "i=$src" $lines "o=$out/zelk-bench-info.mp4" >> "$work/info.txt"
        # shellcheck disable=SC2086
        measure "$component" log=all $extra "i=$src" $lines "o=$out/zelk-bench-all.mp4" >> "$work/all.txt"
        # shellcheck disable=SC2086
        measure_quiet ffmpeg -nostdin -loglevel info $fextra -y -i "$src" $args "$out/zelk-bench-finfo.mp4" >> "$work/finfo.txt"
        # shellcheck disable=SC2086
        measure_quiet ffmpeg -nostdin -loglevel trace $fextra -y -i "$src" $args "$out/zelk-bench-ftrace.mp4" >> "$work/ftrace.txt"
    done
    # shellcheck disable=SC2086
    count=$("$component" log=all $extra "i=$src" $lines "o=$out/zelk-bench-all.mp4" | sed 's/.*lines=//')
    # shellcheck disable=SC2086
    fcount=$(ffmpeg -nostdin -loglevel trace $fextra -y -i "$src" $args "$out/zelk-bench-ftrace.mp4" 2>&1 | wc -l)
    echo "one job${extra:+ with $extra}, every line routed ($count lines at All; ffmpeg prints $fcount at trace):"
    printf "%-28s %-28s %-28s %-10s\n" "" "wall s at info" "wall s at all / trace" "increase"
    printf "%-28s %-28s %-28s %-10.3f\n" "component (OnLog counts)" "$(stats "$work/info.txt" 1)" "$(stats "$work/all.txt" 1)" \
        "$(echo "$(med "$work/all.txt" 1) / $(med "$work/info.txt" 1) - 1" | bc -l)"
    printf "%-28s %-28s %-28s %-10.3f\n" "ffmpeg to /dev/null" "$(stats "$work/finfo.txt" 1)" "$(stats "$work/ftrace.txt" 1)" \
        "$(echo "$(med "$work/ftrace.txt" 1) / $(med "$work/finfo.txt" 1) - 1" | bc -l)"
done
rm -f "$out"/zelk-bench-comp* "$out"/zelk-bench-eng* "$out"/zelk-bench-info* "$out"/zelk-bench-all* "$out"/zelk-bench-f*
