#pragma once
// Host of frame-hook plug-ins: libraries with "Configure", "Process" and "Release".
#include <cstdint>

// The picture a plug-in receives: four plane pointers, then four line sizes.
struct TFrameHookPicture {
    uint8_t* data[4];
    int linesize[4];
};

extern "C" {
typedef int (*TFrameHookConfigureFn)(void** Ctx, int Argc, char** Argv);
typedef void (*TFrameHookProcessFn)(void* Ctx, TFrameHookPicture* Picture, int PixFmt, int Width, int Height,
                                    int64_t Pts);
typedef void (*TFrameHookReleaseFn)(void* Ctx);
}

struct TFrameHookEntry {
    TFrameHookEntry* Next;
    TFrameHookConfigureFn Configure;
    TFrameHookProcessFn Process;
    TFrameHookReleaseFn Release;
    void* Ctx;
};

// Releases every instance of the chain in order and empties it.
void FrameHookRelease(TFrameHookEntry*& Chain);
