// The frame-hook stage: deinterlacing, the before-hook and the time ranges, the custom bitmap
// hook and the plug-ins, for each decoded picture of a video input stream.
#include "FFmpegHook.h"

#include "AVUtilHlpr.h"
#include "FFmpegRun.h"
#include "MediaInline.h"
#include "SwScaleHlpr.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

int CompareInt64(int64_t A, int64_t B) {
    return A < B ? -1 : (A > B ? 1 : 0);
}

namespace {
// In-place quicksort of Ranges[Low..High] by end time.
void SortHookTimeRanges(int Low, int High, std::vector<THookTimeRange>& Ranges) {
    auto compare = [&Ranges](int I, int J) {
        return CompareInt64(Ranges[static_cast<size_t>(I)].EndPTS, Ranges[static_cast<size_t>(J)].EndPTS);
    };
    int i;
    do {
        i = Low;
        int j = High;
        int pivot = (Low + High) / 2;
        do {
            while (compare(i, pivot) < 0) ++i;
            while (compare(j, pivot) > 0) --j;
            if (i <= j) {
                if (i != j) std::swap(Ranges[static_cast<size_t>(i)], Ranges[static_cast<size_t>(j)]);
                // The pivot is followed to wherever the swap put it.
                if (pivot == i)
                    pivot = j;
                else if (pivot == j)
                    pivot = i;
                ++i;
                --j;
            }
        } while (i <= j);
        if (Low < j) SortHookTimeRanges(Low, j, Ranges);
        Low = i;
    } while (i < High);
}

// A bitmap of that size and pixel format whose canvas draws without a background.
std::unique_ptr<TBitmap> CreateHookBitmap(int Width, int Height, TPixelFormat PixelFormat) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(PixelFormat);
    bitmap->SetSize(Width, Height);
    bitmap->Canvas.BrushStyle = bsClear;
    return bitmap;
}

void DeinterlacePlane(uint8_t* Dst, int DstLinesize, const uint8_t* Src, int SrcLinesize, int Width,
                      int Height) {
    auto line = [&](int Y) {
        return Src + static_cast<ptrdiff_t>(std::clamp(Y, 0, Height - 1)) * SrcLinesize;
    };
    for (int y = 0; y < Height; ++y) {
        uint8_t* out = Dst + static_cast<ptrdiff_t>(y) * DstLinesize;
        if (y % 2 == 0) {
            std::memcpy(out, line(y), static_cast<size_t>(Width));
            continue;
        }
        const uint8_t *m2 = line(y - 2), *m1 = line(y - 1), *c = line(y), *p1 = line(y + 1),
                      *p2 = line(y + 2);
        for (int x = 0; x < Width; ++x) {
            int sum = -m2[x] + 4 * m1[x] + 2 * c[x] + 4 * p1[x] - p2[x];
            out[x] = static_cast<uint8_t>(std::clamp((sum + 4) >> 3, 0, 255));
        }
    }
}
} // namespace

int DeinterlacePicture(uint8_t* const Dst[4], const int DstLinesize[4], const uint8_t* const Src[4],
                       const int SrcLinesize[4], int PixFmt, int Width, int Height) {
    int planes = 3, shiftW = 0, shiftH = 0;
    switch (PixFmt) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        shiftW = shiftH = 1;
        break;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        shiftW = 1;
        break;
    case AV_PIX_FMT_YUV444P:
        break;
    case AV_PIX_FMT_YUV411P:
        shiftW = 2;
        break;
    case AV_PIX_FMT_GRAY8:
        planes = 1;
        break;
    default:
        return -1;
    }
    if (Width <= 0 || Height <= 0 || (Width & 3) != 0 || (Height & 3) != 0) return -1;
    for (int i = 0; i < planes; ++i) {
        int w = i == 0 ? Width : Width >> shiftW;
        int h = i == 0 ? Height : Height >> shiftH;
        DeinterlacePlane(Dst[i], DstLinesize[i], Src[i], SrcLinesize[i], w, h);
    }
    return 0;
}

// The custom hook's bitmap, its picture in the hook's pixel format with the scalers to and from it, and
// the working copies (reference counted, so a later stage may keep the picture it was given; a copy no
// stage holds any more serves again).
struct TFrameHookStage::TWork {
    std::unique_ptr<TBitmap> Bitmap;
    TLibBuffer RGBBuffer;
    ScalerPtr ToRGBContext, FromRGBContext;
    std::array<FramePtr, 4> WorkFrames;
};

TFrameHookStage::TFrameHookStage() = default;
TFrameHookStage::~TFrameHookStage() = default;

int TFrameHookStage::AddPlugin(int Argc, char** Argv) {
    const int result = FrameHookAdd(FChain.First(), Argc, Argv);
    if (result == 0) FUsingPlugins = true;
    return result;
}

void TFrameHookStage::SetTimeRanges(const std::vector<THookTimeRange>& Ranges) {
    FRangeIndex = 0;
    FTimeRanges = Ranges;
    if (RangeCount() > 1) SortHookTimeRanges(0, RangeCount() - 1, FTimeRanges);
}

