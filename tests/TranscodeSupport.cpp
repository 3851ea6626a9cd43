/*
 * Shared helpers for the transcode tests: building input fixtures, reading facts back from output
 * files, and feeding options to the engine. ProbeFacts runs ffprobe and turns its JSON into
 * TMediaFacts, whose Of picks a stream by type. TranscodeFixture and QuadrantsFixture create each
 * fixture through MakeFixture at most once per process and cache the path in a static map.
 * QuadrantsFixture uses WriteWithDisplayMatrix to remux its plain picture into MP4 with a display
 * matrix attached. DecodeS16 and DecodePicture pipe ffmpeg's raw output back into memory through
 * ProgramOutput.
 */
#include "TranscodeSupport.h"

#include "AVCodecHlpr.h"
#include "AVFormatHlpr.h"
#include "MyUtils.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

namespace {

// ffprobe prints many numbers as JSON strings, so the string form is tried first, then a JSON
// number, and anything else gives 0. For example, "44100" gives 44100.
double Number(const QJsonValue& V) {
    bool ok = false;
    double d = V.toString().toDouble(&ok);
    return ok ? d : (V.isDouble() ? V.toDouble() : 0);
}

// Collects the command's whole standard output in 64 KiB reads until end of file. If popen fails
// the result is empty, and the command's exit status is ignored.
std::vector<uint8_t> ProgramOutput(const std::string& Command) {
    std::vector<uint8_t> out;
    FILE* f = popen(Command.c_str(), "r");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(f);
    return out;
}

} // namespace

// Returns the first stream of the given type. If there is none, it returns a static
// default-constructed stream, so callers read zeros and the returned reference stays valid.
const TStreamFacts& TMediaFacts::Of(const std::string& Type) const {
    static const TStreamFacts none;
    for (const auto& s : Streams)
        if (s.Type == Type) return s;
    return none;
}

// -count_frames makes ffprobe decode the streams so that nb_read_frames is filled in. Output that
// is not a JSON object with a "format" entry leaves Ok false and no streams.
TMediaFacts ProbeFacts(const std::string& File) {
    TMediaFacts m;
    std::string out =
        CommandOutput("ffprobe -v quiet -of json -count_frames -show_streams -show_format '" + File + "'");
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out));
    if (!doc.isObject() || !doc.object().contains("format")) return m;
    m.Ok = true;
    m.Duration = Number(doc.object().value("format").toObject().value("duration"));
    for (const QJsonValue& v : doc.object().value("streams").toArray()) {
        QJsonObject s = v.toObject();
        TStreamFacts f;
        f.Type = s.value("codec_type").toString().toStdString();
        f.Codec = s.value("codec_name").toString().toStdString();
        f.PixFmt = s.value("pix_fmt").toString().toStdString();
        f.DisplayAspect = s.value("display_aspect_ratio").toString().toStdString();
        f.FrameRate = s.value("avg_frame_rate").toString().toStdString();
        f.Width = s.value("width").toInt();
        f.Height = s.value("height").toInt();
        f.SampleRate = static_cast<int>(Number(s.value("sample_rate")));
        f.Channels = s.value("channels").toInt();
        f.Frames = static_cast<int>(Number(s.value("nb_read_frames")));
        // A stream without its own duration takes the container's.
        f.Duration = s.contains("duration") ? Number(s.value("duration")) : m.Duration;
        // True only when the attached_pic disposition is exactly 1.
        f.Cover = s.value("disposition").toObject().value("attached_pic").toInt() == 1;
        m.Streams.push_back(f);
    }
    return m;
}

// TakeToken splits each line at "=" into the option name and the value left over, and the pair
// goes through the engine's own ParseOption.
void ApplyOptions(TCustomFFmpeg& E, std::initializer_list<std::string> Lines) {
    for (const std::string& l : Lines) {
        std::string value = l;
        std::string name = TakeToken(value, "=", true);
        E.ParseOption(name, value);
    }
}

