// Times of transcoded outputs: resampled audio packets, the recording time of encoded streams, and
// a huge input offset.
#include "TranscodeSupport.h"

#include "SysUtils.h"
#include "TestSupport.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

class TranscodeTiming : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Loaded); }
    // One job on this thread: the source, the option lines, the output; the job must finish.
    void Run(const std::string& Source, std::initializer_list<std::string> Options, const std::string& Out) {
        Job.Input(Source);
        ApplyOptions(Job.E(), Options);
        Job.Output(Out);
        Job.Run();
        EXPECT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    }
    // A job makes its option contexts when it is made: the libraries come first.
    bool Loaded = LoadMediaLibraries();
    TTempDir Dir;
    TTestJob Job;
};

// ---- resampled audio ----

struct TCrcPacket {
    int Stream = 0;
    int64_t Dts = 0, Pts = 0, Duration = 0, Size = 0;
    std::string Crc;
    bool operator==(const TCrcPacket&) const = default;
};

// The packet lines of a "framecrc" file.
std::vector<TCrcPacket> ReadFrameCrc(const std::string& File) {
    std::vector<TCrcPacket> out;
    std::ifstream in(File);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream fields(line);
        TCrcPacket p;
        fields >> p.Stream >> p.Dts >> p.Pts >> p.Duration >> p.Size >> p.Crc;
        if (fields) out.push_back(p);
    }
    return out;
}

// 44.1 kHz into 48 kHz: the resampler holds back 17 samples, which the output's time counts.
TEST_F(TranscodeTiming, ResampledAudioPacketsFollowEachOtherAsTheProgramWritesThem) {
    const std::string src = Fixture("avi");
    const std::string ref =
        MakeFixture("ref-resampled-48k.crc", "-i '" + src + "' -vn -ar 48000 -c:a pcm_s16le -f framecrc");
    const std::string out = Dir.File("out.crc");
    Run(src, {"vn", "ar=48000", "acodec=pcm_s16le", "f=framecrc"}, out);
    const std::vector<TCrcPacket> ours = ReadFrameCrc(out), theirs = ReadFrameCrc(ref);
    ASSERT_GT(ours.size(), 100u);
    EXPECT_EQ(ours.front().Pts, 0);
    for (size_t i = 1; i < ours.size(); ++i)
        ASSERT_EQ(ours[i].Pts, ours[i - 1].Pts + ours[i - 1].Duration) << "packet " << i;
    EXPECT_EQ(ours, theirs);
}

// The DV muxer takes audio only as far as its times say it is there.
TEST_F(TranscodeTiming, DvTargetWritesEveryFrame) {
    const std::string src =
        MakeFixture("src-10s-mpeg4-mp2-stereo.avi", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                                                    "sine=f=440:r=44100 -t 10 -ac 2 -c:v mpeg4 -c:a mp2");
    const std::string out = Dir.File("out.dv");
    Run(src, {"target=pal-dv"}, out);
    const TMediaFacts m = ProbeFacts(out);
    EXPECT_EQ(m.Of("video").Frames, 250);
    EXPECT_EQ(m.Of("audio").SampleRate, 48000);
}

// ---- recording time ----

struct TCutCase {
    const char* Name;
    const char* Ext;
    int FrameSize; // samples of one codec frame
    int Priming;   // samples the decoded file keeps in front of the signal
};

// The decoders of MP3 (with the encoder's gapless header) and of AAC in MP4 drop the priming.
const TCutCase CutCases[] = {
    {"mp3", "mp3", 1152, 0},
    {"aac", "m4a", 1024, 0},
    {"mp2", "mp2", 1152, 481},
};

class AudioRecordingTime : public TranscodeTiming, public ::testing::WithParamInterface<TCutCase> {};

TEST_P(AudioRecordingTime, EndsWithinOneCodecFrame) {
    const TCutCase& c = GetParam();
    const std::string out = Dir.File(std::string("out.") + c.Ext);
    Run(TranscodeFixture("wav"), {"t=1.5"}, out);
    const int64_t samples = static_cast<int64_t>(DecodeS16(out).size()) / 2 - c.Priming;
    const int64_t asked = 66150; // 1.5 s of 44.1 kHz
    EXPECT_GE(samples, asked);
    EXPECT_LT(samples, asked + c.FrameSize);
}

INSTANTIATE_TEST_SUITE_P(Codecs, AudioRecordingTime, ::testing::ValuesIn(CutCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Both encoders hold pictures and samples back; the output still ends at the time asked.
TEST_F(TranscodeTiming, VideoAndAudioEndAtTheRecordingTime) {
    const std::string out = Dir.File("out.mp4");
    Run(Fixture("avi"), {"vcodec=libx264", "acodec=aac", "t=1.5"}, out);
    const TMediaFacts m = ProbeFacts(out);
    EXPECT_EQ(m.Of("video").Frames, 38); // the pictures at 0 to 1.48 s
    EXPECT_GE(m.Of("audio").Duration, 1.5 - 1e-6);
    EXPECT_LT(m.Of("audio").Duration, 1.5 + 1024.0 / 44100);
}

// ---- input offset ----

// Fails the test when the job does not end within a minute (turning a hang into a failure).
void RunWithWatchdog(TTestJob& Job) {
    TFFmpegThread* t = Job.E().Start(true, tpNormal);
    ASSERT_NE(t, nullptr);
    t->Resume();
    for (int i = 0; i < 6000 && Job.Terminations() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Job.Terminations() == 0) {
        Job.E().Stop();
        for (int i = 0; i < 6000 && Job.Terminations() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        FAIL() << "the job did not end";
    }
}

// Filling 999999 s with repeated pictures would take days: the output starts at the offset instead.
TEST_F(TranscodeTiming, HugeInputOffsetIsNotFilledFrameByFrame) {
    const std::string out = Dir.File("out.mkv");
    ApplyOptions(Job.E(), {"itsoffset=999999"});
    Job.Input(Fixture("avi"));
    ApplyOptions(Job.E(), {"vcodec=mpeg4"});
    Job.Output(out);
    RunWithWatchdog(Job);
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    EXPECT_TRUE(Job.Logged("Output stream #0.0: 24999974 frame duplication too large, the gap is skipped"));
    const TMediaFacts m = ProbeFacts(out);
    EXPECT_EQ(m.Of("video").Frames, 75);
    EXPECT_GT(m.Of("audio").Frames, 0);
    const TProbe p = ProbeMedia(out);
    EXPECT_NEAR(p.StartTime, 999999, 0.1);
}

} // namespace
