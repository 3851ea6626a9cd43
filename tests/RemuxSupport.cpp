/*
 * Builds the media files the remux suites read, runs ffprobe over a file and gathers its JSON into
 * TProbe, and wraps one TCustomFFmpeg job for the tests. Each fixture is made by the ffmpeg
 * program under a name private to the process and then renamed into place, so processes that build
 * it at once never read half a file. The per-process maps in Fixture and StampFixture then hand
 * back the same path. ProbeMedia fills the streams first and then folds each packet into its
 * stream's count and time span. TTestJob's log and termination count are written from the engine's
 * callbacks and read by the test, so they sit behind a mutex and an atomic.
 */
#include "RemuxSupport.h"

#include "AVUtilHlpr.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

// Creating the folder on each call does nothing once it exists, so any helper can call this first;
// a failure to create it throws.
std::string FixtureFolder() {
    std::string dir = ProgramDir() + "fixtures";
    std::filesystem::create_directories(dir);
    return dir;
}

// ffprobe's JSON gives times as strings, so the value is parsed from text; a key that is absent or
// holds no number gives NaN, which callers test with std::isnan.
double TimeOf(const QJsonObject& O, const char* Key) {
    QJsonValue v = O.value(Key);
    bool ok = false;
    double d = v.toString().toDouble(&ok);
    return ok ? d : std::nan("");
}

} // namespace

std::string MakeFixture(const std::string& FileName, const std::string& Args) {
    std::string path = FixtureFolder() + "/" + FileName;
    // An existing file is taken as complete, because it only appears through the rename below.
    if (FileExists(path)) return path;
    // The part name carries this process's id, so two suites making the same fixture at once write
    // separate files and the rename puts one whole file in place.
    const std::string part = PrivatePartName(path);
    // On failure the missing path is still returned, so the test goes on and fails where it reads
    // the file, with this failure already recorded.
    if (!MakeMedia(Args, part)) {
        ADD_FAILURE() << "could not make fixture " << FileName;
        return path;
    }
    std::filesystem::rename(part, path);
    return path;
}

const std::string& Fixture(const std::string& Name) {
    // Remembered per process, including a failed or unknown name's path, so each name is made or
    // looked up at most once; std::map keeps the returned references valid as entries are added.
    static std::map<std::string, std::string> made;
    auto it = made.find(Name);
    if (it != made.end()) return it->second;
    // Inputs first; the length is an output option, so it bounds every input.
    const std::string av = "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=f=440:r=44100 ";
    std::string path;
    if (Name == "avi") {
        path = MakeFixture("src-mpeg4-mp2.avi", av + "-t 3 -c:v mpeg4 -g 10 -c:a mp2 -b:a 64k");
    } else if (Name == "mp4") {
        path = MakeFixture("src-h264-aac.mp4",
                           av + "-t 3 -c:v libx264 -preset ultrafast -g 10 -c:a aac -b:a 64k");
    } else if (Name == "mkv") {
        // The two cues are written as SubRip text beside the fixtures and fed as a third input,
        // which -map 2 carries into the file.
        std::string srt = FixtureFolder() + "/two-cues.srt";
        if (!FileExists(srt))
            WriteTextFile(
                srt,
                "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:03,000\nWorld\n\n");
        path = MakeFixture("src-mpeg4-vorbis-srt.mkv",
                           av + "-i '" + srt +
                               "' -map 0 -map 1 -map 2 -t 3 -c:v mpeg4 -g 10 -c:a libvorbis -c:s srt");
    } else if (Name == "ts") {
        path = MakeFixture("src-mpeg4-mp2.ts", av + "-t 3 -c:v mpeg4 -g 10 -c:a mp2 -b:a 64k");
    } else {
        // The unknown name is still cached, with an empty path, so later calls return it without
        // failing again.
        ADD_FAILURE() << "no fixture " << Name;
    }
    return made[Name] = path;
}

namespace {

// Whether some packet of the stream of that kind has a decoding time not above the one before it.
bool StampGoesBack(const std::string& File, const std::string& Type) {
    const TProbe p = ProbeMedia(File);
    const int stream = p.StreamOfType(Type);
    // last starts far below any stamp, so the first packet never counts as going back; a NaN stamp
    // compares false and is not kept, so packets without one are skipped. For stamps 0.00, 0.04,
    // 0.04 the third returns true.
    double last = -1e100;
    for (const TProbedPacket& k : p.PacketsOf(stream)) {
        if (k.Dts <= last) return true;
        if (!std::isnan(k.Dts)) last = k.Dts;
    }
    return false;
}

} // namespace

