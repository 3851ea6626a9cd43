// The video filter graph of one input/output stream pair. The libraries take no filters of ours,
// so their "buffer" source and "buffersink" sink stand at the two ends; pictures are pushed in one
// at a time and the sink is drained until it has nothing more.
#include "AVFilterHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "FFmpegRun.h"
#include "MyUtilHlpr.h"
#include "SysUtils.h"

namespace {
constexpr AVRational MicrosecondBase{1, 1000000};

// The two open ends handed to the chain parser; the parser gives back what it left unlinked.
struct TOpenEnds {
    AVFilterInOut* Inputs = nullptr;
    AVFilterInOut* Outputs = nullptr;
    ~TOpenEnds() {
        lav::avfilter_inout_free(&Inputs);
        lav::avfilter_inout_free(&Outputs);
    }
};

AVFilterInOut* OpenEnd(const char* Name, AVFilterContext* Filter) {
    std::unique_ptr<AVFilterInOut, LibFree<&lav::avfilter_inout_free>> end(lav::avfilter_inout_alloc());
    if (!end) return nullptr;
    end->name = lav::av_strdup(Name);
    end->filter_ctx = Filter;
    end->pad_idx = 0;
    end->next = nullptr;
    return end->name ? end.release() : nullptr;
}

int64_t SumOf(int A, int B, int C, int D) {
    return static_cast<int64_t>(A) + B + C + D;
}

const char* PixFmtName(int Format) {
    const char* name = lav::av_get_pix_fmt_name(static_cast<AVPixelFormat>(Format));
    return name ? name : "none";
}

AVFilterContext* CreateFilter(AVFilterGraph* Graph, const char* FilterName, const char* InstanceName,
                              const char* Args) {
    const AVFilter* filter = lav::avfilter_get_by_name(FilterName);
    AVFilterContext* ctx = nullptr;
    if (!filter || lav::avfilter_graph_create_filter(&ctx, filter, InstanceName, Args, nullptr, Graph) < 0)
        return nullptr;
    return ctx;
}
} // namespace

void TVideoFilterGraph::Release() {
    // Freeing the graph frees every filter in it.
    FGraph.reset();
    FPushed.reset();
    FSource = FSink = nullptr;
    FLastPts = FPreviousPts = AV_NOPTS_VALUE;
    FClosed = false;
}

int TVideoFilterGraph::Configure(const TFilterSource& Source, const TFilterSettings& Settings,
                                 int EncoderPixFmt, int& EncoderWidth, int& EncoderHeight,
                                 std::string& Refusal) {
    Release();
    Refusal.clear();
    if (SumOf(Settings.CropTop, Settings.CropBottom, Settings.CropLeft, Settings.CropRight) != 0) {
        Refusal = "Cannot enable crop options and filters at the same time.";
        return -1;
    }
    const int padWidth = Settings.PadLeft + Settings.PadRight,
              padHeight = Settings.PadTop + Settings.PadBottom;
    TShape shape{Source, Settings, EncoderPixFmt, Source.Width, Source.Height};
    int scaleWidth = 0, scaleHeight = 0;
    if (Source.Width + padWidth != EncoderWidth || Source.Height + padHeight != EncoderHeight) {
        shape.ChainWidth = scaleWidth = EncoderWidth - padWidth;
        shape.ChainHeight = scaleHeight = EncoderHeight - padHeight;
    }
    if (Build(Source, Settings, EncoderPixFmt, scaleWidth, scaleHeight, Refusal) != 0) {
        Release();
        return -1;
    }
    FShape = shape;
    EncoderWidth = lav::av_buffersink_get_w(FSink) + padWidth;
    EncoderHeight = lav::av_buffersink_get_h(FSink) + padHeight;
    return 0;
}

bool TVideoFilterGraph::Takes(const AVFrame* Picture) const {
    return Picture->width == FShape.Source.Width && Picture->height == FShape.Source.Height &&
           Picture->format == FShape.Source.PixFmt;
}

int TVideoFilterGraph::Rebuild(const AVFrame* Picture, std::string& Refusal) {
    TShape shape = FShape;
    Release();
    Refusal.clear();
    shape.Source.Width = Picture->width;
    shape.Source.Height = Picture->height;
    shape.Source.PixFmt = Picture->format;
    const bool scale = Picture->width != shape.ChainWidth || Picture->height != shape.ChainHeight;
    if (Build(shape.Source, shape.Settings, shape.EncoderPixFmt, scale ? shape.ChainWidth : 0,
              scale ? shape.ChainHeight : 0, Refusal) != 0) {
        Release();
        return -1;
    }
    FShape = shape;
    return 0;
}