// Builds the named fixture on first use and caches its path. An unknown name records a test
// failure and caches an empty path. References into std::map stay valid as more entries are added.
const std::string& TranscodeFixture(const std::string& Name) {
    static std::map<std::string, std::string> made;
    auto it = made.find(Name);
    if (it != made.end()) return it->second;
    // Two mono sine sources are merged by amerge into one two-channel stream, 3 seconds long.
    const std::string tones = "-f lavfi -i sine=f=440:r=44100 -f lavfi -i sine=f=660:r=44100 -filter_complex "
                              "amerge -t 3 ";
    std::string path;
    if (Name == "wav")
        path = MakeFixture("tones-s16.wav", tones + "-c:a pcm_s16le");
    else if (Name == "u8")
        path = MakeFixture("tones-u8.wav", tones + "-c:a pcm_u8");
    else if (Name == "s32")
        path = MakeFixture("tones-s32.wav", tones + "-c:a pcm_s32le");
    else if (Name == "pattern")
        path = MakeFixture("square.mkv",
                           "-f lavfi -i color=black:s=160x120:r=25:d=1,"
                           "drawbox=x=40:y=40:w=16:h=16:color=white:t=fill -c:v ffv1 -pix_fmt yuv420p");
    else if (Name == "late")
        path = MakeFixture("late-audio.mkv",
                           "-f lavfi -i testsrc=size=160x120:rate=25:d=3 -itsoffset 0.5 -f lavfi "
                           "-i sine=f=440:r=44100:d=2.5 -map 0 -map 1 -c:v mpeg4 -c:a pcm_s16le");
    else if (Name == "96k")
        path = MakeFixture("tone-96k-stereo.wav", "-f lavfi -i sine=f=440:r=96000:d=1 -ac 2 -c:a pcm_s16le");
    else if (Name == "5.1")
        path =
            MakeFixture("tone-48k-5.1.wav",
                        "-f lavfi -i sine=f=440:r=48000:d=1 -af "
                        "'pan=5.1|c0=c0|c1=0.8*c0|c2=0.6*c0|c3=0.4*c0|c4=0.3*c0|c5=0.2*c0' -c:a pcm_s16le");
    else if (Name == "10fps" || Name == "50fps")
        path = MakeFixture("testsrc-" + Name + ".avi", "-f lavfi -i testsrc=size=160x120:rate=" +
                                                           Name.substr(0, 2) + ":d=3 -c:v mpeg4 -q:v 4");
    else
        ADD_FAILURE() << "no fixture " << Name;
    // Caches the path and returns a reference to the map's own copy.
    return made[Name] = path;
}

