// Creating one output file and its video, audio and subtitle streams from the current settings.
#include "AVCodecHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "FFmpegRun.h"
#include "LoadFacade.h"
#include "MediaInline.h"
#include "MyUtils.h"
#include "SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <utility>

// Tells whether a filter chain is free of the size-changing filters crop, rotate, scale and
// transpose. The text is lowercased, split on commas, and each piece's name before "=" is matched
// against a comma-wrapped list, so only whole names match. For example, "Scale=640:480,hflip"
// yields "scale" and gives false, while "scale2ref" alone would not match ",scale,". An empty
// chain gives true.
bool HasNoResizeFilter(const std::string& Filters) {
    std::string rest = LowerCase(Filters);
    while (!rest.empty()) {
        std::string piece = TakeToken(rest, ",", true);
        std::string name = TakeToken(piece, "=", false);
        if (std::string(",crop,rotate,scale,transpose,").find("," + name + ",") != std::string::npos)
            return false;
    }
    return true;
}

namespace {

// Limited-range YUV formats and their full-range ("j") twins.
constexpr std::pair<AVPixelFormat, AVPixelFormat> FullRangeTwins[] = {
    {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}, {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P},
    {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ444P}, {AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVJ440P},
    {AV_PIX_FMT_YUV411P, AV_PIX_FMT_YUVJ411P},
};

// The JPEG encoders list limited-range YUV but refuse it above the "unofficial" strictness.
bool EncoderTakes(const AVCodec* Codec, int Strictness, AVPixelFormat Format) {
    // Looks for Format in the encoder's list, which must be non-null; EncoderPixelFormat checks
    // that before calling. The scan stops at the first match.
    bool listed = false;
    for (const AVPixelFormat* p = Codec->pix_fmts; *p != AV_PIX_FMT_NONE && !listed; ++p)
        listed = *p == Format;
    if (!listed) return false;
    // Encoders other than MJPEG and LJPEG, and any encoder at "unofficial" strictness or looser,
    // take every listed format.
    if (Strictness <= FF_COMPLIANCE_UNOFFICIAL ||
        (Codec->id != AV_CODEC_ID_MJPEG && Codec->id != AV_CODEC_ID_LJPEG))
        return true;
    // For the JPEG encoders at a stricter setting, a limited-range format that has a full-range
    // twin is refused. A format without a twin is still taken.
    for (const auto& twin : FullRangeTwins)
        if (twin.first == Format) return false;
    return true;
}

} // namespace