int TVideoFilterGraph::Build(const TFilterSource& Source, const TFilterSettings& Settings, int EncoderPixFmt,
                             int ScaleWidth, int ScaleHeight, std::string& Refusal) {
    FGraph.reset(lav::avfilter_graph_alloc());
    if (!FGraph) return -1;
    // Filters on worker threads would log from threads no job knows.
    FGraph->nb_threads = 1;
    AVFilterGraph* graph = FGraph.get();

    FSampleAspect =
        Source.SampleAspect.num > 0 && Source.SampleAspect.den > 0 ? Source.SampleAspect : AVRational{0, 1};
    FFrameRate = Source.FrameRate.num > 0 && Source.FrameRate.den > 0 ? Source.FrameRate : AVRational{0, 0};
    char args[255];
    int n =
        lav::my_snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                         Source.Width, Source.Height, Source.PixFmt, MicrosecondBase.num, MicrosecondBase.den,
                         FSampleAspect.num, FSampleAspect.den);
    if (FFrameRate.num > 0 && n > 0 && n < static_cast<int>(sizeof(args)))
        lav::my_snprintf(args + n, sizeof(args) - static_cast<size_t>(n), ":frame_rate=%d/%d", FFrameRate.num,
                         FFrameRate.den);
    FSource = CreateFilter(graph, "buffer", "src", args);
    FSink = CreateFilter(graph, "buffersink", "out", nullptr);
    if (!FSource || !FSink) return -1;
    if (EncoderPixFmt != AV_PIX_FMT_NONE) {
        const int formats[] = {EncoderPixFmt};
        if (lav::av_opt_set_bin(FSink, "pix_fmts", reinterpret_cast<const uint8_t*>(formats), sizeof(formats),
                                AV_OPT_SEARCH_CHILDREN) < 0)
            return -1;
    }
    AVFilterContext* last = FSource;

    if (ScaleWidth != 0) {
        char size[255];
        lav::my_snprintf(size, sizeof(size), "%d:%d", ScaleWidth, ScaleHeight);
        AVFilterContext* scale = CreateFilter(graph, "scale", nullptr, size);
        if (!scale || lav::avfilter_link(last, 0, scale, 0) != 0) return -1;
        last = scale;
    }

    if (!Settings.Filters.empty()) {
        // The chain names the picture coming from the source "in" and the one going to the sink "out".
        TOpenEnds ends;
        ends.Outputs = OpenEnd("in", last);
        ends.Inputs = OpenEnd("out", FSink);
        if (!ends.Outputs || !ends.Inputs) return -1;
        if (lav::avfilter_graph_parse_ptr(graph, Settings.Filters.c_str(), &ends.Inputs, &ends.Outputs,
                                          nullptr) < 0)
            return -1;
    } else if (lav::avfilter_link(last, 0, FSink, 0) != 0) {
        return -1;
    }

    if (lav::avfilter_graph_config(graph, nullptr) < 0) return -1;

    if (SumOf(Settings.PadTop, Settings.PadBottom, Settings.PadLeft, Settings.PadRight) != 0 &&
        (lav::av_buffersink_get_w(FSink) != Settings.FrameWidth ||
         lav::av_buffersink_get_h(FSink) != Settings.FrameHeight)) {
        Refusal =
            "Cannot enable pad options and the filters which resize frame at the same time. (crop, rotate, "
            "scale, transpose, etc.)";
        return -1;
    }
    return 0;
}

int TVideoFilterGraph::PushPicture(const AVFrame* Picture, int64_t Pts) {
    if (!FSource || FClosed) return AVERROR(EINVAL);
    if (!FPushed) FPushed.reset(lav::av_frame_alloc());
    if (!FPushed) return AVERROR(ENOMEM);
    // A reference of our own: the decoder's picture keeps its stamps, and its data is not copied.
    int r = lav::av_frame_ref(FPushed.get(), Picture);
    if (r < 0) return r;
    FPushed->pts = Pts;
    FPushed->sample_aspect_ratio = FSampleAspect;
    r = lav::av_buffersrc_add_frame_flags(FSource, FPushed.get(), 0);
    lav::av_frame_unref(FPushed.get());
    if (r < 0) return r;
    FPreviousPts = FLastPts;
    FLastPts = Pts;
    return 0;
}

int TVideoFilterGraph::GetFilteredPicture(AVFrame* Picture, int64_t& Pts) {
    if (!FSink) return -1;
    lav::av_frame_unref(Picture);
    if (lav::av_buffersink_get_frame(FSink, Picture) < 0) return -1;
    // Filters that retime pictures change the sink's time base.
    if (Picture->pts != AV_NOPTS_VALUE)
        Pts = lav::av_rescale_q(Picture->pts, lav::av_buffersink_get_time_base(FSink), MicrosecondBase);
    return 1;
}

int64_t TVideoFilterGraph::LastPictureDuration() const {
    if (FFrameRate.num > 0 && FFrameRate.den > 0)
        return lav::av_rescale(1000000, FFrameRate.den, FFrameRate.num);
    if (FPreviousPts != AV_NOPTS_VALUE && FLastPts > FPreviousPts) return FLastPts - FPreviousPts;
    return 0;
}

int TVideoFilterGraph::Flush() {
    if (!FSource || FClosed) return 0;
    FClosed = true;
    // With the end time, filters that fill time (fps) keep the last picture's share of it.
    const int64_t end = FLastPts == AV_NOPTS_VALUE ? 0 : FLastPts + LastPictureDuration();
    return lav::av_buffersrc_close(FSource, end, 0);
}

