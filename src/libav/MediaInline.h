#pragma once
// The few inline helpers of the media headers that the program computes itself.
#include "LibAVHeaders.h"

// The sign of A - B, computed in 64 bits.
int CompareRational(AVRational A, AVRational B);
// A zero denominator gives an infinite or undefined value, no exception.
double RationalToDouble(AVRational R);
// The lower bound is tested first.
int ClipInt(int A, int AMin, int AMax);
// Releases the packet's payload reference; nothing for nullptr.
void FreePacket(AVPacket* Pkt);
// The scaler writes whole blocks of pixels at the end of a picture, up to 45 bytes past its last
// one when the width is no multiple of 16: a buffer it writes into has this much more behind it.
constexpr int ScalerOutputPadding = 64;
