// The limits that end a run early: recording time, file size, start position and frame count.
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "RemuxSupport.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

namespace {

class RemuxLimits : public TQuietTable<std::string> {
  protected:
    // Copies the source's audio and video into Output with the settings given before the input
    // and before the output, as the component applies its two option records.
    void Remux(const std::string& Output, const std::function<void(TCustomFFmpeg&)>& BeforeOutput,
               const std::function<void(TCustomFFmpeg&)>& BeforeInput = nullptr) {
        if (BeforeInput) BeforeInput(Job.E());
        Job.Input(Fixture(GetParam()));
        Job.E().VideoStreamCopy = Job.E().AudioStreamCopy = 1;
        Job.E().SubtitleDisable = 1;
        if (BeforeOutput) BeforeOutput(Job.E());
        Job.Output(Output);
        Job.Run();
        ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    }
    TTestJob Job;
    TTempDir Dir;
};

TEST_P(RemuxLimits, RecordingTimeEndsEveryStreamWithinOnePacketPastIt) {
    std::string out = Dir.File("t.mkv");
    Remux(out, [](TCustomFFmpeg& E) { E.RecordingTime = 2000000; });
    TProbe source = ProbeMedia(Fixture(GetParam())), p = ProbeMedia(out);
    ASSERT_TRUE(p.Ok);
    int v = p.StreamOfType("video");
    ASSERT_GE(v, 0);
    // The container may move the whole time line; the video's first packet tells by how much.
    double shift = p.Streams[static_cast<size_t>(v)].Start -
                   source.Streams[static_cast<size_t>(source.StreamOfType("video"))].Start;
    double onePacket = 0;
    for (auto& s : p.Streams) onePacket = std::max(onePacket, s.LongestPacket);
    for (auto& s : p.Streams) {
        SCOPED_TRACE(s.CodecType);
        EXPECT_GE(s.End - shift, 2.0 - 0.002);
        EXPECT_LE(s.End - shift, 2.0 + onePacket + 0.002);
    }
}

TEST(RemuxRecordingTime, ASubtitleStreamWithoutFurtherCuesDoesNotHoldTheRunBack) {
    ASSERT_TRUE(LoadMediaLibraries());
    lav::av_log_set_level(AV_LOG_QUIET);
    std::string srt = ExtractFilePath(Fixture("mkv")) + "one-early-cue.srt";
    if (!FileExists(srt)) WriteTextFile(srt, "1\n00:00:00,500 --> 00:00:01,000\nOnly\n\n");
    std::string source =
        MakeFixture("one-early-cue.mkv", "-f lavfi -i testsrc=size=160x120:rate=25 -i '" + srt +
                                             "' -map 0 -map 1 -t 3 -c:v mpeg4 -g 10 -c:s srt");
    TTempDir dir;
    TTestJob job;
    job.Input(source);
    job.CopyAllStreams();
    job.Output(dir.File("t.mkv"));
    job.E().RecordingTime = 2000000;
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    TProbe p = ProbeMedia(dir.File("t.mkv"));
    const TProbedStream& v = p.Streams[static_cast<size_t>(p.StreamOfType("video"))];
    EXPECT_NEAR(v.End - v.Start, 2.0, v.LongestPacket + 0.002);
    EXPECT_EQ(p.Streams[static_cast<size_t>(p.StreamOfType("subtitle"))].Packets, 1);
}

TEST_P(RemuxLimits, FileSizeStopsAtTheFirstTurnPastTheLimit) {
    std::string full = Dir.File("full.avi"), cut = Dir.File("cut.avi");
    {
        TTestJob whole;
        whole.Input(Fixture(GetParam()));
        whole.E().VideoStreamCopy = whole.E().AudioStreamCopy = 1;
        whole.E().SubtitleDisable = 1;
        whole.Output(full);
        whole.Run();
    }
    TProbe f = ProbeMedia(full);
    ASSERT_TRUE(f.Ok);
    int64_t payload = 0, largest = 0;
    for (auto& k : f.Packets) {
        payload += k.Size;
        largest = std::max(largest, k.Size);
    }
    // All the container adds to a complete file bounds what the trailer can add to a cut one.
    int64_t overhead = FileSizeByName(full) - payload;
    const int64_t limit = FileSizeByName(full) / 3;
    Remux(cut, [&](TCustomFFmpeg& E) { E.LimitFileSize = limit; });
    int64_t size = FileSizeByName(cut);
    EXPECT_GT(size, limit);
    EXPECT_LE(size, limit + largest + overhead);
    EXPECT_TRUE(ProbeMedia(cut).Ok);
}

// The first packet's stamp and key flag as the "framecrc" muxer writes them, unshifted.
struct TFirstPacket {
    bool Found = false, Key = false;
    double Pts = 0;
    int Packets = 0;
};

TFirstPacket FirstPacketOfStream(const std::string& CrcFile, int Stream) {
    TFirstPacket first;
    std::ifstream in(CrcFile);
    std::string line;
    int num = 1, den = 1;
    while (std::getline(in, line)) {
        int s = 0, n = 0, d = 0;
        if (std::sscanf(line.c_str(), "#tb %d: %d/%d", &s, &n, &d) == 3 && s == Stream) num = n, den = d;
        long long dts = 0, pts = 0;
        if (line.empty() || line[0] == '#' ||
            std::sscanf(line.c_str(), "%d, %lld, %lld", &s, &dts, &pts) != 3 || s != Stream)
            continue;
        if (!first.Found) {
            first = {true, line.find("F=") == std::string::npos, static_cast<double>(pts) * num / den, 0};
        }
        first.Packets++;
    }
    return first;
}

TEST_P(RemuxLimits, StartPositionSeeksBackToAKeyFrameAndShiftsTheTimeLine) {
    std::string out = Dir.File("ss.crc");
    Remux(
        out, [](TCustomFFmpeg& E) { E.OutputFormat = lav::av_guess_format("framecrc", nullptr, nullptr); },
        [](TCustomFFmpeg& E) { E.StartTime = 1000000; });
    TProbe source = ProbeMedia(Fixture(GetParam()));
    // The seek target counts from the input's own start, and the offset takes the same value away.
    double target = 1.0 + source.StartTime;
    auto video = source.PacketsOf(source.StreamOfType("video"));
    double keyFrame = -1;
    for (auto& k : video)
        if (k.Key && k.Pts <= target + 1e-6) keyFrame = std::max(keyFrame, k.Pts);
    ASSERT_GT(keyFrame, 0) << "the fixture needs a key frame between its start and the start position";
    TFirstPacket first = FirstPacketOfStream(out, 0);
    ASSERT_TRUE(first.Found);
    EXPECT_NEAR(first.Pts, keyFrame - target, 0.0005);
    EXPECT_TRUE(first.Key);
    EXPECT_EQ(first.Packets, std::count_if(video.begin(), video.end(),
                                           [&](const TProbedPacket& k) { return k.Pts >= keyFrame - 1e-6; }));
}

TEST_P(RemuxLimits, VideoFrameLimitCopiesExactlyThatManyPackets) {
    std::string out = Dir.File("vframes.mkv");
    Remux(out, [](TCustomFFmpeg& E) { E.MaxFrames[0] = 10; });
    TProbe p = ProbeMedia(out);
    ASSERT_TRUE(p.Ok);
    EXPECT_EQ(p.Streams[static_cast<size_t>(p.StreamOfType("video"))].Packets, 10);
}

INSTANTIATE_TEST_SUITE_P(Sources, RemuxLimits, ::testing::Values("avi", "mp4", "mkv"));

// A start position given after the input is the output's: a copy from there begins at 0, as the
// ffmpeg program's "-i in -ss 1 -c copy out" does, and so do the subtitles it encodes.
struct TCutCase {
    const char* Source;
    const char* Container;
    const char* Subtitle; // the subtitle encoder, or nullptr: the subtitles are copied or absent
};

void PrintTo(const TCutCase& C, std::ostream* Os) {
    *Os << C.Source << " -> " << C.Container;
}

using OutputStart = TQuietTable<TCutCase>;

TEST_P(OutputStart, ACopyBeginsAtTheCut) {
    const TCutCase& c = GetParam();
    const std::string& source = Fixture(c.Source);
    TTempDir dir;
    const std::string ours = dir.File(std::string("ours.") + c.Container);
    const std::string theirs = dir.File(std::string("theirs.") + c.Container);
    const std::string subtitle = c.Subtitle ? std::string(" -c:s ") + c.Subtitle : "";
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v quiet -y -i '" + source + "' -ss 1 -c copy" + subtitle + " '" +
                         theirs + "'"),
              0);
    TTestJob job;
    job.Input(source);
    job.CopyAllStreams();
    if (c.Subtitle) {
        job.E().SubtitleStreamCopy = 0;
        job.E().SubtitleCodecName = DupText(c.Subtitle);
    }
    job.E().StartTime = 1000000;
    job.Output(ours);
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();

    const TProbe a = ProbeMedia(ours), b = ProbeMedia(theirs);
    ASSERT_TRUE(a.Ok);
    ASSERT_TRUE(b.Ok);
    ASSERT_EQ(a.Streams.size(), b.Streams.size());
    double start = 1e100, end = -1e100, theirStart = 1e100, theirEnd = -1e100, frame = 0;
    for (size_t i = 0; i < a.Streams.size(); ++i) {
        const TProbedStream &x = a.Streams[i], &y = b.Streams[i];
        SCOPED_TRACE(y.CodecType);
        // One frame of the stream; a subtitle's times are exact.
        const double one =
            y.CodecType == "subtitle" ? 0.002 : std::max(x.LongestPacket, y.LongestPacket) + 0.001;
        frame = std::max(frame, one);
        ASSERT_GT(y.Packets, 0);
        const TProbedPacket p = a.PacketsOf(static_cast<int>(i)).front(),
                            q = b.PacketsOf(static_cast<int>(i)).front();
        EXPECT_NEAR(p.Pts, q.Pts, one);
        if (!std::isnan(q.Dts)) {
            EXPECT_NEAR(p.Dts, q.Dts, one);
        }
        EXPECT_NEAR(x.End - x.Start, y.End - y.Start, one);
        start = std::min(start, x.Start), end = std::max(end, x.End);
        theirStart = std::min(theirStart, y.Start), theirEnd = std::max(theirEnd, y.End);
    }
    EXPECT_NEAR(start, theirStart, frame);
    EXPECT_NEAR(end - start, theirEnd - theirStart, frame);
}

