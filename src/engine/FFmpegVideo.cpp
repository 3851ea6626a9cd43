// Video output: video sync by dropping and repeating pictures, crop, scale and pad, encoding, and the
// per-frame statistics file.
#include "AVCodecHlpr.h"
#include "AVFilterHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "FFmpegRun.h"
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
    // Returns the descriptor only for the layouts CropPictureView and PadPicture can address byte
    // by byte: exactly three planes, no RGB, palette, hardware or bitstream format. Any other
    // format makes both routines return false.
    const AVPixFmtDescriptor* d = lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(PixFmt));
    if (!d || d->nb_components != 3 || !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return nullptr;
    if (d->flags &
        (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM))
        return nullptr;
    // Each of the three components must be 8 bits deep with a step of one byte, so a column index
    // is also a byte offset within its plane.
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
    // This is a ceiling division by 2^Shift. For example, Size 5 with Shift 1 gives -((-5) >> 1) =
    // -(-3) = 3, so an odd luma width of 5 gives chroma planes 3 samples wide, where a plain shift
    // would give 2.
    return -((-Size) >> Shift);
}

} // namespace

// Decides how many times the current picture is written. SyncOpts is the next output tick and
// InputTime the picture's time in the same ticks. For example, SyncOpts 10 and InputTime 13.4 give
// vdelta 3.4 and a count of 3, after which WriteVideoPicture has moved SyncOpts on to 13.
int64_t VideoRepeatCount(int SyncMethod, double FrameTime, double InputTime, int64_t& SyncOpts,
                         int64_t& Skipped) {
    Skipped = 0;
    // Sync applies when the method is positive, or when it is negative and the output tick is
    // longer than a millisecond. Method 0 and fine ticks only resynchronise SyncOpts and write
    // each picture once.
    if (SyncMethod > 0 || (SyncMethod != 0 && FrameTime > 0.001)) {
        const double vdelta = InputTime - static_cast<double>(SyncOpts);
        // The picture is more than 1.1 ticks early, so it is dropped. A count of 0 makes
        // WriteVideoPicture write nothing and leaves SyncOpts unchanged.
        if (vdelta < -1.1) return 0;
        // Method 2 never drops or repeats a picture: it moves the output clock to the picture's
        // own time.
        if (SyncMethod == 2) {
            SyncOpts = Round64(InputTime);
            return 1;
        }
        if (!(vdelta > 1.1)) return 1; // an undefined input time too
        // A gap above 1.1 ticks is filled with rounded repeats. For example, a gap of 1.6 gives 2
        // copies.
        const int64_t count = Round64(vdelta);
        if (count <= MaxRepeatedFrames) return count;
        // Filling a gap this long would take for ever (a huge input offset, a time-stamp jump): the
        // output follows the input instead, unless that time is past any count of frames.
        if (InputTime >= 0x1p62) return 0;
        // The skipped ticks are reported for logging, and SyncOpts jumps straight to the input
        // time, so the picture goes out once at its own tick.
        Skipped = count - 1;
        SyncOpts = Round64(InputTime);
        return 1;
    }
    SyncOpts = Round64(InputTime);
    return 1;
}

// Applies the same sync test as VideoRepeatCount, but excludes method 2, which never fills time.
bool VideoHoldsGaps(int SyncMethod, double FrameTime) {
    const bool sync = SyncMethod > 0 || (SyncMethod != 0 && FrameTime > 0.001);
    // Without sync the output takes the input's times as they come, pauses and all.
    return sync && SyncMethod != 2;
}

// Counts how many times the held previous picture must be repeated before the current one, when
// the input paused. For example, InputFrame 1, PreviousInputTime 10, InputTime 14 and SyncOpts 11
// give behind = 3, so 3 copies are written. VideoRepeatCount then sees a gap of 0 and writes the
// new picture once.
int64_t VideoGapRepeats(int SyncMethod, double FrameTime, double InputTime, double PreviousInputTime,
                        double InputFrame, int64_t SyncOpts) {
    if (!VideoHoldsGaps(SyncMethod, FrameTime) || !(InputFrame > 0)) return 0;
    // Pictures of a steady rate follow each other as they always did; only a wait longer than the
    // input's own frames is a pause.
    if (!(InputTime - PreviousInputTime > 1.5 * InputFrame)) return 0;
    const double behind = InputTime - static_cast<double>(SyncOpts);
    // A gap of half a tick or less needs no held picture. A gap that is NaN or at least 2^62 is
    // refused, as is one above MaxRepeatedFrames.
    if (!(behind > 0.5) || !(behind < 0x1p62)) return 0;
    const int64_t count = Round64(behind);
    return count <= MaxRepeatedFrames ? count : 0;
}

