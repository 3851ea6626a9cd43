// Target presets: everything an output needs to be a video CD, super video CD, DVD or DV stream.
#include "FFmpeg.h"
#include "FFmpegOptionsInternal.h"
#include "SysUtils.h"

using engine_options::RaiseLog;

namespace {

// FILM differs from NTSC only in its rate: it is not PAL, so it takes the NTSC frame sizes and GOP
// below.
enum class TNorm { PAL, NTSC, FILM };

// NTSC and FILM share the frame sizes; only the rate tells them apart.
const char* NormFrameRate(TNorm N) {
    switch (N) {
    case TNorm::PAL:
        return "25";
    case TNorm::NTSC:
        return "30000/1001";
    default:
        return "24000/1001";
    }
}

// Rates in thousandths of a frame per second.
bool NormOfRate(int64_t R, TNorm& N) {
    // Only these three rounded rates name a norm, and 23976 is taken as NTSC here rather than
    // FILM; any other rate leaves N untouched and gives false.
    if (R == 25000)
        N = TNorm::PAL;
    else if (R == 29970 || R == 23976)
        N = TNorm::NTSC;
    else
        return false;
    return true;
}

bool NormOfRate(AVRational Rate, TNorm& N) {
    // For example, 30000/1001 gives 29970.03, which rounds to 29970 and so NTSC. A zero
    // denominator gives false before any division.
    return Rate.den != 0 && NormOfRate(Round64(Rate.num * 1000.0 / Rate.den), N);
}

// The first video stream of the opened inputs at a norm's rate.
bool NormOfInputs(const TCustomFFmpeg& E, TNorm& N) {
    // Inputs are scanned in order and null contexts are skipped. Video streams at other rates are
    // passed over, so the first stream at a norm's rate decides.
    for (int i = 0; i < E.InputCount(); ++i) {
        const AVFormatContext* ic = E.InputContext(i);
        if (!ic) continue;
        for (unsigned j = 0; j < ic->nb_streams; ++j) {
            const AVStream* st = ic->streams[j];
            if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && NormOfRate(st->r_frame_rate, N))
                return true;
        }
    }
    return false;
}

// A preset value is never lost silently: a library without the option is told in the log.
void PresetOption(TCustomFFmpeg& E, const char* Name, const char* Value) {
    // A false answer from SetAVOption is logged at level 0, and the preset goes on with its other
    // values.
    if (!E.SetAVOption(Name, Value))
        E.LogF(0, "Target preset value %s=%s was not taken by any option context", Name, Value);
}

void ChannelsRule(TCustomFFmpeg& E) {
    // Only mono is raised to stereo; any other count the user set, such as 6, stays.
    if (E.AudioChannels == 1) E.AudioChannels = 2;
}

void AspectRule(TCustomFFmpeg& E, const char* Aspect) {
    // An aspect already set (non-zero) wins; only an unset one takes the target's default.
    if (E.FrameAspectRatio != 0) return;
    RaiseLog(E, 1, Format("Assuming %s for aspect ratio", Aspect));
    E.SetAspectRatio(Aspect);
}

} // namespace

// A prefix is matched case-sensitively and only the first match is stripped, so "pal-dvd" gives
// norm "pal" and target "dvd". Without a prefix the norm is "auto", and NTSC is the fallback.
void TCustomFFmpeg::SetTarget(const std::string& Value) {
    std::string target = Trim(Value);
    std::string norm = "auto";
    for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
        std::string p = prefix;
        if (target.compare(0, p.size(), p) == 0) {
            norm = p.substr(0, p.size() - 1);
            target.erase(0, p.size());
            break;
        }
    }
    ApplyTarget(target, norm, "ntsc");
}

