// The option dispatcher: the tool's option table, the libraries' named options and their re-use.
#include "AVCodecHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "CodecDefaults.h"
#include "FFmpeg.h"
#include "FFmpegOptionsInternal.h"
#include "FFmpegRun.h"
#include "LoadFacade.h"
#include "SwScaleHlpr.h"
#include "SysUtils.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <string_view>

using engine_options::IsBlank;
using engine_options::RaiseLog;

namespace {

// ---- the option table ----

using TApply = void (*)(TCustomFFmpeg& E, const std::string& Name, const std::string& Value);

// One row of the option table. ParseOption compares Name with the whole option name and, on the
// first equal row, calls Apply with the job, the option name and the value text.
struct TOptionRow {
    const char* Name;
    TApply Apply;
};

// A single-precision store as the run-time library does it, with exceptions masked: out of range is infinite.
float ToSingle(double D) {
    // Only finite doubles beyond the float range become an infinity of the same sign, so 1e39
    // gives +INFINITY and -1e39 gives -INFINITY. NaN and the infinities go through the cast
    // unchanged.
    if (std::isfinite(D) && std::fabs(D) > FLT_MAX) return D > 0 ? INFINITY : -INFINITY;
    return static_cast<float>(D);
}

// An option with this handler consumes its value and has no effect on the job except a level 1 log
// message.
void NoOp(TCustomFFmpeg& E, const std::string& N, const std::string&) {
    RaiseLog(E, 1, "Do nothing: option - " + N);
}
void Refuse(TCustomFFmpeg&, const std::string& N, const std::string&) {
    throw FFMpegException("TODO: option - " + N);
}
// Field is a pointer to a job member, and the handlers below differ only in how the value text is
// converted before it is stored or passed on. StoreFlag ignores the value and always stores 1, so
// such an option can only switch something on.
template <auto Field> void StoreFlag(TCustomFFmpeg& E, const std::string&, const std::string&) {
    E.*Field = 1;
}
template <auto Field> void StoreInt(TCustomFFmpeg& E, const std::string&, const std::string& V) {
    E.*Field = StrToInt(V);
}
template <auto Field> void StoreInt64(TCustomFFmpeg& E, const std::string&, const std::string& V) {
    E.*Field = StrToInt64(V);
}
// The text is parsed as a double and narrowed through ToSingle, so an out-of-range number is
// stored as an infinity rather than passed straight to static_cast.
template <auto Field> void StoreFloat(TCustomFFmpeg& E, const std::string&, const std::string& V) {
    E.*Field = ToSingle(StrToFloat(V));
}
template <auto Field> void StoreText(TCustomFFmpeg& E, const std::string&, const std::string& V) {
    E.*Field = V;
}
// Kind is a media type constant used directly as the index into MaxFrames. For example, "vframes"
// with "100" sets MaxFrames[AVMEDIA_TYPE_VIDEO] to 100.
template <int Kind> void StoreMaxFrames(TCustomFFmpeg& E, const std::string&, const std::string& V) {
    E.MaxFrames[Kind] = StrToInt(V);
}
template <auto Setter> void PassInt(TCustomFFmpeg& E, const std::string&, const std::string& V) {
    (E.*Setter)(StrToInt(V));
}
template <auto Setter> void PassFloat(TCustomFFmpeg& E, const std::string&, const std::string& V) {
    (E.*Setter)(ToSingle(StrToFloat(V)));
}
template <auto Setter> void PassText(TCustomFFmpeg& E, const std::string&, const std::string& V) {
    (E.*Setter)(V);
}
// Unlike PassText, the setter also gets the option name, so one setter can serve several rows, as
// AddBitstreamFilter does for "absf", "vbsf" and "sbsf".
template <auto Setter> void PassNameText(TCustomFFmpeg& E, const std::string& N, const std::string& V) {
    (E.*Setter)(N, V);
}
template <auto Action> void NoValue(TCustomFFmpeg& E, const std::string&, const std::string&) {
    (E.*Action)();
}
void VStatsOn(TCustomFFmpeg& E, const std::string&, const std::string&) {
    E.SetVStats(true);
}
void BitRateOption(TCustomFFmpeg& E, const std::string& N, const std::string& V);

using E_ = TCustomFFmpeg;
// ParseOption searches this table linearly. A nonblank name missing from it goes to the libraries'
// named options instead. The rows for "b", "vb" and "ab" also reach the libraries' options,
// through BitRateOption, which adds the low-rate warning.
const TOptionRow OptionTable[] = {
    {"L", NoOp},
    {"h", NoOp},
    {"version", NoOp},
    {"formats", NoOp},
    {"f", PassText<&E_::SetFormat>},
    {"i", NoOp},
    {"y", NoOp},
    {"map", PassText<&E_::AddStreamMap>},
    {"map_meta_data", PassText<&E_::AddMetaDataMap>},
    {"t", PassNameText<&E_::SetRecordingTime>},
    {"fs", StoreInt64<&E_::LimitFileSize>},
    {"ss", PassNameText<&E_::SetStartTimeText>},
    {"itsoffset", PassNameText<&E_::SetInputTsOffset>},
    {"itsscale", PassText<&E_::SetInputTsScale>},
    {"title", PassText<&E_::SetTitle>},
    {"timestamp", PassNameText<&E_::SetRecTimestamp>},
    {"author", PassText<&E_::SetAuthor>},
    {"copyright", PassText<&E_::SetCopyright>},
    {"comment", PassText<&E_::SetComment>},
    {"genre", PassText<&E_::SetGenre>},
    {"album", PassText<&E_::SetAlbum>},
    {"dframes", StoreMaxFrames<AVMEDIA_TYPE_DATA>},
    {"benchmark", NoOp},
    {"dump", StoreFlag<&E_::PacketDump>},
    {"hex", StoreFlag<&E_::HexDump>},
    {"re", StoreFlag<&E_::RateEmulation>},
    {"loop_input", StoreFlag<&E_::LoopInput>},
    {"loop_output", StoreInt<&E_::LoopOutput>},
    {"v", PassInt<&E_::SetLogLevel>},
    {"target", PassText<&E_::SetTarget>},
    {"threads", Refuse},
    {"vsync", StoreInt<&E_::VideoSyncMethod>},
    {"async", StoreInt<&E_::AudioSyncMethod>},
    {"adrift_threshold", StoreFloat<&E_::AudioDriftThreshold>},
    {"vglobal", StoreInt<&E_::VideoGlobalHeader>},
    {"copyts", StoreFlag<&E_::CopyTimestamps>},
    {"shortest", StoreFlag<&E_::Shortest>},
    {"dts_delta_threshold", StoreFloat<&E_::DtsDeltaThreshold>},
    {"programid", StoreInt<&E_::ProgramId>},
    {"xerror", StoreFlag<&E_::ExitOnError>},
    {"b", BitRateOption},
    {"vb", BitRateOption},
    {"vframes", StoreMaxFrames<AVMEDIA_TYPE_VIDEO>},
    {"r", PassText<&E_::SetFrameRate>},
    {"s", PassText<&E_::SetFrameSize>},
    {"aspect", PassText<&E_::SetAspectRatio>},
    {"pix_fmt", PassText<&E_::SetPixelFormat>},
    {"croptop", PassInt<&E_::SetCropTop>},
    {"cropbottom", PassInt<&E_::SetCropBottom>},
    {"cropleft", PassInt<&E_::SetCropLeft>},
    {"cropright", PassInt<&E_::SetCropRight>},
    {"padtop", PassInt<&E_::SetPadTop>},
    {"padbottom", PassInt<&E_::SetPadBottom>},
    {"padleft", PassInt<&E_::SetPadLeft>},
    {"padright", PassInt<&E_::SetPadRight>},
    {"padcolor", PassInt<&E_::SetPadColor>},
    {"intra", StoreFlag<&E_::IntraOnly>},
    {"vn", StoreFlag<&E_::VideoDisable>},
    {"vdt", StoreInt<&E_::VideoDiscard>},
    {"qscale", PassFloat<&E_::SetQScale>},
    {"rc_override", PassText<&E_::SetRcOverride>},
    {"vcodec", PassText<&E_::SetVideoCodec>},
    {"me_threshold", PassInt<&E_::SetMeThreshold>},
    {"sameq", StoreFlag<&E_::SameQuality>},
    {"pass", PassInt<&E_::SetPass>},
    {"passlogfile", StoreText<&E_::PassLogFilePrefix>},
    {"deinterlace", StoreFlag<&E_::Deinterlace>},
    {"psnr", StoreFlag<&E_::DoPsnr>},
    {"vstats", VStatsOn},
    {"vstats_file", PassText<&E_::SetVStatsFile>},
    {"vhook", PassText<&E_::AddVideoHook>},
    {"vfilters", PassText<&E_::SetVideoFilters>},
    {"intra_matrix", PassText<&E_::SetIntraMatrix>},
    {"inter_matrix", PassText<&E_::SetInterMatrix>},
    {"top", PassInt<&E_::SetTopFieldFirst>},
    {"dc", StoreInt<&E_::IntraDcPrecision>},
    {"vtag", PassText<&E_::SetVideoTag>},
    {"newvideo", NoValue<&E_::AddVideoStream>},
    {"qphist", StoreFlag<&E_::QpHistogram>},
    {"ab", BitRateOption},
    {"aframes", StoreMaxFrames<AVMEDIA_TYPE_AUDIO>},
    {"aq", StoreFloat<&E_::AudioQScale>},
    {"ar", PassInt<&E_::SetAudioSampleRate>},
    {"ac", PassInt<&E_::SetAudioChannels>},
    {"an", StoreFlag<&E_::AudioDisable>},
    {"acodec", PassText<&E_::SetAudioCodec>},
    {"atag", PassText<&E_::SetAudioTag>},
    {"vol", StoreInt<&E_::AudioVolume>},
    {"newaudio", NoValue<&E_::AddAudioStream>},
    {"alang", StoreText<&E_::AudioLanguage>},
    {"sample_fmt", PassText<&E_::SetSampleFormat>},
    {"sn", StoreFlag<&E_::SubtitleDisable>},
    {"scodec", PassText<&E_::SetSubtitleCodec>},
    {"newsubtitle", NoValue<&E_::AddSubtitleStream>},
    {"slang", StoreText<&E_::SubtitleLanguage>},
    {"vc", PassInt<&E_::SetVideoChannel>},
    {"tvstd", PassText<&E_::SetVideoStandard>},
    {"isync", StoreFlag<&E_::InputSync>},
    {"muxdelay", StoreFloat<&E_::MuxMaxDelay>},
    {"muxpreload", StoreFloat<&E_::MuxPreload>},
    {"absf", PassNameText<&E_::AddBitstreamFilter>},
    {"vbsf", PassNameText<&E_::AddBitstreamFilter>},
    {"sbsf", PassNameText<&E_::AddBitstreamFilter>},
    {"apre", NoOp},
    {"vpre", NoOp},
    {"spre", NoOp},
};

// ---- the libraries' named options ----

enum class TTaken { Taken, Blank, Unknown, Refused };

// These are direction bits. PendingApplies and av_opt_find use them to keep an encoding-only
// option out of a decoder context, and the other way round.
constexpr int kEncoding = AV_OPT_FLAG_ENCODING_PARAM;
constexpr int kDecoding = AV_OPT_FLAG_DECODING_PARAM;
constexpr int kMediaBits = AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_SUBTITLE_PARAM;
// Per codec type (video, audio, data, subtitle, attachment): the media bits an option needs to go there.
constexpr int kTypeMasks[CODEC_TYPE_COUNT] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0,
                                              AV_OPT_FLAG_SUBTITLE_PARAM, 0};

