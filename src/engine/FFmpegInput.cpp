// Opening one input file: probe, seek, per-stream decoder contexts, settings taken from the input.
#include "AVCodecHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "FFmpegRun.h"
#include "LoadFacade.h"
#include "MediaInline.h"
#include "SysUtils.h"

#include <climits>
#include <cmath>

std::string OpenErrorText(const std::string& FileName, int ErrorCode, bool FormatForced) {
    const char* n = FileName.c_str();
    // The library answers the same code for unrecognised data and for a broken header.
    if (ErrorCode == AVERROR_INVALIDDATA)
        return FormatForced ? Format("%s: Error while parsing header", n) : Format("%s: Unknown format", n);
    switch (ErrorCode) {
    case AVERROR(EDOM):
        return Format("%s: Incorrect image filename syntax.\r\n"
                      "Use '%%d' to specify the image number:\r\n"
                      "  for img1.jpg, img2.jpg, ..., use 'img%%d.jpg';\r\n"
                      "  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.",
                      n);
    case AVERROR(EINVAL):
        return Format("%s: Error while parsing header", n);
    case AVERROR(ENOMEM):
        return Format("%s: memory allocation error occurred", n);
    case AVERROR(EIO):
        return Format(
            "%s: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.", n);
    case AVERROR(ENOENT):
        return Format("%s: no such file or directory", n);
    default:
        return Format("%s: Error while opening file", n);
    }
}

std::string LibraryErrorText(int ErrorCode) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    lav::av_strerror(ErrorCode, buf, sizeof buf);
    return buf;
}

void TCustomFFmpeg::ResetPerFileSettings() {
    VideoCodecName = nullptr;
    AudioCodecName = nullptr;
    SubtitleCodecName = nullptr;
    InputFormat = nullptr;
    OutputFormat = nullptr;
    VideoChannel = 0;
    RateEmulation = 0;
}

namespace {

// Copied times keep only the shift asked for; otherwise the input starts at that shift.
int64_t InputTsOffsetOf(bool CopyTimestamps, int64_t Shift, int64_t Start) {
    return CopyTimestamps ? Shift : SubtractTimes(Shift, Start);
}

struct DictGuard {
    AVDictionary* D = nullptr;
    ~DictGuard() {
        if (D) lav::av_dict_free(&D);
    }
};

void ApplyAspectRule(float& Aspect, int Width, int Height) {
    // A 0/0 ratio gives NaN, which counts as no aspect.
    bool zero = Aspect == 0 || std::isnan(Aspect);
    if (static_cast<int64_t>(Width) * Height != 0)
        Aspect = zero ? static_cast<float>(static_cast<double>(Width) / Height)
                      : static_cast<float>(static_cast<double>(Aspect) * Width / Height);
    else if (zero)
        Aspect = 4.0f / 3.0f;
}

// The extension, lower-cased with its dot, is a leading part of ".rmvb".
bool LooksLikeRealMedia(const std::string& FileName) {
    std::string ext = LowerCase(ExtractFileExt(FileName));
    return !ext.empty() && std::string(".rmvb").compare(0, ext.size(), ext) == 0;
}

} // namespace