const std::string& StampFixture(const std::string& Name) {
    static std::map<std::string, std::string> made;
    // For a new name, made[Name] creates an empty entry that path fills below, so an unknown name
    // or a failed cut is cached too.
    if (auto it = made.find(Name); it != made.end()) return it->second;
    std::string& path = made[Name];
    const std::string folder = FixtureFolder();
    std::string kind;
    if (Name == "dvd") {
        // A DVD's units are 2048-byte packs; the cut takes whole ones, from the start of a unit.
        const std::string whole = MakeFixture(
            "dvd-11s.mpg", "-f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=11 -f lavfi -i "
                           "sine=frequency=400:duration=11:sample_rate=48000 -target ntsc-dvd -aspect 16:9");
        path = folder + "/dvd-part.mpg";
        kind = "audio";
        if (!FileExists(path)) {
            const std::string part = PrivatePartName(path);
            // dd copies count blocks of bs bytes after skipping skip blocks, so the cut starts and
            // ends on a unit boundary; only a successful copy is renamed into place, and otherwise
            // the path stays missing and the check below fails on it.
            if (RunCommand("dd if='" + whole + "' of='" + part +
                           "' bs=2048 skip=588 count=234 status=none") == 0)
                std::filesystem::rename(part, path);
        }
    } else if (Name == "restarted") {
        // Both recordings share these settings; the second adds -output_ts_offset 0.5 so its
        // stamps begin at 0.5 s, and JoinSharedFile puts the two files' bytes one after the other.
        const std::string av =
            "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=f=440:r=48000 -t 2 "
            "-c:v libx264 -preset ultrafast -g 12 -c:a aac ";
        path = folder + "/restarted-stamps.mkv";
        kind = "video";
        JoinSharedFile(path, MakeFixture("recording-a.mkv", av),
                       MakeFixture("recording-b.mkv", av + "-output_ts_offset 0.5"));
    } else {
        ADD_FAILURE() << "no fixture " << Name;
        return path;
    }
    // Runs on the first call in each process, even when the file already existed, so a change in
    // how ffmpeg stamps is reported; a missing file probes with no streams and fails here too.
    if (!StampGoesBack(path, kind))
        ADD_FAILURE() << path << ": the ffmpeg program no longer makes its stamps so";
    return path;
}

// ProbeMedia stores keys lower-cased, so Key must be lower-case to match; the first match wins,
// and an absent tag reads as an empty string, the same as an empty one.
std::string TProbe::Tag(const std::string& Key) const {
    for (auto& [k, v] : Tags)
        if (k == Key) return v;
    return "";
}

// Returns copies in file order; an index no packet has, such as the -1 of StreamOfType, gives an
// empty list.
std::vector<TProbedPacket> TProbe::PacketsOf(int Stream) const {
    std::vector<TProbedPacket> out;
    for (auto& k : Packets)
        if (k.Stream == Stream) out.push_back(k);
    return out;
}

// The index is the stream's position in ffprobe's streams array.
int TProbe::StreamOfType(const std::string& Type) const {
    for (size_t i = 0; i < Streams.size(); ++i)
        if (Streams[i].CodecType == Type) return static_cast<int>(i);
    return -1;
}