// The library widened the rate options to audio; they keep their video-only kind here, so a video
// rate never reaches an audio encoder, and "ab" stays audio-only.
int MediaKindFlags(const AVOption* O) {
    // Take an option "b" whose flags carry both the video and the audio bit: it comes back with
    // only the video bit, and its other bits, such as encoding, are unchanged. Any other name
    // returns its flags as the library gives them.
    std::string_view n = O->name;
    if (n == "b" || n == "bt" || n == "maxrate" || n == "minrate" || n == "bufsize")
        return (O->flags & ~kMediaBits) | AV_OPT_FLAG_VIDEO_PARAM;
    if (n == "ab") return (O->flags & ~kMediaBits) | AV_OPT_FLAG_AUDIO_PARAM;
    return O->flags;
}

// AV_OPT_SEARCH_FAKE_OBJ searches the class without an object. Without the search-children flag,
// only the class's own options count. A null class gives nullptr.
const AVOption* FindClassOption(const AVClass* Class, const char* Name) {
    return Class ? lav::av_opt_find(&Class, Name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) : nullptr;
}

// The directions (encoding, decoding) in which some codec's or format's own class has the option.
int PrivateOptionFlags(const AVClass* Root, const char* Name) {
    // Each direction is searched separately, with that direction as the required option flag. An
    // option that only encoders have gives kEncoding, one present in both directions gives both
    // bits, and zero means no class reached knows the name.
    int flags = 0;
    for (int dir : {kEncoding, kDecoding})
        if (lav::av_opt_find(&Root, Name, nullptr, dir, AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ))
            flags |= dir;
    return flags;
}

