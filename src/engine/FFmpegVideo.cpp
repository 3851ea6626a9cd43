// Video output: video sync by dropping and repeating pictures, crop, scale and pad, encoding, and the
// per-frame statistics file.
#include "AVCodecHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "MediaInline.h"
#include "MyUtilHlpr.h"
#include "SwScaleHlpr.h"
#include "SysUtils.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The pictures the crop and pad routines handle: three planes of 8-bit samples.
const AVPixFmtDescriptor* PlanarYuv8(int PixFmt) {
    const AVPixFmtDescriptor* d = lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(PixFmt));
    if (!d || d->nb_components != 3 || !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return nullptr;
    if (d->flags &
        (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))
        return nullptr;
    for (int c = 0; c < 3; ++c)
        if (d->comp[c].depth != 8 || d->comp[c].step != 1) return nullptr;
    return d;
}

int ChromaShiftW(const AVPixFmtDescriptor* D, int Plane) {
    return Plane ? D->log2_chroma_w : 0;
}
int ChromaShiftH(const AVPixFmtDescriptor* D, int Plane) {
    return Plane ? D->log2_chroma_h : 0;
}
// A plane's size rounds up, as the pictures the libraries allocate.
int PlaneSize(int Size, int Shift) {
    return -((-Size) >> Shift);
}

} // namespace

int64_t VideoRepeatCount(int SyncMethod, double FrameTime, double InputTime, int64_t& SyncOpts) {
    if (SyncMethod > 0 || (SyncMethod != 0 && FrameTime > 0.001)) {
        const double vdelta = InputTime - static_cast<double>(SyncOpts);
        if (vdelta < -1.1) return 0;
        if (SyncMethod == 2) {
            SyncOpts = Round64(InputTime);
            return 1;
        }
        // A time-stamp jump gives a count far beyond any frame limit: saturated, never overflowed.
        if (vdelta > 1.1) return Round64(vdelta);
        return 1;
    }
    SyncOpts = Round64(InputTime);
    return 1;
}

bool CropPictureView(AVFrame* View, const AVFrame* Src, int Top, int Left) {
    const AVPixFmtDescriptor* d = PlanarYuv8(Src->format);
    if (!d || Top < 0 || Left < 0 || Top >= Src->height || Left >= Src->width) return false;
    lav::av_frame_unref(View);
    View->format = Src->format;
    View->width = Src->width - Left;
    View->height = Src->height - Top;
    for (int i = 0; i < 3; ++i) {
        View->data[i] = Src->data[i] + static_cast<ptrdiff_t>(Top >> ChromaShiftH(d, i)) * Src->linesize[i] +
                        (Left >> ChromaShiftW(d, i));
        View->linesize[i] = Src->linesize[i];
    }
    View->extended_data = View->data;
    return true;
}

bool PadPicture(AVFrame* Dst, const AVFrame* Src, int Height, int Width, int PixFmt, int PadTop,
                int PadBottom, int PadLeft, int PadRight, const std::array<int, 3>& Color) {
    const AVPixFmtDescriptor* d = PlanarYuv8(PixFmt);
    if (!d || PadTop < 0 || PadBottom < 0 || PadLeft < 0 || PadRight < 0 || PadTop + PadBottom >= Height ||
        PadLeft + PadRight >= Width)
        return false;
    // A source smaller than the inner area would be read past its end.
    if (Src && (Src->width < Width - PadLeft - PadRight || Src->height < Height - PadTop - PadBottom))
        return false;
    for (int i = 0; i < 3; ++i) {
        const int xs = ChromaShiftW(d, i), ys = ChromaShiftH(d, i);
        const int w = PlaneSize(Width, xs), h = PlaneSize(Height, ys);
        const int top = PadTop >> ys, bottom = PadBottom >> ys, left = PadLeft >> xs, right = PadRight >> xs;
        const int inner = w - left - right;
        const auto c = static_cast<uint8_t>(ClipInt(Color[static_cast<size_t>(i)], 0, 255));
        for (int y = 0; y < h; ++y) {
            uint8_t* row = Dst->data[i] + static_cast<ptrdiff_t>(y) * Dst->linesize[i];
            if (y < top || y >= h - bottom) {
                std::memset(row, c, static_cast<size_t>(w));
                continue;
            }
            std::memset(row, c, static_cast<size_t>(left));
            if (Src)
                std::memcpy(row + left, Src->data[i] + static_cast<ptrdiff_t>(y - top) * Src->linesize[i],
                            static_cast<size_t>(inner));
            std::memset(row + left + inner, c, static_cast<size_t>(right));
        }
    }
    return true;
}

double Psnr(double X) {
    return -10.0 * std::log10(X);
}

void WriteVideoStatsLine(FILE* F, const TVideoStatsLine& L) {
    lav::my_fprintf(F, "frame= %5d q= %2.1f ", L.FrameNumber, static_cast<double>(L.Quality) / FF_QP2LAMBDA);
    if (L.HasPsnr)
        lav::my_fprintf(F, "PSNR= %6.2f ",
                        Psnr(L.Error / (static_cast<double>(L.Width) * L.Height * 255.0 * 255.0)));
    lav::my_fprintf(F, "f_size= %6d ", L.FrameSize);
    double ti = static_cast<double>(L.SyncOpts) * L.FrameTime;
    if (ti < 0.01) ti = 0.01;
    const double bitrate = L.FrameSize * 8 / L.FrameTime / 1000.0;
    const double avgBitrate = static_cast<double>(L.VideoSize) * 8 / ti / 1000.0;
    lav::my_fprintf(F, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                    static_cast<double>(L.VideoSize) / 1024.0, ti, bitrate, avgBitrate);
    lav::my_fprintf(F, "type= %c\n", lav::av_get_picture_type_char(static_cast<AVPictureType>(L.PictType)));
}