void TFrameHookStage::Release() {
    FChain.Release();
    FWork.reset();
}

void TFrameHookStage::Reset() {
    Release();
    FUsingPlugins = false;
    FAction = haContinue;
    FFrameCount = 0;
    FTimeRanges.clear();
    FRangeIndex = 0;
}

// The before-hook or the time ranges decide whether the plug-ins see this picture.
void TFrameHookStage::DecideAction(TCustomFFmpeg& Job, int64_t Pts) {
    if (Job.OnBeforeHook) {
        try {
            Job.OnBeforeHook(&Job, Pts, FAction);
        } catch (const std::exception& X) {
            Job.Log(0, std::string("Error occurs OnBeforeHook: ") + X.what());
            FAction = haStop;
        }
        if (FAction == haStop) FUsingPlugins = false;
        return;
    }
    const int count = RangeCount();
    if (count <= 0) return;
    FAction = haIgnore;
    for (int i = FRangeIndex; i < count; ++i) {
        const THookTimeRange& r = FTimeRanges[static_cast<size_t>(i)];
        if (r.StartPTS <= Pts && Pts <= r.EndPTS) {
            FRangeIndex = i;
            FAction = haContinue;
            break;
        }
        if (i == count - 1 && Pts > r.EndPTS) {
            FAction = haStop;
            FUsingPlugins = false;
        }
    }
}

namespace {
// A writable working frame of the picture's format and size; nullptr without memory. A stage after
// this one may still hold pictures made here (the held picture of a pause, an encoder's or a filter's
// reference): a frame none of them holds any more is taken again before a new buffer is made.
AVFrame* WorkFrameFor(std::array<FramePtr, 4>& Frames, int Format, int Width, int Height) {
    auto fits = [&](const AVFrame* F) {
        return F && F->buf[0] && F->format == Format && F->width == Width && F->height == Height;
    };
    for (const FramePtr& f : Frames)
        if (fits(f.get()) && lav::av_frame_is_writable(f.get())) return f.get();
    // A slot without a buffer or with one nobody holds; when every picture is still held, the first
    // slot gets a new buffer and its old one stays with its holders.
    FramePtr* slot = &Frames.front();
    for (FramePtr& f : Frames)
        if (!f || !f->buf[0] || (!fits(f.get()) && lav::av_frame_is_writable(f.get()))) {
            slot = &f;
            break;
        }
    if (!*slot) slot->reset(lav::av_frame_alloc());
    AVFrame* work = slot->get();
    if (!work) return nullptr;
    lav::av_frame_unref(work);
    work->format = Format;
    work->width = Width;
    work->height = Height;
    if (lav::av_frame_get_buffer(work, 0) < 0) {
        lav::av_frame_unref(work);
        return nullptr;
    }
    return work;
}

void CopyPicture(AVFrame* Dst, const AVFrame* Src) {
    lav::av_image_copy(Dst->data, Dst->linesize, const_cast<const uint8_t**>(Src->data), Src->linesize,
                       static_cast<AVPixelFormat>(Src->format), Src->width, Src->height);
}

// Grows Buffer to Size bytes, with the scaler's room behind them; false when that cannot be had.
bool GrowBuffer(TLibBuffer& Buffer, int Size) {
    return Size > 0 && Buffer.GrowAligned(static_cast<size_t>(Size), ScalerOutputPadding);
}

void CopyRowsToBitmap(TBitmap& Bitmap, const uint8_t* Rgb, int RgbLinesize, int Width, int Height) {
    const int rows = std::min(Height, Bitmap.Height());
    const size_t bytes = static_cast<size_t>(std::min(Width, Bitmap.Width())) * 3;
    for (int j = 0; j < rows; ++j)
        std::memcpy(Bitmap.ScanLine(j), Rgb + static_cast<ptrdiff_t>(j) * RgbLinesize, bytes);
}

void CopyRowsFromBitmap(const TBitmap& Bitmap, uint8_t* Rgb, int RgbLinesize, int Width, int Height) {
    const int rows = std::min(Height, Bitmap.Height());
    const size_t bytes = static_cast<size_t>(std::min(Width, Bitmap.Width())) * 3;
    for (int j = 0; j < rows; ++j)
        std::memcpy(Rgb + static_cast<ptrdiff_t>(j) * RgbLinesize, Bitmap.ScanLine(j), bytes);
}

// Makes Picture refer to the working copy, keeping Picture's own time stamps and side data.
bool RedirectPicture(AVFrame* Picture, AVFrame* Work) {
    FramePtr next(lav::av_frame_alloc());
    if (!next) return false;
    if (lav::av_frame_ref(next.get(), Work) < 0 || lav::av_frame_copy_props(next.get(), Picture) < 0)
        return false;
    lav::av_frame_unref(Picture);
    lav::av_frame_move_ref(Picture, next.get());
    return true;
}
} // namespace

