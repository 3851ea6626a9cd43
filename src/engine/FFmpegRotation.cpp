// The turn a stream's display matrix asks of its pictures. A quarter or half turn is made on the
// decoded pictures, by one small filter graph per input stream before the hooks, so everything after
// them sees the pictures as they are to be shown; a stream whose pictures stay as stored keeps its
// matrix in the output.
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "FFmpegRun.h"
#include "SysUtils.h"

#include <cmath>
#include <cstring>

namespace {
// The filters that turn a picture counterclockwise by Rotation degrees.
const char* TurnFilters(int Rotation) {
    switch (Rotation) {
    case 90:
        return "transpose=cclock";
    case 180:
        return "hflip,vflip";
    case 270:
        return "transpose=clock";
    default:
        return "";
    }
}
} // namespace

int PictureRotation(const AVStream* St) {
    size_t size = 0;
    const auto* m =
        reinterpret_cast<const int32_t*>(lav::av_stream_get_side_data(St, AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (!m || size < 9 * sizeof(int32_t)) return 0;
    // A mirrored picture (the matrix's determinant is negative) is left to the player.
    if (static_cast<double>(m[0]) * m[4] - static_cast<double>(m[1]) * m[3] <= 0) return 0;
    const double angle = lav::av_display_rotation_get(m);
    if (!std::isfinite(angle)) return 0;
    // The matrix holds fixed-point sines: the angle is rounded to whole degrees first.
    const long degrees = std::lround(angle);
    if (degrees % 90 != 0) return 0;
    return static_cast<int>((degrees % 360 + 360) % 360);
}

AVRational TurnedAspect(AVRational SampleAspect, int Rotation) {
    if (Rotation % 180 == 0 || SampleAspect.num == 0) return SampleAspect;
    return {SampleAspect.den, SampleAspect.num};
}

bool CopyDisplayMatrix(const AVStream* From, AVStream* To) {
    size_t size = 0;
    const uint8_t* matrix = lav::av_stream_get_side_data(From, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix) return true;
    uint8_t* copy = lav::av_stream_new_side_data(To, AV_PKT_DATA_DISPLAYMATRIX, size);
    if (!copy) return false;
    std::memcpy(copy, matrix, size);
    return true;
}

int TInputStream::PictureWidth() const {
    if (!Decoder) return 0;
    return Rotation % 180 != 0 ? Decoder->height : Decoder->width;
}

int TInputStream::PictureHeight() const {
    if (!Decoder) return 0;
    return Rotation % 180 != 0 ? Decoder->width : Decoder->height;
}

AVFrame* TCustomFFmpeg::TurnUpright(TInputStream& Ist, AVFrame* Picture) {
    TVideoFilterGraph& graph = Ist.Upright;
    if (!graph.Ready() || !graph.Takes(Picture)) {
        // Made for the pictures as they come: a change of size or format is handed on as it is.
        TFilterSource source;
        source.Width = Picture->width;
        source.Height = Picture->height;
        source.PixFmt = Picture->format;
        source.SampleAspect = Picture->sample_aspect_ratio.num != 0 ? Picture->sample_aspect_ratio
                                                                    : Ist.Decoder->sample_aspect_ratio;
        TFilterSettings turn;
        turn.Filters = TurnFilters(Ist.Rotation);
        int width = source.Width, height = source.Height;
        std::string refusal;
        if (graph.Configure(source, turn, Picture->format, width, height, refusal) != 0)
            throw FFMpegException(
                Format("Cannot turn the pictures of input stream #%d.%d upright", Ist.FileIndex, Ist.Index));
    }
    FramePtr& upright = FState->Scratch.UprightPicture;
    if (!upright) upright.reset(lav::av_frame_alloc());
    if (!upright) throw FFMpegException("av_malloc failed");
    int64_t pts = Ist.Pts;
    if (graph.PushPicture(Picture, pts) < 0 || graph.GetFilteredPicture(upright.get(), pts) != 1) {
        SkipOrRaise(Format("Error while turning input stream #%d.%d upright", Ist.FileIndex, Ist.Index));
        return nullptr;
    }
    return upright.get();
}