// Returns -1 for any letter other than a, v and s, and callers test for this before using the
// result as an index.
int CodecTypeOfPrefix(char C) {
    switch (C) {
    case 'a':
        return AVMEDIA_TYPE_AUDIO;
    case 'v':
        return AVMEDIA_TYPE_VIDEO;
    case 's':
        return AVMEDIA_TYPE_SUBTITLE;
    default:
        return -1;
    }
}

// Whether any option context, the type-letter rule or some codec's or format's own class knows the name.
bool IsKnownOption(const std::string& Name) {
    // Called only for empty values, where nothing is set. It walks the same classes that
    // SetGenericOption and AddPendingOption consult, so an empty value is Blank for a known name
    // and Unknown otherwise.
    const char* n = Name.c_str();
    const AVClass* codec = lav::avcodec_get_class();
    if (FindClassOption(codec, n) || FindClassOption(lav::avformat_get_class(), n) ||
        FindClassOption(lav::sws_get_class(), n))
        return true;
    // The type-letter rule: a name such as "vX" counts when "X", the name after its first letter,
    // is a codec option. It needs at least two characters and a first letter of a, v or s.
    if (Name.size() > 1 && CodecTypeOfPrefix(Name[0]) >= 0 && FindClassOption(codec, n + 1)) return true;
    return PrivateOptionFlags(codec, n) || PrivateOptionFlags(lav::avformat_get_class(), n);
}