// Builds a view that shares Src's buffers, starting Top rows down and Left columns in. It trims
// only the top and left; the right and bottom are cut by the width and height the caller passes on
// to the scaler.
bool CropPictureView(AVFrame* View, const AVFrame* Src, int Top, int Left) {
    const AVPixFmtDescriptor* d = PlanarYuv8(Src->format);
    if (!d || Top < 0 || Left < 0 || Top >= Src->height || Left >= Src->width) return false;
    // The view owns no buffers, so dropping its previous contents frees nothing of Src's. The view
    // stays valid only while Src does.
    lav::av_frame_unref(View);
    View->format = Src->format;
    View->width = Src->width - Left;
    View->height = Src->height - Top;
    for (int i = 0; i < 3; ++i) {
        // Chroma offsets are shifted by the subsampling. For example, in 4:2:0 with Top 10 and
        // Left 6, the chroma planes start 5 rows down and 3 bytes in.
        View->data[i] = Src->data[i] + static_cast<ptrdiff_t>(Top >> ChromaShiftH(d, i)) * Src->linesize[i] +
                        (Left >> ChromaShiftW(d, i));
        View->linesize[i] = Src->linesize[i];
    }
    View->extended_data = View->data;
    return true;
}

// Fills the border of Dst with Color and, when Src is given, copies Src into the inner rectangle.
// With a null Src the inner area is left as it is, which lets the scaler's output placed there
// survive.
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
        // Sizes and borders are computed per plane. For example, Width 720 with PadLeft 16 and
        // PadRight 16 in 4:2:0 gives chroma w 360, left 8, right 8 and inner 344.
        const int w = PlaneSize(Width, xs), h = PlaneSize(Height, ys);
        const int top = PadTop >> ys, bottom = PadBottom >> ys, left = PadLeft >> xs, right = PadRight >> xs;
        const int inner = w - left - right;
        // Each plane's fill value is clamped into a byte, so out-of-range colour entries saturate
        // rather than wrap.
        const auto c = static_cast<uint8_t>(ClipInt(Color[static_cast<size_t>(i)], 0, 255));
        for (int y = 0; y < h; ++y) {
            uint8_t* row = Dst->data[i] + static_cast<ptrdiff_t>(y) * Dst->linesize[i];
            // Rows in the top and bottom bands are filled across the whole plane width.
            if (y < top || y >= h - bottom) {
                std::memset(row, c, static_cast<size_t>(w));
                continue;
            }
            std::memset(row, c, static_cast<size_t>(left));
            // Source rows are read from row 0 of Src, so Src must already be cropped to the inner
            // area's origin.
            if (Src)
                std::memcpy(row + left, Src->data[i] + static_cast<ptrdiff_t>(y - top) * Src->linesize[i],
                            static_cast<size_t>(inner));
            std::memset(row + left + inner, c, static_cast<size_t>(right));
        }
    }
    return true;
}

// Takes the mean squared error normalised to 255², so X = 1 gives 0 dB and smaller errors give
// larger values.
double Psnr(double X) {
    return -10.0 * std::log10(X);
}

void WriteVideoStatsLine(FILE* F, const TVideoStatsLine& L) {
    lav::my_fprintf(F, "frame= %5d q= %2.1f ", L.FrameNumber, static_cast<double>(L.Quality) / FF_QP2LAMBDA);
    if (L.HasPsnr)
        lav::my_fprintf(F, "PSNR= %6.2f ",
                        Psnr(L.Error / (static_cast<double>(L.Width) * L.Height * 255.0 * 255.0)));
    lav::my_fprintf(F, "f_size= %6d ", L.FrameSize);
    // This is the elapsed output time in seconds. It is floored at 0.01 so that the average
    // bitrate never divides by zero on the first frames.
    double ti = static_cast<double>(L.SyncOpts) * L.FrameTime;
    if (ti < 0.01) ti = 0.01;
    // The instantaneous bitrate treats this frame's bytes as spread over one output tick.
    const double bitrate = L.FrameSize * 8 / L.FrameTime / 1000.0;
    const double avgBitrate = static_cast<double>(L.VideoSize) * 8 / ti / 1000.0;
    lav::my_fprintf(F, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                    static_cast<double>(L.VideoSize) / 1024.0, ti, bitrate, avgBitrate);
    lav::my_fprintf(F, "type= %c\n", lav::av_get_picture_type_char(static_cast<AVPictureType>(L.PictType)));
}

