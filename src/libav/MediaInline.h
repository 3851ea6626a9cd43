#pragma once
// The few inline helpers of the media headers that the program computes itself.
#include "LibAVHeaders.h"

// The sign of A - B, computed in 64 bits.
int CompareRational(AVRational A, AVRational B);
// A zero denominator gives an infinite or undefined value, no exception.
double RationalToDouble(AVRational R);
// The lower bound is tested first.
int ClipInt(int A, int AMin, int AMax);
// Sums and differences of 64-bit times held within +-INT64_MAX where they would not fit, so a time
// never wraps round nor turns into the no-time-stamp value.
int64_t AddTimes(int64_t A, int64_t B);
int64_t SubtractTimes(int64_t A, int64_t B);
// av_rescale_q of a time, held the same way where the result does not fit (the library then answers
// the no-time-stamp value).
int64_t RescaleTime(int64_t T, AVRational From, AVRational To);
// Releases the packet's payload reference; nothing for nullptr.
void FreePacket(AVPacket* Pkt);
// The scaler writes whole blocks of pixels at the end of a picture, up to 45 bytes past its last
// one when the width is no multiple of 16: a buffer it writes into has this much more behind it.
constexpr int ScalerOutputPadding = 64;
