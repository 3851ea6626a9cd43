// The typed setters for formats, the picture, codecs and filters.
#include "AVCodecHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "FFmpegOptionsInternal.h"
#include "FFmpegRun.h"
#include "FrameHook.h"
#include "MyUtilHlpr.h"
#include "SysUtils.h"

#include <array>
#include <deque>
#include <mutex>
#include <new>

using engine_options::RaiseLog;

namespace {

constexpr const char* VerticalCropText = "Vertical crop dimensions are outside the range of the original "
                                         "image.\nRemember to crop first and scale second.";
constexpr const char* HorizontalCropText = "Horizontal crop dimensions are outside the range of the original "
                                           "image.\nRemember to crop first and scale second.";
// Larger pictures are refused by the encoders anyway; this keeps the padded size far from overflow.
constexpr int MaxPaddedSide = 16384;

// Only the name "pgmyuv" is replaced: it becomes "image2", sets PgmyuvCompat and logs a notice,
// while any other name is returned unchanged, unknown ones included.
std::string ForcedFormatName(TCustomFFmpeg& E, const std::string& Name) {
    if (Name != "pgmyuv") return Name;
    E.PgmyuvCompat = 1;
    RaiseLog(E, 1, "pgmyuv format is deprecated, use image2");
    return "image2";
}

// Line -1 is the heading.
template <class TLine> void LogFormatTable(TCustomFFmpeg& E, int Count, TLine&& Line) {
    // The buffer is cleared before each line, so a line the writer leaves untouched logs as empty;
    // the last byte is forced to zero in case the writer filled the whole buffer.
    char buf[128];
    for (int i = -1; i < Count; ++i) {
        buf[0] = 0;
        Line(buf, static_cast<int>(sizeof buf), i);
        buf[sizeof buf - 1] = 0;
        RaiseLog(E, 1, Trim(buf));
    }
}

// A negative value leaves everything unchanged, and an odd one throws. A valid side is subtracted
// from the dimension, so later crops are checked against what remains: with a height of 480, a top
// crop of 40 leaves 440, after which a bottom crop of 440 fails.
void SetCropSide(int& Field, int& Dimension, int Value, const char* Side, const char* RangeText) {
    if (Value < 0) return;
    if (Value % 2 != 0) throw FFMpegException(Format("%s crop size must be a multiple of 2", Side));
    if (Value >= Dimension) throw FFMpegException(RangeText);
    Field = Value;
    Dimension -= Value;
}

[[noreturn]] void RaisePadTooLarge(const char* Side, const char* DimensionName) {
    throw FFMpegException(Format("%s pad size is too large: the padded %s would exceed %d pixels", Side,
                                 DimensionName, MaxPaddedSide));
}

// The check adds the opposite band and uses 64-bit arithmetic, so large values cannot wrap. With a
// width of 1920 and a right band of 16, a left band of 8 gives 1944 and passes. The field changes
// only after every check succeeds.
void SetPadSide(int& Field, int OtherSide, int Dimension, int Value, const char* Side,
                const char* DimensionName) {
    if (Value < 0) return;
    if (Value % 2 != 0) throw FFMpegException(Format("%s pad size must be a multiple of 2", Side));
    if (static_cast<int64_t>(Dimension) + Value + OtherSide > MaxPaddedSide)
        RaisePadTooLarge(Side, DimensionName);
    Field = Value;
}

// Leading spaces, a sign, then decimal digits or "$"/"0x" and hexadecimal ones; no digits reads 0.
int64_t ReadMatrixCoefficient(const std::string& Text, size_t& P) {
    while (P < Text.size() && Text[P] == ' ') ++P;
    // "-3" reads as -3 and "$ff" or "0xFF" as 255. The range check in the caller rejects both
    // negatives and zero.
    bool negative = false;
    if (P < Text.size() && (Text[P] == '+' || Text[P] == '-')) negative = Text[P++] == '-';
    int base = 10;
    if (P < Text.size() && Text[P] == '$') {
        base = 16;
        ++P;
    } else if (P + 1 < Text.size() && Text[P] == '0' && (Text[P + 1] == 'x' || Text[P + 1] == 'X')) {
        base = 16;
        P += 2;
    }
    int64_t v = 0;
    for (; P < Text.size(); ++P) {
        char c = Text[P];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        // Digits past the cap are still consumed, so the reading position moves beyond the whole
        // number and the value stays out of range.
        if (v < 0x10000000) v = v * base + d; // anything this large is out of range already
    }
    return negative ? -v : v;
}

// 64 comma-separated coefficients of 1 to 255: the encoders divide by each one.
std::array<uint16_t, 64> ParseMatrix(const std::string& Text) {
    std::array<uint16_t, 64> m{};
    size_t p = 0;
    // Each of the first 63 coefficients must be followed by a comma. Anything between a number and
    // its comma is skipped, and text after the 64th number is ignored. A coefficient of 0 or 256
    // at position 5 is reported as coeff 5.
    for (int i = 0;; ++i) {
        int64_t v = ReadMatrixCoefficient(Text, p);
        auto fail = [&] {
            return FFMpegException(Format("Syntax error in matrix \"%s\" at coeff %d", Text.c_str(), i));
        };
        if (v < 1 || v > 255) throw fail();
        m[static_cast<size_t>(i)] = static_cast<uint16_t>(v);
        if (i == 63) return m;
        size_t comma = Text.find(',', p);
        if (comma == std::string::npos) throw fail();
        p = comma + 1;
    }
}

void StoreMatrix(TLibBlock<uint16_t>& Field, const std::string& Text) {
    // Parsing happens before any allocation, so a syntax error leaves the field untouched. The
    // block comes from the library allocator, matching the TLibBlock holder.
    std::array<uint16_t, 64> m = ParseMatrix(Text);
    auto* block = static_cast<uint16_t*>(lav::av_malloc(sizeof m));
    if (!block) throw std::bad_alloc();
    std::copy(m.begin(), m.end(), block);
    Field = block;
}

std::string& ChainOf(TCustomFFmpeg& E, const std::string& OptName) {
    // Only the first character is examined: 'v' selects video and 'a' audio, and anything else
    // selects subtitle. The caller rejects an empty name, so OptName[0] always exists.
    switch (OptName[0]) {
    case 'v':
        return E.VideoBitstreamFilters;
    case 'a':
        return E.AudioBitstreamFilters;
    default:
        return E.SubtitleBitstreamFilters;
    }
}

int FourCC(const std::string& Tag) {
    // The first character goes into the lowest byte. For "XVID", 'X' occupies bits 0 to 7 and 'D'
    // bits 24 to 31. The caller guarantees four bytes.
    uint32_t code = 0;
    for (size_t i = 0; i < 4; ++i)
        code |= static_cast<uint32_t>(static_cast<unsigned char>(Tag[i])) << (8 * i);
    return static_cast<int>(code);
}

// A codec tag is four one-byte characters; a non-ASCII letter takes more than one byte.
bool IsFourCharTag(const std::string& Tag) {
    if (Tag.size() != 4) return false;
    for (char c : Tag)
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    return true;
}

} // namespace