// Falls through four choices. The first is the wanted format when the encoder takes it. The second
// is its full-range twin. The third is the first listed format the encoder takes, and the last is
// the first listed format outright. For example, MJPEG at normal strictness asked for YUV420P
// refuses it and gets YUVJ420P. A null codec, as in stream copy or when no encoder was found, or
// an encoder with no list, leaves Wanted unchanged.
AVPixelFormat EncoderPixelFormat(const AVCodec* Codec, int Strictness, AVPixelFormat Wanted) {
    if (!Codec || !Codec->pix_fmts || EncoderTakes(Codec, Strictness, Wanted)) return Wanted;
    for (const auto& twin : FullRangeTwins)
        if (twin.first == Wanted && EncoderTakes(Codec, Strictness, twin.second)) return twin.second;
    for (const AVPixelFormat* p = Codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (EncoderTakes(Codec, Strictness, *p)) return *p;
    return Codec->pix_fmts[0];
}

// Picks a sample rate from the encoder's zero-terminated list. An exact match wins, then the
// smallest rate above Wanted, then the largest below it. For example, with 8000, 16000 and 48000
// listed, 44100 gives 48000 and 96000 gives 48000. A null codec or an encoder with no list keeps
// Wanted.
int EncoderSampleRate(const AVCodec* Codec, int Wanted) {
    if (!Codec || !Codec->supported_samplerates) return Wanted;
    int above = 0, below = 0;
    for (const int* r = Codec->supported_samplerates; *r; ++r) {
        if (*r == Wanted) return Wanted;
        const int rate = *r;
        if (rate > Wanted && (above == 0 || rate < above)) above = rate;
        if (rate < Wanted && rate > below) below = rate;
    }
    return above ? above : below ? below : Wanted;
}

// Layout always starts as the default layout for Wanted channels, and any earlier contents are
// released first. If the encoder lists that exact layout, or lists nothing, the default stays.
void EncoderChannelLayout(const AVCodec* Codec, int Wanted, AVChannelLayout& Layout) {
    lav::av_channel_layout_uninit(&Layout);
    lav::av_channel_layout_default(&Layout, Wanted);
    if (!Codec || !Codec->ch_layouts) return;
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // Distance in channel count is computed in 64 bits, so the subtraction cannot overflow.
    auto distance = [Wanted](const AVChannelLayout* L) {
        return std::abs(static_cast<int64_t>(L->nb_channels) - Wanted);
    };
    const AVChannelLayout* best = nullptr;
    // The nearest channel count wins, and the first listed layout keeps a tie. When more than two
    // channels are wanted, stereo takes over a tie. For example, with Wanted 4 and 5.1 listed
    // before stereo, both are 2 away and stereo is chosen. The list ends at a layout with zero
    // channels.
    for (const AVChannelLayout* l = Codec->ch_layouts; l->nb_channels; ++l) {
        if (lav::av_channel_layout_compare(l, &Layout) == 0) return;
        if (!best || distance(l) < distance(best) ||
            (distance(l) == distance(best) && Wanted > 2 && lav::av_channel_layout_compare(l, &stereo) == 0))
            best = l;
    }
    // If copying the chosen layout fails, the default for Wanted is restored, so Layout is never
    // left half-set.
    if (best && lav::av_channel_layout_copy(&Layout, best) < 0)
        lav::av_channel_layout_default(&Layout, Wanted);
}

// Turns a display aspect into a sample aspect, SAR = DAR × H / W. The product is taken in 64 bits
// before the zero test. A zero-area picture is treated as a 4:3 picture. For example, 16/9 on
// 720×576 gives 1.4222, which becomes 64/45. A non-finite result, such as from an infinite
// setting, becomes 0/1. Numerator and denominator are held to 255 at most.
AVRational SampleAspectOf(float DisplayAspect, int Width, int Height) {
    double d = static_cast<int64_t>(Width) * Height != 0 ? static_cast<double>(DisplayAspect) * Height / Width
                                                         : static_cast<double>(DisplayAspect) * 3 / 4;
    if (!std::isfinite(d)) return {0, 1};
    AVRational r{0, 1};
    DoubleToRational(255, r, d);
    return r;
}

namespace {

// Only the first three characters are stored as the stream's "language" tag. The pending text is
// then cleared, so it applies to one stream only. An empty language leaves the metadata as it is.
void SetLanguage(AVStream* St, std::string& Language) {
    if (Language.empty()) return;
    lav::av_dict_set(&St->metadata, "language", Language.substr(0, 3).c_str(), 0);
    Language.clear();
}

// Items "start,end,q" separated by "/": q above 0 is a quantiser, 0 or below a quality factor in percent.
// The array is the context's: avcodec_free_context frees it, also after a failure here.
bool ParseRcOverride(const char* Text, AVCodecContext* Enc) {
    // Empty text succeeds with no overrides.
    std::string rest = Text;
    int count = 0;
    while (!rest.empty()) {
        std::string item = TakeToken(rest, "/", true);
        const char* p = item.c_str();
        char* end = nullptr;
        // After the start and end numbers, reaching the end of the item means the item is
        // incomplete, so "5" or "5,10" fails. Whatever character follows a number is skipped as
        // its separator.
        int start = static_cast<int>(std::strtol(p, &end, 10));
        if (*end == 0) return false;
        p = end + 1;
        int last = static_cast<int>(std::strtol(p, &end, 10));
        if (*end == 0) return false;
        p = end + 1;
        int q = static_cast<int>(std::strtol(p, &end, 10));
        // The array grows by one entry per item. The count is updated with each entry, so after a
        // failure the context's count still matches its array. For example, "0,100,-50" gives
        // frames 0 to 100 with qscale 0 and quality factor 0.5. "10,20,5" gives qscale 5 and
        // factor 1.0.
        auto* grown = static_cast<RcOverride*>(
            lav::av_realloc(Enc->rc_override, sizeof(RcOverride) * static_cast<size_t>(count + 1)));
        if (!grown) return false;
        Enc->rc_override = grown;
        RcOverride& o = grown[count++];
        o.start_frame = start;
        o.end_frame = last;
        o.qscale = q > 0 ? q : 0;
        o.quality_factor = q > 0 ? 1.0f : static_cast<float>(-q) / 100.0f;
        Enc->rc_override_count = count;
    }
    return true;
}

// What an encoder lists, for a message: its sample rates, or its channel counts without repeats.
std::string ListedRates(const AVCodec* Codec) {
    // Called only after EncoderSampleRate changed the rate, which happens only with a non-null
    // codec and a non-null list.
    std::string text;
    for (const int* r = Codec->supported_samplerates; *r; ++r)
        text += (text.empty() ? "" : ", ") + IntToStr(*r);
    return text;
}

std::string ListedChannelCounts(const AVCodec* Codec) {
    std::string text;
    // Each count is written only where it first appears. For example, layouts with 1, 2, 3 and 2
    // channels give "1, 2, 3".
    for (const AVChannelLayout* l = Codec->ch_layouts; l->nb_channels; ++l) {
        bool seen = false;
        for (const AVChannelLayout* k = Codec->ch_layouts; k != l && !seen; ++k)
            seen = k->nb_channels == l->nb_channels;
        if (!seen) text += (text.empty() ? "" : ", ") + IntToStr(l->nb_channels);
    }
    return text;
}

// Copies a 64-entry quantiser matrix into memory from the library's allocator. The result is null
// for null input or when allocation fails, and callers pass only non-null matrices, so null there
// means a failed allocation.
uint16_t* CopyMatrix(const uint16_t* M) {
    if (!M) return nullptr;
    auto* copy = static_cast<uint16_t*>(lav::av_malloc(64 * sizeof(uint16_t)));
    if (copy) std::memcpy(copy, M, 64 * sizeof(uint16_t));
    return copy;
}

} // namespace

// Frees the context's stats_in text before the context itself. A null context is ignored.
void EncoderContextFree::operator()(AVCodecContext* Context) const {
    if (!Context) return;
    lav::av_freep(&Context->stats_in);
    lav::avcodec_free_context(&Context);
}

// Grows Codecs so that the stream's own index is a valid slot, keeping Codecs indexed like the
// output's streams. The returned reference lasts only until Codecs is next resized.
TOutputStreamCodec& TCustomFFmpeg::OutputStreamCodecOf(TJobOutput& Output, const AVStream* St) {
    auto& codecs = Output.Codecs;
    if (codecs.size() <= static_cast<size_t>(St->index)) codecs.resize(static_cast<size_t>(St->index) + 1);
    return codecs[static_cast<size_t>(St->index)];
}

// The new stream's id is its position in the output. The pending bitstream-filter chain is stored
// under the stream's index and then cleared, so it applies to this stream only. If the stream
// cannot be made, the chain stays pending.
AVStream* TCustomFFmpeg::NewOutputStream(TJobOutput& Output, std::string& PendingFilters) {
    AVFormatContext* oc = Output.Context.get();
    AVStream* st = lav::avformat_new_stream(oc, nullptr);
    if (!st) return nullptr;
    st->id = static_cast<int>(oc->nb_streams) - 1;
    auto& chains = Output.BitstreamFilters;
    if (chains.size() <= static_cast<size_t>(st->index)) chains.resize(static_cast<size_t>(st->index) + 1);
    chains[static_cast<size_t>(st->index)] = PendingFilters;
    PendingFilters.clear();
    return st;
}

void TCustomFFmpeg::NewVideoStream(TJobOutput& Output) {
    // On any failure the pending codec name is dropped before throwing, so it does not pass to the
    // next video stream.
    auto cleanupRaise = [this](const std::string& Text) {
        VideoCodecName = nullptr;
        throw FFMpegException(Text);
    };
    AVFormatContext* oc = Output.Context.get();
    AVStream* st = NewOutputStream(Output, VideoBitstreamFilters);
    if (!st) cleanupRaise("Could not alloc stream");
    TOutputStreamCodec& slot = OutputStreamCodecOf(Output, st);
    const AVOutputFormat* fmt = oc->oformat;
    AVCodecContext* videoOptions = CodecOptionContexts[AVMEDIA_TYPE_VIDEO].get();

    const AVCodec* codec = nullptr;
    int codecId = AV_CODEC_ID_NONE;
    // An encoder is looked up only when encoding. A named codec must resolve; otherwise the format
    // guesses one from its name and URL.
    if (!VideoStreamCopy) {
        if (VideoCodecName) {
            if (!FindCodecId(VideoCodecName, AVMEDIA_TYPE_VIDEO, codecId, true)) cleanupRaise(FLastError);
        } else {
            codecId = lav::av_guess_codec(fmt, nullptr, oc->url, nullptr, AVMEDIA_TYPE_VIDEO);
        }
        codec = lav::avcodec_find_encoder(static_cast<AVCodecID>(codecId));
    }
    // With the encoder known first, the context starts from that encoder's own defaults.
    slot.Encoder.reset(NewCodecContext(codec, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM));
    AVCodecContext* enc = slot.Encoder.get();
    if (!enc) cleanupRaise("Could not alloc stream");
    enc->codec_type = AVMEDIA_TYPE_VIDEO;
    enc->thread_count = ThreadCount;
    if (VideoCodecTag) enc->codec_tag = static_cast<unsigned>(VideoCodecTag);
    // Bit 1 forces a global header. Zero follows the container's AVFMT_GLOBALHEADER flag. Bit 2
    // asks for local headers. So 2 gives local headers only, and 3 gives both. The remembered
    // option context gets the same flags.
    if ((VideoGlobalHeader & 1) || (VideoGlobalHeader == 0 && (fmt->flags & AVFMT_GLOBALHEADER))) {
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (videoOptions) videoOptions->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (VideoGlobalHeader & 2) {
        enc->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
        if (videoOptions) videoOptions->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    }

    // A copied stream is not encoded. Only its aspect is set, taken from the unpadded frame size.
    if (VideoStreamCopy) {
        slot.StreamCopy = true;
        st->sample_aspect_ratio = SampleAspectOf(FrameAspectRatio, FrameWidth, FrameHeight);
    } else {
        // With no frame rate set, 25 fps is used.
        AVRational fps = FrameRate.num != 0 ? FrameRate : AVRational{25, 1};
        enc->codec_id = static_cast<AVCodecID>(codecId);
        ApplyRememberedOptions(enc, videoOptions, AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
        // Replaces the rate with the encoder's listed rate of smallest absolute difference; the
        // list ends at 0/0. An earlier entry keeps a tie. For example, 30000/1001 against 24, 25
        // and 30 picks 30/1.
        if (codec && codec->supported_framerates) {
            AVRational best = fps, bestError{2147483647, 1};
            for (const AVRational* r = codec->supported_framerates; r->num || r->den; ++r) {
                AVRational error{0, 1};
                SubRational(fps, *r, error);
                if (error.num < 0) error.num = -error.num;
                if (CompareRational(error, bestError) < 0) {
                    bestError = error;
                    best = *r;
                }
            }
            fps = best;
        }
        // The time base is the inverse of the frame rate: 25/1 gives 1/25.
        enc->time_base = {fps.den, fps.num};
        enc->framerate = fps;
        // The coded size includes the padding, and the sample aspect is worked out on that padded
        // size.
        enc->width = FrameWidth + PadRight + PadLeft;
        enc->height = FrameHeight + PadTop + PadBottom;
        enc->sample_aspect_ratio = SampleAspectOf(FrameAspectRatio, enc->width, enc->height);
        enc->pix_fmt = static_cast<AVPixelFormat>(FramePixFmt);
        st->sample_aspect_ratio = enc->sample_aspect_ratio;
        // The encoder check reads the context's strictness after the remembered options have been
        // applied.
        enc->pix_fmt = EncoderPixelFormat(codec, enc->strict_std_compliance, enc->pix_fmt);
        if (IntraOnly) enc->gop_size = 0;
        // The quantiser scale becomes lambda through FF_QP2LAMBDA (118): a scale of 4 gives 472.
        // Same-quality with a zero scale still sets the QSCALE flag, with a global quality of 0.
        if (VideoQScale != 0 || SameQuality) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            slot.Quality = FF_QP2LAMBDA * VideoQScale;
            enc->global_quality = static_cast<int>(slot.Quality);
        }
        // The encoder frees its matrices when it goes, so it gets its own copies.
        if (IntraMatrix && !(enc->intra_matrix = CopyMatrix(IntraMatrix)))
            cleanupRaise("Could not alloc stream");
        if (InterMatrix && !(enc->inter_matrix = CopyMatrix(InterMatrix)))
            cleanupRaise("Could not alloc stream");
        if (VideoRcOverride && !::ParseRcOverride(VideoRcOverride, enc))
            cleanupRaise("error parsing rc_override");
        // An unset initial occupancy defaults to three quarters of the buffer: a buffer of
        // 1,000,000 gives 750,000. A zero buffer leaves it at 0.
        if (enc->rc_initial_buffer_occupancy == 0)
            enc->rc_initial_buffer_occupancy = enc->rc_buffer_size * 3 / 4;
        if (MeThreshold) Log(2, "me_threshold has no effect with these libraries");
        // The setting counts bits and the field counts bits above 8, so 10 becomes 2.
        enc->intra_dc_precision = IntraDcPrecision - 8;
        if (DoPsnr) enc->flags |= AV_CODEC_FLAG_PSNR;
        // Pass 1 marks the first pass. Any other nonzero pass, such as 2, marks the second.
        if (Pass == 1)
            enc->flags |= AV_CODEC_FLAG_PASS1;
        else if (Pass != 0)
            enc->flags |= AV_CODEC_FLAG_PASS2;
    }
    // The pending video settings are reset only once the stream has been built, so each applies to
    // one stream.
    VideoDisable = 0;
    VideoCodecName = nullptr;
    VideoStreamCopy = 0;
}

void TCustomFFmpeg::NewAudioStream(TJobOutput& Output) {
    // A failure drops the pending codec name and language so they do not pass to the next audio
    // stream.
    auto cleanupRaise = [this](const std::string& Text) {
        AudioCodecName = nullptr;
        AudioLanguage.clear();
        throw FFMpegException(Text);
    };
    AVFormatContext* oc = Output.Context.get();
    AVStream* st = NewOutputStream(Output, AudioBitstreamFilters);
    if (!st) cleanupRaise("Could not alloc stream");
    TOutputStreamCodec& slot = OutputStreamCodecOf(Output, st);
    const AVOutputFormat* fmt = oc->oformat;
    AVCodecContext* audioOptions = CodecOptionContexts[AVMEDIA_TYPE_AUDIO].get();

    const AVCodec* codec = nullptr;
    int codecId = AV_CODEC_ID_NONE;
    if (!AudioStreamCopy) {
        // The rate becomes the time base; a rate the probe could not find would divide by zero later.
        if (AudioSampleRate <= 0) cleanupRaise(Format("Invalid audio sample rate %d", AudioSampleRate));
        // The format's guess is the default, and a named codec overrides it only when it resolves.
        codecId = lav::av_guess_codec(fmt, nullptr, oc->url, nullptr, AVMEDIA_TYPE_AUDIO);
        if (AudioCodecName && !FindCodecId(AudioCodecName, AVMEDIA_TYPE_AUDIO, codecId, true))
            cleanupRaise(FLastError);
        codec = lav::avcodec_find_encoder(static_cast<AVCodecID>(codecId));
    }
    slot.Encoder.reset(NewCodecContext(codec, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM));
    AVCodecContext* enc = slot.Encoder.get();
    if (!enc) cleanupRaise("Could not alloc stream");
    enc->thread_count = ThreadCount;
    enc->codec_type = AVMEDIA_TYPE_AUDIO;
    if (AudioCodecTag) enc->codec_tag = static_cast<unsigned>(AudioCodecTag);
    // Unlike video, the audio global header only follows the container's flag.
    if (fmt->flags & AVFMT_GLOBALHEADER) {
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (audioOptions) audioOptions->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (AudioStreamCopy) {
        slot.StreamCopy = true;
        // A copied stream gets the default layout for the set channel count, and its sample rate
        // passes through unchanged below.
        lav::av_channel_layout_default(&enc->ch_layout, AudioChannels);
    } else {
        ApplyRememberedOptions(enc, audioOptions, AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
        enc->codec_id = static_cast<AVCodecID>(codecId);
        // -99999 and below mean no quality was set. For example, 2 gives a global quality of 236.
        if (AudioQScale > -99999) {
            enc->flags |= AV_CODEC_FLAG_QSCALE;
            enc->global_quality = static_cast<int>(FF_QP2LAMBDA * AudioQScale);
        }
        // The encoder may adapt the channel count quietly, but a count the user set explicitly
        // must be kept exactly or the stream is refused with the counts the encoder lists.
        EncoderChannelLayout(codec, AudioChannels, enc->ch_layout);
        if (AudioChannelsSet && enc->ch_layout.nb_channels != AudioChannels)
            cleanupRaise(Format("Audio channel count %d is not supported by the encoder %s (it takes %s)",
                                AudioChannels, codec->name, ListedChannelCounts(codec).c_str()));
        // A sample format the encoder does not list is replaced by its first listed one.
        enc->sample_fmt = static_cast<AVSampleFormat>(AudioSampleFmt);
        if (codec && codec->sample_fmts) {
            bool listed = false;
            for (const AVSampleFormat* p = codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; ++p)
                listed |= *p == enc->sample_fmt;
            if (!listed) enc->sample_fmt = codec->sample_fmts[0];
        }
    }
    // The encoder's nearest rate is used unless a rate was set explicitly and differs. For
    // example, 44100 against 8000, 16000 and 48000 becomes 48000 silently, but raises an error if
    // 44100 was set by the user.
    enc->sample_rate = slot.StreamCopy ? AudioSampleRate : EncoderSampleRate(codec, AudioSampleRate);
    if (AudioSampleRateSet && enc->sample_rate != AudioSampleRate)
        cleanupRaise(Format("Audio sample rate %d Hz is not supported by the encoder %s (it takes %s)",
                            AudioSampleRate, codec->name, ListedRates(codec).c_str()));
    // The time base is one sample: 48000 gives 1/48000.
    enc->time_base = {1, enc->sample_rate};
    SetLanguage(st, AudioLanguage);
    AudioDisable = 0;
    AudioCodecName = nullptr;
    AudioStreamCopy = 0;
}

const AVStream* TCustomFFmpeg::NextSubtitleSource(const TJobOutput& Output, int FileIndex,
                                                  int& InputFile) const {
    // The stream's place in the run, and how many subtitle streams the mapping serves before it.
    int runIndex = static_cast<int>(Output.Context->nb_streams);
    // The run index counts the streams of every earlier output and those already in this one. For
    // example, earlier outputs with 2 streams, plus video and audio here, give 4. The subtitle
    // count includes copied streams, since their contexts also carry the subtitle type.
    size_t earlier = 0;
    auto countSubtitles = [&earlier](const TJobOutput& Out) {
        for (const TOutputStreamCodec& c : Out.Codecs)
            if (c.Encoder && c.Encoder->codec_type == AVMEDIA_TYPE_SUBTITLE) ++earlier;
    };
    // This output is counted separately because, while AddOutputFile builds it, it is not yet
    // among the job's outputs.
    for (int i = 0; i < FileIndex; ++i) {
        runIndex += static_cast<int>(JobOutput(i).Context->nb_streams);
        countSubtitles(JobOutput(i));
    }
    countSubtitles(Output);
    auto inputStream = [this](int File, int Stream) -> const AVStream* {
        if (File < 0 || File >= InputCount()) return nullptr;
        const AVFormatContext* ic = JobInput(File).Context.get();
        return Stream >= 0 && static_cast<unsigned>(Stream) < ic->nb_streams ? ic->streams[Stream] : nullptr;
    };
    // With stream maps, the entry at the run index decides. An index past the maps, or a mapped
    // stream that is not a subtitle, gives null. InputFile is set whenever an entry exists.
    if (StreamMapCount > 0) {
        if (runIndex >= StreamMapCount) return nullptr;
        const TStreamMap& map = StreamMaps[static_cast<size_t>(runIndex)];
        const AVStream* st = inputStream(map.FileIndex, map.StreamIndex);
        InputFile = map.FileIndex;
        return st && st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE ? st : nullptr;
    }
    // The subtitle streams before this one take theirs as the run's mapping will give them.
    std::vector<std::pair<int, int>> taken;
    auto isTaken = [&taken](int File, int Stream) {
        return std::find(taken.begin(), taken.end(), std::make_pair(File, Stream)) != taken.end();
    };
    int file = 0, stream = 0;
    // Without maps, the choice is replayed once for each earlier subtitle stream, excluding pairs
    // already taken, and once more for this one. For example, with one earlier stream, the second
    // choice is this stream's source. If any choice fails, the result is null.
    for (size_t k = 0; k <= earlier; ++k) {
        if (!ChooseMappedInput(AVMEDIA_TYPE_SUBTITLE, isTaken, file, stream)) return nullptr;
        taken.emplace_back(file, stream);
    }
    InputFile = file;
    return JobInput(file).Context->streams[stream];
}

TCustomFFmpeg::TSubtitleRoute TCustomFFmpeg::ChooseSubtitleRoute(const TJobOutput& Output, int FileIndex,
                                                                 AVCodecID& Encoder) {
    const AVOutputFormat* fmt = Output.Context->oformat;
    // The container's default subtitle encoder is usable only if the library has it.
    Encoder = lav::av_guess_codec(fmt, nullptr, Output.Context->url, nullptr, AVMEDIA_TYPE_SUBTITLE);
    const bool ownEncoder = Encoder != AV_CODEC_ID_NONE && lav::avcodec_find_encoder(Encoder);
    int inputFile = 0;
    const AVStream* source = NextSubtitleSource(Output, FileIndex, inputFile);
    // Without a known source the run's mapping tells what is wrong.
    if (!source) return ownEncoder ? TSubtitleRoute::Encode : TSubtitleRoute::None;
    const AVCodecID sourceId = source->codecpar->codec_id;
    // Text cues re-encode only into text, pictures only into pictures.
    auto kind = [](AVCodecID Id) {
        const AVCodecDescriptor* d = lav::avcodec_descriptor_get(Id);
        return d ? d->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB) : 0;
    };
    // Encoding needs a decoder for the source and a shared kind. For example, text into a text
    // encoder is encoded, while bitmaps into a text encoder fall through to copying.
    if (ownEncoder && lav::avcodec_find_decoder(sourceId) && (kind(sourceId) & kind(Encoder)) != 0)
        return TSubtitleRoute::Encode;
    // Copying needs the container to report the source codec as supported, which means a result of
    // exactly 1. Otherwise a level-0 message is logged and no stream is made.
    if (lav::avformat_query_codec(fmt, sourceId, FF_COMPLIANCE_NORMAL) == 1) return TSubtitleRoute::Copy;
    LogF(
        0,
        "Subtitle stream #%d.%d (%s) can be neither encoded nor copied into output file #%d (%s): the output "
        "gets no subtitle stream",
        inputFile, source->index, lav::avcodec_get_name(sourceId), FileIndex, fmt->name);
    return TSubtitleRoute::None;
}

void TCustomFFmpeg::NewSubtitleStream(TJobOutput& Output, int FileIndex) {
    auto cleanupRaise = [this](const std::string& Text) {
        SubtitleCodecName = nullptr;
        SubtitleLanguage.clear();
        throw FFMpegException(Text);
    };
    bool copy = SubtitleStreamCopy;
    AVCodecID ownEncoder = AV_CODEC_ID_NONE;
    // A route is chosen only when neither copy nor a codec name was asked for.
    if (!copy && !SubtitleCodecName) {
        TSubtitleRoute route = ChooseSubtitleRoute(Output, FileIndex, ownEncoder);
        // The codec name is already null and copy already off here, so only these settings need
        // consuming.
        if (route == TSubtitleRoute::None) {
            // Its settings are used up as a stream would have used them.
            SubtitleBitstreamFilters.clear();
            SubtitleLanguage.clear();
            SubtitleDisable = 0;
            return;
        }
        copy = route == TSubtitleRoute::Copy;
    }
    AVStream* st = NewOutputStream(Output, SubtitleBitstreamFilters);
    if (!st) cleanupRaise("Could not alloc stream");
    TOutputStreamCodec& slot = OutputStreamCodecOf(Output, st);
    const AVCodec* codec = nullptr;
    // The route's guessed encoder is kept unless a name was given that resolves.
    AVCodecID codecId = ownEncoder;
    if (!copy) {
        if (SubtitleCodecName && !FindCodecId(SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, codecId, true))
            cleanupRaise(FLastError);
        codec = lav::avcodec_find_encoder(codecId);
    }
    // A copied stream still gets a codec-less context. That context marks it as a subtitle slot
    // for the counting in NextSubtitleSource.
    slot.Encoder.reset(NewCodecContext(codec, AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM));
    AVCodecContext* enc = slot.Encoder.get();
    if (!enc) cleanupRaise("Could not alloc stream");
    enc->codec_type = AVMEDIA_TYPE_SUBTITLE;
    if (copy) {
        slot.StreamCopy = true;
    } else {
        ApplyRememberedOptions(enc, CodecOptionContexts[AVMEDIA_TYPE_SUBTITLE].get(),
                               AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
        enc->codec_id = codecId;
    }
    SetLanguage(st, SubtitleLanguage);
    SubtitleDisable = 0;
    SubtitleCodecName = nullptr;
    SubtitleStreamCopy = 0;
}

void TCustomFFmpeg::AddVideoStream() {
    // Each Add...Stream call adds to the last output added. Here that output is already in the
    // list, so its index is the count minus one.
    if (OutputCount() <= 0) throw FFMpegException("At least one output file must be specified");
    NewVideoStream(JobOutput(OutputCount() - 1));
}

void TCustomFFmpeg::AddAudioStream() {
    if (OutputCount() <= 0) throw FFMpegException("At least one output file must be specified");
    NewAudioStream(JobOutput(OutputCount() - 1));
}

void TCustomFFmpeg::AddSubtitleStream() {
    if (OutputCount() <= 0) throw FFMpegException("At least one output file must be specified");
    NewSubtitleStream(JobOutput(OutputCount() - 1), OutputCount() - 1);
}

void TCustomFFmpeg::CheckInputStreamKinds(bool& HasVideo, bool& HasAudio, bool& HasSubtitle) {
    // The flags are cleared first, then set from the streams of every input. Attached pictures do
    // not count as video. Data, attachment and unknown streams are ignored, and any other type
    // throws.
    HasVideo = HasAudio = HasSubtitle = false;
    for (const auto& input : FState->Inputs) {
        const AVFormatContext* ic = input->Context.get();
        for (unsigned j = 0; j < ic->nb_streams; ++j) {
            switch (ic->streams[j]->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                HasVideo |= !IsAttachedPicture(ic->streams[j]);
                break;
            case AVMEDIA_TYPE_AUDIO:
                HasAudio = true;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                HasSubtitle = true;
                break;
            case AVMEDIA_TYPE_DATA:
            case AVMEDIA_TYPE_ATTACHMENT:
            case AVMEDIA_TYPE_UNKNOWN:
                break;
            default:
                throw FFMpegException("invalid codec_type of input file");
            }
        }
    }
}

namespace {

// A name without the "file:" in front, as the file protocol opens it.
std::string WithoutFileScheme(const std::string& Name) {
    // The rfind from position 0 is a prefix test: "file:movie.mp4" gives "movie.mp4".
    return Name.rfind("file:", 0) == 0 ? Name.substr(5) : Name;
}

// The path the file protocol writes a name to; empty for a name of another protocol.
std::string FileProtocolPath(const std::string& Name) {
    // The name is empty for names claimed by other protocols, or by none.
    const char* protocol = lav::avio_find_protocol_name(Name.c_str());
    return protocol && std::strcmp(protocol, "file") == 0 ? WithoutFileScheme(Name) : std::string();
}

} // namespace

// Identifies a local file by device and inode, so two spellings of one file compare equal. The
// result is false for non-local names and for paths stat cannot read, such as a file that does not
// exist yet.
bool FileIdentityOf(const std::string& Name, TFileIdentity& Identity) {
    const std::string path = FileProtocolPath(Name);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    Identity = {st.st_dev, st.st_ino};
    return true;
}

// Inputs without an identity never match, since an empty optional compares unequal. The first
// match wins, and -1 means none.
int TCustomFFmpeg::InputOfFile(const TFileIdentity& File) const {
    for (int i = 0; i < InputCount(); ++i)
        if (JobInput(i).File == File) return i;
    return -1;
}

// The result is false for a bad index or an input whose identity is unknown, and Identity is left
// untouched then.
bool TCustomFFmpeg::InputIdentity(int Index, TFileIdentity& Identity) const {
    if (!HasInput(Index)) return false;
    const auto& file = JobInput(Index).File;
    if (file) Identity = *file;
    return file.has_value();
}

// Only outputs with a kept file, made when they were added, have an identity.
bool TCustomFFmpeg::OutputIdentity(int Index, TFileIdentity& Identity) const {
    if (!HasOutput(Index)) return false;
    const TOutputFile& file = JobOutput(Index).File;
    if (!file.Kept()) return false;
    Identity = {file.Device(), file.Inode()};
    return true;
}

int TCustomFFmpeg::OutputOfFile(const TFileIdentity& File) const {
    for (int i = 0; i < OutputCount(); ++i)
        if (JobOutput(i).File.Is(File.Device, File.Inode)) return i;
    return -1;
}

// Unloaded libraries give false with a message. At the file limit the call throws instead: with
// MAX_FILES files already added, one more is refused.
bool TCustomFFmpeg::CanAddFile(int Count, const char* Kind) {
    if (!LibrariesLoaded()) {
        FLastError = "The media libraries are not loaded";
        return false;
    }
    if (Count >= MAX_FILES) throw FFMpegException(Format("Too many %s files (at most %d)", Kind, MAX_FILES));
    return true;
}

int TCustomFFmpeg::MakeOutputFile(TJobOutput& Output) {
    AVFormatContext* oc = Output.Context.get();
    // A regular file holds no write buffer while its job waits; a pipe or a connection named by its
    // protocol keeps what is opened here, since its other end would see a second open as a second
    // stream. A local name of anything but a regular file is refused: set-up never waits for a reader.
    if (const std::string path = FileProtocolPath(oc->url); !path.empty()) return Output.File.Make(path);
    return Output.Writer.Open(oc);
}

// Nothing happens for a missing context, a format that needs no file, or an output already open. A
// kept file gives its writer; otherwise the output is opened by name.
void TCustomFFmpeg::OpenOutputFile(TJobOutput& Output) {
    AVFormatContext* oc = Output.Context.get();
    if (!oc || (oc->oformat->flags & AVFMT_NOFILE) || oc->pb) return;
    std::string why;
    if (Output.File.Kept()) {
        if (AVIOContext* writer = Output.File.OpenWriter(why)) Output.Writer.Attach(oc, writer);
    } else if (int r = Output.Writer.Open(oc); r < 0) {
        why = LibraryErrorText(r);
    }
    // Success is judged by whether a writer is attached, not by return codes, and the message
    // carries whatever reason was found.
    if (!oc->pb) throw FFMpegException(Format("Could not open '%s': %s", oc->url, why.c_str()));
}

bool TCustomFFmpeg::AddOutputFile(const std::string& FileName) {
    if (!CanAddFile(OutputCount(), "output")) return false;
    // The index is taken before the output is stored, and it is the index the output will have.
    const int index = OutputCount();
    // The job holds the output once it is whole; the record of one that fails releases what it holds,
    // a file it made and left empty too.
    auto out = std::make_unique<TJobOutput>();
    FLastErrorCode = 0;
    // Each failure also clears the one-shot input and output formats, and the unstored output
    // record is discarded.
    auto fail = [&](const std::string& Text, int Code = 0) {
        FLastError = Text;
        FLastErrorCode = Code;
        OutputFormat = nullptr;
        InputFormat = nullptr;
        return false;
    };

    // Crop options cannot be combined with any filter chain, and pad options cannot be combined
    // with a resizing filter.
    if (!VideoFilters.empty() && CropTop + CropBottom + CropLeft + CropRight != 0)
        return fail("Cannot enable crop options and filters at the same time.");
    if (!HasNoResizeFilter(VideoFilters) && PadTop + PadBottom + PadLeft + PadRight != 0)
        return fail("Cannot enable pad options and the filters which resize frame at the same time. (crop, "
                    "rotate, scale, transpose, etc.)");
    UseFilters = !VideoFilters.empty();

    // A format chosen beforehand is used. Otherwise it is guessed from the file name.
    if (!OutputFormat) OutputFormat = lav::av_guess_format(nullptr, FileName.c_str(), nullptr);
    if (!OutputFormat)
        return fail(Format("Unable to find a suitable output format for '%s'", FileName.c_str()));
    AVFormatContext* oc = nullptr;
    // A failed allocation frees what it made.
    int r = lav::avformat_alloc_output_context2(&oc, OutputFormat, nullptr, FileName.c_str());
    // A call that reports success but yields no context is treated as out of memory.
    if (r < 0 || !oc) {
        r = r < 0 ? r : AVERROR(ENOMEM);
        return fail(OpenErrorText(FileName, r), r);
    }
    out->Context.reset(oc);
    const AVOutputFormat* fmt = oc->oformat;

    // A kind is wanted if it is copied, has a codec named, or the container has a default codec
    // for it.
    bool useVideo = VideoStreamCopy || fmt->video_codec != AV_CODEC_ID_NONE || VideoCodecName;
    bool useAudio = AudioStreamCopy || fmt->audio_codec != AV_CODEC_ID_NONE || AudioCodecName;
    bool useSubtitle = SubtitleStreamCopy || fmt->subtitle_codec != AV_CODEC_ID_NONE || SubtitleCodecName;
    // A cover goes where the container holds one, unless the video is off or stream maps say what goes.
    const bool useCover = !VideoDisable && StreamMapCount == 0 && HoldsCover(fmt);
    // With inputs, audio and video are kept only if some input has them. Subtitles follow the
    // inputs alone, whatever the container's default. Without inputs, the defaults above stand.
    if (InputCount() > 0) {
        bool hasVideo = false, hasAudio = false, hasSubtitle = false;
        try {
            CheckInputStreamKinds(hasVideo, hasAudio, hasSubtitle);
        } catch (const std::exception& E) {
            return fail(Format("check_audio_video_sub_inputs fail: %s", E.what()));
        }
        useVideo &= hasVideo && !PicturesAreCovers(fmt);
        useAudio &= hasAudio;
        // An input's subtitles are always weighed: the builder encodes, copies or leaves them out.
        useSubtitle = hasSubtitle;
    }
    // Disabling a kind overrides every choice above.
    if (AudioDisable) useAudio = false;
    if (VideoDisable) useVideo = false;
    if (SubtitleDisable) useSubtitle = false;

    // The streams are built in this order, so their indices, and the run index used for subtitle
    // maps, follow it. A failure is reported with its step's name, and the cover step reports
    // under the video name.
    const char* step = "";
    try {
        step = "new_video_stream fail: %s";
        if (useVideo) NewVideoStream(*out);
        step = "new_audio_stream fail: %s";
        if (useAudio) NewAudioStream(*out);
        step = "new_subtitle_stream fail: %s";
        if (useSubtitle) NewSubtitleStream(*out, index);
        step = "new_video_stream fail: %s";
        if (useCover) NewCoverStream(*out);
    } catch (const std::exception& E) {
        std::string text = step;
        return fail(text.replace(text.find("%s"), 2, E.what()));
    }

    SetOwnTags(oc);

    // An output that is the same file as an input is refused, even when spelled differently.
    if (TFileIdentity file; FileIdentityOf(FileName, file))
        if (int input = InputOfFile(file); input >= 0)
            return fail(Format("Output %s same as Input #%d - exiting", FileName.c_str(), input));
    // Formats that write numbered files need a name with a number pattern such as "img%03d.png";
    // otherwise the error for EDOM is reported.
    if ((fmt->flags & AVFMT_NEEDNUMBER) && !lav::av_filename_number_test(oc->url))
        return fail(OpenErrorText(oc->url, AVERROR(EDOM)));
    // The file is made or opened when the output is added, unless the format needs no file.
    if (!(fmt->flags & AVFMT_NOFILE)) {
        r = MakeOutputFile(*out);
        if (r == TOutputFile::NotRegular)
            return fail(Format("Could not open '%s': Not a regular file", FileName.c_str()));
        if (r < 0) return fail(Format("Could not open '%s'", FileName.c_str()), r);
    }

    // Only the program-stream muxers have a preload and only the animated ones a loop count.
    // Seconds to microseconds, truncated, held to what the fields take.
    lav::av_opt_set_int(oc, "preload", SaturateToInt64(MuxPreload * 1000000), AV_OPT_SEARCH_CHILDREN);
    // For example, 0.7 seconds becomes 700000 microseconds, and values too large for the field are
    // held to its limit.
    oc->max_delay = SaturateToInt32(MuxMaxDelay * 1000000);
    lav::av_opt_set_int(oc, "loop", LoopOutput, AV_OPT_SEARCH_CHILDREN);
    ApplyRememberedOptions(oc, FormatOptionContext.get(), AV_OPT_FLAG_ENCODING_PARAM);
    for (const TOutputStreamCodec& slot : out->Codecs) ReleaseIdlePrivateState(slot.Encoder.get());

    // Only a complete output is handed to the job, and the one-shot formats are then cleared for
    // the next file.
    FState->Outputs.push_back(std::move(out));
    OutputFormat = nullptr;
    InputFormat = nullptr;
    return true;
}