bool TCustomFFmpeg::AddInputFile(const std::string& FileName) {
    if (!CanAddFile(InputCount(), "input")) return false;

    FLastErrorCode = 0;
    auto fail = [&](const std::string& Text, int Code = 0) {
        FLastError = Text;
        FLastErrorCode = Code;
        ResetPerFileSettings();
        return false;
    };

    // Released unless opened: the open takes it over.
    FormatContextPtr allocated(lav::avformat_alloc_context());
    if (!allocated) return fail(OpenErrorText(FileName, AVERROR(ENOMEM)), AVERROR(ENOMEM));

    // The demuxer parameters of the current settings, for the demuxers that take them.
    DictGuard params;
    if (FrameRate.num > 0 && FrameRate.den > 0)
        lav::av_dict_set(&params.D, "framerate", Format("%d/%d", FrameRate.num, FrameRate.den).c_str(), 0);
    // Only a rate or channel count the user gave: the raw readers obey these over their own defaults,
    // and the engine's output defaults would misread an 8000 Hz mono file.
    if (AudioSampleRateSet && AudioSampleRate > 0)
        lav::av_dict_set(&params.D, "sample_rate", IntToStr(AudioSampleRate).c_str(), 0);
    if (AudioChannelsSet && AudioChannels > 0)
        lav::av_dict_set(&params.D, "ch_layout", Format("%dc", AudioChannels).c_str(), 0);
    int width = FrameWidth + PadLeft + PadRight, height = FrameHeight + PadTop + PadBottom;
    if (width > 0 && height > 0)
        lav::av_dict_set(&params.D, "video_size", Format("%dx%d", width, height).c_str(), 0);
    if (FramePixFmt >= 0)
        if (const char* pf = lav::av_get_pix_fmt_name(static_cast<AVPixelFormat>(FramePixFmt)))
            lav::av_dict_set(&params.D, "pixel_format", pf, 0);
    if (LoopInput) lav::av_dict_set(&params.D, "loop", "1", 0);
    if (VideoChannel || VideoStandard)
        Log(2, "Capture channel and TV standard need a capture device; ignored");

    int videoId = 0, audioId = 0, subtitleId = 0;
    if (!FindCodecId(VideoCodecName, AVMEDIA_TYPE_VIDEO, videoId, false) ||
        !FindCodecId(AudioCodecName, AVMEDIA_TYPE_AUDIO, audioId, false) ||
        !FindCodecId(SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, subtitleId, false))
        return fail(FLastError);
    // A demuxer or protocol exists only inside the open call: its own options reach it there.
    DictGuard options;
    SetContextOptions(&options.D, FormatOptionContext.get(), AV_OPT_FLAG_DECODING_PARAM);
    for (const AVDictionaryEntry* e = nullptr;
         (e = lav::av_dict_get(options.D, "", e, AV_DICT_IGNORE_SUFFIX));)
        lav::av_dict_set(&params.D, e->key, e->value, 0);
    allocated->video_codec_id = static_cast<AVCodecID>(PgmyuvCompat ? AV_CODEC_ID_PGMYUV : videoId);
    allocated->audio_codec_id = static_cast<AVCodecID>(audioId);
    allocated->subtitle_codec_id = static_cast<AVCodecID>(subtitleId);

    AVFormatContext* opening = allocated.release();
    int r = lav::avformat_open_input(&opening, FileName.c_str(), InputFormat, &params.D);
    // A failed open frees the context itself.
    if (r < 0) return fail(OpenErrorText(FileName, r, InputFormat != nullptr), r);
    // Released unless recorded.
    InputContextPtr input(opening);
    AVFormatContext* ic = input.get();
    // An option the user gave that nothing took is said; the capture parameters go by quietly.
    for (const AVDictionaryEntry* e = nullptr;
         (e = lav::av_dict_get(params.D, "", e, AV_DICT_IGNORE_SUFFIX));) {
        if (lav::av_dict_get(options.D, e->key, nullptr, AV_DICT_MATCH_CASE))
            LogF(0, "Option %s=%s was not used by %s", e->key, e->value, FileName.c_str());
        else
            LogF(2, "Input parameter %s=%s not used by the demuxer", e->key, e->value);
    }

    if (ProgramId != 0)
        for (unsigned i = 0; i < ic->nb_programs; ++i)
            if (ic->programs[i]->id != ProgramId) ic->programs[i]->discard = AVDISCARD_ALL;

    {
        std::lock_guard<TCriticalSection> lock(CodecLock());
        r = lav::avformat_find_stream_info(ic, nullptr);
    }
    // The same at every log level: only an input without a stream is refused; the streams of another are
    // used with what the library learnt of them.
    if (r < 0) {
        const std::string text = Format("%s: could not find codec parameters", FileName.c_str());
        if (ic->nb_streams == 0) return fail(text, r);
        Log(0, text);
    }

    int64_t timestamp = StartTime;
    if (ic->start_time != AV_NOPTS_VALUE) timestamp = AddTimes(timestamp, ic->start_time);
    if (StartTime != 0) {
        // The input then runs from where the library left it, and the offset no longer fits.
        if (lav::av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD) < 0)
            LogF(0, "%s: could not seek to position %0.3f", FileName.c_str(),
                 static_cast<double>(timestamp) / 1e6);
        StartTime = 0;
    }

    std::vector<TInputStreamCodec> codecs(ic->nb_streams);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVStream* st = ic->streams[i];
        AVCodecParameters* par = st->codecpar;
        // The options below go to audio and video decoders only.
        int optionFlags = 0;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO)
            optionFlags = AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM;
        else if (par->codec_type == AVMEDIA_TYPE_VIDEO)
            optionFlags = AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM;
        codecs[i].Decoder.reset(NewCodecContext(lav::avcodec_find_decoder(par->codec_id), optionFlags));
        AVCodecContext* dec = codecs[i].Decoder.get();
        if (!dec || lav::avcodec_parameters_to_context(dec, par) < 0)
            return fail(OpenErrorText(FileName, AVERROR(ENOMEM)), AVERROR(ENOMEM));
        dec->pkt_timebase = st->time_base;
        dec->thread_count = ThreadCount;
        switch (par->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            ApplyRememberedOptions(dec, CodecOptionContexts[AVMEDIA_TYPE_AUDIO].get(), optionFlags);
            AudioChannels = par->ch_layout.nb_channels;
            AudioSampleRate = par->sample_rate;
            AudioSampleRateSet = AudioChannelsSet = false;
            AudioSampleFmt = par->format;
            if (AudioDisable) st->discard = AVDISCARD_ALL;
            break;
        case AVMEDIA_TYPE_VIDEO: {
            ApplyRememberedOptions(dec, CodecOptionContexts[AVMEDIA_TYPE_VIDEO].get(), optionFlags);
            // The settings take the video's parameters, not a cover's.
            if (IsAttachedPicture(st)) break;
            // The pictures are handed on turned upright, and so an output takes their size and aspect.
            const int rotation = PictureRotation(st);
            const bool quarterTurn = rotation % 180 != 0;
            FrameHeight = quarterTurn ? dec->width : dec->height;
            FrameWidth = quarterTurn ? dec->height : dec->width;
            const AVRational sar = TurnedAspect(st->sample_aspect_ratio.num != 0 ? st->sample_aspect_ratio
                                                                                 : dec->sample_aspect_ratio,
                                                rotation);
            FrameAspectRatio = static_cast<float>(RationalToDouble(sar));
            FrameAspectRatioSet = false;
            ApplyAspectRule(FrameAspectRatio, FrameWidth, FrameHeight);
            if (dec->pix_fmt == AV_PIX_FMT_NONE && LooksLikeRealMedia(FileName))
                dec->pix_fmt = AV_PIX_FMT_YUV420P;
            FramePixFmt = dec->pix_fmt;
            AVRational tb = lav::av_stream_get_codec_timebase(st);
            AVRational rate = st->r_frame_rate;
            if ((tb.den != rate.num || tb.num != rate.den) && Verbose > 0 && tb.num != 0 && rate.den != 0)
                LogF(1,
                     "Seems stream %d codec frame rate differs from container frame rate: %2.2f (%d/%d) -> "
                     "%2.2f "
                     "(%d/%d)",
                     static_cast<int>(i), static_cast<double>(tb.den) / tb.num, tb.den, tb.num,
                     static_cast<double>(rate.num) / rate.den, rate.num, rate.den);
            FrameRate = rate;
            codecs[i].RateEmu = RateEmulation != 0;
            if (VideoDisable)
                st->discard = AVDISCARD_ALL;
            else if (VideoDiscard)
                st->discard = static_cast<AVDiscard>(VideoDiscard);
            break;
        }
        case AVMEDIA_TYPE_SUBTITLE:
            if (SubtitleDisable) st->discard = AVDISCARD_ALL;
            break;
        case AVMEDIA_TYPE_DATA:
        case AVMEDIA_TYPE_ATTACHMENT:
        case AVMEDIA_TYPE_UNKNOWN:
            break;
        default:
            ResetPerFileSettings();
            throw FFMpegException("invalid codec_type");
        }
        ReleaseIdlePrivateState(dec);
    }

    if (ic->duration != AV_NOPTS_VALUE) {
        int64_t ms = ic->duration / 1000;
        if (ms > TotalOutputDuration) TotalOutputDuration = static_cast<int>(ms > INT_MAX ? INT_MAX : ms);
    }

    auto opened = std::make_unique<TJobInput>();
    opened->Context = std::move(input);
    opened->Codecs = std::move(codecs);
    opened->TsShift = InputTsOffset;
    opened->StartTime = timestamp;
    opened->TsOffset = InputTsOffsetOf(CopyTimestamps, InputTsOffset, timestamp);
    opened->TsScales = std::move(FState->NextInputTsScales);
    FState->NextInputTsScales.clear();
    if (TFileIdentity file; FileIdentityOf(FileName, file)) opened->File = file;
    if (Verbose >= 0) lav::av_dump_format(ic, InputCount(), FileName.c_str(), 0);
    FState->Inputs.push_back(std::move(opened));
    ResetPerFileSettings();
    return true;
}

void TCustomFFmpeg::DeriveInputTsOffsets() {
    for (auto& input : FState->Inputs)
        input->TsOffset = InputTsOffsetOf(CopyTimestamps, input->TsShift, input->StartTime);
}
