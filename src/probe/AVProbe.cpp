/*
 * Opens or attaches a media file through the FFmpeg libraries and answers questions about it.
 * LoadFile opens and probes a context the probe owns, while Attach reads someone else's context
 * without owning it; both copy what the queries need into an FSource snapshot through
 * CaptureSource, and UpdateStreamCounts derives counts from it. The info getters read only that
 * snapshot. Seek and ReadVideoFrame need the owned context: ReadVideoFrame opens a decoder,
 * DecodePicture pulls packets under read limits, and PictureToBitmap converts to BGR24 into
 * FFrameBitmap, which is then copied to FCopyBitmap. Close resets all of it.
 */
#include "AVProbe.h"

#include "AVCodecHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "Exceptions.h"
#include "FFmpeg.h"
#include "LoadFacade.h"
#include "MediaInline.h"
#include "MyUtils.h"
#include "SwScaleHlpr.h"
#include "SysUtils.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <mutex>

namespace {

// What one ReadVideoFrame may read before it gives up on a stream that never decodes.
constexpr int MaxReadPackets = 2000;
// Ten seconds of stream time, in AV_TIME_BASE units, measured between the first and the latest
// timestamped packet of the decoded stream.
constexpr int64_t MaxReadStreamTime = 10 * int64_t(AV_TIME_BASE);

// Diagnostics go through the library's log, so the component routes them like the libraries' own.
void ProbeLog(int Level, const char* Fmt, ...) __attribute__((format(printf, 2, 3)));
void ProbeLog(int Level, const char* Fmt, ...) {
    // Nothing is logged while the logging entry point is unbound.
    if (!lav::av_vlog) return;
    va_list ap;
    va_start(ap, Fmt);
    lav::av_vlog(nullptr, EngineToLibraryLogLevel(Level), Fmt, ap);
    va_end(ap);
}

void LogNotLoaded(int Level) {
    ProbeLog(Level, "file not loaded.\n");
}

// Copies Src into a fixed field, cut before a partial UTF-8 character; the rest stays zero.
void CopyText(char* Dst, size_t Capacity, const char* Src) {
    std::memset(Dst, 0, Capacity);
    if (!Src) return;
    size_t n = std::strlen(Src);
    // On a cut, n steps back while Src[n] is a continuation byte. With Capacity 4 and "ab€" (a, b,
    // E2 82 AC), n starts at 3, Src[3] is 0x82 so n becomes 2, and "ab" is copied.
    if (n >= Capacity) {
        n = Capacity - 1;
        while (n > 0 && (static_cast<unsigned char>(Src[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(Dst, Src, n);
}

const char* MetaValue(AVDictionary* Meta, const char* Key, const char* Fallback = nullptr) {
    // Without a dictionary the fallback is not tried and the result is null, as for a missing key.
    if (!Meta) return nullptr;
    const AVDictionaryEntry* e = lav::av_dict_get(Meta, Key, nullptr, 0);
    if (!e && Fallback) e = lav::av_dict_get(Meta, Fallback, nullptr, 0);
    return e ? e->value : nullptr;
}

// The integer a text begins with ("2021-05-03" gives 2021, "3/12" gives 3); 0 when none.
int32_t LeadingInteger(const char* S) {
    if (!S) return 0;
    while (*S == ' ' || *S == '\t') ++S;
    bool negative = *S == '-';
    if (*S == '-' || *S == '+') ++S;
    int64_t v = 0;
    for (; *S >= '0' && *S <= '9'; ++S) {
        v = v * 10 + (*S - '0');
        // Saturates once the magnitude passes INT32_MAX: "-2147483648" gives INT32_MIN and
        // "99999999999" gives INT32_MAX.
        if (v > INT32_MAX) return negative ? INT32_MIN : INT32_MAX;
    }
    return static_cast<int32_t>(negative ? -v : v);
}

int32_t ClampBitRate(int64_t V) {
    return V > INT32_MAX ? INT32_MAX : (V < INT32_MIN ? INT32_MIN : int32_t(V));
}

// "s.uuuuuu" with the sign in front, so -0.5 s does not read "0.-500000".
std::string SecondsText(int64_t Us) {
    // The magnitude is taken in unsigned arithmetic so INT64_MIN has one; -500000 gives
    // "-0.500000".
    uint64_t a = Us < 0 ? 0 - static_cast<uint64_t>(Us) : static_cast<uint64_t>(Us);
    return Format("%s%llu.%.6llu", Us < 0 ? "-" : "", static_cast<unsigned long long>(a / 1000000),
                  static_cast<unsigned long long>(a % 1000000));
}

int64_t SaturatingAdd(int64_t A, int64_t B) {
    int64_t r;
    // An overflow can only go in B's direction, so saturating by B's sign picks the right end.
    if (__builtin_add_overflow(A, B, &r)) return B > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

// The library's one-line description of a stream's codec, for decoding.
std::string CodecText(const AVCodecParameters* Par) {
    char buf[256] = {};
    CodecContextPtr tmp(lav::avcodec_alloc_context3(nullptr));
    if (!tmp) return std::string();
    // If the parameters do not copy into the temporary context, the text stays empty.
    if (lav::avcodec_parameters_to_context(tmp.get(), Par) >= 0)
        lav::avcodec_string(buf, sizeof buf, tmp.get(), 0);
    buf[sizeof buf - 1] = 0;
    return buf;
}

// The stream's size as the library's I/O sees it, else the size on disk; never an error code.
int64_t SizeOfContext(const AVFormatContext* Context) {
    // avio_size gives a negative error or 0 when the size is unknown. A url that is not on disk
    // then gives -1, or 0 when the I/O layer reported exactly 0.
    int64_t size = Context->pb ? lav::avio_size(Context->pb) : -1;
    if (size > 0) return size;
    int64_t disk = GetFileSizeByName(Context->url ? Context->url : "");
    if (disk >= 0) return disk;
    return size < 0 ? -1 : size;
}

bool IsImageFormatName(const std::string& Name) {
    // Single pictures are read by the "*_pipe" demuxers, sequences by "image2".
    std::string n = LowerCase(Name);
    // "png_pipe" counts, but "_pipe" alone does not, because the name must be longer than the
    // suffix.
    return n == "image2" || n == "image2pipe" || (n.size() > 5 && n.compare(n.size() - 5, 5, "_pipe") == 0);
}

} // namespace

std::string ProbeOpenErrorText(const std::string& FileName, int ErrorCode, bool FormatForced) {
    const char* name = FileName.c_str();
    switch (ErrorCode) {
    case AVERROR_INVALIDDATA:
        // Without a forced format, invalid data means no demuxer matched; with one, it means the
        // named format's header did not parse.
        if (!FormatForced) return Format("%s: Unknown format", name);
        return Format("%s: Error while parsing header", name);
    case AVERROR(EINVAL):
        return Format("%s: Error while parsing header", name);
    case AVERROR(EDOM):
        // %% gives one literal '%', so the hint shows "img%d.jpg"; lines break with CR LF, as in
        // GetInfoText.
        return Format("%s: Incorrect image filename syntax.\r\nUse '%%d' to specify the image number:\r\n"
                      "  for img1.jpg, img2.jpg, ..., use 'img%%d.jpg';\r\n"
                      "  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.",
                      name);
    case AVERROR(ENOMEM):
        return Format("%s: memory allocation error occurred", name);
    case AVERROR(EIO):
        return Format(
            "%s: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.",
            name);
    case AVERROR(ENOENT):
        return Format("%s: no such file or directory", name);
    default:
        return Format("%s: Error while opening file", name);
    }
}

std::string FormatDuration(int64_t Microseconds) {
    // -3723004500 us gives 3723 whole seconds and prints "-01:02:03.004"; hours are not wrapped.
    uint64_t us =
        Microseconds < 0 ? 0 - static_cast<uint64_t>(Microseconds) : static_cast<uint64_t>(Microseconds);
    uint64_t secs = us / 1000000;
    return Format("%s%.2llu:%.2llu:%.2llu.%.3llu", Microseconds < 0 ? "-" : "",
                  static_cast<unsigned long long>(secs / 3600),
                  static_cast<unsigned long long>(secs / 60 % 60), static_cast<unsigned long long>(secs % 60),
                  static_cast<unsigned long long>(us % 1000000 / 1000));
}

TAVProbe::TAVProbe() {
    // Every count starts at -1, the value the queries use for "nothing loaded".
    UpdateStreamCounts();
}

TAVProbe::~TAVProbe() {
    Close();
}

void TAVProbe::CheckLibraries() {
    // Each helper library must have its entry points bound; the first missing one raises before
    // anything is touched.
    if (!AVCodecBound()) throw Exception("LibAVCodec not loaded.");
    if (!AVFormatBound()) throw Exception("LibAVFormat not loaded.");
    if (!AVUtilBound()) throw Exception("LibAVUtil not loaded.");
    if (!SwScaleBound()) throw Exception("LibSwScale not loaded.");
}

bool TAVProbe::LoadFile(const std::string& AFileName, const std::string& AFormat) {
    CheckLibraries();
    // Any earlier file, owned or attached, is dropped before the error fields are reset.
    Close();
    FLastErrorCode = 0;
    const AVInputFormat* format = nullptr;
    if (!AFormat.empty()) {
        format = lav::av_find_input_format(AFormat.c_str());
        // An unknown forced format fails without opening the file and leaves FLastErrorCode at 0.
        if (!format) {
            FLastError = Format("Unknown input format: %s", AFormat.c_str());
            return false;
        }
    }
    FOwnsContext = true;
    // The library frees the context itself when the open fails.
    AVFormatContext* ctx = nullptr;
    int r = lav::avformat_open_input(&ctx, AFileName.c_str(), format, nullptr);
    if (r < 0) {
        FLastError = ProbeOpenErrorText(AFileName, r, format != nullptr);
        FLastErrorCode = r;
        Close();
        return false;
    }
    FFormatContext.reset(ctx);
    {
        // Stream-info probing runs inside CodecLock, so it is serialised with any other code
        // holding that section.
        std::lock_guard<TCriticalSection> g(CodecLock());
        r = lav::avformat_find_stream_info(ctx, nullptr);
    }
    if (r < 0) {
        FLastError = Format("%s: could not find codec parameters", AFileName.c_str());
        FLastErrorCode = r;
        // FFormatContext already owns the context here, so this Close releases it.
        Close();
        return false;
    }
    // The snapshot is taken after stream-info probing, so durations, bit rates and codec
    // parameters include what that probing found.
    FSource = CaptureSource(ctx, true);
    UpdateStreamCounts();
    FForcedFormat = AFormat;
    // FUntouched marks that nothing has been read or seeked since the open; Seek uses it to skip a
    // redundant seek to the start.
    FUntouched = true;
    return true;
}

void TAVProbe::Attach(const AVFormatContext* AContext) {
    CheckLibraries();
    Close();
    FOwnsContext = false;
    // A null context leaves FSource empty, so the probe answers as not loaded.
    if (AContext) FSource = CaptureSource(AContext, false);
    UpdateStreamCounts();
}

void TAVProbe::Close() {
    FForcedFormat.clear();
    FImageDone = false;
    // The frame bitmap is emptied but kept, so a pointer from an earlier ReadVideoFrame stays
    // valid and shows nothing.
    if (FFrameBitmap) FFrameBitmap->SetSize(0, 0);
    FScaleContext.reset();
    FDecoder.reset();
    FDecoderStream = -1;
    FFormatContext.reset();
    FUntouched = false;
    FSource.reset();
    FRGBBuffer = {};
    FPicture.reset();
    FPacket.reset();
    UpdateStreamCounts();
}

TAVProbe::TSourceData TAVProbe::CaptureSource(const AVFormatContext* Context, bool Owned) {
    TSourceData s;
    s.FileName = Context->url ? Context->url : "";
    if (const AVInputFormat* f = Context->iformat) {
        s.FormatName = f->name ? f->name : "";
        s.FormatLongName = f->long_name ? f->long_name : "";
        s.FormatFlags = f->flags;
    }
    // An engine's I/O context belongs to its job's thread: an attached file is measured on disk.
    s.FileSize = Owned ? SizeOfContext(Context) : GetFileSizeByName(s.FileName);

    TAVFileInfo& fi = s.FileInfo;
    // The zeroed struct gives empty texts and 0 for Timestamp, Year and Track when the metadata
    // lacks them.
    std::memset(&fi, 0, sizeof fi);
    fi.StartTime = Context->start_time;
    fi.Duration = Context->duration;
    fi.BitRate = ClampBitRate(Context->bit_rate);
    AVDictionary* meta = Context->metadata;
    if (const char* created = MetaValue(meta, "creation_time")) {
        int64_t us = 0;
        // Timestamp is whole seconds from the parsed creation time; unparsable text leaves it 0.
        if (lav::av_parse_time(&us, created, 0) == 0) fi.Timestamp = us / 1000000;
    }
    CopyText(fi.Title, sizeof fi.Title, MetaValue(meta, "title"));
    CopyText(fi.Author, sizeof fi.Author, MetaValue(meta, "artist", "author"));
    CopyText(fi.Copyright, sizeof fi.Copyright, MetaValue(meta, "copyright"));
    CopyText(fi.Comment, sizeof fi.Comment, MetaValue(meta, "comment"));
    CopyText(fi.Album, sizeof fi.Album, MetaValue(meta, "album", "product"));
    fi.Year = LeadingInteger(MetaValue(meta, "date", "year"));
    fi.Track = LeadingInteger(MetaValue(meta, "track"));
    CopyText(fi.Genre, sizeof fi.Genre, MetaValue(meta, "genre"));

    for (unsigned i = 0; i < Context->nb_streams; ++i) {
        const AVStream* st = Context->streams[i];
        const AVCodecParameters* par = st->codecpar;
        TStreamData d;
        d.Type = par->codec_type;
        d.AttachedPicture = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        d.Id = st->id;
        CopyText(d.Language, sizeof d.Language, MetaValue(st->metadata, "language"));
        d.TimeBase = st->time_base;
        d.RealFrameRate = st->r_frame_rate;
        d.CodecTimeBase = lav::av_stream_get_codec_timebase(st);
        d.StartTime = st->start_time;
        d.Duration = st->duration;
        d.Parameters.reset(lav::avcodec_parameters_alloc());
        // Parameters are copied so codec text and decoder checks do not depend on the context
        // afterwards. A failed copy leaves Parameters null, which CodecText lookup and
        // CheckVideoDecoder treat as unknown.
        if (d.Parameters && lav::avcodec_parameters_copy(d.Parameters.get(), par) < 0) d.Parameters.reset();
        d.CodecName = lav::avcodec_get_name(par->codec_id);
        d.BitRate = par->bit_rate;
        d.Width = par->width;
        d.Height = par->height;
        d.SampleAspectRatio = par->sample_aspect_ratio;
        d.PixelFormat = par->format;
        s.Streams.push_back(std::move(d));
    }
    for (unsigned i = 0; i < Context->nb_programs; ++i) {
        const AVProgram* p = Context->programs[i];
        TProgramData d;
        d.Id = p->id;
        const char* name = MetaValue(p->metadata, "service_name");
        const char* provider = MetaValue(p->metadata, "service_provider");
        d.Name = name ? name : "";
        d.Provider = provider ? provider : "";
        for (unsigned k = 0; k < p->nb_stream_indexes; ++k)
            d.StreamIndexes.push_back(static_cast<int>(p->stream_index[k]));
        s.Programs.push_back(std::move(d));
    }
    return s;
}

void TAVProbe::UpdateStreamCounts() {
    FStreamCount = FProgramCount = FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
    FFirstAudioStream = FFirstVideoStream = FFirstSubtitleStream = -1;
    if (!FSource) return;
    FStreamCount = static_cast<int>(FSource->Streams.size());
    FProgramCount = static_cast<int>(FSource->Programs.size());
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
    for (int i = 0; i < FStreamCount; ++i) {
        const TStreamData& d = FSource->Streams[static_cast<size_t>(i)];
        switch (d.Type) {
        case AVMEDIA_TYPE_VIDEO:
            // Cover art is not a picture stream of the file.
            if (d.AttachedPicture) break;
            ++FVideoStreamCount;
            // The first index in file order becomes the default stream for reads, seeks and stream
            // info.
            if (FFirstVideoStream < 0) FFirstVideoStream = i;
            break;
        case AVMEDIA_TYPE_AUDIO:
            ++FAudioStreamCount;
            if (FFirstAudioStream < 0) FFirstAudioStream = i;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ++FSubtitleStreamCount;
            if (FFirstSubtitleStream < 0) FFirstSubtitleStream = i;
            break;
        default:
            break;
        }
    }
}

std::string TAVProbe::GetFileName() {
    // Without a file, each getter logs and returns an empty value: empty text, or -1 for the size.
    if (!FSource) {
        LogNotLoaded(1);
        return std::string();
    }
    return FSource->FileName;
}

std::string TAVProbe::GetFormatName() {
    if (!FSource) {
        LogNotLoaded(1);
        return std::string();
    }
    return FSource->FormatName;
}

int64_t TAVProbe::GetFileSize() {
    if (!FSource) {
        LogNotLoaded(1);
        return -1;
    }
    return FSource->FileSize;
}

void TAVProbe::NeedFrameBitmap() {
    // Bitmaps are created on first need and kept for the probe's life; Close only empties the
    // frame bitmap.
    if (!FFrameBitmap) FFrameBitmap = std::make_unique<TBitmap>();
}

void TAVProbe::NeedCopyBitmap() {
    if (!FCopyBitmap) FCopyBitmap = std::make_unique<TBitmap>();
}

TBitmap* TAVProbe::GetBitmap() {
    NeedCopyBitmap();
    return FCopyBitmap.get();
}

void TAVProbe::GetFileInfo(TAVFileInfo& AInfo) {
    if (!FSource) {
        std::memset(&AInfo, 0, sizeof AInfo);
        // Without a file, every number reads -1 and the texts are empty.
        AInfo.StartTime = AInfo.Duration = AInfo.Timestamp = -1;
        AInfo.BitRate = AInfo.Year = AInfo.Track = -1;
        LogNotLoaded(1);
        return;
    }
    AInfo = FSource->FileInfo;
}

void TAVProbe::GetVideoStreamInfo(int AStream, TVideoStreamInfo& AInfo) {
    // Reset first, so each early return hands back the defaults.
    AInfo = TVideoStreamInfo();
    if (!FSource) {
        LogNotLoaded(1);
        return;
    }
    if (AStream < 0) {
        AStream = FFirstVideoStream;
        if (AStream < 0) {
            ProbeLog(0, "no video stream.\n");
            return;
        }
    } else if (AStream >= FStreamCount) {
        ProbeLog(0, "stream index #%d is invalid.\n", AStream);
        return;
    }
    const TStreamData& d = FSource->Streams[static_cast<size_t>(AStream)];
    if (d.Type != AVMEDIA_TYPE_VIDEO) {
        ProbeLog(0, "stream #%d is not video stream.\n", AStream);
        return;
    }
    std::memcpy(AInfo.Language, d.Language, sizeof AInfo.Language);
    CopyText(AInfo.CodecName, sizeof AInfo.CodecName, d.CodecName.c_str());
    AInfo.StartTime = d.StartTime;
    if (d.StartTime != AV_NOPTS_VALUE)
        AInfo.StartTimeUs = lav::av_rescale_q(d.StartTime, d.TimeBase, AV_TIME_BASE_Q);
    AInfo.Duration = d.Duration;
    if (d.Duration != AV_NOPTS_VALUE)
        AInfo.DurationUs = lav::av_rescale_q(d.Duration, d.TimeBase, AV_TIME_BASE_Q);
    AInfo.BitRate = ClampBitRate(d.BitRate);
    AInfo.Height = d.Height;
    AInfo.Width = d.Width;
    // Not finite for a height of 0, as the callers expect.
    AInfo.DisplayAspect = static_cast<float>(RationalToDouble(d.SampleAspectRatio) * d.Width / d.Height);
    AInfo.PixelFormat = d.PixelFormat;
    AInfo.FrameRateNum = d.RealFrameRate.num;
    AInfo.FrameRateDen = d.RealFrameRate.den;
}

void TAVProbe::AddStreamLine(std::vector<std::string>& Lines, int AStream) const {
    const TStreamData& d = FSource->Streams[static_cast<size_t>(AStream)];
    std::string line = Format("Stream #%d", AStream);
    // Stream ids appear, in hex, only for formats that set AVFMT_SHOW_IDS.
    if (FSource->FormatFlags & AVFMT_SHOW_IDS) line += Format("[0x%x]", static_cast<unsigned>(d.Id));
    // The language field may be full with no terminator, so strnlen bounds its length.
    std::string language(d.Language, strnlen(d.Language, sizeof d.Language));
    if (!Trim(language).empty()) line += Format("(%s)", language.c_str());
    // A 0/0 time base has no divisor to reduce by.
    int g = static_cast<int>(lav::av_gcd(d.TimeBase.num, d.TimeBase.den));
    if (g != 0)
        line += Format(", %d/%d", d.TimeBase.num / g, d.TimeBase.den / g);
    else
        line += Format(", %d/%d", d.TimeBase.num, d.TimeBase.den);
    // The codec text is computed once per stream and cached in its CodecText, so later info texts
    // reuse it.
    if (!d.CodecText) d.CodecText = d.Parameters ? CodecText(d.Parameters.get()) : std::string();
    line += ": " + *d.CodecText;
    if (d.Type == AVMEDIA_TYPE_VIDEO) {
        // The real frame rate is shown as tb(r) when both parts are non-zero; otherwise the
        // inverse of the codec time base is shown as tb(c).
        if (d.RealFrameRate.num != 0 && d.RealFrameRate.den != 0)
            line += Format(", %5.2f tb(r)", RationalToDouble(d.RealFrameRate));
        else
            line += Format(", %5.2f tb(c)", 1.0 / RationalToDouble(d.CodecTimeBase));
    }
    if (d.StartTime != AV_NOPTS_VALUE)
        line += ", StartTime: " + SecondsText(lav::av_rescale_q(d.StartTime, d.TimeBase, AV_TIME_BASE_Q));
    if (d.Duration != AV_NOPTS_VALUE)
        line += ", Duration: " + FormatDuration(lav::av_rescale_q(d.Duration, d.TimeBase, AV_TIME_BASE_Q));
    else
        line += ", Duration: N/A";
    Lines.push_back(std::move(line));
}

std::string TAVProbe::GetInfoText() {
    if (!FSource) {
        LogNotLoaded(1);
        return std::string();
    }
    const TSourceData& s = *FSource;
    const TAVFileInfo& fi = s.FileInfo;
    std::vector<std::string> lines;
    lines.push_back("File Name: " + s.FileName);
    lines.push_back("Format Name: " + s.FormatName);
    lines.push_back("Format Long Name: " + s.FormatLongName);
    lines.push_back("File Size: " + FormatByteSize(s.FileSize));
    // File start and duration are already in microseconds, so they print without rescaling.
    if (fi.StartTime != AV_NOPTS_VALUE) lines.push_back("StartTime: " + SecondsText(fi.StartTime));
    if (fi.Duration != AV_NOPTS_VALUE)
        lines.push_back("Duration: " + FormatDuration(fi.Duration));
    else
        lines.push_back("Duration: N/A");
    if (fi.BitRate > 0)
        lines.push_back(Format("Bit Rate: %d Kbps", fi.BitRate / 1000));
    else
        lines.push_back("Bit Rate: N/A");
    // A local time past the calendar's end (late on 9999-12-31 UTC, east of UTC) has no line.
    if (std::string stamp;
        fi.Timestamp > 0 &&
        TryFormatDateTime("yyyy-mm-dd hh:nn:ss", UnixTimeToLocalDateTime(fi.Timestamp), stamp))
        lines.push_back("Time Stamp: " + stamp);
    const std::pair<const char*, const char*> texts[] = {{"Title", fi.Title},         {"Author", fi.Author},
                                                         {"Copyright", fi.Copyright}, {"Comment", fi.Comment},
                                                         {"Album", fi.Album},         {"Genre", fi.Genre}};
    for (const auto& [label, text] : texts)
        if (*text) lines.push_back(Format("%s: %s", label, text));
    if (fi.Year > 0) lines.push_back(Format("Year: %d", fi.Year));
    if (fi.Track > 0) lines.push_back(Format("Track: #%d", fi.Track));
    // With programs, streams are listed per program in its order, so a stream in two programs
    // appears twice; without programs, all streams appear in file order.
    if (!s.Programs.empty()) {
        for (const TProgramData& p : s.Programs) {
            lines.push_back(Format("Program %d %s@%s", p.Id, p.Name.c_str(), p.Provider.c_str()));
            // A program may name a stream the file does not have.
            for (int i : p.StreamIndexes)
                if (i >= 0 && i < static_cast<int>(s.Streams.size())) AddStreamLine(lines, i);
        }
    } else {
        for (int i = 0; i < static_cast<int>(s.Streams.size()); ++i) AddStreamLine(lines, i);
    }
    std::string text;
    // Lines end in CR LF, including the last.
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

bool TAVProbe::IsImageInput() const {
    return FSource && IsImageFormatName(FSource->FormatName);
}

bool TAVProbe::Seek(int AStream, int64_t ATime) {
    // An attached context belongs to its owner, so moving its position raises rather than
    // returning false.
    if (Attached()) {
        ProbeLog(1, "file cannot be seeked, handle is readonly.\n");
        FLastError = "file cannot be seeked, handle is readonly.";
        throw Exception(FLastError);
    }
    AVFormatContext* ctx = FFormatContext.get();
    if (!ctx) {
        LogNotLoaded(1);
        FLastError = "file not loaded.";
        return false;
    }
    // A picture input reports success without seeking.
    if (IsImageInput()) {
        ProbeLog(1, "\"image2\" format cannot to be seeked.\n");
        return true;
    }
    // ATime is in microseconds; negative times clamp to 0.
    int64_t t = ATime < 0 ? 0 : ATime;
    int s = -1;
    if (AStream < 0) {
        // Without a stream, the first video, then audio, then subtitle stream supplies the time
        // base; with none, s stays -1 and the time stays in AV_TIME_BASE units.
        for (int first : {FFirstVideoStream, FFirstAudioStream, FFirstSubtitleStream})
            if (first >= 0) {
                s = first;
                break;
            }
    } else if (AStream >= static_cast<int>(ctx->nb_streams)) {
        ProbeLog(0, "stream index #%d is invalid.\n", AStream);
        return false;
    } else {
        s = AStream;
    }
    int64_t start;
    if (s >= 0) {
        const AVStream* st = ctx->streams[s];
        t = lav::av_rescale_q(t, AV_TIME_BASE_Q, st->time_base);
        // Times past the duration clamp to it: with a 1/90000 time base 5 s is 450000, and a
        // duration of 270000 makes the target 270000.
        if (st->duration > 0 && st->duration < t) t = st->duration;
        start = st->start_time;
    } else {
        if (ctx->duration > 0 && ctx->duration < t) t = ctx->duration;
        start = ctx->start_time;
    }
    // Targets are counted from the stream's start, so its start time is added, saturating on
    // overflow.
    if (start != AV_NOPTS_VALUE) t = SaturatingAdd(t, start);
    // The preview asks for the start right after the open: the library would only drop the packets
    // its stream search buffered and read them again.
    if (ATime <= 0 && SeekToStartStaysPut(s)) return true;
    // Any real seek means the file no longer stands where the open left it.
    FUntouched = false;
    // Flushing keeps DecodePicture from returning a picture buffered before the seek.
    if (FDecoder) lav::avcodec_flush_buffers(FDecoder->Context.get());
    // Backward, so the picture shown is the one at the time asked for, not the next key frame after it.
    int r = lav::av_seek_frame(ctx, s, ATime > 0 ? t : 0, AVSEEK_FLAG_BACKWARD);
    if (r < 0) {
        double secs = static_cast<double>(ATime) / 1000000.0;
        ProbeLog(0, "could not seek to position %0.3f\n", secs);
        FLastError = Format("could not seek to position %0.3f", secs);
        return false;
    }
    return true;
}

bool TAVProbe::SeekToStartStaysPut(int AStream) const {
    // Only right after an open, and only for a named stream.
    if (!FUntouched || AStream < 0) return false;
    // The mov family seeks each stream through its sample index, and an opened file stands on the
    // first sample of each. A backward seek to 0 takes the last key sample at or before 0 minus the
    // stream's earliest presentation time, which is never earlier than its first decoding time: when
    // no key sample after the first lies within that reach, the seek would land where the file stands.
    if (FSource->FormatName != "mov,mp4,m4a,3gp,3g2,mj2") return false;
    AVStream* st = FFormatContext->streams[AStream];
    const AVIndexEntry* first = lav::avformat_index_get_entry(st, 0);
    // A stream without index entries, or with an unknown first timestamp, cannot be judged, so the
    // seek goes ahead.
    if (!first || first->timestamp == INT64_MIN) return false;
    // A first entry at -1024 gives a reach of 1024; a first entry at or after 0 gives 0.
    const int64_t reach = first->timestamp < 0 ? -first->timestamp : 0;
    return lav::av_index_search_timestamp(st, reach, AVSEEK_FLAG_BACKWARD) == 0;
}

void TAVProbe::EmptyFrame() {
    // In this file, both EmptyFrame and BlankFrame are called only from ReadVideoFrame, after
    // NeedFrameBitmap.
    FFrameBitmap->SetSize(0, 0);
}

void TAVProbe::BlankFrame() {
    // An empty bitmap stays empty; otherwise the size is kept and every pixel turns black.
    if (!FFrameBitmap->Image().isNull()) FFrameBitmap->Image().fill(Qt::black);
}

const AVCodec* TAVProbe::DecoderOf(const AVCodecParameters* Par, int AStream) {
    const AVCodec* codec = lav::avcodec_find_decoder(Par->codec_id);
    if (!codec)
        throw Exception(Format("Unsupported codec (id=%d) for input file stream #%d",
                               static_cast<int>(Par->codec_id), AStream));
    return codec;
}

void TAVProbe::OpenDecoder(int AStream) {
    // The open decoder is reused while the stream stays the same, so pictures buffered inside it
    // carry over between calls.
    if (FDecoder && FDecoderStream == AStream) return;
    FDecoder.reset();
    FDecoderStream = -1;
    const AVCodecParameters* par = FFormatContext->streams[AStream]->codecpar;
    const AVCodec* codec = DecoderOf(par, AStream);
    // Owned at once, so a decoder that does not open is freed again.
    auto dec = std::make_unique<TDecoder>();
    dec->Context.reset(lav::avcodec_alloc_context3(codec));
    AVCodecContext* context = dec->Context.get();
    const bool opened = context && lav::avcodec_parameters_to_context(context, par) >= 0 &&
                        dec->Open.Open(context, codec) >= 0;
    // Any failed step throws; FDecoder stays reset and FDecoderStream stays -1.
    if (!opened) throw Exception(Format("Error while opening codec for input file stream #%d", AStream));
    FDecoder = std::move(dec);
    FDecoderStream = AStream;
}

void TAVProbe::CheckVideoDecoder(int AStream) {
    // ReadVideoFrame's tests before it opens the decoder, on the stream as the file was opened.
    if (!FSource || AStream < 0 || AStream >= static_cast<int>(FSource->Streams.size())) return;
    const TStreamData& d = FSource->Streams[static_cast<size_t>(AStream)];
    const AVCodecParameters* par = d.Parameters.get();
    if (d.Type != AVMEDIA_TYPE_VIDEO || !par || par->width == 0 || par->height == 0) return;
    // Follows ReadVideoFrame's order: a shown picture file or an already open decoder skips the
    // check.
    if ((FImageDone && IsImageInput()) || (FDecoder && FDecoderStream == AStream)) return;
    // Raises only when no decoder exists for the codec; nothing is opened.
    DecoderOf(par, AStream);
}

bool TAVProbe::DecodePicture(int AStream) {
    AVFormatContext* ctx = FFormatContext.get();
    AVCodecContext* dec = FDecoder->Context.get();
    if (!FPicture) FPicture.reset(lav::av_frame_alloc());
    if (!FPacket) FPacket.reset(lav::av_packet_alloc());
    // An allocation failure is reported as no picture.
    if (!FPicture || !FPacket) return false;
    AVPacket* pkt = FPacket.get();
    const AVRational tb = ctx->streams[AStream]->time_base;
    // In a 1/90000 time base the ten-second cap is 900000.
    const int64_t limit = lav::av_rescale_q(MaxReadStreamTime, AV_TIME_BASE_Q, tb);
    int64_t first = AV_NOPTS_VALUE;
    int packets = 0;
    for (;;) {
        // A picture may still wait in the decoder from the previous call.
        int r = lav::avcodec_receive_frame(dec, FPicture.get());
        // A picture already ready in the decoder returns before any packet is read.
        if (r == 0) return true;
        if (r == AVERROR_EOF) return false;
        // Every packet read, of any stream, counts toward MaxReadPackets.
        if (packets >= MaxReadPackets) return false;
        FUntouched = false;
        r = lav::av_read_frame(ctx, pkt);
        if (r < 0) {
            // End of input: let the decoder give up what it still holds.
            if (lav::avcodec_send_packet(dec, nullptr) < 0) return false;
            continue;
        }
        ++packets;
        // Packets of other streams are dropped but still counted.
        if (pkt->stream_index != AStream) {
            lav::av_packet_unref(pkt);
            continue;
        }
        bool capped = false;
        // dts is preferred, with pts standing in when dts is missing.
        int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
        if (ts != AV_NOPTS_VALUE) {
            int64_t span;
            if (first == AV_NOPTS_VALUE)
                first = ts;
            else if (limit > 0 && (__builtin_sub_overflow(ts, first, &span) || span > limit))
                capped = true;
        }
        // A packet the decoder refuses is skipped.
        lav::avcodec_send_packet(dec, pkt);
        lav::av_packet_unref(pkt);
        // The packet past the cap is still sent before returning false, so a picture it completes
        // waits in the decoder for the next call.
        if (capped) return false;
    }
}

bool TAVProbe::PictureToBitmap() {
    const AVFrame* pic = FPicture.get();
    const int w = pic->width, h = pic->height;
    // The bitmap takes the decoded size first; a zero size leaves it empty and reports failure.
    FFrameBitmap->SetSize(w, h);
    if (w <= 0 || h <= 0) return false;
    const uint8_t* rows = pic->data[0];
    ptrdiff_t stride = pic->linesize[0];
    if (pic->format != AV_PIX_FMT_BGR24) {
        // The scaler asserts on a pixel format it cannot describe, taking the whole process down.
        if (!lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pic->format))) {
            ProbeLog(0, "Cannot initialize the toRGB conversion context\n");
            return false;
        }
        // Alignment 1 packs rows to w*3 bytes, so 640x480 needs 921600 bytes.
        int size = lav::av_image_get_buffer_size(AV_PIX_FMT_BGR24, w, h, 1);
        if (size <= 0) return false;
        if (!FRGBBuffer.GrowAligned(static_cast<size_t>(size), ScalerOutputPadding)) {
            ProbeLog(0, "Cannot allocate the toRGB picture buffer\n");
            return false;
        }
        uint8_t* dst[4] = {};
        int dstStride[4] = {};
        lav::av_image_fill_arrays(dst, dstStride, FRGBBuffer.Data.get(), AV_PIX_FMT_BGR24, w, h, 1);
        // sws_getCachedContext reuses the old context when sizes and formats match and frees it
        // otherwise; release hands it over so it is not freed twice.
        FScaleContext.reset(
            lav::sws_getCachedContext(FScaleContext.release(), w, h, static_cast<AVPixelFormat>(pic->format),
                                      w, h, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!FScaleContext) {
            ProbeLog(0, "Cannot initialize the toRGB conversion context\n");
            return false;
        }
        lav::sws_scale(FScaleContext.get(), pic->data, pic->linesize, 0, h, dst, dstStride);
        // From here on, rows and stride point into FRGBBuffer instead of the frame.
        rows = dst[0];
        stride = dstStride[0];
    }
    // Only the row's own pixels: a wider line size never writes past the bitmap's row.
    const size_t rowBytes = static_cast<size_t>(w) * 3;
    for (int y = 0; y < h; ++y) std::memcpy(FFrameBitmap->ScanLine(y), rows + y * stride, rowBytes);
    return true;
}

TBitmap* TAVProbe::ReadVideoFrame(int AStream) {
    if (Attached()) {
        ProbeLog(1, "frame cannot be read, handle is readonly.\n");
        FLastError = "frame cannot be read, handle is readonly.";
        throw Exception(FLastError);
    }
    NeedFrameBitmap();
    AVFormatContext* ctx = FFormatContext.get();
    if (!ctx) {
        LogNotLoaded(0);
        EmptyFrame();
        return FFrameBitmap.get();
    }
    int s = AStream;
    if (s < 0) {
        s = FFirstVideoStream;
        if (s < 0) {
            ProbeLog(0, "no video stream.\n");
            EmptyFrame();
            return FFrameBitmap.get();
        }
    } else if (s >= static_cast<int>(ctx->nb_streams)) {
        ProbeLog(0, "stream index #%d is invalid.\n", AStream);
        EmptyFrame();
        return FFrameBitmap.get();
    }
    const AVCodecParameters* par = ctx->streams[s]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) {
        ProbeLog(0, "stream #%d is not video stream.\n", s);
        EmptyFrame();
        return FFrameBitmap.get();
    }
    // A picture file has one picture: once shown, it is shown again without reading.
    if (FImageDone && IsImageInput()) return FFrameBitmap.get();
    if (par->width == 0 || par->height == 0) {
        EmptyFrame();
        return FFrameBitmap.get();
    }
    // An exception from OpenDecoder, for a missing decoder or one that will not open, reaches the
    // caller.
    OpenDecoder(s);
    // The stream's size, for the black frame when no picture comes.
    FFrameBitmap->SetSize(par->width, par->height);
    if (!DecodePicture(s)) {
        ProbeLog(2, "stream eof reached.\n");
        BlankFrame();
        return FFrameBitmap.get();
    }
    // Everything is sized from the decoded picture, which may differ from the stream's header.
    bool converted = PictureToBitmap();
    // The frame is released right after copying, so it holds no decoder buffer until the next
    // read.
    lav::av_frame_unref(FPicture.get());
    if (!converted) {
        BlankFrame();
        return FFrameBitmap.get();
    }
    NeedCopyBitmap();
    // QImage copies on write, so FCopyBitmap keeps the last decoded picture even after a later
    // read blanks or empties the frame bitmap.
    FCopyBitmap->Image() = FFrameBitmap->Image();
    // Set only after a picture has been converted, so a picture file whose read failed is read
    // again next time.
    FImageDone = IsImageInput();
    return FFrameBitmap.get();
}
