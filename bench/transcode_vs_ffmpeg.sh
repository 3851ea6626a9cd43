#!/usr/bin/env bash
# Transcode benchmark, run by hand: the engine (through zelk_bench) against Debian's ffmpeg program
# with one codec thread each and the same codecs and settings, in the same run. Prints the median
# wall time and peak memory of each with the ratios engine / ffmpeg, then three engine jobs on three
# threads at once against one job alone. The converter with its own codec thread counts against the
# programs' defaults: converter_vs_ffmpeg.sh.
#
#   bash bench/transcode_vs_ffmpeg.sh [build-dir] [seconds of media] [rounds]
set -euo pipefail
build=${1:-build}
seconds=${2:-20}
rounds=${3:-5}
source "$(dirname "$0")/common.sh"
src=$(source720)
wav=$work/tones-$((seconds * 10)).wav
[ -s "$wav" ] || ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:r=44100" -f lavfi -i "sine=f=660:r=44100" \
    -filter_complex amerge -t $((seconds * 10)) -c:a pcm_s16le "$wav"

out=$work; [ -d /dev/shm ] && out=/dev/shm

# name | input | engine lines after the input | ffmpeg output arguments | extension
cases=(
    "mpeg4-aac|$src|vcodec=mpeg4 b=2000000 acodec=aac ab=128000|-c:v mpeg4 -b:v 2000k -c:a aac -b:a 128k|mp4"
    "h264-aac|$src|vcodec=libx264 preset=veryfast acodec=aac ab=128000|-c:v libx264 -preset veryfast -c:a aac -b:a 128k|mp4"
    "audio-mp3|$wav|acodec=libmp3lame ab=128000|-c:a libmp3lame -b:a 128k|mp3"
)

echo "media: ${seconds} s of 1280x720 MPEG-4 with MP2, $((seconds * 10)) s of stereo 16-bit; median of $rounds alternating rounds"
printf "%-10s %10s %10s %8s %10s %10s %8s\n" case engine_s ffmpeg_s ratio engine_kb ffmpeg_kb ratio
for c in "${cases[@]}"; do
    IFS='|' read -r name input lines args ext <<< "$c"
    ours="$out/zelk-bench-ours.$ext"; theirs="$out/zelk-bench-theirs.$ext"
    : > "$work/e.txt"; : > "$work/f.txt"
    for ((r = 0; r < rounds; r++)); do # alternating, so both meet the same cache and load
        rm -f "$ours" "$theirs"
        # shellcheck disable=SC2086
        measure "$bench" "i=$input" $lines "o=$ours" >> "$work/e.txt"
        # shellcheck disable=SC2086
        measure ffmpeg -nostdin -v error -y -threads 1 -i "$input" -threads 1 $args "$theirs" >> "$work/f.txt"
    done
    ew=$(cut -d' ' -f1 "$work/e.txt" | median); fw=$(cut -d' ' -f1 "$work/f.txt" | median)
    em=$(cut -d' ' -f2 "$work/e.txt" | median); fm=$(cut -d' ' -f2 "$work/f.txt" | median)
    printf "%-10s %10.3f %10.3f %8.3f %10s %10s %8.3f\n" "$name" "$ew" "$fw" "$(echo "$ew / $fw" | bc -l)" \
        "$em" "$fm" "$(echo "$em / $fm" | bc -l)"
    rm -f "$ours" "$theirs"
done

# Three jobs at once on three threads against one job alone (the first case); beside it, three ffmpeg
# programs at once against one, which shows what the machine itself gives (other load, memory).
IFS='|' read -r name input lines args ext <<< "${cases[0]}"
three_ffmpeg() {
    for k in 1 2 3; do
        # shellcheck disable=SC2086
        ffmpeg -nostdin -v error -y -threads 1 -i "$input" -threads 1 $args "$out/zelk-bench-ff$k.$ext" &
    done
    wait
}
: > "$work/one.txt"; : > "$work/three.txt"; : > "$work/fone.txt"; : > "$work/fthree.txt"
for ((r = 0; r < rounds; r++)); do
    # shellcheck disable=SC2086
    measure "$bench" "i=$input" $lines "o=$out/zelk-bench-one.$ext" >> "$work/one.txt"
    # shellcheck disable=SC2086
    measure "$bench" jobs=3 "i=$input" $lines "o=$out/zelk-bench-three.$ext" >> "$work/three.txt"
    # shellcheck disable=SC2086
    measure ffmpeg -nostdin -v error -y -threads 1 -i "$input" -threads 1 $args "$out/zelk-bench-ff.$ext" \
        >> "$work/fone.txt"
    t0=$EPOCHREALTIME
    three_ffmpeg
    echo "$(echo "$EPOCHREALTIME - $t0" | bc -l)" >> "$work/fthree.txt"
done
w1=$(cut -d' ' -f1 "$work/one.txt" | median); w3=$(cut -d' ' -f1 "$work/three.txt" | median)
f1=$(cut -d' ' -f1 "$work/fone.txt" | median); f3=$(cut -d' ' -f1 "$work/fthree.txt" | median)
echo "three at once against one, on $(nproc) cores (load average $(cut -d' ' -f1 /proc/loadavg) at the end):"
printf "%-10s %10.3f %10.3f %8.3f\n" "engine" "$w3" "$w1" "$(echo "$w3 / $w1" | bc -l)"
printf "%-10s %10.3f %10.3f %8.3f\n" "ffmpeg" "$f3" "$f1" "$(echo "$f3 / $f1" | bc -l)"
rm -f "$out"/zelk-bench-one.* "$out"/zelk-bench-three* "$out"/zelk-bench-ff*
