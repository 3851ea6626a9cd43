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

// Entries of the argument array: the library path, at most 63 words, and the closing nil.
constexpr int FRAME_HOOK_MAX_ARGS = 64;

// Loads Argv[0] (once per path, as written) and appends a configured instance to Chain.
// Argv holds Argc texts and a nil after them. Returns 0, or -1 (no library), -2 (bad count or
// missing entry), -12 (no memory), -22 ("Configure" refused); on failure Chain is unchanged.
int FrameHookAdd(TFrameHookEntry*& Chain, int Argc, char** Argv);
// Hands the picture to every instance of the chain, in the order they were added.
void FrameHookProcess(TFrameHookEntry* Chain, TFrameHookPicture* Picture, int PixFmt, int Width, int Height,
                      int64_t Pts);
// Releases every instance of the chain in order and empties it.
void FrameHookRelease(TFrameHookEntry*& Chain);
// Frees the process-wide list of plug-in libraries; the libraries stay loaded.
void FinalizeFrameHookUnit();

// A chain owned: its instances are released, in order, when it goes or is released.
class TFrameHookChain {
  public:
    TFrameHookChain() = default;
    TFrameHookChain(const TFrameHookChain&) = delete;
    TFrameHookChain& operator=(const TFrameHookChain&) = delete;
    ~TFrameHookChain() { Release(); }
    // The chain's first entry, nil when empty: what FrameHookAdd appends to and FrameHookProcess runs.
    TFrameHookEntry*& First() { return FFirst; }
    const TFrameHookEntry* First() const { return FFirst; }
    void Release() { FrameHookRelease(FFirst); }

  private:
    TFrameHookEntry* FFirst = nullptr;
};
