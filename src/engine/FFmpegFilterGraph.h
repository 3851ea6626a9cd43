#pragma once
// The video filter graph of one input/output stream pair (FFmpegFilters.cpp).
#include "AVFilterHlpr.h"
#include "LibAVHeaders.h"
#include "LibFree.h"

#include <cstdint>
#include <memory>
#include <string>

// What the graph's source is told about the decoded pictures.
struct TFilterSource {
    int Width = 0, Height = 0;
    int PixFmt = AV_PIX_FMT_NONE;
    AVRational SampleAspect{0, 1};
    // The stream's frame rate when known (0/0 otherwise): the length of the last picture at the end.
    AVRational FrameRate{0, 0};
};

// The settings a graph is built from.
struct TFilterSettings {
    std::string Filters;
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
    int FrameWidth = 0, FrameHeight = 0;
};

// One video filter graph: the library's "buffer" source, a "scale" when the size changes, the
// user's chain, and a "buffersink" held to the encoder's pixel format. Times are microseconds.
class TVideoFilterGraph {
  public:
    // 0 when the graph is ready; EncoderWidth and EncoderHeight become its size plus the pads.
    // -1 otherwise, with Refusal holding the text of a refused setting or empty for a library failure;
    // nothing of a failed graph is kept.
    int Configure(const TFilterSource& Source, const TFilterSettings& Settings, int EncoderPixFmt,
                  int& EncoderWidth, int& EncoderHeight, std::string& Refusal);
    bool Ready() const { return FSink != nullptr; }
    // True when Picture has the size and pixel format the source was built for.
    bool Takes(const AVFrame* Picture) const;
    // A graph for pictures shaped like Picture, with the same chain and the same size out: they are
    // first scaled to what the chain had before. Take what the old graph held first (Flush). 0, or -1
    // as for Configure.
    int Rebuild(const AVFrame* Picture, std::string& Refusal);
    // Hands a new reference to Picture, stamped Pts, to the source; a negative library code on failure.
    int PushPicture(const AVFrame* Picture, int64_t Pts);
    // Puts the next filtered picture into Picture and its time into Pts: 1, or -1 when the graph has
    // nothing more for now. The caller releases the picture (av_frame_unref).
    int GetFilteredPicture(AVFrame* Picture, int64_t& Pts);
    // End of input: the source closes at the end of the last picture, so pictures held inside come out.
    int Flush();
    void Release();

    AVFilterGraph* Graph() const { return FGraph.get(); }
    AVFilterContext* InputFilter() const { return FSource; }
    AVFilterContext* OutputFilter() const { return FSink; }

  private:
    // ScaleWidth 0: the chain takes the source's pictures as they are.
    int Build(const TFilterSource& Source, const TFilterSettings& Settings, int EncoderPixFmt, int ScaleWidth,
              int ScaleHeight, std::string& Refusal);
    int64_t LastPictureDuration() const;

    // What the graph was built from, for a rebuild.
    struct TShape {
        TFilterSource Source;
        TFilterSettings Settings;
        int EncoderPixFmt = AV_PIX_FMT_NONE;
        int ChainWidth = 0, ChainHeight = 0; // the size of the pictures the chain takes
    } FShape;

    std::unique_ptr<AVFilterGraph, LibFree<&lav::avfilter_graph_free>> FGraph;
    FramePtr FPushed; // the reference handed to the source
    AVFilterContext* FSource = nullptr;
    AVFilterContext* FSink = nullptr;
    AVRational FSampleAspect{0, 1};
    AVRational FFrameRate{0, 0};
    int64_t FLastPts = AV_NOPTS_VALUE, FPreviousPts = AV_NOPTS_VALUE;
    bool FClosed = false;
};