// An option of some codec's or format's own class waits as text for a context of that class.
bool AddPendingOption(std::vector<TPendingOption>& List, const AVClass* Root, const std::string& Name,
                      const std::string& Value) {
    // The direction bits are stored with the text so that ApplyPending and NewCodecContext can
    // skip contexts of the other direction. Entries are not merged: a repeated name adds a second
    // entry, and since lists are applied in order, the later value is set last.
    int flags = PrivateOptionFlags(Root, Name.c_str());
    if (flags == 0) return false;
    List.push_back({Name, Value, flags});
    return true;
}

// Old constants of "flags" that became options of the encoders' own classes.
struct TMovedFlag {
    // Old is the word as it appears in a "flags" value. Name is the private option it now goes to,
    // set to On for a bare or "+" word and to Off for a "-" word.
    const char* Old;
    const char* Name;
    const char* On;
    const char* Off;
};
constexpr TMovedFlag MovedCodecFlags[] = {
    {"scan_offset", "scan_offset", "1", "0"},
    {"alt", "alternate_scan", "1", "0"},
    {"naq", "mpv_flags", "+naq", "-naq"},
    {"mv0", "mpv_flags", "+mv0", "-mv0"},
    {"cbp", "mpv_flags", "+cbp_rd", "-cbp_rd"},
    {"qprd", "mpv_flags", "+qp_rd", "-qp_rd"},
    {"part", "data_partitioning", "1", "0"},
    {"obmc", "obmc", "1", "0"},
    {"umv", "umv", "1", "0"},
    {"aiv", "aiv", "1", "0"},
    {"slice", "structured_slices", "1", "0"},
};

struct TFlagSplit {
    // Generic keeps the remaining words in their original order with their signs. Moved holds one
    // name and value pair per moved word, in order of appearance.
    std::string Generic;
    std::vector<std::pair<std::string, std::string>> Moved;
};

// Splits "+a-b..." into what the generic option still knows and the moved constants.
TFlagSplit SplitMovedFlags(const std::string& Value) {
    TFlagSplit r;
    bool absolute = !Value.empty() && Value[0] != '+' && Value[0] != '-';
    for (size_t i = 0; i < Value.size();) {
        size_t start = i;
        bool off = false;
        // The sign stays part of the word copied into Generic, because start was taken before the
        // sign is skipped. A word without a sign counts as on.
        if (Value[i] == '+' || Value[i] == '-') off = Value[i++] == '-';
        size_t end = Value.find_first_of("+-", i);
        if (end == std::string::npos) end = Value.size();
        std::string word = Value.substr(i, end - i);
        const TMovedFlag* moved = nullptr;
        for (const TMovedFlag& m : MovedCodecFlags)
            if (word == m.Old) moved = &m;
        if (moved)
            r.Moved.emplace_back(moved->Name, off ? moved->Off : moved->On);
        else
            r.Generic += Value.substr(start, end - start);
        i = end;
    }
    // "flags=a+b" sets exactly those flags; without its first word the rest must stay absolute.
    if (absolute && !r.Moved.empty()) {
        // For "naq+x", Moved gets {mpv_flags, "+naq"} and Generic gets "+x", which would only add
        // x, so the sign is dropped to give "x". For "alt" alone, Generic is empty and becomes
        // "0".
        if (r.Generic.empty())
            r.Generic.push_back('0');
        else if (r.Generic[0] == '+')
            r.Generic.erase(0, 1);
    }
    return r;
}

} // namespace