namespace {

// Allocates the slot's frame on first use and reuses it afterwards, so views and encode frames are
// not allocated per picture.
AVFrame* ViewFrame(FramePtr& Slot) {
    if (!Slot) Slot.reset(lav::av_frame_alloc());
    if (!Slot) throw FFMpegException("av_malloc failed");
    return Slot.get();
}

// A picture in the encoder's size and format that no encoder still holds a reference to.
void MakePictureWritable(FramePtr& Pict, const AVCodecContext* Enc) {
    // An existing picture is reused only when nothing else references it. Otherwise its references
    // are dropped and a fresh buffer is made in the encoder's size and format.
    if (Pict && lav::av_frame_is_writable(Pict.get())) return;
    if (!Pict) Pict.reset(lav::av_frame_alloc());
    if (!Pict) throw FFMpegException("Cannot allocate temp picture, check pix fmt");
    lav::av_frame_unref(Pict.get());
    Pict->format = Enc->pix_fmt;
    Pict->width = Enc->width;
    Pict->height = Enc->height;
    // The buffer is allocated with 32-byte alignment for the scaler and the encoder.
    if (lav::av_frame_get_buffer(Pict.get(), 32) < 0)
        throw FFMpegException("Cannot allocate temp picture, check pix fmt");
}

// Seconds of one picture of the stream's own rate, as the pictures reach the output; 0 when unknown.
double InputFrameTime(AVFormatContext* Input, const TOutputStream& Ost, const TInputStream& Ist) {
    // Once a filter graph is ready its output rate is used, since filters may change the rate;
    // otherwise the rate is guessed from the input stream.
    const AVRational rate = Ost.FilterGraph.Ready()
                                ? lav::av_buffersink_get_frame_rate(Ost.FilterGraph.OutputFilter())
                                : lav::av_guess_frame_rate(Input, Ist.Stream, nullptr);
    // Frames per second are inverted. For example, 25/1 gives 0.04 seconds, and a zero or negative
    // rate gives 0.
    return rate.num > 0 && rate.den > 0 ? static_cast<double>(rate.den) / rate.num : 0;
}

const char* PixFmtName(int Fmt) {
    const char* n = lav::av_get_pix_fmt_name(static_cast<AVPixelFormat>(Fmt));
    return n ? n : "none";
}

} // namespace

// With ExitOnError the whole run stops. Otherwise the message is logged and the caller returns
// without this picture.
void TCustomFFmpeg::SkipOrRaise(const std::string& Msg) {
    if (ExitOnError) throw FFMpegException(Msg);
    Log(0, Msg);
}