TProbe ProbeMedia(const std::string& File) {
    TProbe p;
    // -v quiet leaves only the JSON in the captured output for the parser.
    std::string out =
        CommandOutput("ffprobe -v quiet -of json -show_streams -show_format -show_packets '" + File + "'");
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out));
    // ffprobe reports a format for a file it opens, so its absence marks a failed probe and Ok
    // stays false with nothing filled in.
    if (!doc.isObject() || !doc.object().contains("format")) return p;
    p.Ok = true;
    QJsonObject root = doc.object();
    for (const QJsonValue& v : root.value("streams").toArray()) {
        QJsonObject s = v.toObject();
        TProbedStream st;
        st.CodecType = s.value("codec_type").toString().toStdString();
        st.CodecName = s.value("codec_name").toString().toStdString();
        st.Language = s.value("tags").toObject().value("language").toString().toStdString();
        // Start and End begin at opposite extremes so the first timed packet sets both; a stream
        // with no timed packets keeps 1e100 and -1e100.
        st.Start = 1e100;
        st.End = -1e100;
        p.Streams.push_back(st);
    }
    for (const QJsonValue& v : root.value("packets").toArray()) {
        QJsonObject o = v.toObject();
        TProbedPacket k;
        k.Stream = o.value("stream_index").toInt();
        k.Pts = TimeOf(o, "pts_time");
        k.Dts = TimeOf(o, "dts_time");
        k.Duration = TimeOf(o, "duration_time");
        k.Key = o.value("flags").toString().startsWith("K");
        // size comes as a string in ffprobe's JSON, hence the text conversion.
        k.Size = o.value("size").toString().toLongLong();
        p.Packets.push_back(k);
        // A packet whose index has no stream is still kept in Packets but counted into no stream.
        if (k.Stream < 0 || static_cast<size_t>(k.Stream) >= p.Streams.size()) continue;
        TProbedStream& st = p.Streams[static_cast<size_t>(k.Stream)];
        st.Packets++;
        // A packet's time is its presentation stamp, else its decoding stamp, and a missing
        // duration counts as 0; a packet at 2.96 s lasting 0.04 s pushes End to 3.0.
        double at = std::isnan(k.Pts) ? k.Dts : k.Pts;
        double dur = std::isnan(k.Duration) ? 0 : k.Duration;
        if (!std::isnan(at)) {
            st.Start = std::min(st.Start, at);
            st.End = std::max(st.End, at + dur);
        }
        st.LongestPacket = std::max(st.LongestPacket, dur);
    }
    // NaN when the container gives no start time.
    p.StartTime = TimeOf(root.value("format").toObject(), "start_time");
    QJsonObject tags = root.value("format").toObject().value("tags").toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it)
        p.Tags.emplace_back(it.key().toLower().toStdString(), it.value().toString().toStdString());
    return p;
}

TTestJob::TTestJob() : FEngine(std::make_unique<TCustomFFmpeg>()) {
    FEngine->InitContexts();
    // The engine calls these from its job's thread, so the log is appended under FLogLock and the
    // count is atomic.
    FEngine->OnLog = [this](TCustomFFmpeg*, int, const std::string& Msg) {
        std::lock_guard<std::mutex> g(FLogLock);
        FLog.push_back(Msg);
    };
    FEngine->OnTerminate = [this](TCustomFFmpeg*) { FTerminations++; };
}

TTestJob::~TTestJob() = default;

void TTestJob::CopyAllStreams() {
    FEngine->VideoStreamCopy = FEngine->AudioStreamCopy = FEngine->SubtitleStreamCopy = 1;
}

void TTestJob::Input(const std::string& File) {
    // EXPECT rather than ASSERT: a refused file records the failure with the engine's message and
    // the test continues.
    EXPECT_TRUE(FEngine->AddInputFile(File)) << FEngine->LastError();
}

void TTestJob::Output(const std::string& File) {
    EXPECT_TRUE(FEngine->AddOutputFile(File)) << FEngine->LastError();
}

void TTestJob::Run() {
    // A null result from Start counts as success.
    EXPECT_EQ(FEngine->Start(false, tpNormal), nullptr);
}

std::vector<std::string> TTestJob::LogLines() const {
    std::lock_guard<std::mutex> g(FLogLock);
    // Returns a copy taken under the lock, so the caller can read it while the job still logs.
    return FLog;
}

bool TTestJob::Logged(const std::string& Text) const {
    std::lock_guard<std::mutex> g(FLogLock);
    for (auto& l : FLog)
        if (l.find(Text) != std::string::npos) return true;
    return false;
}

bool WaitFor(const std::function<bool()>& Condition) {
    // Polls every 10 ms for at most 3000 rounds, about 30 s, then reads the condition once more,
    // so one met during the last wait still counts.
    for (int i = 0; i < 3000 && !Condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Condition();
}

char* DupText(const std::string& S) {
    // Allocated by av_strdup, so it is to be released with the library's av_free rather than free
    // or delete.
    return lav::av_strdup(S.c_str());
}

bool FileMissing(const std::string& Name) {
    std::error_code ec;
    // The error_code overload reports a path that cannot be checked as missing instead of
    // throwing.
    return !std::filesystem::exists(Name, ec);
}
