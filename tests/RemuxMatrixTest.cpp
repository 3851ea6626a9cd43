// Every stream copied from each test-made source into each container, against the ffmpeg
// program's "-map 0 -c copy" of the same pair: the same outcome, streams, packets and lengths.
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "EngineTestPeer.h"
#include "RemuxSupport.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

struct TPair {
    const char* Source;
    const char* Container;
    bool HeaderRefused; // SubRip has no place in MP4 or AVI
};

void PrintTo(const TPair& P, std::ostream* Os) {
    *Os << P.Source << " -> " << P.Container;
}

using RemuxMatrix = TQuietTable<TPair>;

TEST_P(RemuxMatrix, MatchesTheFfmpegProgramsStreamCopy) {
    const TPair& p = GetParam();
    const std::string& source = Fixture(p.Source);
    TTempDir dir;
    std::string ours = dir.File(std::string("ours.") + p.Container);
    std::string theirs = dir.File(std::string("theirs.") + p.Container);
    bool theirsOk =
        RunCommand("ffmpeg -nostdin -v quiet -y -i '" + source + "' -map 0 -c copy '" + theirs + "'") == 0;
    ASSERT_EQ(!theirsOk, p.HeaderRefused) << "the ffmpeg program no longer behaves as this table says";

    TTestJob job;
    job.Input(source);
    job.CopyAllStreams();
    job.Output(ours);
    job.Run();
    EXPECT_EQ(job.Terminations(), 1);

    if (p.HeaderRefused) {
        EXPECT_FALSE(job.E().Finished());
        EXPECT_TRUE(job.E().ExceptionRaised());
        EXPECT_EQ(job.E().ExceptionMessage(),
                  "Could not write header for output file #0 (incorrect codec parameters ?)");
        EXPECT_TRUE(FileMissing(ours));
        return;
    }
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    EXPECT_FALSE(job.E().ExceptionRaised());
    TProbe a = ProbeMedia(ours), b = ProbeMedia(theirs);
    ASSERT_TRUE(a.Ok);
    ASSERT_TRUE(b.Ok);
    ASSERT_EQ(a.Streams.size(), b.Streams.size());
    for (size_t i = 0; i < a.Streams.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        const TProbedStream &x = a.Streams[i], &y = b.Streams[i];
        EXPECT_EQ(x.CodecName, y.CodecName);
        EXPECT_EQ(x.Packets, y.Packets);
        double tolerance = std::max(x.LongestPacket, y.LongestPacket) + 0.001;
        EXPECT_NEAR(x.End - x.Start, y.End - y.Start, tolerance);
    }
}

std::string PairName(const ::testing::TestParamInfo<TPair>& Info) {
    return std::string(Info.param.Source) + "_to_" + Info.param.Container;
}

INSTANTIATE_TEST_SUITE_P(AllPairs, RemuxMatrix,
                         ::testing::Values(TPair{"avi", "mp4", false}, TPair{"avi", "mkv", false},
                                           TPair{"avi", "avi", false}, TPair{"avi", "ts", false},
                                           TPair{"mp4", "mp4", false}, TPair{"mp4", "mkv", false},
                                           TPair{"mp4", "avi", false}, TPair{"mp4", "ts", false},
                                           TPair{"mkv", "mp4", true}, TPair{"mkv", "mkv", false},
                                           TPair{"mkv", "avi", true}, TPair{"mkv", "ts", false}),
                         PairName);

// ---- sound copied into a file of its own kind ----

struct TOwnKindCase {
    const char* Name;
    const char* Args; // how the ffmpeg program makes the source
    const char* Ext;
};

void PrintTo(const TOwnKindCase& C, std::ostream* Os) {
    *Os << C.Name;
}

// The sound's duration as ffprobe reads it from the stream's header, -1 when it says none.
double SoundDuration(const std::string& File) {
    const std::string text =
        CommandOutput("ffprobe -v error -select_streams a:0 -show_entries stream=duration "
                      "-of csv=p=0 '" +
                      File + "'");
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? -1 : d;
}

const std::string Picture3s = "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -c:v mpeg4 ";