// The routines of the libraries' named options, which work on the job's library option state (a friend
// of the job).
struct TLibraryOptionRoutines {
    // A scaler context for its options alone, with the options given so far; nullptr without memory.
    static ScalerPtr ScalerWithOptions(const TCustomFFmpeg& E);
    // A scaler option is tried on a context made for the moment; what the scaler made of it is kept.
    static const AVOption* SetScalerOption(TCustomFFmpeg& E, const char* Name, const char* Value,
                                           bool& Known);
    static void CheckDebugOption(TCustomFFmpeg& E);
    // The codec, format and scaler option contexts, in that order, then the type-letter rule.
    static TTaken SetGenericOption(TCustomFFmpeg& E, const std::string& Name, const std::string& Value);
    // Returns Blank for an empty name or value and Taken when the value was set or queued as
    // pending. It returns Refused when a known name's value was rejected everywhere, and Unknown
    // when nothing knows the name. Throwing is left to RequireAVOption.
    static TTaken ApplyAVOption(TCustomFFmpeg& E, const std::string& Name, const std::string& Value);
    static void WarnLowBitRate(TCustomFFmpeg& E, const std::string& Name);
    // Calls Take(name, text) for each remembered option Template holds with every bit of Flags.
    template <class TTake>
    static void ForEachRemembered(const TCustomFFmpeg& E, const void* Template, int Flags, TTake&& Take);
};

ScalerPtr TLibraryOptionRoutines::ScalerWithOptions(const TCustomFFmpeg& E) {
    // Builds a fresh context on each call and sets every stored scaler option again in the order
    // first given. Failures of these replays are ignored.
    ScalerPtr c(lav::sws_alloc_context());
    if (c)
        for (const auto& [name, text] : E.ScalerOptionValues)
            lav::av_opt_set(c.get(), name.c_str(), text.c_str(), 0);
    return c;
}

const AVOption* TLibraryOptionRoutines::SetScalerOption(TCustomFFmpeg& E, const char* Name, const char* Value,
                                                        bool& Known) {
    // Known is written only when the scaler class has the name. A nullptr return with Known false
    // means the scaler doesn't know the name; with Known true, the value was refused or no context
    // could be made.
    const AVOption* o = FindClassOption(lav::sws_get_class(), Name);
    if (!o) return nullptr;
    Known = true;
    ScalerPtr c = ScalerWithOptions(E);
    uint8_t* text = nullptr;
    // The value is set on a context that already holds the earlier options and is then read back.
    // What gets stored is therefore the library's own text for the value, not the caller's text.
    if (!c || lav::av_opt_set(c.get(), Name, Value, 0) < 0 || lav::av_opt_get(c.get(), Name, 0, &text) < 0 ||
        !text)
        return nullptr;
    const LibMemoryPtr<uint8_t> owned(text);
    std::string kept(reinterpret_cast<const char*>(text));
    auto& values = E.ScalerOptionValues;
    // Keeps one entry per name: setting a name again replaces its text in place, and the name
    // keeps its first position in the replay order.
    auto same = std::find_if(values.begin(), values.end(), [&](const auto& V) { return V.first == Name; });
    if (same != values.end())
        same->second = std::move(kept);
    else
        values.emplace_back(Name, std::move(kept));
    return o;
}

// Runs after each option is taken. A nonzero video codec "debug" or format "fdebug" raises the
// library level, MediaLogThreshold and Verbose to 2, the same three values SetLogLevel(2) sets.
void TLibraryOptionRoutines::CheckDebugOption(TCustomFFmpeg& E) {
    int64_t codecDebug = 0, formatDebug = 0;
    if (E.CodecOptionContexts[AVMEDIA_TYPE_VIDEO])
        lav::av_opt_get_int(E.CodecOptionContexts[AVMEDIA_TYPE_VIDEO].get(), "debug", 0, &codecDebug);
    if (E.FormatOptionContext) lav::av_opt_get_int(E.FormatOptionContext.get(), "fdebug", 0, &formatDebug);
    if (codecDebug == 0 && formatDebug == 0) return;
    lav::av_log_set_level(EngineToLibraryLogLevel(2));
    MediaLogThreshold = 2;
    E.Verbose = 2;
}