bool TCustomFFmpeg::FollowSourceGeometry(TOutputStream& Ost, TInputStream& Ist, const AVFrame* Picture) {
    TVideoOutState& v = Ost.Video;
    // The first call records the decoder's geometry, against which the crop, scaler and pad were
    // first built.
    if (v.SourceFormat < 0 && Ist.Decoder) {
        // What the set-up built the crop, the scaler and the pad for.
        v.SourceWidth = Ist.PictureWidth();
        v.SourceHeight = Ist.PictureHeight();
        v.SourceFormat = Ist.Decoder->pix_fmt;
    }
    // Only a change of width, height or pixel format leads to any rebuilding.
    if (Picture->width == v.SourceWidth && Picture->height == v.SourceHeight &&
        Picture->format == v.SourceFormat)
        return true;
    AVCodecContext* enc = Ost.Encoder;
    // CropLeft and CropTop come from the stream, while right and bottom crops come from the engine
    // settings and apply only when the stream crops.
    const int cropRight = Ost.VideoCrop ? CropRight : 0, cropBottom = Ost.VideoCrop ? CropBottom : 0;
    const int w = Picture->width - Ost.CropLeft - cropRight, h = Picture->height - Ost.CropTop - cropBottom;
    const int outW = enc->width - Ost.PadLeft - Ost.PadRight, outH = enc->height - Ost.PadTop - Ost.PadBottom;
    if (w <= 0 || h <= 0 || !lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(Picture->format))) {
        SkipOrRaise(Format("Input stream #%d.%d: a picture of %dx%d %s cannot be cropped to the output",
                           Ist.FileIndex, Ist.Index, Picture->width, Picture->height,
                           PixFmtName(Picture->format)));
        return false;
    }
    LogF(1, "Input stream #%d.%d changed from %dx%d %s to %dx%d %s", Ist.FileIndex, Ist.Index, v.SourceWidth,
         v.SourceHeight, PixFmtName(v.SourceFormat), Picture->width, Picture->height,
         PixFmtName(Picture->format));
    // Scaling is needed unless the cropped picture already fits the inner output area in the
    // encoder's format. For example, 720 wide cropped by 8 and 8 gives 704, which matches an
    // encoder of 720 with pads of 8 and 8.
    Ost.VideoResample = !(w == outW && h == outH && Picture->format == enc->pix_fmt);
    if (Ost.VideoResample) {
        // The library frees the old scaler itself when it cannot serve the new shape.
        Ost.Video.ScaleContext.reset(lav::sws_getCachedContext(
            Ost.Video.ScaleContext.release(), w, h, static_cast<AVPixelFormat>(Picture->format), outW, outH,
            enc->pix_fmt, SwsFlags, nullptr, nullptr, nullptr));
        if (!Ost.Video.ScaleContext) throw FFMpegException("Cannot get resampling context");
        Ost.ResampleHeight = h;
    }
    // Only a picture that was accepted becomes the new reference, so a refused shape is checked
    // again on the next picture.
    v.SourceWidth = Picture->width;
    v.SourceHeight = Picture->height;
    v.SourceFormat = Picture->format;
    return true;
}

// Returns the picture to encode, which may be the input, a crop view of it, or PictTmp after
// scaling or padding. A null result means the picture is skipped.
AVFrame* TCustomFFmpeg::PrepareVideoPicture(TOutputStream& Ost, TInputStream& Ist, AVFrame* Picture) {
    AVCodecContext* enc = Ost.Encoder;
    TVideoOutState& v = Ost.Video;
    AVFrame* src = Picture;
    // With filters in use, cropping and scaling are the graph's job and only padding is done here.
    if (!UseFilters) {
        if (!FollowSourceGeometry(Ost, Ist, Picture)) return nullptr;
        if (Ost.VideoCrop) {
            if (!CropPictureView(ViewFrame(v.CropView), Picture, Ost.CropTop, Ost.CropLeft)) {
                SkipOrRaise("error cropping picture");
                return nullptr;
            }
            src = v.CropView.get();
        }
    }
    // A picture that needs neither padding nor scaling is passed through untouched.
    const bool scale = !UseFilters && Ost.VideoResample;
    if (!Ost.VideoPad && !scale) return src;
    // The encoder may still hold the last picture made here.
    MakePictureWritable(Ost.Video.PictTmp, enc);
    AVFrame* target = Ost.Video.PictTmp.get();
    const AVFrame* padSource = src;
    // When scaling and padding together, the scaler writes straight into a view of PictTmp's inner
    // area. PadPicture then only paints the border around it.
    if (Ost.VideoPad && Ost.VideoResample) {
        if (!CropPictureView(ViewFrame(v.PadView), Ost.Video.PictTmp.get(), Ost.PadTop, Ost.PadLeft)) {
            SkipOrRaise("error padding picture");
            return nullptr;
        }
        if (!UseFilters) target = v.PadView.get();
    }
    // After scaling, the inner area already holds the picture, so PadPicture gets no source to
    // copy.
    if (scale) {
        padSource = nullptr;
        lav::sws_scale(Ost.Video.ScaleContext.get(), src->data, src->linesize, 0, Ost.ResampleHeight,
                       target->data, target->linesize);
    }
    // Padding alone copies the cropped source into the inner area of PictTmp.
    if (Ost.VideoPad && !PadPicture(Ost.Video.PictTmp.get(), padSource, enc->height, enc->width, enc->pix_fmt,
                                    Ost.PadTop, Ost.PadBottom, Ost.PadLeft, Ost.PadRight, PadColor)) {
        SkipOrRaise("error padding picture");
        return nullptr;
    }
    return Ost.Video.PictTmp.get();
}

