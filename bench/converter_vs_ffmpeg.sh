#!/usr/bin/env bash
# The converter with the codec threads it gives its jobs against what users would compare it with,
# run by hand: every side on the same pinned processors, in alternating rounds; for each case the
# median of the rounds' time ratios with their range, and the peak memory. x264 medium RF 23 with
# AAC at 128 kb/s from a 1280x720 MPEG-4 AVI.
#   one file:   the converter (a job alone: the libraries' own thread counts) against ffmpeg with
#               its default threads, and HandBrakeCLI where it is installed (Debian's package
#               handbrake-cli: `apt-get install handbrake-cli`; left out when absent)
#   four files: the converter with 4 workers against four `ffmpeg -threads 1` at once
#   two files:  the converter with 2 workers against ffmpeg with its default threads, one file after
#               the other
#
#   bash bench/converter_vs_ffmpeg.sh [build-dir] [seconds of media] [rounds] [processors]
# processors: a taskset list, default 0-3.
set -euo pipefail
build=${1:-build}
seconds=${2:-20}
rounds=${3:-5}
cpus=${4:-0-3}
source "$(dirname "$0")/common.sh"
converter=$PWD/$build/bin/zelk_component_bench
src=$(source720)
out=$work; [ -d /dev/shm ] && out=/dev/shm
handbrake=$(command -v HandBrakeCLI || true)

conv=(taskset -c "$cpus" "$converter")
ff=(taskset -c "$cpus" ffmpeg -nostdin -v error -y)
x264=(-c:v libx264 -c:a aac -b:a 128k)
ours() { # jobs: the converter starts that many at once
    measure "${conv[@]}" "jobs=$1" "i=$src" vcodec=libx264 acodec=aac ab=128000 "o=$out/zelk-conv-ours.mp4"
}
# The ffmpeg program on N files, at once with one codec thread each ("at-once"), or one after the other
# with its default threads ("in-turn"); prints "wall_seconds peak_kb", the peak of processes at once
# summed, of processes in turn the highest.
ffmpegs() {
    local how=$1 n=$2 t0=$EPOCHREALTIME kb=0 k
    for ((k = 1; k <= n; k++)); do
        local run=(/usr/bin/time -f "%M" -o "$work/ff$k.txt" "${ff[@]}")
        if [ "$how" = at-once ]; then
            "${run[@]}" -threads 1 -i "$src" -threads 1 "${x264[@]}" "$out/zelk-conv-ff$k.mp4" 2>"$work/ff-err$k.txt" &
        else
            "${run[@]}" -i "$src" "${x264[@]}" "$out/zelk-conv-ff$k.mp4" 2>"$work/ff-err$k.txt"
        fi
    done
    wait
    local t1=$EPOCHREALTIME
    for ((k = 1; k <= n; k++)); do
        local m
        m=$(tail -1 "$work/ff$k.txt")
        if [ "$how" = at-once ]; then kb=$((kb + m)); elif ((m > kb)); then kb=$m; fi
    done
    echo "$(echo "$t1 - $t0" | bc -l) $kb"
}
ratios() { # two files of "seconds kb" lines, round by round: median ratio, its range
    paste -d' ' "$1" "$2" | awk '{print $1 / $3}' | sort -n |
        awk '{a[NR]=$1} END {printf "%.3f (%.3f..%.3f)", a[int((NR+1)/2)], a[1], a[NR]}'
}
row() { # case, ours file, theirs file
    local ow ok tw tk
    ow=$(cut -d' ' -f1 "$2" | median); ok=$(cut -d' ' -f2 "$2" | median)
    tw=$(cut -d' ' -f1 "$3" | median); tk=$(cut -d' ' -f2 "$3" | median)
    printf "%-40s %8.3f %8.3f  %-22s %9s %9s %6.3f\n" "$1" "$ow" "$tw" "$(ratios "$2" "$3")" "$ok" "$tk" \
        "$(echo "$ok / $tk" | bc -l)"
}

echo "media: $seconds s of 1280x720 MPEG-4 with MP2 into x264 medium RF 23 and AAC; processors $cpus" \
    "($(taskset -c "$cpus" nproc) of $(nproc)); $rounds alternating rounds; load average $(cut -d' ' -f1 /proc/loadavg)"
: > "$work/c1.txt"; : > "$work/f1.txt"; : > "$work/h1.txt"
: > "$work/c4.txt"; : > "$work/f4.txt"; : > "$work/c2.txt"; : > "$work/f2.txt"
for ((r = 0; r < rounds; r++)); do # alternating, so every side meets the same cache and load
    ours 1 >> "$work/c1.txt"
    ffmpegs in-turn 1 >> "$work/f1.txt"
    [ -z "$handbrake" ] || measure taskset -c "$cpus" "$handbrake" -i "$src" -o "$out/zelk-conv-hb.mp4" -e x264 \
        --encoder-preset medium -q 23 -E av_aac -B 128 --mixdown mono --crop 0:0:0:0 >> "$work/h1.txt"
    ours 4 >> "$work/c4.txt"
    ffmpegs at-once 4 >> "$work/f4.txt"
    ours 2 >> "$work/c2.txt"
    ffmpegs in-turn 2 >> "$work/f2.txt"
done
printf "%-40s %8s %8s  %-22s %9s %9s %6s\n" case ours_s theirs_s "ratio (range)" ours_kb theirs_kb ratio
row "one file / ffmpeg default threads" "$work/c1.txt" "$work/f1.txt"
if [ -n "$handbrake" ]; then
    row "one file / HandBrakeCLI" "$work/c1.txt" "$work/h1.txt"
else
    echo "one file / HandBrakeCLI: not installed (apt-get install handbrake-cli)"
fi
row "four, 4 workers / 4x ffmpeg -threads 1" "$work/c4.txt" "$work/f4.txt"
row "two, 2 workers / 2x ffmpeg in turn" "$work/c2.txt" "$work/f2.txt"
rm -f "$out"/zelk-conv-*