// The writers of these kinds keep the time base a copy gives them; AVI heads MP3 sound with its
// frame length (1152 samples, 576 below 32 kHz) as the block size.
const TOwnKindCase OwnKindCases[] = {
    {"mp3_with_tags",
     "-f lavfi -i sine=f=440:duration=3 -c:a libmp3lame -metadata title=Song -metadata artist=Me", "mp3"},
    {"ac3_5_1", "-f lavfi -i sine=f=440:duration=3:sample_rate=48000 -ac 6 -c:a ac3", "ac3"},
    {"flac_24_bit_96_khz", "-f lavfi -i sine=f=440:duration=3:sample_rate=96000 -c:a flac -sample_fmt s32",
     "flac"},
    {"avi_with_mp3", "-f lavfi -i sine=f=440:duration=3 -c:a libmp3lame", "avi"},
    {"avi_with_mp3_at_22_khz", "-f lavfi -i sine=f=440:duration=3:sample_rate=22050 -c:a libmp3lame", "avi"},
};

using OwnKindCopy = TQuietTable<TOwnKindCase>;

TEST_P(OwnKindCopy, CopiesEveryPacketWithItsDuration) {
    const TOwnKindCase& c = GetParam();
    const std::string ext = c.Ext;
    const std::string source = MakeFixture(std::string("own-") + c.Name + "." + ext,
                                           (ext == "avi" ? Picture3s : std::string()) + c.Args);
    TTempDir dir;
    const std::string out = dir.File("copy." + ext);
    TTestJob job;
    job.Input(source);
    job.CopyAllStreams();
    job.Output(out);
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();

    const TProbe in = ProbeMedia(source), ours = ProbeMedia(out);
    ASSERT_TRUE(ours.Ok) << out;
    const int a = in.StreamOfType("audio"), b = ours.StreamOfType("audio");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_GT(in.Streams[static_cast<size_t>(a)].Packets, 20);
    EXPECT_EQ(ours.Streams[static_cast<size_t>(b)].Packets, in.Streams[static_cast<size_t>(a)].Packets);
    const double duration = SoundDuration(source);
    ASSERT_GT(duration, 2.9);
    EXPECT_NEAR(SoundDuration(out), duration, 0.001);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OwnKindCopy, ::testing::ValuesIn(OwnKindCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A copy's time base is always one times can be rescaled with: a codec's that says none (an MP3's is
// 1/0) never wins over the stream's, and a stream without one takes its kind's.
struct TCopyTimeBaseCase {
    const char* Name;
    bool Mp3;            // the own-kind MP3, else the avi fixture
    AVMediaType Kind;    // the stream looked at
    bool Unset;          // the input stream's time base is made 1/0 before the set-up
    AVRational Expected; // {0, 0}: the input stream's own
};

void PrintTo(const TCopyTimeBaseCase& C, std::ostream* Os) {
    *Os << C.Name;
}

using CopyTimeBase = TQuietTable<TCopyTimeBaseCase>;

TEST_P(CopyTimeBase, IsAlwaysARealOne) {
    const TCopyTimeBaseCase& c = GetParam();
    const TOwnKindCase& mp3 = OwnKindCases[0];
    const std::string source =
        c.Mp3 ? MakeFixture(std::string("own-") + mp3.Name + ".mp3", mp3.Args) : Fixture("avi");
    TTempDir dir;
    TTestJob job;
    job.Input(source);
    const AVFormatContext* ic = job.E().InputContext(0);
    int index = -1;
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (ic->streams[i]->codecpar->codec_type == c.Kind) index = static_cast<int>(i);
    ASSERT_GE(index, 0);
    AVStream* st = TCustomFFmpegTestPeer::InputStream(job.E(), 0, index);
    if (c.Mp3) {
        const AVRational codec = lav::av_stream_get_codec_timebase(st);
        ASSERT_FALSE(codec.num > 0 && codec.den > 0) << "the fixture's codec tells a time base";
    }
    if (c.Unset) st->time_base = AVRational{1, 0};
    const AVRational own = st->time_base;
    job.CopyAllStreams();
    job.E().SubtitleDisable = 1;
    job.Output(dir.File(c.Mp3 ? "copy.mp3" : "copy.mkv"));
    TCustomFFmpegTestPeer::PrepareCopies(job.E());
    const auto& streams = TCustomFFmpegTestPeer::RunOutputStreams(job.E());
    const auto ost = std::find_if(streams.begin(), streams.end(),
                                  [&](const auto& S) { return S->Encoder->codec_type == c.Kind; });
    ASSERT_NE(ost, streams.end());
    const AVRational expected = c.Expected.den ? c.Expected : own;
    EXPECT_EQ((*ost)->Stream->time_base.num, expected.num);
    EXPECT_EQ((*ost)->Stream->time_base.den, expected.den);
    EXPECT_EQ((*ost)->Encoder->time_base.num, expected.num);
    EXPECT_EQ((*ost)->Encoder->time_base.den, expected.den);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CopyTimeBase,
    ::testing::Values(TCopyTimeBaseCase{"Mp3WhoseCodecTellsNone", true, AVMEDIA_TYPE_AUDIO, false, {0, 0}},
                      TCopyTimeBaseCase{"SoundWithoutOne", true, AVMEDIA_TYPE_AUDIO, true, {1, 44100}},
                      TCopyTimeBaseCase{
                          "PicturesWithoutOne", false, AVMEDIA_TYPE_VIDEO, true, {1, AV_TIME_BASE}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(TimeInSeconds, IsNoneInATimeBaseThatCannotTellOne) {
    EXPECT_DOUBLE_EQ(TimeInSeconds(90000, AVRational{1, 90000}), 1.0);
    EXPECT_DOUBLE_EQ(TimeInSeconds(-3, AVRational{1, 2}), -1.5);
    for (const AVRational tb :
         {AVRational{1, 0}, AVRational{0, 0}, AVRational{0, 1}, AVRational{-1, 25}, AVRational{1, -25}})
        for (const int64_t t : {int64_t{0}, int64_t{1000}, INT64_MAX}) {
            const double s = TimeInSeconds(t, tb);
            EXPECT_EQ(s, 0.0) << t << " in " << tb.num << "/" << tb.den;
        }
}

// ---- packet times of copies ----

// Sources whose times a copy must keep as they are: B-frames whose first packets carry no decoding
// time (Matroska), several streams beside them, and an MPEG-TS whose times jump by 30 s, which the
// copy takes out as the program does; and times a muxer refuses as they are, which the copy mends as
// the program does: a DVD whose sound repeats a stamp, recordings joined whose stamps start again.
struct TTimesCase {
    const char* Name;
    const char* Container;
    bool SecondAudio;     // the source's fourth stream is a second audio track, mapped last
    const char* Subtitle; // the subtitle encoder of the output, or nullptr for a copy
};

void PrintTo(const TTimesCase& C, std::ostream* Os) {
    *Os << C.Name << " into " << C.Container;
}

const std::string Pictures25 = "-f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=f=440:r=44100 ";
const std::string BFrames = "-t 2 -c:v libx264 -preset ultrafast -bf 3 -g 12 ";

std::string BFramesSource(const std::string& Name) {
    if (Name == "dvd" || Name == "restarted") return StampFixture(Name);
    if (Name == "bframes.mkv") return MakeFixture(Name, Pictures25 + BFrames + "-c:a libvorbis");
    if (Name == "bframes.mp4") return MakeFixture(Name, Pictures25 + BFrames + "-c:a aac");
    const std::string folder = ExtractFilePath(Fixture("mkv"));
    if (Name == "bframes-two-audio-ass.mkv") {
        const std::string script = folder + "two-lines.ass";
        WriteSharedTextFile(script, TwoLineAssScript(160, 120));
        return MakeFixture(Name, Pictures25 + "-f lavfi -i sine=f=880:r=48000 -i '" + script + "' " +
                                     BFrames + "-map 0 -map 1 -map 2 -map 3 -c:a libvorbis -c:s copy");
    }
    // Two runs of two seconds, the second stamped 30 s on.
    const std::string av = Pictures25 + BFrames + "-c:a mp2 -f mpegts ";
    const std::string a = MakeFixture("bframes-a.ts", av),
                      b = MakeFixture("bframes-b.ts", av + "-output_ts_offset 30");
    const std::string jump = folder + Name;
    if (!FileExists(jump)) {
        const std::string part = PrivatePartName(jump);
        RunCommand("cat '" + a + "' '" + b + "' > '" + part + "' && mv '" + part + "' '" + jump + "'");
    }
    return jump;
}

// Each packet's times per stream in file order, and the decoded pictures, as ffprobe and ffmpeg see them.
std::vector<std::string> PacketTimes(const std::string& File) {
    std::vector<std::string> lines;
    std::string text = CommandOutput("ffprobe -v quiet -of csv -show_entries "
                                     "packet=stream_index,pts_time,dts_time,duration_time '" +
                                     File + "'");
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
    }
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& A, const std::string& B) {
        return std::atoi(A.c_str() + A.find(',') + 1) < std::atoi(B.c_str() + B.find(',') + 1);
    });
    return lines;
}

std::string Pictures(const std::string& File) {
    std::string text = CommandOutput("ffmpeg -nostdin -v quiet -i '" + File + "' -map 0:v:0 -f framemd5 -");
    std::string out;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text[at] != '#') out += text.substr(at, end - at + 1);
    }
    return out;
}

const TTimesCase TimesCases[] = {
    {"bframes.mkv", "mkv", false, nullptr},
    {"bframes.mkv", "mp4", false, nullptr},
    {"bframes-two-audio-ass.mkv", "mkv", true, nullptr},
    {"bframes-two-audio-ass.mkv", "mp4", true, "mov_text"},
    {"bframes.mp4", "mkv", false, nullptr},
    {"bframes.mp4", "mp4", false, nullptr},
    {"bframes-jump-30s.ts", "mkv", false, nullptr},
    {"bframes-jump-30s.ts", "mp4", false, nullptr},
    {"dvd", "mp4", false, nullptr},
    {"restarted", "mkv", false, nullptr},
};

using CopiedTimes = TQuietTable<TTimesCase>;

TEST_P(CopiedTimes, AreTheProgramsStreamCopys) {
    const TTimesCase& c = GetParam();
    const std::string source = BFramesSource(c.Name);
    TTempDir dir;
    const std::string ours = dir.File(std::string("ours.") + c.Container);
    const std::string theirs = dir.File(std::string("theirs.") + c.Container);
    // The same streams in the same order: the engine adds a second audio track after the others, and
    // copies no data streams (a DVD's navigation).
    const std::string maps = c.SecondAudio ? "-map 0:0 -map 0:1 -map 0:3 -map 0:2" : "-map 0 -dn";
    const std::string subtitle = c.Subtitle ? std::string(" -c:s ") + c.Subtitle : "";
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v quiet -y -i '" + source + "' " + maps + " -c copy" + subtitle +
                         " '" + theirs + "'"),
              0);

    TTestJob job;
    job.Input(source);
    job.CopyAllStreams();
    if (c.Subtitle) {
        job.E().SubtitleStreamCopy = 0;
        job.E().SubtitleCodecName = DupText(c.Subtitle);
    }
    if (c.SecondAudio) {
        job.E().StreamMaps[0] = {0, 0, 0, 0};
        job.E().StreamMaps[1] = {0, 1, 0, 1};
        job.E().StreamMaps[2] = {0, 3, 0, 3};
        job.E().StreamMaps[3] = {0, 2, 0, 2};
        job.E().StreamMapCount = 4;
    }
    job.Output(ours);
    if (c.SecondAudio) {
        job.E().AudioStreamCopy = 1;
        job.E().AddAudioStream();
    }
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();

    const std::vector<std::string> a = PacketTimes(ours), b = PacketTimes(theirs);
    ASSERT_GT(b.size(), 50u);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "packet " << i << " of " << a.size();
    const std::string pictures = Pictures(theirs);
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(Pictures(ours), pictures);
}

INSTANTIATE_TEST_SUITE_P(Sources, CopiedTimes, ::testing::ValuesIn(TimesCases), [](const auto& Info) {
    std::string name = std::string(Info.param.Name) + "_to_" + Info.param.Container;
    std::replace_if(
        name.begin(), name.end(), [](char C) { return !std::isalnum(static_cast<unsigned char>(C)); }, '_');
    return name;
});

} // namespace
