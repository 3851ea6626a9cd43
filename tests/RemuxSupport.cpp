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

std::string FixtureFolder() {
    std::string dir = ProgramDir() + "fixtures";
    std::filesystem::create_directories(dir);
    return dir;
}

double TimeOf(const QJsonObject& O, const char* Key) {
    QJsonValue v = O.value(Key);
    bool ok = false;
    double d = v.toString().toDouble(&ok);
    return ok ? d : std::nan("");
}

} // namespace

std::string MakeFixture(const std::string& FileName, const std::string& Args) {
    std::string path = FixtureFolder() + "/" + FileName;
    if (FileExists(path)) return path;
    const std::string part = PrivatePartName(path);
    if (!MakeMedia(Args, part)) {
        ADD_FAILURE() << "could not make fixture " << FileName;
        return path;
    }
    std::filesystem::rename(part, path);
    return path;
}

const std::string& Fixture(const std::string& Name) {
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
        ADD_FAILURE() << "no fixture " << Name;
    }
    return made[Name] = path;
}

std::string TProbe::Tag(const std::string& Key) const {
    for (auto& [k, v] : Tags)
        if (k == Key) return v;
    return "";
}

std::vector<TProbedPacket> TProbe::PacketsOf(int Stream) const {
    std::vector<TProbedPacket> out;
    for (auto& k : Packets)
        if (k.Stream == Stream) out.push_back(k);
    return out;
}

int TProbe::StreamOfType(const std::string& Type) const {
    for (size_t i = 0; i < Streams.size(); ++i)
        if (Streams[i].CodecType == Type) return static_cast<int>(i);
    return -1;
}

TProbe ProbeMedia(const std::string& File) {
    TProbe p;
    std::string out =
        CommandOutput("ffprobe -v quiet -of json -show_streams -show_format -show_packets '" + File + "'");
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out));
    if (!doc.isObject() || !doc.object().contains("format")) return p;
    p.Ok = true;
    QJsonObject root = doc.object();
    for (const QJsonValue& v : root.value("streams").toArray()) {
        QJsonObject s = v.toObject();
        TProbedStream st;
        st.CodecType = s.value("codec_type").toString().toStdString();
        st.CodecName = s.value("codec_name").toString().toStdString();
        st.Language = s.value("tags").toObject().value("language").toString().toStdString();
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
        k.Size = o.value("size").toString().toLongLong();
        p.Packets.push_back(k);
        if (k.Stream < 0 || static_cast<size_t>(k.Stream) >= p.Streams.size()) continue;
        TProbedStream& st = p.Streams[static_cast<size_t>(k.Stream)];
        st.Packets++;
        double at = std::isnan(k.Pts) ? k.Dts : k.Pts;
        double dur = std::isnan(k.Duration) ? 0 : k.Duration;
        if (!std::isnan(at)) {
            st.Start = std::min(st.Start, at);
            st.End = std::max(st.End, at + dur);
        }
        st.LongestPacket = std::max(st.LongestPacket, dur);
    }
    p.StartTime = TimeOf(root.value("format").toObject(), "start_time");
    QJsonObject tags = root.value("format").toObject().value("tags").toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it)
        p.Tags.emplace_back(it.key().toLower().toStdString(), it.value().toString().toStdString());
    return p;
}

TTestJob::TTestJob() : FEngine(std::make_unique<TCustomFFmpeg>()) {
    FEngine->InitContexts();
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
    EXPECT_TRUE(FEngine->AddInputFile(File)) << FEngine->LastError();
}

void TTestJob::Output(const std::string& File) {
    EXPECT_TRUE(FEngine->AddOutputFile(File)) << FEngine->LastError();
}

void TTestJob::Run() {
    EXPECT_EQ(FEngine->Start(false, tpNormal), nullptr);
}

std::vector<std::string> TTestJob::LogLines() const {
    std::lock_guard<std::mutex> g(FLogLock);
    return FLog;
}

bool TTestJob::Logged(const std::string& Text) const {
    std::lock_guard<std::mutex> g(FLogLock);
    for (auto& l : FLog)
        if (l.find(Text) != std::string::npos) return true;
    return false;
}

bool WaitFor(const std::function<bool()>& Condition) {
    for (int i = 0; i < 3000 && !Condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Condition();
}

char* DupText(const std::string& S) {
    return lav::av_strdup(S.c_str());
}

bool FileMissing(const std::string& Name) {
    std::error_code ec;
    return !std::filesystem::exists(Name, ec);
}