void TCustomFFmpeg::ApplyTarget(const std::string& Target, const std::string& Norm,
                                const std::string& Fallback) {
    TNorm norm = TNorm::PAL;
    if (Norm == "pal")
        norm = TNorm::PAL;
    else if (Norm == "ntsc")
        norm = TNorm::NTSC;
    else if (Norm == "film")
        norm = TNorm::FILM;
    else {
        // The auto path checks the requested frame rate first, then the inputs, then Fallback. A
        // zero-denominator rate throws before any option is set.
        if (FrameRate.den == 0) throw FFMpegException("frame_rate is invalid.");
        if (!NormOfRate(FrameRate, norm) && !NormOfInputs(*this, norm))
            norm = Fallback == "film" ? TNorm::FILM : Fallback == "ntsc" ? TNorm::NTSC : TNorm::PAL;
        // FILM is reported as NTSC here, since only PAL is told apart.
        if (Verbose > 0)
            RaiseLog(*this, 1, Format("Assuming %s for target.", norm == TNorm::PAL ? "PAL" : "NTSC"));
    }
    // This is false for both NTSC and FILM, so those two share the 240/480-line sizes and a GOP of
    // 18.
    const bool pal = norm == TNorm::PAL;
    const char* rate = NormFrameRate(norm);
    const char* gop = pal ? "15" : "18";

    if (Target == "vcd") {
        SetVideoCodec("mpeg1video");
        SetAudioCodec("mp2");
        SetOutputFormat("vcd");
        SetFrameSize(pal ? "352x288" : "352x240");
        SetFrameRate(rate);
        PresetOption(*this, "gop", gop);
        PresetOption(*this, "b", "1150000");
        PresetOption(*this, "maxrate", "1150000");
        PresetOption(*this, "minrate", "1150000");
        PresetOption(*this, "bufsize", "327680");
        PresetOption(*this, "ab", "224000");
        SetAudioSampleRate(44100);
        SetAudioChannels(2);
        PresetOption(*this, "packetsize", "2324");
        PresetOption(*this, "muxrate", "1411200");
        MuxPreload = 0.44f;
        AspectRule(*this, "4:3");
    } else if (Target == "svcd") {
        SetVideoCodec("mpeg2video");
        SetAudioCodec("mp2");
        SetOutputFormat("svcd");
        SetFrameSize(pal ? "480x576" : "480x480");
        SetFrameRate(rate);
        PresetOption(*this, "gop", gop);
        PresetOption(*this, "b", "2040000");
        PresetOption(*this, "maxrate", "2516000");
        PresetOption(*this, "minrate", "0");
        PresetOption(*this, "bufsize", "1835008");
        PresetOption(*this, "flags", "+scan_offset");
        PresetOption(*this, "ab", "224000");
        SetAudioSampleRate(44100);
        PresetOption(*this, "packetsize", "2324");
        ChannelsRule(*this);
        AspectRule(*this, "4:3");
    } else if (Target == "dvd") {
        SetVideoCodec("mpeg2video");
        SetAudioCodec("ac3");
        SetOutputFormat("dvd");
        SetFrameSize(pal ? "720x576" : "720x480");
        SetFrameRate(rate);
        PresetOption(*this, "gop", gop);
        PresetOption(*this, "b", "6000000");
        PresetOption(*this, "maxrate", "9000000");
        PresetOption(*this, "minrate", "0");
        PresetOption(*this, "bufsize", "1835008");
        PresetOption(*this, "packetsize", "2048");
        PresetOption(*this, "muxrate", "10080000");
        PresetOption(*this, "ab", "448000");
        SetAudioSampleRate(48000);
        ChannelsRule(*this);
        AspectRule(*this, "16:9");
    } else if (Target == "dv" || Target == "dv50") {
        SetOutputFormat("dv");
        SetFrameSize(pal ? "720x576" : "720x480");
        // dv50 always takes 4:2:2; plain dv takes 4:2:0 for PAL and 4:1:1 otherwise.
        SetPixelFormat(Target == "dv50" ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
        SetFrameRate(rate);
        SetAudioSampleRate(48000);
        SetAudioChannels(2);
    } else {
        // The norm has already been resolved, and perhaps logged, by this point, but an unknown
        // target sets no option before it throws.
        throw FFMpegException("Unknown target type");
    }
}