TTaken TLibraryOptionRoutines::SetGenericOption(TCustomFFmpeg& E, const std::string& Name,
                                                const std::string& Value) {
    const char* name = Name.c_str();
    const char* value = Value.c_str();
    bool known = false;
    const AVOption* found = nullptr;
    // Codec options come first. A name the codec class has is tried on every per-type codec
    // context whose type mask its MediaKindFlags cover.
    if (const AVOption* o = FindClassOption(lav::avcodec_get_class(), name)) {
        known = true;
        int flags = MediaKindFlags(o);
        // Every matching type is set; the last one decides, as the data and attachment masks match all.
        for (int t = 0; t < CODEC_TYPE_COUNT; ++t) {
            if ((flags & kTypeMasks[t]) != kTypeMasks[t]) continue;
            // A type without a context contributes nullptr, and so does a context that rejects the
            // value.
            AVCodecContext* c = E.CodecOptionContexts[static_cast<size_t>(t)].get();
            found = (c && lav::av_opt_set(c, name, value, 0) >= 0) ? o : nullptr;
        }
    }
    // Tries one class's option on one context. known is set as soon as the class has the name,
    // even if the context is missing or rejects the value, so a later failure ends as Refused
    // rather than Unknown.
    auto setOn = [&](void* Ctx, const AVClass* Class, const char* N) -> const AVOption* {
        const AVOption* o = FindClassOption(Class, N);
        if (!o) return nullptr;
        known = true;
        return (Ctx && lav::av_opt_set(Ctx, N, value, 0) >= 0) ? o : nullptr;
    };
    // Each later stage runs only while nothing earlier has taken the value. A name the codec class
    // also knows reaches the format context only if the codec stage ended without a match.
    if (!found) found = setOn(E.FormatOptionContext.get(), lav::avformat_get_class(), name);
    if (!found) found = SetScalerOption(E, name, value, known);
    // The type letter is stripped: for "aX", option X is set on the audio codec context alone, and
    // the name remembered below is the library's "X".
    if (!found && Name.size() > 1) {
        int t = CodecTypeOfPrefix(Name[0]);
        if (t >= 0)
            found = setOn(E.CodecOptionContexts[static_cast<size_t>(t)].get(), lav::avcodec_get_class(),
                          name + 1);
    }
    if (!found) return known ? TTaken::Refused : TTaken::Unknown;
    // ForEachRemembered later copies from a template context by this name. The name comes from the
    // AVOption, so it is the library's spelling, and setting an option twice adds it twice.
    E.OptionNames.emplace_back(found->name);
    CheckDebugOption(E);
    return TTaken::Taken;
}

TTaken TLibraryOptionRoutines::ApplyAVOption(TCustomFFmpeg& E, const std::string& Name,
                                             const std::string& Value) {
    // A blank name yields Blank rather than Unknown, so RequireAVOption lets it pass.
    if (IsBlank(Name)) return TTaken::Blank;
    // The one name the library changed: the group of pictures.
    const std::string name = Name == "gop" ? "g" : Name;
    // An empty value sets nothing, but its name is still checked, so an unknown name with an empty
    // value is still an error in RequireAVOption.
    if (IsBlank(Value)) return IsKnownOption(name) ? TTaken::Blank : TTaken::Unknown;
    if (name == "flags") {
        // This path runs only when some word of the value is a moved constant. Otherwise the whole
        // "flags" value goes to SetGenericOption below.
        TFlagSplit split = SplitMovedFlags(Value);
        if (!split.Moved.empty()) {
            // The generic words are set first. If they are refused, nothing is queued for the
            // moved words.
            if (!split.Generic.empty() && SetGenericOption(E, name, split.Generic) != TTaken::Taken)
                return TTaken::Refused;
            bool all = true;
            for (const auto& [n, v] : split.Moved)
                all = AddPendingOption(E.PendingCodecOptions, lav::avcodec_get_class(), n, v) && all;
            return all ? TTaken::Taken : TTaken::Refused;
        }
    }
    TTaken r = SetGenericOption(E, name, Value);
    if (r != TTaken::Unknown) return r;
    // Only a name no generic context knows reaches this point. Both calls always run, so the name
    // can be queued for codecs and for formats, and either one knowing it makes it Taken.
    bool codec = AddPendingOption(E.PendingCodecOptions, lav::avcodec_get_class(), name, Value);
    bool format = AddPendingOption(E.PendingFormatOptions, lav::avformat_get_class(), name, Value);
    return (codec || format) ? TTaken::Taken : TTaken::Unknown;
}

