/*
 * Compares and converts rationals, and does 64-bit time arithmetic that saturates instead of
 * wrapping. It also releases packets, but only once their entry is loaded.
 */
#include "MediaInline.h"

#include "AVCodecHlpr.h"
#include "AVUtilHlpr.h"

#include <cstdint>

int CompareRational(AVRational A, AVRational B) {
    // Cross-multiplying assumes both denominators are positive: 1/3 against 1/2 gives 1*2 - 1*3 =
    // -1, so the result is -1.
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

namespace {
int64_t HeldTime(bool Overflowed, int64_t Value, bool Positive) {
    // The sign of the operand that caused the overflow gives the direction. A result of exactly
    // INT64_MIN is moved one up, so no result equals the no-time-stamp value.
    if (Overflowed) return Positive ? INT64_MAX : -INT64_MAX;
    return Value == INT64_MIN ? -INT64_MAX : Value;
}
} // namespace

int64_t AddTimes(int64_t A, int64_t B) {
    int64_t sum = 0;
    const bool overflowed = __builtin_add_overflow(A, B, &sum);
    // AddTimes(INT64_MAX, 1) overflows with B > 0 and returns INT64_MAX; AddTimes(-INT64_MAX, -1)
    // lands on INT64_MIN without overflow and comes back as -INT64_MAX.
    return HeldTime(overflowed, sum, B > 0);
}

int64_t SubtractTimes(int64_t A, int64_t B) {
    int64_t difference = 0;
    const bool overflowed = __builtin_sub_overflow(A, B, &difference);
    return HeldTime(overflowed, difference, B < 0);
}

int64_t RescaleTime(int64_t T, AVRational From, AVRational To) {
    const int64_t r = lav::av_rescale_q(T, From, To);
    // Time bases are positive; only a result that does not fit comes back as INT64_MIN.
    return HeldTime(r == INT64_MIN, r, T > 0);
}

void FreePacket(AVPacket* Pkt) {
    // The entry pointer is null until libavcodec is bound, and in that case nothing is done.
    if (Pkt && lav::av_packet_unref) lav::av_packet_unref(Pkt);
}