void TCustomFFmpeg::EncodeVideoPicture(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist,
                                       const AVFrame* Final, const AVFrame* Input, int& FrameSize) {
    AVCodecContext* enc = Ost.Encoder;
    TVideoOutState& v = Ost.Video;
    // One frame per stream carries each picture to the encoder and is emptied again right after
    // sending.
    AVFrame* f = ViewFrame(v.EncodeFrame);
    lav::av_frame_unref(f);
    // A view without buffers of its own is copied here; a picture with buffers is only referenced.
    if (lav::av_frame_ref(f, Final) < 0) throw FFMpegException("av_malloc failed");
    // The encoder's format and size are stamped on the frame, as the encoder expects them whatever
    // the source view reported.
    f->format = enc->pix_fmt;
    f->width = enc->width;
    f->height = enc->height;
    f->interlaced_frame = Input->interlaced_frame;
    const AVCodecContext* options = CodecOptionContexts[AVMEDIA_TYPE_VIDEO].get();
    if (options && (options->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)))
        f->top_field_first = TopFieldFirst != -1 ? TopFieldFirst : Input->top_field_first;
    // Rounded once from the quantiser's own lambda: the truncated global quality would lose a step.
    float quality = Ost.Quality != 0 ? Ost.Quality : static_cast<float>(enc->global_quality);
    // With SameQuality, the input's quality is used when it is positive; otherwise the output's
    // own value stands and the missing input quality is logged only once per stream.
    if (SameQuality) {
        if (Ist.Quality > 0)
            quality = Ist.Quality;
        else if (!v.SameqWarned) {
            // The decoders of these libraries report no quality: the output's own quantiser serves.
            v.SameqWarned = true;
            LogF(1, "sameq: input stream #%d.%d has no picture quality; the output's quantiser is used",
                 Ist.FileIndex, Ist.Index);
        }
    }
    f->quality = Round32(quality);
    // A decoded picture's type would force the encoder's choice.
    f->pict_type = AV_PICTURE_TYPE_NONE;
    // The frame's timestamp is the output tick, so each repeat in WriteVideoPicture gets the next
    // tick.
    f->pts = Ost.SyncOpts;
    int r = lav::avcodec_send_frame(enc, f);
    lav::av_frame_unref(f);
    if (r < 0) throw FFMpegException("Video encoding failed");
    // FrameSize keeps the last positive packet size, so a call that returns no packet does not
    // clear it.
    int size = ReceiveEncodedPackets(Output, Ost);
    if (size > 0) FrameSize = size;
}

// Both the logged count and the running total saturate at INT_MAX instead of overflowing.
void TCustomFFmpeg::CountDuplicates(int64_t Count) {
    const int dup = static_cast<int>(std::min<int64_t>(Count, INT_MAX));
    FramesDuplicated =
        static_cast<int>(std::min<int64_t>(static_cast<int64_t>(FramesDuplicated) + dup, INT_MAX));
    if (Verbose > 2) LogF(1, "*** %d dup!", dup);
}

void TCustomFFmpeg::WriteVideoPicture(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist,
                                      AVFrame* Picture, int64_t Count, int& FrameSize) {
    // Count is limited by the frame budget left. For example, a budget of 100 with FrameNumber 98
    // allows 2 more pictures.
    Count = std::min<int64_t>(Count, static_cast<int64_t>(MaxFrames[AVMEDIA_TYPE_VIDEO]) - Ost.FrameNumber);
    if (Count <= 0) return;
    // Pictures from the recording time on are not encoded, repeats included.
    const int64_t limit = RecordingLimit(Ost.Encoder->time_base);
    if (Ost.SyncOpts >= limit) {
        Ost.RecordingEnded = true;
        return;
    }
    // Repeats stop at the recording limit. For example, a limit of 250 with SyncOpts 248 allows at
    // most 2 pictures.
    if (limit != INT64_MAX) Count = std::min(Count, limit - Ost.SyncOpts);
    // The picture is prepared once and the same result is encoded for every repeat.
    AVFrame* final = PrepareVideoPicture(Ost, Ist, Picture);
    if (!final) return;
    // Pause and stop are checked before each repeat, so a long run of duplicates can be
    // interrupted.
    for (int64_t i = 0; i < Count; ++i) {
        WaitWhilePaused();
        if (StopRequested()) break;
        EncodeVideoPicture(Output, Ost, Ist, final, Picture, FrameSize);
        Ost.SyncOpts++;
        Ost.FrameNumber++;
    }
}

