#!/usr/bin/env bash
# Remux benchmark, run by hand: the engine (through zelk_bench) against Debian's ffmpeg program
# on the same files, in the same run. Prints the median wall time, the peak memory of each, and
# the ratios engine / ffmpeg.
#
#   bash bench/remux_vs_ffmpeg.sh [build-dir] [seconds of media] [rounds]
set -euo pipefail
build=${1:-build}
seconds=${2:-900}
rounds=${3:-9}
source "$(dirname "$0")/common.sh"
make() { # name, ffmpeg arguments: made once, kept between runs
    [ -s "$work/$1" ] || ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=640x360:rate=25" \
        -f lavfi -i "sine=f=440:r=48000" -t "$seconds" $2 "$work/$1"
}
make "src-$seconds.mp4" "-c:v libx264 -preset ultrafast -g 50 -c:a aac -b:a 128k"
make "src-$seconds.mkv" "-c:v mpeg4 -q:v 5 -g 50 -c:a libvorbis"
make "src-$seconds.avi" "-c:v mpeg4 -q:v 5 -g 50 -c:a mp2 -b:a 192k"

echo "media: $seconds s of 640x360 video and audio; median of $rounds alternating rounds"
printf "%-12s %10s %10s %8s %10s %10s %8s\n" pair engine_s ffmpeg_s ratio engine_kb ffmpeg_kb ratio
for pair in mp4:mkv mkv:mp4 avi:ts mp4:mp4; do
    src="$work/src-$seconds.${pair%%:*}"; ext=${pair##*:}
    # Outputs go to memory when it can: disk write-back otherwise dominates the spread.
    out=$work; [ -d /dev/shm ] && out=/dev/shm
    ours="$out/zelk-bench-ours.$ext"; theirs="$out/zelk-bench-theirs.$ext"
    : > "$work/e.txt"; : > "$work/f.txt"
    for ((r = 0; r < rounds; r++)); do # alternating, so both meet the same cache and load
        rm -f "$ours" "$theirs"
        measure "$bench" "i=$src" vcodec=copy acodec=copy "o=$ours" >> "$work/e.txt"
        measure ffmpeg -nostdin -v error -y -i "$src" -map 0 -c copy "$theirs" >> "$work/f.txt"
    done
    ew=$(cut -d' ' -f1 "$work/e.txt" | median); fw=$(cut -d' ' -f1 "$work/f.txt" | median)
    em=$(cut -d' ' -f2 "$work/e.txt" | median); fm=$(cut -d' ' -f2 "$work/f.txt" | median)
    printf "%-12s %10.3f %10.3f %8.3f %10s %10s %8.3f\n" "$pair" "$ew" "$fw" "$(echo "$ew / $fw" | bc -l)" \
        "$em" "$fm" "$(echo "$em / $fm" | bc -l)"
    rm -f "$ours" "$theirs"
done
