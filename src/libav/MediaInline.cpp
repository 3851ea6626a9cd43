#include "MediaInline.h"

#include "AVCodecHlpr.h"

int CompareRational(AVRational A, AVRational B) {
    int64_t d = static_cast<int64_t>(A.num) * B.den - static_cast<int64_t>(B.num) * A.den;
    return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

double RationalToDouble(AVRational R) {
    return static_cast<double>(R.num) / static_cast<double>(R.den);
}

int ClipInt(int A, int AMin, int AMax) {
    if (A < AMin) return AMin;
    if (A > AMax) return AMax;
    return A;
}

void FreePacket(AVPacket* Pkt) {
    if (Pkt && lav::av_packet_unref) lav::av_packet_unref(Pkt);
}