// Sends one decoded picture to the output. It first repeats the held previous picture across a
// pause in the input, then drops, writes or repeats the current picture by the sync rules.
void TCustomFFmpeg::DoVideoOut(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist,
                               AVFrame* Picture, int& FrameSize) {
    FrameSize = 0;
    AVCodecContext* enc = Ost.Encoder;
    TVideoOutState& v = Ost.Video;
    const double tb = RationalToDouble(enc->time_base);
    // t is the picture's time converted from seconds into encoder ticks, the unit SyncOpts counts
    // in.
    const double t = GetSyncTime(Ost, StartTime) / tb;
    // A pause in the input shows the picture before it until this one is due. Only an output that
    // fills time keeps that picture: a reference held for nothing keeps its buffer from serving again.
    if (VideoHoldsGaps(VideoSyncMethod, tb)) {
        // Only from the second picture on is there a held picture to repeat. The input frame time
        // is converted into ticks so it compares with t.
        if (v.PreviousPicture) {
            const int64_t held = VideoGapRepeats(
                VideoSyncMethod, tb, t, v.PreviousInputTime,
                InputFrameTime(JobInput(Ist.FileIndex).Context.get(), Ost, Ist) / tb, Ost.SyncOpts);
            if (held > 0) {
                CountDuplicates(held);
                WriteVideoPicture(Output, Ost, Ist, v.PreviousPicture.get(), held, FrameSize);
            }
        } else {
            v.PreviousPicture.reset(lav::av_frame_alloc());
            if (!v.PreviousPicture) throw FFMpegException("av_malloc failed");
        }
        // A reference to the current picture is kept for the next call, replacing the previous
        // one.
        lav::av_frame_unref(v.PreviousPicture.get());
        if (lav::av_frame_ref(v.PreviousPicture.get(), Picture) < 0)
            throw FFMpegException("av_malloc failed");
        v.PreviousInputTime = t;
    }

    int64_t skipped = 0;
    const int64_t count = VideoRepeatCount(VideoSyncMethod, tb, t, Ost.SyncOpts, skipped);
    if (skipped > 0)
        LogF(0, "Output stream #%d.%d: %lld frame duplication too large, the gap is skipped", Ost.FileIndex,
             Ost.Index, static_cast<long long>(skipped));
    // A dropped picture is only counted; the WriteVideoPicture call below returns at once because
    // its count is 0.
    if (count == 0) {
        if (FramesDropped < INT_MAX) FramesDropped++;
        if (Verbose > 2) Log(1, "*** drop!");
    } else if (count > 1) {
        CountDuplicates(count - 1);
    }
    WriteVideoPicture(Output, Ost, Ist, Picture, count, FrameSize);
}

void TCustomFFmpeg::FlushVideoOutput(AVFormatContext* Output, TOutputStream& Ost) {
    // A null frame starts the encoder draining. AVERROR_EOF means it was already draining, so the
    // remaining packets are still collected.
    int r = lav::avcodec_send_frame(Ost.Encoder, nullptr);
    if (r < 0 && r != AVERROR_EOF) throw FFMpegException("Video encoding failed");
    ReceiveEncodedPackets(Output, Ost);
}

void TCustomFFmpeg::DoVideoStats(TOutputStream& Ost, int FrameSize) {
    SupportFilePtr& file = FState->Statistics.VideoStats;
    // The statistics file is opened on the first call, overwriting any file of that name, and
    // stays open for the run.
    if (!file) {
        file.reset(lav::my_fopen(VStatsFileName, "w"));
        if (!file) throw FFMpegException(std::string("fopen fail: ") + VStatsFileName.get());
    }
    const AVCodecContext* enc = Ost.Encoder;
    // The file is opened even for a non-video stream, but only video streams get a line.
    if (enc->codec_type != AVMEDIA_TYPE_VIDEO) return;
    TVideoStatsLine l;
    l.FrameNumber = Ost.FrameNumber;
    l.Quality = Ost.Video.LastQuality;
    l.HasPsnr = enc->flags & AV_CODEC_FLAG_PSNR;
    l.Error = static_cast<double>(Ost.Video.LastError[0]);
    l.Width = enc->width;
    l.Height = enc->height;
    l.FrameSize = FrameSize;
    l.VideoSize = VideoSize;
    l.SyncOpts = Ost.SyncOpts;
    l.FrameTime = RationalToDouble(enc->time_base);
    l.PictType = Ost.Video.LastPictType;
    WriteVideoStatsLine(file.get(), l);
}
