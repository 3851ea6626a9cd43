#pragma once
// The frame-hook stage of a job, a unit of its own: deinterlacing, the before-hook and the time
// ranges, the custom bitmap hook and the plug-ins, for each decoded picture of a video input stream;
// and the routines of it that stand on their own (the order of two times, the engine's deinterlacer).
#include "Bitmap.h"
#include "FFmpeg.h"
#include "FrameHook.h"
#include "LibAVHeaders.h"

#include <cstdint>
#include <memory>
#include <vector>

// The job owns one and feeds it its settings: the plug-ins of "vhook" and the time ranges. Each
// picture is handed over with the job, whose Deinterlace it reads, whose OnBeforeHook and
// OnCustomHook it raises with the job as Sender (the custom hook's event is cleared once it asks to
// stop), and through which it logs.
class TFrameHookStage {
  public:
    // The pixel format of the custom hook's picture, and the format of its bitmap.
    static constexpr int PixelFormat = AV_PIX_FMT_BGR24;
    static constexpr TPixelFormat BitmapFormat = pf24bit;

    TFrameHookStage();
    ~TFrameHookStage();
    TFrameHookStage(const TFrameHookStage&) = delete;
    TFrameHookStage& operator=(const TFrameHookStage&) = delete;

    // Appends a configured instance of plug-in Argv[0] to the chain, as FrameHookAdd does, with its
    // result; the plug-ins are on once one is added. A plug-in may keep pointers to Argv's words.
    int AddPlugin(int Argc, char** Argv);
    const TFrameHookChain& Chain() const { return FChain; }
    // Microseconds; kept sorted by end, and looked at from the first again.
    void SetTimeRanges(const std::vector<THookTimeRange>& Ranges);

    // One decoded picture of Job through deinterlacing, the custom hook or the plug-ins. The picture's
    // format, width and height describe it; Pts is in microseconds. When a working copy was made,
    // Picture is made to refer to it (the decoder's own buffer is never handed to a hook).
    void Process(TCustomFFmpeg& Job, AVFrame* Picture, int64_t Pts);

    // Where the stage stands: the plug-ins still run (added, and not stopped by the ranges, the
    // before-hook or the custom hook), the last decision, the pictures seen, the ranges and the one
    // the last picture was in.
    bool UsingPlugins() const { return FUsingPlugins; }
    THookAction Action() const { return FAction; }
    int FrameCount() const { return FFrameCount; }
    const std::vector<THookTimeRange>& TimeRanges() const { return FTimeRanges; }
    int RangeCount() const { return static_cast<int>(FTimeRanges.size()); }
    int RangeIndex() const { return FRangeIndex; }

    // The plug-ins released and the working state freed, as the job's release does; where the stage
    // stands is kept.
    void Release();
    // Back to a stage as made: no plug-ins, no ranges, nothing seen.
    void Reset();

  private:
    // The custom hook's bitmap and its picture in PixelFormat with the scalers to and from it, and the
    // working copies; made at the first picture (FFmpegHook.cpp).
    struct TWork;

    void DecideAction(TCustomFFmpeg& Job, int64_t Pts);
    void RunCustomHook(TCustomFFmpeg& Job, AVFrame* Work, int64_t Pts);

    TFrameHookChain FChain;
    bool FUsingPlugins = false;
    THookAction FAction = haContinue;
    int FFrameCount = 0;
    std::vector<THookTimeRange> FTimeRanges;
    int FRangeIndex = 0;
    std::unique_ptr<TWork> FWork;

    friend class TCustomFFmpegTestPeer;
};

// -1, 0 or 1.
int CompareInt64(int64_t A, int64_t B);

// Vertical (-1 4 2 4 -1)/8 filter on every odd line of each plane, even lines kept, lines past
// the edges taken from the nearest edge line. Only 8-bit planar YUV 4:2:0, 4:2:2, 4:4:4, 4:1:1
// and gray with width and height multiples of 4; -1 for anything else, 0 when done.
int DeinterlacePicture(uint8_t* const Dst[4], const int DstLinesize[4], const uint8_t* const Src[4],
                       const int SrcLinesize[4], int PixFmt, int Width, int Height);