// A pad given before the frame size was checked against a size of 0: the bands are checked again
// once the picture they surround is known. The larger band of the two is the one named.
void engine_options::CheckPaddedSize(int64_t Width, int64_t Height, int PadTop, int PadBottom, int PadLeft,
                                     int PadRight) {
    // Each axis is checked independently, and only when it carries a band. On a tie the left or
    // top band is named. With a left band of 8 and a right band of 16, "Right" is reported.
    if (Width > MaxPaddedSide && PadLeft + PadRight != 0)
        RaisePadTooLarge(PadLeft >= PadRight ? "Left" : "Right", "width");
    if (Height > MaxPaddedSide && PadTop + PadBottom != 0)
        RaisePadTooLarge(PadTop >= PadBottom ? "Top" : "Bottom", "height");
}

// ---- formats ----

void TCustomFFmpeg::SetFormat(const std::string& Name) {
    if (Name.empty()) return;
    // Both formats are overwritten, so a name known only as an output clears InputFormat. An error
    // is raised only when neither lookup finds the name.
    std::string name = ForcedFormatName(*this, Name);
    InputFormat = lav::av_find_input_format(name.c_str());
    OutputFormat = lav::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!InputFormat && !OutputFormat)
        throw FFMpegException(Format("Unknown input or output format: %s", name.c_str()));
}

void TCustomFFmpeg::SetInputFormat(const std::string& Name) {
    if (Name.empty()) return;
    std::string name = ForcedFormatName(*this, Name);
    InputFormat = lav::av_find_input_format(name.c_str());
    if (!InputFormat) throw FFMpegException(Format("Unknown input format: %s", name.c_str()));
}

