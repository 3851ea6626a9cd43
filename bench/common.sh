# Shared by the bench scripts: sourced after build, seconds and rounds are set.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bench=$PWD/$build/bin/zelk_bench
[ -x "$bench" ] || { echo "build $build first (cmake --build $build)"; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (package time)"; exit 1; }
command -v bc >/dev/null || { echo "needs bc (package bc)"; exit 1; }

work=${BENCH_DIR:-/tmp/zelk-bench}
mkdir -p "$work"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# Runs a command once; prints "wall_seconds peak_kb" (wall time of the whole process, to the microsecond).
measure() {
    local t0=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || { cat "$work/err.txt"; exit 1; }
    local t1=$EPOCHREALTIME
    echo "$(echo "$t1 - $t0" | bc -l) $(cat "$work/time.txt")"
}
# The 1280x720 MPEG-4 AVI with MP2 of $seconds s the transcode benchmarks convert, made once; prints its path.
source720() {
    local src=$work/src720-$seconds.avi
    [ -s "$src" ] || ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" \
        -f lavfi -i "sine=f=440:r=44100" -t "$seconds" -c:v mpeg4 -q:v 4 -g 50 -c:a mp2 -b:a 192k "$src"
    echo "$src"
}
