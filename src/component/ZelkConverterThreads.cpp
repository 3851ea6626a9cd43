// The share of the processors each job of a run gets for its codecs.
#include "ZelkConverter.h"

#include <algorithm>
#include <sched.h>

namespace {
// Past this the codecs gain little and hold a frame's memory for each thread.
constexpr int MostCodecThreads = 16;
} // namespace

int ProcessorsOfProcess() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

int CodecThreadShare(int Processors, int ThreadCount, int Jobs) {
    const int atOnce = std::min(std::max(ThreadCount, 1), std::max(Jobs, 1));
    // As the ffmpeg program leaves them: the libraries fit their threads to the processors and codec.
    if (atOnce == 1) return 0;
    return std::clamp(Processors / atOnce, 1, MostCodecThreads);
}