void TCustomFFmpeg::SetOutputFormat(const std::string& Name) {
    if (Name.empty()) return;
    std::string name = ForcedFormatName(*this, Name);
    OutputFormat = lav::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!OutputFormat) throw FFMpegException(Format("Unknown output format: %s", name.c_str()));
}

// ---- picture ----

void TCustomFFmpeg::SetFrameRate(const std::string& Value) {
    if (Value.empty()) return;
    // FrameRate changes only after the parse succeeds.
    AVRational rate{0, 0};
    if (lav::av_parse_video_rate(&rate, Value.c_str()) < 0) throw FFMpegException("Incorrect frame rate");
    FrameRate = rate;
}

void TCustomFFmpeg::SetFrameSize(const std::string& Value) {
    if (Value.empty()) return;
    int w = 0, h = 0;
    if (lav::av_parse_video_size(&w, &h, Value.c_str()) < 0) throw FFMpegException("Incorrect frame size");
    FrameWidth = w;
    FrameHeight = h;
    if (w % 2 != 0 || h % 2 != 0) throw FFMpegException("Frame size must be a multiple of 2");
}

// "16:9" gives 1.777… and "1.5" gives 1.5. A zero or negative denominator, text that is not a
// number, and a zero ratio all end at the throw.
void TCustomFFmpeg::SetAspectRatio(const std::string& Value) {
    if (Value.empty()) return;
    double ratio = 0;
    size_t colon = Value.find(':');
    if (colon == std::string::npos) {
        if (!TryStrToFloat(Value, ratio)) ratio = 0;
    } else {
        int x = StrToIntDef(Value.substr(0, colon), 0);
        int y = StrToIntDef(Value.substr(colon + 1), 0);
        if (y > 0) ratio = static_cast<double>(x) / y;
    }
    if (ratio == 0) throw FFMpegException("Incorrect aspect ratio specification.");
    FrameAspectRatio = static_cast<float>(ratio);
    FrameAspectRatioSet = true;
}

void TCustomFFmpeg::SetPixelFormat(const std::string& Name) {
    // Any name other than "list" is looked up directly. The list is logged only when a log handler
    // is set; its length is the number of descriptors found before the first missing one.
    if (Name != "list") {
        FramePixFmt = lav::av_get_pix_fmt(Name.c_str());
        return;
    }
    if (!OnLog) return;
    int count = 0;
    while (lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(count))) ++count;
    LogFormatTable(*this, count, [](char* Buf, int Size, int I) {
        lav::av_get_pix_fmt_string(Buf, Size, static_cast<AVPixelFormat>(I));
    });
}

void TCustomFFmpeg::SetSampleFormat(const std::string& Name) {
    // The same approach as for pixel formats: the count ends at the first index that has no name.
    if (Name != "list") {
        AudioSampleFmt = lav::av_get_sample_fmt(Name.c_str());
        return;
    }
    if (!OnLog) return;
    int count = 0;
    while (lav::av_get_sample_fmt_name(static_cast<AVSampleFormat>(count))) ++count;
    LogFormatTable(*this, count, [](char* Buf, int Size, int I) {
        lav::av_get_sample_fmt_string(Buf, Size, static_cast<AVSampleFormat>(I));
    });
}

void TCustomFFmpeg::SetCropTop(int Value) {
    SetCropSide(CropTop, FrameHeight, Value, "Top", VerticalCropText);
}
void TCustomFFmpeg::SetCropBottom(int Value) {
    SetCropSide(CropBottom, FrameHeight, Value, "Bottom", VerticalCropText);
}
void TCustomFFmpeg::SetCropLeft(int Value) {
    SetCropSide(CropLeft, FrameWidth, Value, "Left", HorizontalCropText);
}
void TCustomFFmpeg::SetCropRight(int Value) {
    SetCropSide(CropRight, FrameWidth, Value, "Right", HorizontalCropText);
}

void TCustomFFmpeg::SetPadTop(int Value) {
    SetPadSide(PadTop, PadBottom, FrameHeight, Value, "Top", "height");
}
void TCustomFFmpeg::SetPadBottom(int Value) {
    SetPadSide(PadBottom, PadTop, FrameHeight, Value, "Bottom", "height");
}
void TCustomFFmpeg::SetPadLeft(int Value) {
    SetPadSide(PadLeft, PadRight, FrameWidth, Value, "Left", "width");
}
void TCustomFFmpeg::SetPadRight(int Value) {
    SetPadSide(PadRight, PadLeft, FrameWidth, Value, "Right", "width");
}