INSTANTIATE_TEST_SUITE_P(Containers, OutputStart,
                         ::testing::Values(TCutCase{"avi", "mkv", nullptr}, TCutCase{"avi", "mp4", nullptr},
                                           TCutCase{"avi", "avi", nullptr}, TCutCase{"mkv", "mkv", nullptr},
                                           TCutCase{"mkv", "mp4", "mov_text"}),
                         [](const auto& Info) {
                             return std::string(Info.param.Source) + "_to_" + Info.param.Container;
                         });

// A frame limit ends its own stream alone: the other stream goes on whole, and the run ends once every
// stream is done. A limit of 0 or below lets no frame of its kind through.
struct TFrameLimitCase {
    const char* Name;
    bool Copy;
    const char* Option; // "vframes" or "aframes"
    int Limit;
};

void PrintTo(const TFrameLimitCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class FrameLimit : public TQuietTable<TFrameLimitCase> {
  protected:
    // The avi fixture into Output, copied or encoded (MPEG-4 and MP2); Settings after the input.
    void Convert(TTestJob& Job, const std::string& Output,
                 const std::function<void(TCustomFFmpeg&)>& Settings) {
        Job.Input(Fixture("avi"));
        Job.E().ParseOption("vcodec", GetParam().Copy ? "copy" : "mpeg4");
        Job.E().ParseOption("acodec", GetParam().Copy ? "copy" : "mp2");
        if (Settings) Settings(Job.E());
        Job.Output(Output);
        Job.Run();
    }
    TTempDir Dir;
};

TEST_P(FrameLimit, EndsItsStreamAloneAndTheOtherGoesOnWhole) {
    const TFrameLimitCase& c = GetParam();
    TTestJob whole;
    Convert(whole, Dir.File("whole.mkv"), nullptr);
    ASSERT_TRUE(whole.E().Finished()) << whole.E().ExceptionMessage();
    TTestJob limited;
    std::vector<int> shown; // the output time of each progress event, in milliseconds
    Convert(limited, Dir.File("limited.mkv"), [&](TCustomFFmpeg& E) {
        E.ParseOption(c.Option, IntToStr(c.Limit));
        E.ProgressInterval = 0;
        E.OnProgress = [&](TCustomFFmpeg*, int, int, int Duration, float, float, int64_t, int) {
            shown.push_back(Duration);
        };
    });
    ASSERT_TRUE(limited.E().Finished()) << limited.E().ExceptionMessage();

    const TProbe all = ProbeMedia(Dir.File("whole.mkv")), p = ProbeMedia(Dir.File("limited.mkv"));
    ASSERT_TRUE(p.Ok);
    ASSERT_EQ(p.Streams.size(), 2u);
    const std::string kind = c.Option[0] == 'v' ? "video" : "audio",
                      other = kind == "video" ? "audio" : "video";
    const TProbedStream& cut = p.Streams[static_cast<size_t>(p.StreamOfType(kind))];
    const TProbedStream& rest = p.Streams[static_cast<size_t>(p.StreamOfType(other))];
    EXPECT_EQ(cut.Packets, std::max(c.Limit, 0));
    EXPECT_EQ(rest.Packets, all.Streams[static_cast<size_t>(all.StreamOfType(other))].Packets);
    EXPECT_NEAR(rest.End, all.Streams[static_cast<size_t>(all.StreamOfType(other))].End, rest.LongestPacket);
    // Until the end the progress follows the stream that goes on, not the one that ended.
    if (c.Limit > 0 && shown.size() > 1) {
        EXPECT_GT(*std::max_element(shown.begin(), shown.end() - 1), static_cast<int>(cut.End * 1000) + 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, FrameLimit,
                         ::testing::Values(TFrameLimitCase{"NoSoundCopied", true, "aframes", 0},
                                           TFrameLimitCase{"NegativeSoundLimitCopied", true, "aframes", -1},
                                           TFrameLimitCase{"NoPictureCopied", true, "vframes", 0},
                                           TFrameLimitCase{"NegativePictureLimitCopied", true, "vframes", -1},
                                           TFrameLimitCase{"TenPicturesCopied", true, "vframes", 10},
                                           TFrameLimitCase{"TenSoundFramesCopied", true, "aframes", 10},
                                           TFrameLimitCase{"NoSoundEncoded", false, "aframes", 0},
                                           TFrameLimitCase{"NegativeSoundLimitEncoded", false, "aframes", -1},
                                           TFrameLimitCase{"NoPictureEncoded", false, "vframes", 0},
                                           TFrameLimitCase{"NegativePictureLimitEncoded", false, "vframes",
                                                           -1},
                                           TFrameLimitCase{"TenPicturesEncoded", false, "vframes", 10}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A run that was not stopped and wrote no packet made no file a reader opens: the job fails, naming
// the output, and leaves no file.
struct TEmptyRunCase {
    const char* Name;
    std::function<std::string(const TTempDir&)> Source; // the input
    bool Copy;
    int64_t StartTime; // the output's, microseconds
};

void PrintTo(const TEmptyRunCase& C, std::ostream* Os) {
    *Os << C.Name;
}

// The Matroska fixture cut after the mark of its first cluster: its streams are told, none of its
// packets.
std::string HeaderOnly(const TTempDir& Dir) {
    std::ifstream in(Fixture("mkv"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cluster = "\x1f\x43\xb6\x75";
    const size_t at = bytes.find(cluster);
    EXPECT_NE(at, std::string::npos);
    const std::string path = Dir.File("header-only.mkv");
    std::ofstream(path, std::ios::binary) << bytes.substr(0, at + cluster.size());
    return path;
}

using EmptyRun = TQuietTable<TEmptyRunCase>;

TEST_P(EmptyRun, FailsTheJobNamingTheOutputAndLeavesNoFile) {
    const TEmptyRunCase& c = GetParam();
    TTempDir dir;
    const std::string out = dir.File("out.mkv");
    TTestJob job;
    job.Input(c.Source(dir));
    if (c.Copy) job.CopyAllStreams();
    job.E().StartTime = c.StartTime;
    job.Output(out);
    job.Run();
    EXPECT_FALSE(job.E().Finished());
    EXPECT_TRUE(job.E().ExceptionRaised());
    EXPECT_EQ(job.E().ExceptionMessage(), out + ": Output file is empty, nothing was encoded");
    EXPECT_EQ(job.Terminations(), 1);
    EXPECT_TRUE(FileMissing(out));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, EmptyRun,
    ::testing::Values(TEmptyRunCase{"CopyOfAnInputWithoutPackets", HeaderOnly, true, 0},
                      TEmptyRunCase{"CopyFromPastTheEnd", [](const TTempDir&) { return Fixture("avi"); },
                                    true, 10000000},
                      TEmptyRunCase{"EncodingFromPastTheEnd", [](const TTempDir&) { return Fixture("avi"); },
                                    false, 10000000}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
