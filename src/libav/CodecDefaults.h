#pragma once
// Codec contexts made long before their open, as a queued job holds them: each starts from its
// codec's own defaults, without the codec's private part. The open makes that part (up to megabytes
// a codec, every page of it cleared), so made at once it would cost its pages only to be freed again.
#include "LibAVHeaders.h"

// A context for Codec as avcodec_alloc_context3(Codec) makes it, without its private part; nullptr
// for no codec or when memory runs out. The defaults of each codec are read once, from a context
// made for it, and kept until the libraries are unloaded.
AVCodecContext* NewIdleCodecContext(const AVCodec* Codec);
// Lets go of the kept defaults; the unloading of the libraries calls it first.
void ForgetCodecDefaults();