void TCustomFFmpeg::SetPadColor(uint32_t Color) {
    // The lowest byte is red, the next is green and the third is blue; 0x0000FF is pure red.
    SetPadColorRGB(static_cast<uint8_t>(Color & 0xFF), static_cast<uint8_t>((Color >> 8) & 0xFF),
                   static_cast<uint8_t>((Color >> 16) & 0xFF));
}

// Full-range (JFIF) YCbCr on a scale of 1024: 0.299, 0.587, 0.114 / 0.16874, 0.33126, 0.5 / 0.5, 0.41869,
// 0.08131, each times 1024 and rounded.
void TCustomFFmpeg::SetPadColorRGB(uint8_t R, uint8_t G, uint8_t B) {
    const int r = R, g = G, b = B;
    // For white (255, 255, 255), Y = (1026·255 + 512) >> 10 = 255. Both chroma sums come to −255 +
    // 511 = 256, which shifts to 0, giving 128 and 128.
    PadColor[0] = (307 * r + 602 * g + 117 * b + 512) >> 10;
    PadColor[1] = ((-173 * r - 340 * g + 512 * b + 511) >> 10) + 128;
    PadColor[2] = ((512 * r - 429 * g - 84 * b + 511) >> 10) + 128;
}

// ---- video coding ----

void TCustomFFmpeg::SetQScale(float Value) {
    // The negated comparison also rejects NaN, which fails every comparison.
    if (!(Value > 0) || Value > 255) throw FFMpegException("qscale must be > 0.0 and <= 255");
    VideoQScale = Value;
}

void TCustomFFmpeg::SetIntraMatrix(const std::string& Text) {
    StoreMatrix(IntraMatrix, Text);
}
void TCustomFFmpeg::SetInterMatrix(const std::string& Text) {
    StoreMatrix(InterMatrix, Text);
}

void TCustomFFmpeg::SetRcOverride(const std::string& Text) {
    // Read by the video stream's set-up alone: an output without video never uses it.
    VideoRcOverride = lav::av_strdup(Text.c_str());
}

void TCustomFFmpeg::SetMeThreshold(int Value) {
    MeThreshold = Value;
}
void TCustomFFmpeg::SetTopFieldFirst(int Value) {
    TopFieldFirst = Value;
}

// ---- codecs, tags, rates ----

void TCustomFFmpeg::SetCodecName(int& CopyFlag, TLibText& CodecName, const std::string& Name) {
    // An empty name changes nothing. "copy" sets the copy flag and leaves the name cleared; any
    // other name is duplicated with the library allocator.
    if (Name.empty()) return;
    CodecName = nullptr;
    if (Name == "copy")
        CopyFlag = 1;
    else
        CodecName = lav::av_strdup(Name.c_str());
}

void TCustomFFmpeg::SetVideoCodec(const std::string& Name) {
    SetCodecName(VideoStreamCopy, VideoCodecName, Name);
}
void TCustomFFmpeg::SetAudioCodec(const std::string& Name) {
    SetCodecName(AudioStreamCopy, AudioCodecName, Name);
}
void TCustomFFmpeg::SetSubtitleCodec(const std::string& Name) {
    SetCodecName(SubtitleStreamCopy, SubtitleCodecName, Name);
}

void TCustomFFmpeg::SetVideoTag(const std::string& Tag) {
    if (Tag.empty()) return;
    ZELK_ASSERT(IsFourCharTag(Tag), "video tag parameter must be 4 chars");
    VideoCodecTag = FourCC(Tag);
}

void TCustomFFmpeg::SetAudioTag(const std::string& Tag) {
    if (Tag.empty()) return;
    ZELK_ASSERT(IsFourCharTag(Tag), "audio tag parameter must be 4 chars");
    AudioCodecTag = FourCC(Tag);
}