// The picture as a 24-bit bitmap for the user's handler, and the handler's drawing back into it.
void TFrameHookStage::RunCustomHook(TCustomFFmpeg& Job, AVFrame* Work, int64_t Pts) {
    TWork& H = *FWork;
    const int format = Work->format, width = Work->width, height = Work->height;
    // The bitmap follows the picture's size, so no row is copied past either of them.
    if (!H.Bitmap)
        H.Bitmap = CreateHookBitmap(width, height, BitmapFormat);
    else if (H.Bitmap->Width() != width || H.Bitmap->Height() != height)
        H.Bitmap->SetSize(width, height);
    TBitmap& bitmap = *H.Bitmap;

    bool stop = false;
    bool update = false;
    const bool convert = format != PixelFormat;
    uint8_t* rgb[4] = {};
    int rgbLinesize[4] = {};
    if (!convert) {
        rgb[0] = Work->data[0];
        rgbLinesize[0] = Work->linesize[0];
    } else if (!GrowBuffer(H.RGBBuffer, lav::av_image_get_buffer_size(static_cast<AVPixelFormat>(PixelFormat),
                                                                      width, height, 1)) ||
               lav::av_image_fill_arrays(rgb, rgbLinesize, H.RGBBuffer.Data.get(),
                                         static_cast<AVPixelFormat>(PixelFormat), width, height, 1) < 0) {
        Job.Log(0, "hook buf malloc error.");
        stop = true;
    } else {
        // The library frees the old scaler itself when it cannot serve the new shape.
        H.ToRGBContext.reset(lav::sws_getCachedContext(
            H.ToRGBContext.release(), width, height, static_cast<AVPixelFormat>(format), width, height,
            static_cast<AVPixelFormat>(PixelFormat), SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!H.ToRGBContext) {
            Job.Log(0, "Cannot initialize the toRGB conversion context");
            stop = true;
        } else {
            lav::sws_scale(H.ToRGBContext.get(), Work->data, Work->linesize, 0, height, rgb, rgbLinesize);
        }
    }

    if (!stop) {
        CopyRowsToBitmap(bitmap, rgb[0], rgbLinesize[0], width, height);
        update = true;
        bitmap.Canvas.Lock();
        struct Unlock {
            TCanvas& C;
            ~Unlock() { C.Unlock(); }
        } unlock{bitmap.Canvas};
        try {
            Job.OnCustomHook(&Job, &bitmap, FFrameCount, Pts, update, stop);
        } catch (const std::exception& X) {
            Job.Log(0, std::string("Error occurs OnCustomHook: ") + X.what());
            update = false;
        }
    }

    if (update) {
        CopyRowsFromBitmap(bitmap, rgb[0], rgbLinesize[0], width, height);
        if (convert) {
            H.FromRGBContext.reset(lav::sws_getCachedContext(
                H.FromRGBContext.release(), width, height, static_cast<AVPixelFormat>(PixelFormat), width,
                height, static_cast<AVPixelFormat>(format), SWS_BICUBIC, nullptr, nullptr, nullptr));
            if (!H.FromRGBContext) {
                Job.Log(0, "Cannot initialize the fromRGB conversion context");
                stop = true;
            } else {
                lav::sws_scale(H.FromRGBContext.get(), rgb, rgbLinesize, 0, height, Work->data,
                               Work->linesize);
            }
        }
    }

    if (stop) {
        Job.OnCustomHook = nullptr;
        FAction = haStop;
        FUsingPlugins = false;
    }
}

void TFrameHookStage::Process(TCustomFFmpeg& Job, AVFrame* Picture, int64_t Pts) {
    ++FFrameCount;
    const int format = Picture->format, width = Picture->width, height = Picture->height;

    if (!Job.OnCustomHook && FUsingPlugins) DecideAction(Job, Pts);

    AVFrame* work = nullptr;
    if (Job.Deinterlace || Job.OnCustomHook || (FUsingPlugins && FAction == haContinue)) {
        if (!FWork) FWork = std::make_unique<TWork>();
        work = WorkFrameFor(FWork->WorkFrames, format, width, height);
        if (!work) {
            Job.Log(0, "hook buf malloc error.");
            return;
        }
        if (!Job.Deinterlace) {
            CopyPicture(work, Picture);
        } else if (DeinterlacePicture(work->data, work->linesize, Picture->data, Picture->linesize, format,
                                      width, height) < 0) {
            Job.Log(0, "Deinterlacing failed.");
            // The hooks below write into their picture; the decoder's own may still be its reference.
            CopyPicture(work, Picture);
        }
    }

    if (Job.OnCustomHook) {
        RunCustomHook(Job, work, Pts);
    } else if (FUsingPlugins && FAction == haContinue) {
        TFrameHookPicture picture;
        for (int i = 0; i < 4; ++i) {
            picture.data[i] = work->data[i];
            picture.linesize[i] = work->linesize[i];
        }
        FrameHookProcess(FChain.First(), &picture, format, width, height, Pts);
    }

    if (work && !RedirectPicture(Picture, work)) Job.Log(0, "hook buf malloc error.");
}