void TLibraryOptionRoutines::WarnLowBitRate(TCustomFFmpeg& E, const std::string& Name) {
    if (!E.OnLog) return;
    // A name starting with 'a' reads the audio context and any other name the video context; both
    // read the option "b". For example, "b" with "800" leaves 800 in the video context, and since
    // 800 < 1000 the warning is logged.
    AVCodecContext* c = E.CodecOptionContexts[Name[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO].get();
    int64_t rate = 0;
    if (c && lav::av_opt_get_int(c, "b", 0, &rate) >= 0 && rate < 1000)
        RaiseLog(E, 1,
                 "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

template <class TTake>
void TLibraryOptionRoutines::ForEachRemembered(const TCustomFFmpeg& E, const void* Template, int Flags,
                                               TTake&& Take) {
    if (!Template) return;
    // The av_opt functions take a non-const object; the template is only read here.
    void* tmpl = const_cast<void*>(Template);
    for (const std::string& name : E.OptionNames) {
        const AVOption* o = lav::av_opt_find(tmpl, name.c_str(), nullptr, 0, 0);
        // Every bit of Flags must be among the option's kind flags. With the video bit and
        // kEncoding, only video encoding options are copied, and "b" passes only for video because
        // of MediaKindFlags.
        if (!o || (MediaKindFlags(o) & Flags) != Flags) continue;
        uint8_t* text = nullptr;
        if (lav::av_opt_get(tmpl, name.c_str(), 0, &text) < 0 || !text) continue;
        const LibMemoryPtr<uint8_t> owned(text);
        Take(name.c_str(), reinterpret_cast<const char*>(text));
    }
}

namespace {

// A name no context knows, or a value every context refused, is an error of the option text.
TTaken RequireAVOption(TCustomFFmpeg& E, const std::string& Name, const std::string& Value) {
    // Blank and Taken are returned to the caller. Unknown and Refused become exceptions naming the
    // option, and for Refused also the value.
    TTaken r = TLibraryOptionRoutines::ApplyAVOption(E, Name, Value);
    if (r == TTaken::Unknown) throw FFMpegException(Format("Unknown option: %s", Name.c_str()));
    if (r == TTaken::Refused)
        throw FFMpegException(Format("Invalid value for option %s: %s", Name.c_str(), Value.c_str()));
    return r;
}

void BitRateOption(TCustomFFmpeg& E, const std::string& N, const std::string& V) {
    // An empty name or value is ignored without error, and the warning is checked only after a
    // value was actually taken.
    if (N.empty() || V.empty()) return;
    if (RequireAVOption(E, N, V) == TTaken::Taken) TLibraryOptionRoutines::WarnLowBitRate(E, N);
}

bool PendingApplies(const TPendingOption& P, int Flags) {
    // Only the direction bits of Flags matter. With neither bit, every pending option applies;
    // otherwise the option must have been found in that direction, so Flags with kDecoding skips
    // an option recorded only with kEncoding.
    int dir = Flags & (kEncoding | kDecoding);
    return dir == 0 || (P.Flags & dir) != 0;
}

// Sets the pending private options whose class the context has; a refusal is logged.
void ApplyPending(TCustomFFmpeg& E, void* Context, const std::vector<TPendingOption>& List, int Flags) {
    for (const auto& p : List) {
        if (!PendingApplies(p, Flags)) continue;
        // Passing Flags as the required option flags also checks the media bits. An option is set
        // only where the context or one of its children has it with all of those bits.
        if (!lav::av_opt_find(Context, p.Name.c_str(), nullptr, Flags, AV_OPT_SEARCH_CHILDREN)) continue;
        int r = lav::av_opt_set(Context, p.Name.c_str(), p.Value.c_str(), AV_OPT_SEARCH_CHILDREN);
        // A refusal is logged at level 0 with the library's error text and the loop goes on;
        // nothing is thrown.
        if (r < 0) {
            char err[128] = "";
            lav::av_strerror(r, err, sizeof err);
            E.LogF(0, "Option %s=%s not taken: %s", p.Name.c_str(), p.Value.c_str(), err);
        }
    }
}

} // namespace

void TCustomFFmpeg::ParseOption(const std::string& Name, const std::string& Value) {
    // The first row whose name equals Name wins, and the libraries' options are skipped for it
    // even when a library also knows the name.
    for (const TOptionRow& row : OptionTable) {
        if (Name == row.Name) {
            row.Apply(*this, Name, Value);
            return;
        }
    }
    // An empty line of option text gives an empty name.
    if (IsBlank(Name)) return;
    RequireAVOption(*this, Name, Value);
}

// A quiet form of RequireAVOption that never throws. It returns true only for Taken, so a blank
// name or value gives false.
bool TCustomFFmpeg::SetAVOption(const std::string& Name, const std::string& Value) {
    return TLibraryOptionRoutines::ApplyAVOption(*this, Name, Value) == TTaken::Taken;
}

bool TCustomFFmpeg::SetAVOptionInt(const std::string& Name, int Value) {
    return SetAVOption(Name, std::to_string(Value));
}

// Behaves like BitRateOption without exceptions: the warning follows a successful set, and empty
// text returns false.
bool TCustomFFmpeg::SetBitRate(const std::string& Name, const std::string& Value) {
    if (Name.empty() || Value.empty()) return false;
    bool r = SetAVOption(Name, Value);
    if (r) TLibraryOptionRoutines::WarnLowBitRate(*this, Name);
    return r;
}

// Fills Context in two steps: first the remembered generic options copied from Template as text
// and filtered by Flags, then the pending private options that fit. A null Context does nothing.
void TCustomFFmpeg::SetContextOptions(AVCodecContext* Context, const AVCodecContext* Template, int Flags) {
    if (!Context) return;
    TLibraryOptionRoutines::ForEachRemembered(
        *this, Template, Flags,
        [&](const char* Name, const char* Text) { lav::av_opt_set(Context, Name, Text, 0); });
    ApplyPending(*this, Context, PendingCodecOptions, Flags);
}

void TCustomFFmpeg::SetContextOptions(AVFormatContext* Context, const AVFormatContext* Template, int Flags) {
    if (!Context) return;
    TLibraryOptionRoutines::ForEachRemembered(
        *this, Template, Flags,
        [&](const char* Name, const char* Text) { lav::av_opt_set(Context, Name, Text, 0); });
    ApplyPending(*this, Context, PendingFormatOptions, Flags);
}

// Fills an option dictionary rather than a context. Pending format options are added by direction
// alone, since a dictionary has no class to search. av_dict_set with flags 0 replaces an entry of
// the same name.
void TCustomFFmpeg::SetContextOptions(AVDictionary** Options, const AVFormatContext* Template, int Flags) {
    if (!Options) return;
    TLibraryOptionRoutines::ForEachRemembered(
        *this, Template, Flags,
        [&](const char* Name, const char* Text) { lav::av_dict_set(Options, Name, Text, 0); });
    for (const auto& p : PendingFormatOptions)
        if (PendingApplies(p, Flags)) lav::av_dict_set(Options, p.Name.c_str(), p.Value.c_str(), 0);
}

// Frees the codec's private part of an unopened context while it holds only default values, which
// shrinks an idle context.
void TCustomFFmpeg::ReleaseIdlePrivateState(AVCodecContext* Context) {
    // The H.264 decoder's part is 750 kB, the AAC encoder's 560 kB, the FLAC encoder's 6.7 MB.
    // An open context keeps everything.
    if (!Context || !Context->priv_data || !Context->codec || lav::avcodec_is_open(Context)) return;
    if (Context->codec->priv_class) {
        // Any non-constant private option that differs from its default (result 0) or can't be
        // checked (negative result) keeps the part, so no given value is lost.
        for (const AVOption* o = nullptr; (o = lav::av_opt_next(Context->priv_data, o));)
            if (o->type != AV_OPT_TYPE_CONST && lav::av_opt_is_set_to_default(Context->priv_data, o) <= 0)
                return;
        // Frees what the private options own, such as their strings, before the part itself is
        // freed.
        lav::av_opt_free(Context->priv_data);
    }
    // The context's own field: the library makes the part again when the codec is opened.
    lav::av_freep(&Context->priv_data);
}

// A codec whose private class has a pending option for this direction gets a context with its
// private part, so ApplyPending can set it. Every other codec goes to NewIdleCodecContext, and
// Flags of 0 skip the test.
AVCodecContext* TCustomFFmpeg::NewCodecContext(const AVCodec* Codec, int Flags) const {
    if (!Codec) return lav::avcodec_alloc_context3(nullptr);
    // The test of ApplyPending, made on the codec's class: a private option needs the part to be set.
    if (const AVClass* priv = Codec->priv_class; priv && Flags != 0)
        for (const auto& p : PendingCodecOptions)
            if (PendingApplies(p, Flags) &&
                lav::av_opt_find(&priv, p.Name.c_str(), nullptr, Flags, AV_OPT_SEARCH_FAKE_OBJ))
                return lav::avcodec_alloc_context3(Codec);
    return NewIdleCodecContext(Codec);
}

// SwsFlags is the default. It is replaced by the "sws_flags" value produced by the scaler options
// given so far, and kept as it is when no context can be made.
int TCustomFFmpeg::ScalerOptionFlags() const {
    int64_t flags = SwsFlags;
    if (ScalerPtr c = TLibraryOptionRoutines::ScalerWithOptions(*this))
        lav::av_opt_get_int(c.get(), "sws_flags", 0, &flags);
    return static_cast<int>(flags);
}

// Keeps Verbose, the library's log level and MediaLogThreshold in step. CheckDebugOption sets the
// same three values to 2.
void TCustomFFmpeg::SetLogLevel(int Level) {
    Verbose = Level;
    lav::av_log_set_level(EngineToLibraryLogLevel(Level));
    MediaLogThreshold = Level;
}