bool TCustomFFmpeg::FindCodecId(const char* Name, int CodecType, AVCodecID& CodecId, bool Encoder) {
    // A missing name is not an error; it yields AV_CODEC_ID_NONE. Failures leave CodecId untouched
    // and store their message in FLastError instead of throwing. Asking for a video codec by an
    // audio encoder's name is an example of a type mismatch.
    if (!Name) {
        CodecId = AV_CODEC_ID_NONE;
        return true;
    }
    const char* word = Encoder ? "encoder" : "decoder";
    const AVCodec* codec =
        Encoder ? lav::avcodec_find_encoder_by_name(Name) : lav::avcodec_find_decoder_by_name(Name);
    if (!codec) {
        FLastError = Format("Unknown %s '%s'", word, Name);
        return false;
    }
    if (codec->type != CodecType) {
        FLastError = Format("Invalid %s type '%s'", word, Name);
        return false;
    }
    CodecId = codec->id;
    return true;
}

void TCustomFFmpeg::SetAudioSampleRate(int Value) {
    // Values of zero or below are ignored. The companion flag records that a rate was given
    // explicitly.
    if (Value > 0) {
        AudioSampleRate = Value;
        AudioSampleRateSet = true;
    }
}
void TCustomFFmpeg::SetAudioChannels(int Value) {
    if (Value > 0) {
        AudioChannels = Value;
        AudioChannelsSet = true;
    }
}
void TCustomFFmpeg::SetVideoChannel(int Value) {
    VideoChannel = Value;
}

void TCustomFFmpeg::SetVideoStandard(const std::string& Text) {
    VideoStandard = lav::av_strdup(Text.c_str());
}

// ---- filters and plug-ins ----

namespace {
std::mutex& VideoHookWordsLock() {
    // The mutex is allocated once and never destroyed, so it stays usable for the life of the
    // process and is shared by every instance.
    static auto* lock = new std::mutex;
    return *lock;
}
} // namespace

void TCustomFFmpeg::SetVideoFilters(const std::string& Text) {
    if (!Text.empty()) VideoFilters = Text;
}

std::vector<std::string> TCustomFFmpeg::SplitVideoHookText(const std::string& Text) {
    // With a "|" anywhere the words may hold blanks.
    const char* separators = Text.find('|') != std::string::npos ? "|" : " ";
    // The copy carries its own terminator, so the tokenizer works on a writable, zero-terminated
    // buffer. At most 63 words are kept.
    std::vector<char> copy(Text.begin(), Text.end());
    copy.push_back(0);
    std::vector<std::string> words;
    for (char* w = lav::my_strtok(copy.data(), separators); w && words.size() < 63;
         w = lav::my_strtok(nullptr, separators))
        words.emplace_back(w);
    // Empty or all-separator text still produces one empty word, so the plug-in always receives at
    // least one argument.
    if (words.empty()) words.emplace_back();
    return words;
}

void TCustomFFmpeg::AddVideoHook(const std::string& Text) {
    // A plug-in may keep pointers to its words, so they live as long as the process.
    static auto* KeptWords = new std::deque<std::string>;
    // A deque keeps earlier strings at their addresses when new ones are appended, so pointers
    // already handed to plug-ins stay valid. The lock serialises appends made by different
    // instances.
    std::vector<std::string> words = SplitVideoHookText(Text);
    std::array<char*, FRAME_HOOK_MAX_ARGS> argv{};
    {
        std::lock_guard<std::mutex> g(VideoHookWordsLock());
        for (size_t i = 0; i < words.size(); ++i) argv[i] = KeptWords->emplace_back(words[i]).data();
    }
    // The words stay kept even when the plug-in refuses them.
    if (FState->Hook.AddPlugin(static_cast<int>(words.size()), argv.data()) != 0)
        throw FFMpegException("Failed to add video hook function: " + Text);
}

void TCustomFFmpeg::SetHookTimeRanges(const std::vector<THookTimeRange>& Ranges) {
    FState->Hook.SetTimeRanges(Ranges);
}

void TCustomFFmpeg::AddBitstreamFilter(const std::string& OptName, const std::string& Value) {
    // Empty input and a value that starts with "=" are ignored. For "name=args", only "name" is
    // checked and stored.
    if (OptName.empty() || Value.empty() || Value[0] == '=') return;
    // Arguments after "=" are not used.
    std::string name = Value.substr(0, Value.find('='));
    if (!lav::av_bsf_get_by_name(name.c_str()))
        throw FFMpegException(Format("Unknown bitstream filter %s", Trim(Value).c_str()));
    std::string& chain = ChainOf(*this, OptName);
    // Filters are joined with commas in the order they are added: "a" followed by "b" gives "a,b".
    chain += chain.empty() ? name : "," + name;
}