// ---- the engine's side: set-up, pictures in and out, end of input ----

void TCustomFFmpeg::RaiseFilterFailure(const std::string& Reason) {
    FLastError = Reason.empty() ? std::string("Error opening filters!") : "Error opening filters: " + Reason;
    throw FFMpegException(FLastError);
}

int TCustomFFmpeg::ConfigureFilters(TInputStream& Ist, TOutputStream& Ost) {
    const AVCodecContext* dec = Ist.Decoder;
    AVCodecContext* enc = Ost.Encoder;
    TFilterSource src;
    // The chain takes the pictures turned upright.
    src.Width = Ist.PictureWidth();
    src.Height = Ist.PictureHeight();
    src.PixFmt = dec->pix_fmt;
    // The container's aspect first, as the settings took it from the input. Pixels of no known aspect
    // are shown square, and a scaler told nothing would hand on no aspect: the picture squeezed.
    AVRational stored =
        Ist.Stream->sample_aspect_ratio.num != 0 ? Ist.Stream->sample_aspect_ratio : dec->sample_aspect_ratio;
    if (stored.num <= 0 || stored.den <= 0) stored = AVRational{1, 1};
    src.SampleAspect = TurnedAspect(stored, Ist.Rotation);
    src.FrameRate = lav::av_guess_frame_rate(JobInput(Ist.FileIndex).Context.get(), Ist.Stream, nullptr);
    TFilterSettings settings;
    settings.Filters = VideoFilters;
    settings.CropTop = CropTop;
    settings.CropBottom = CropBottom;
    settings.CropLeft = CropLeft;
    settings.CropRight = CropRight;
    settings.PadTop = PadTop;
    settings.PadBottom = PadBottom;
    settings.PadLeft = PadLeft;
    settings.PadRight = PadRight;
    settings.FrameWidth = FrameWidth;
    settings.FrameHeight = FrameHeight;
    std::string refusal;
    const int r = Ost.FilterGraph.Configure(src, settings, enc->pix_fmt, enc->width, enc->height, refusal);
    if (!refusal.empty()) FLastError = refusal;
    if (r != 0) return r;
    // A chain that scales keeps the picture's shape in the pixels' aspect it hands on; an aspect the
    // user set is the shape wanted at the size that comes out.
    enc->sample_aspect_ratio =
        FrameAspectRatioSet ? SampleAspectOf(FrameAspectRatio, enc->width, enc->height)
                            : lav::av_buffersink_get_sample_aspect_ratio(Ost.FilterGraph.OutputFilter());
    Ost.Stream->sample_aspect_ratio = enc->sample_aspect_ratio;
    return 0;
}

void TCustomFFmpeg::FilterVideoOut(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist,
                                   AVFrame* Picture, int64_t Pts) {
    if (!Ost.FilterGraph.Takes(Picture)) {
        // The decoded pictures changed size or format: what the graph holds goes out, and a graph
        // built for the new pictures takes over, so the chain never reads them as the old ones.
        LogF(1, "Input stream #%d.%d changed to %dx%d %s; the filter graph is rebuilt", Ist.FileIndex,
             Ist.Index, Picture->width, Picture->height, PixFmtName(Picture->format));
        if (Ost.FilterGraph.Flush() < 0)
            SkipOrRaise(Format("Error while filtering input stream #%d.%d", Ist.FileIndex, Ist.Index));
        DrainFilteredPictures(Output, Ost, Ist);
        std::string refusal;
        if (Ost.FilterGraph.Rebuild(Picture, refusal) != 0) RaiseFilterFailure(refusal);
    }
    if (Ost.FilterGraph.PushPicture(Picture, Pts) < 0) {
        SkipOrRaise(Format("Error while filtering input stream #%d.%d", Ist.FileIndex, Ist.Index));
        return;
    }
    DrainFilteredPictures(Output, Ost, Ist);
}

void TCustomFFmpeg::DrainFilteredPictures(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist) {
    FramePtr& filtered = FState->Scratch.FilteredPicture;
    if (!filtered) filtered.reset(lav::av_frame_alloc());
    AVFrame* picture = filtered.get();
    if (!picture) throw FFMpegException("av_malloc failed");
    while (Ost.FilterGraph.GetFilteredPicture(picture, Ist.Pts) == 1) {
        TUnrefGuard guard(picture);
        int frameSize = 0;
        DoVideoOut(Output, Ost, Ist, picture, frameSize);
        if (VStatsFileName && frameSize) DoVideoStats(Ost, frameSize);
    }
}

void TCustomFFmpeg::FlushFilters(TInputStream& Ist, int IstIndex) {
    for (auto& ost : FState->Run.OutputStreams) {
        if (ost->SourceIndex != IstIndex || !ost->FilterGraph.Ready()) continue;
        if (ost->FilterGraph.Flush() < 0)
            SkipOrRaise(Format("Error while filtering input stream #%d.%d", Ist.FileIndex, Ist.Index));
        DrainFilteredPictures(JobOutput(ost->FileIndex).Context.get(), *ost, Ist);
    }
}
