#include "CodecLock.h"

#include "AVCodecHlpr.h"

#include <mutex>

namespace {
// Never destroyed: a worker may still reach it while the program ends.
TCriticalSection* TheCodecLock = new TCriticalSection;
} // namespace

TCriticalSection& CodecLock() {
    return *TheCodecLock;
}

int TOpenCodec::Open(AVCodecContext* Context, const AVCodec* Codec) {
    Close();
    std::lock_guard<TCriticalSection> lock(CodecLock());
    const int r = lav::avcodec_open2(Context, Codec, nullptr);
    if (r >= 0) FContext = Context;
    return r;
}

void TOpenCodec::Close() {
    if (!FContext) return;
    std::lock_guard<TCriticalSection> lock(CodecLock());
    lav::avcodec_close(FContext);
    FContext = nullptr;
}