// Copies the packets of the source's first video stream, without re-encoding, into a single-stream
// MP4 at Target. A display matrix is added only when Matrix is not null. TFiles frees everything
// on every return path.
bool WriteWithDisplayMatrix(const std::string& Source, const std::string& Target, const int32_t* Matrix) {
    struct TFiles {
        AVFormatContext* In = nullptr;
        AVFormatContext* Out = nullptr;
        AVPacket* Pkt = nullptr;
        ~TFiles() {
            lav::av_packet_free(&Pkt);
            if (Out) {
                // The output file is closed only if avio_open2 got as far as opening it.
                if (Out->pb) lav::avio_closep(&Out->pb);
                lav::avformat_free_context(Out);
            }
            lav::avformat_close_input(&In);
        }
    } f;
    if (lav::avformat_open_input(&f.In, Source.c_str(), nullptr, nullptr) < 0 ||
        lav::avformat_find_stream_info(f.In, nullptr) < 0)
        return false;
    int video = -1;
    for (unsigned i = 0; i < f.In->nb_streams && video < 0; ++i)
        if (f.In->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = static_cast<int>(i);
    if (video < 0 || lav::avformat_alloc_output_context2(&f.Out, nullptr, "mp4", Target.c_str()) < 0)
        return false;
    const AVStream* in = f.In->streams[video];
    AVStream* out = lav::avformat_new_stream(f.Out, nullptr);
    if (!out || lav::avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) return false;
    // A zero tag lets the MP4 muxer choose its own tag instead of inheriting the source
    // container's.
    out->codecpar->codec_tag = 0;
    out->time_base = in->time_base;
    // The matrix goes into the stream's side data before the header, which the muxer writes it into.
    if (Matrix) {
        // The side data is nine int32 values, the 3×3 matrix.
        uint8_t* sd = lav::av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
        if (!sd) return false;
        std::memcpy(sd, Matrix, 9 * sizeof(int32_t));
    }
    if (lav::avio_open2(&f.Out->pb, Target.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0 ||
        lav::avformat_write_header(f.Out, nullptr) < 0)
        return false;
    f.Pkt = lav::av_packet_alloc();
    if (!f.Pkt) return false;
    while (lav::av_read_frame(f.In, f.Pkt) >= 0) {
        if (f.Pkt->stream_index == video) {
            // The output has just one stream, so each copied packet goes to index 0.
            f.Pkt->stream_index = 0;
            // Writing the header can change the output stream's time base, so timestamps are
            // rescaled rather than copied.
            lav::av_packet_rescale_ts(f.Pkt, in->time_base, out->time_base);
            if (lav::av_interleaved_write_frame(f.Out, f.Pkt) < 0) return false;
        }
        lav::av_packet_unref(f.Pkt);
    }
    // Success requires the trailer to be written as well as every packet.
    return lav::av_write_trailer(f.Out) >= 0;
}

// Accepts "none", "hflip", "rot90", "rot180", "rot270" or "rot45", each optionally ending in
// "-sar43". For example, "rot90-sar43" gives kind "rot90" on top of the plain fixture with a 4/3
// sample aspect ratio.
const std::string& QuadrantsFixture(const std::string& Name) {
    static std::map<std::string, std::string> made;
    auto it = made.find(Name);
    if (it != made.end()) return it->second;
    // The map entry exists before any early return, so an unknown name still caches the plain
    // fixture path.
    std::string& path = made[Name];
    const std::string suffix = "-sar43";
    const bool wide =
        Name.size() > suffix.size() && Name.compare(Name.size() - suffix.size(), suffix.size(), suffix) == 0;
    const std::string kind = wide ? Name.substr(0, Name.size() - suffix.size()) : Name;
    const std::string plain = MakeFixture(
        wide ? "quadrants-640x360-sar43.mp4" : "quadrants-640x360.mp4",
        std::string(
            "-f lavfi -i color=white:s=640x360:r=25:d=0.4,drawbox=x=0:y=0:w=320:h=180:color=red:t=fill,"
            "drawbox=x=320:y=0:w=320:h=180:color=lime:t=fill,drawbox=x=0:y=180:w=320:h=180:color=blue:t="
            "fill") +
            (wide ? ",setsar=4/3" : "") + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    path = plain;
    int32_t matrix[9];
    if (kind == "none") return path;
    if (kind == "hflip") {
        lav::av_display_rotation_set(matrix, 0);
        lav::av_display_matrix_flip(matrix, 1, 0);
    } else if (kind == "rot90" || kind == "rot180" || kind == "rot270" || kind == "rot45") {
        // The angle is read from the name, so "rot45" gives 45.
        lav::av_display_rotation_set(matrix, std::stod(kind.substr(3)));
    } else {
        ADD_FAILURE() << "no fixture " << Name;
        return path;
    }
    // The file is named from the full Name, so the -sar43 variants get their own files.
    path = ExtractFilePath(plain) + "quadrants-" + Name + ".mp4";
    if (!FileExists(path)) {
        // Suites run side by side: written under a private name, then moved into place at once.
        const std::string part = PrivatePartName(path);
        // The file is moved into place only after a successful write, so a failure leaves nothing
        // at path.
        if (WriteWithDisplayMatrix(plain, part, matrix))
            std::filesystem::rename(part, path);
        else
            ADD_FAILURE() << "could not write " << path;
    }
    return path;
}

std::vector<int16_t> DecodeS16(const std::string& File) {
    std::vector<uint8_t> bytes =
        ProgramOutput("ffmpeg -nostdin -v error -i '" + File + "' -map 0:a:0 -f s16le -c:a pcm_s16le -");
    // Each sample is two little-endian bytes, and an odd trailing byte is dropped. For example,
    // bytes 0x34, 0x12 give 0x1234.
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return s;
}

// Returns only the first video frame, as raw bytes in the requested pixel format.
std::vector<uint8_t> DecodePicture(const std::string& File, const std::string& PixFmt) {
    return ProgramOutput("ffmpeg -nostdin -v error -i '" + File +
                         "' -map 0:v:0 -frames:v 1 -f rawvideo -pix_fmt " + PixFmt + " -");
}
