/*
 * Test media for the probe suites is made on demand in a directory beside the program. Each file
 * comes from an ffmpeg command line, a prefix of another fixture, a helper, or bytes generated in
 * the test. ProbeFixture is the entry point: it calls MakeFixture only when the file is missing.
 * MakeFixture writes under a private name and renames into place, so concurrent test processes
 * never read a half-written file. The ffprobe and ffmpeg wrappers give independent JSON and raw
 * BGR frames to compare against. TLogCapture routes library log lines into one process-wide list
 * guarded by a mutex, from its construction until its destruction.
 */
#include "ProbeFixtures.h"

#include "AVUtilHlpr.h"
#include "Bitmap.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <unistd.h>

namespace {

// Both fragments end in a space so that further arguments can be appended directly; each lasts 3
// seconds.
const char* const Testsrc = "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 ";
const char* const Sine = "-f lavfi -i sine=frequency=440:duration=3 ";

// The ffmpeg arguments of each fixture made by the program.
const std::map<std::string, std::string>& Recipes() {
    // A function-local static is built once, on first use, and its initialisation is thread-safe
    // in C++.
    static const std::map<std::string, std::string> r = {
        {"av.avi", std::string(Testsrc) + Sine + "-c:v mpeg4 -c:a mp2"},
        {"av.mp4", std::string(Testsrc) + Sine +
                       "-c:v libx264 -pix_fmt yuv420p -c:a aac -metadata creation_time=2020-01-02T03:04:05Z"},
        {"audio.wav", std::string(Sine) + "-c:a pcm_s16le"},
        {"tags.mp3", std::string(Sine) +
                         "-c:a libmp3lame -metadata title='Sample Title' -metadata artist='Some Artist' "
                         "-metadata album='An Album' -metadata date=2021-05-03 -metadata track=7/12 "
                         "-metadata genre=Jazz -metadata comment='A comment' -metadata copyright='(c) Zelk'"},
        {"picture.png", "-f lavfi -i testsrc=size=160x120:rate=1:duration=1 -frames:v 1"},
        {"picture.jpg", "-f lavfi -i testsrc=size=160x120:rate=1:duration=1 -frames:v 1 -q:v 2"},
        {"picture.bmp", "-f lavfi -i testsrc=size=160x120:rate=1:duration=1 -frames:v 1"},
        {"programs.ts", std::string(Testsrc) + Sine + "-f lavfi -i sine=frequency=880:duration=3 " +
                            "-map 0:v -map 1:a -map 2:a -c:v mpeg2video -c:a mp2 "
                            "-program title=First:program_num=1:st=0:st=1 "
                            "-program title=Second:program_num=2:st=0:st=2"},
        // Two picture streams of different content.
        {"twovideo.mkv", std::string(Testsrc) + "-f lavfi -i smptebars=size=160x120:rate=25:duration=3 " +
                             "-map 0:v -map 1:v -c:v mpeg4 -g 1 -q:v 2"},
        // Every frame a key frame, its number drawn large.
        {"intra.mp4",
         "-f lavfi -i \"testsrc=size=160x120:rate=25:duration=4,drawtext=text='%{n}':fontsize=48:"
         "x=20:y=30:fontcolor=white:box=1:boxcolor=black\" -c:v mpeg4 -g 1 -q:v 2"},
        {"cover.mp3", std::string(Sine) +
                          "-f lavfi -i testsrc=size=64x48:rate=1:duration=1 -map 0:a -map 1:v "
                          "-c:a libmp3lame -c:v png -disposition:v attached_pic"},
        // Music with its tags and a cover.
        {"cover-tags.flac",
         std::string(Sine) +
             "-f lavfi -i testsrc=size=64x48:rate=1:duration=1 -map 0:a -map 1:v -frames:v 1 "
             "-c:a flac -c:v png -disposition:v attached_pic -metadata:s:v 'title=Album cover' "
             "-metadata:s:v 'comment=Cover (front)' -metadata title=Song -metadata artist=Singer "
             "-metadata album=Record -metadata track=3/9 -metadata date=2019 -metadata genre=Folk"},
        // Made late on the calendar's last day.
        {"late.nut", std::string(Sine) + "-c:a pcm_s16le -metadata creation_time=9999-12-31T23:30:00Z"},
        // Starts before zero: the text of a negative time.
        {"negstart.mkv", std::string(Sine) + "-output_ts_offset -0.5 -avoid_negative_ts disabled -c:a mp2"},
        // Durations the options window's slider is scaled to.
        {"ten.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=10 -c:v mpeg4"},
        {"three.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=3 -c:v mpeg4"},
        {"one.mkv", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mpeg4"},
        {"long.mkv", "-f lavfi -i color=c=red:size=32x24:rate=1/600:duration=7200 -c:v mpeg4"},
        {"wide.mkv", "-f lavfi -i testsrc=size=128x72:rate=10:duration=2 -c:v mpeg4"},
        // The options window's profiles convert this: a size every encoder takes, lossless sound.
        {"profile.avi", "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 "
                        "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2 "
                        "-c:v mpeg4 -q:v 3 -c:a pcm_s16le"},
        // The same with every picture a key frame, so that a cut starts where it is marked.
        {"profile-intra.mkv", "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 "
                              "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -ac 2 "
                              "-c:v mpeg4 -q:v 3 -g 1 -c:a pcm_s16le"},
        // The same at rates and channel counts that MP3 and MP2 encoders do not take.
        {"profile-96k.mkv", "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 "
                            "-f lavfi -i sine=frequency=440:sample_rate=96000:duration=1 -ac 2 "
                            "-c:v mpeg4 -q:v 3 -c:a pcm_s16le"},
        {"profile-5.1.mkv", "-f lavfi -i testsrc=size=176x144:rate=25:duration=1 "
                            "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 6 "
                            "-c:v mpeg4 -q:v 3 -c:a pcm_s16le"},
        // A video stream whose packets are all noise: no picture ever comes out of it.
        {"nodecode.avi",
         "-f lavfi -i testsrc=size=16x16:rate=25:duration=24 -c:v mjpeg -bsf:v noise=amount=1"},
        {"nodecode-dense.nut",
         "-f lavfi -i testsrc=size=8x8:rate=400:duration=8 -c:v png -pix_fmt gray -bsf:v noise=amount=1"},
    };
    return r;
}

std::string FixtureDir() {
    // Created by ProbeFixture before any fixture is made in it.
    return ProgramDir() + "probe-fixtures/";
}

void WriteBytes(const std::string& Name, const std::string& Bytes) {
    // Binary mode, so the bytes are written without newline translation.
    std::ofstream f(Name, std::ios::binary);
    f.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

std::string ReadBytes(const std::string& Name) {
    std::ifstream f(Name, std::ios::binary);
    // Reads the whole file; a missing file yields an empty string.
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Makes the fixture under a temporary name first: parallel test processes may make it at once.
bool MakeFixture(const std::string& Name, const std::string& Path) {
    std::string tmp = PrivatePartName(Path);
    bool ok = true;
    auto recipe = Recipes().find(Name);
    if (recipe != Recipes().end()) {
        ok = MakeMedia(recipe->second, tmp);
    } else if (Name == "truncated.avi" || Name == "truncated.mp4") {
        // The truncated fixtures are the first 20000 bytes of av.avi and the first 2048 of av.mp4.
        // ProbeFixture makes the source first if needed, and substr keeps the whole source if it
        // is shorter than that.
        size_t keep = Name == "truncated.avi" ? 20000 : 2048;
        WriteBytes(tmp,
                   ReadBytes(ProbeFixture(Name == "truncated.avi" ? "av.avi" : "av.mp4")).substr(0, keep));
    } else if (Name == "two_audio_and_ass.mkv") {
        ok = MakeTwoAudioAndAss(tmp);
    } else if (Name == "empty.bin") {
        WriteBytes(tmp, "");
    } else if (Name == "random.bin") {
        // A fixed seed gives std::mt19937 the same sequence on every run, so random.bin has the
        // same 65536 bytes each time it is made.
        std::mt19937 gen(7);
        std::string bytes(65536, '\0');
        for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
        WriteBytes(tmp, bytes);
    } else {
        // An unknown name records a test failure and writes nothing.
        ADD_FAILURE() << "no recipe for fixture " << Name;
        return false;
    }
    // The error_code overloads keep filesystem failures from throwing; they are ignored here.
    std::error_code ec;
    if (ok) std::filesystem::rename(tmp, Path, ec);
    // After a successful rename, tmp is already gone and this does nothing. After a failure, it
    // removes the partial file.
    std::filesystem::remove(tmp, ec);
    // Judged by the file's presence, so a rename that failed because another process had already
    // made the file still counts as success.
    return ok && std::filesystem::exists(Path);
}

struct TLogLine {
    int Level;
    std::string Text;
};
// Guards LogLines, which the library callback may append to from any thread.
std::mutex LogLock;
std::vector<TLogLine> LogLines;

} // namespace

std::string ProbeFixture(const std::string& Name) {
    std::filesystem::create_directories(FixtureDir());
    std::string path = FixtureDir() + Name;
    if (!std::filesystem::exists(path)) {
        // EXPECT rather than ASSERT: the failure is recorded, and the path is returned either way.
        EXPECT_TRUE(MakeFixture(Name, path)) << "could not make " << Name;
    }
    return path;
}

QJsonObject FFprobeJson(const std::string& File) {
    std::string out =
        CommandOutput("ffprobe -v error -of json -show_format -show_streams -show_programs '" + File + "'");
    return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

// Keeps exactly six fraction digits, padding or truncating without rounding. "1.44" gives
// 1*1000000 + 440000 = 1440000. The sign is taken from the text, because "-0.5" parses its whole
// part as 0; the result is -500000.
int64_t SecondsToUs(const QString& Text) {
    QStringList parts = Text.split('.');
    bool negative = Text.startsWith('-');
    int64_t whole = parts[0].toLongLong();
    QString frac = (parts.size() > 1 ? parts[1] : QString()).leftJustified(6, '0').left(6);
    int64_t us = (whole < 0 ? -whole : whole) * 1000000 + frac.toLongLong();
    return negative ? -us : us;
}

std::vector<uint8_t> ReferenceFrame(const std::string& File, int N, int VideoStream) {
    std::string out = CommandOutput("ffmpeg -nostdin -v error -i '" + File +
                                    "' -map 0:v:" + std::to_string(VideoStream) + " -vf 'select=eq(n\\," +
                                    std::to_string(N) + ")' -frames:v 1 -pix_fmt bgr24 -f rawvideo -");
    return std::vector<uint8_t>(out.begin(), out.end());
}

double MeanAbsDiff(const TBitmap& Bitmap, const std::vector<uint8_t>& Rows) {
    const size_t rowBytes = static_cast<size_t>(Bitmap.Width()) * 3;
    // 1e9 signals a mismatch when the bitmap is empty or the sizes differ, well above any
    // threshold used. Rows are taken as 3 bytes a pixel.
    if (Bitmap.Height() == 0 || Rows.size() != rowBytes * static_cast<size_t>(Bitmap.Height())) return 1e9;
    double sum = 0;
    for (int y = 0; y < Bitmap.Height(); ++y) {
        const uint8_t* line = Bitmap.ScanLine(y);
        const uint8_t* ref = Rows.data() + static_cast<size_t>(y) * rowBytes;
        for (size_t i = 0; i < rowBytes; ++i) sum += std::abs(int(line[i]) - int(ref[i]));
    }
    // Averaged per byte: for 160x120 that is 57600 bytes, so a total difference of 115200 gives
    // 2.0.
    return sum / static_cast<double>(Rows.size());
}

TLogCapture::TLogCapture() {
    // Cleared first, so lines from an earlier capture in the same process are not counted.
    Clear();
    lav::av_log_set_callback(&TLogCapture::Callback);
}

TLogCapture::~TLogCapture() {
    // Puts back the library's default callback, not whatever callback was installed before this
    // capture.
    lav::av_log_set_callback(lav::av_log_default_callback);
}

void TLogCapture::Callback(void*, int Level, const char* Fmt, va_list Args) {
    char buf[1024];
    // Messages longer than the buffer are truncated by vsnprintf. Each call is stored as one line,
    // so text the library sends in pieces is stored in pieces.
    std::vsnprintf(buf, sizeof buf, Fmt, Args);
    std::lock_guard<std::mutex> g(LogLock);
    LogLines.push_back({Level, buf});
}

// Matches whole text exactly, trailing newline included; Level -1 accepts any level.
int TLogCapture::Count(const std::string& Text, int Level) const {
    std::lock_guard<std::mutex> g(LogLock);
    int n = 0;
    for (const TLogLine& l : LogLines)
        if (l.Text == Text && (Level < 0 || l.Level == Level)) ++n;
    return n;
}

void TLogCapture::Clear() {
    std::lock_guard<std::mutex> g(LogLock);
    LogLines.clear();
}
