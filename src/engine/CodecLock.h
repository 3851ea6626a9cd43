#pragma once
// The codec lock and the holder of an open codec.
//
// Lock order, for every engine, probe and their users: CodecLock first; then a job's FJobLock, then its
// FPauseLock (FFmpeg.h), the last locks taken. A layer above the engine puts its own locks after
// CodecLock and before a job's: a library call may log under CodecLock, and a job's locks are taken
// from its users' handlers. Only a lock held around whole calls into an engine (the component's set-up
// lock) comes before CodecLock. Nothing holding FJobLock or FPauseLock takes CodecLock.
#include "LibAVHeaders.h"
#include "Threads.h"

// Serialises codec open and close and input stream probing across all engines and probes.
TCriticalSection& CodecLock();

// A codec opened and closed under the codec lock: the holder closes what it opened when it goes. The
// context stays its owner's, declared before the holder, and is freed after the close.
class TOpenCodec {
  public:
    TOpenCodec() = default;
    TOpenCodec(const TOpenCodec&) = delete;
    TOpenCodec& operator=(const TOpenCodec&) = delete;
    ~TOpenCodec() { Close(); }

    // Opens Context as Codec; the library's result. The holder holds it only when it opened.
    int Open(AVCodecContext* Context, const AVCodec* Codec);
    void Close();
    bool IsOpen() const { return FContext != nullptr; }

  private:
    AVCodecContext* FContext = nullptr;
};
