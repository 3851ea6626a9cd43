// Jobs whose codecs run on several threads: the count reaches every codec the run opens, and what the
// run writes is what it writes with one thread, picture for picture, through cuts, hooks, filters,
// two passes, a pause and a stop. Decoders with frame threads hand their pictures back packets
// later; lossless outputs read back by the ffmpeg program show any picture out of its place.
#include "EngineTestPeer.h"
#include "FrameHookTestSupport.h"
#include "TranscodeSupport.h"

#include "AVCodecHlpr.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace {

constexpr int Threads = 4;

// 4 s of a moving picture at 25 fps with a tone; B-frames, a key frame every 12 pictures. "jump": two
// MPEG-TS recordings of 2 s joined, the second's times 30 s on.
const std::string& Source(const std::string& Kind) {
    static const std::string av =
        "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=f=440:r=44100 -pix_fmt yuv420p ";
    static const std::string mpeg4 =
        MakeFixture("threads-mpeg4.avi", av + "-t 4 -c:v mpeg4 -bf 2 -g 12 -c:a mp2");
    static const std::string h264 = MakeFixture("threads-h264.mp4", av + "-t 4 -c:v libx264 -g 12 -c:a aac");
    static const std::string jump = [] {
        const std::string ts = av + "-t 2 -c:v libx264 -g 12 -c:a mp2 -f mpegts ";
        const std::string a = MakeFixture("threads-a.ts", ts),
                          b = MakeFixture("threads-b.ts", ts + "-output_ts_offset 30");
        const std::string joined = ExtractFilePath(a) + "threads-jump.ts";
        EXPECT_TRUE(JoinSharedFile(joined, a, b));
        return joined;
    }();
    return Kind == "h264" ? h264 : Kind == "jump" ? jump : mpeg4;
}

// Every decoded frame of every stream of File as the ffmpeg program's framemd5 line: stream, times,
// size and digest.
std::vector<std::string> Frames(const std::string& File) {
    std::vector<std::string> frames;
    std::istringstream lines(CommandOutput("ffmpeg -nostdin -v error -i '" + File + "' -f framemd5 -"));
    for (std::string l; std::getline(lines, l);)
        if (!l.empty() && l[0] != '#') frames.push_back(l);
    return frames;
}

size_t VideoFrameCount(const std::vector<std::string>& Frames) {
    size_t n = 0;
    for (const std::string& f : Frames) n += f.rfind("0,", 0) == 0;
    return n;
}

class TranscodeThreads : public TQuietLibraries<::testing::Test> {
  protected:
    // Src into a lossless Dir/Name through a job with Count codec threads: Before applies ahead of the
    // input, After once it is open. The count is set once the files are added, as the converter sets
    // it at the start, after the codecs' contexts were made.
    std::vector<std::string> Convert(const std::string& Src, int Count, const std::string& Name,
                                     const std::vector<std::string>& Before = {},
                                     const std::vector<std::string>& After = {},
                                     const std::function<void(TCustomFFmpeg&)>& Prepare = {}) {
        TTestJob job;
        for (const std::string& o : Before) ApplyOptions(job.E(), {o});
        job.Input(Src);
        ApplyOptions(job.E(), {"vcodec=ffv1", "acodec=pcm_s16le"});
        for (const std::string& o : After) ApplyOptions(job.E(), {o});
        if (Prepare) Prepare(job.E());
        job.Output(Dir.File(Name));
        job.E().ThreadCount = Count;
        job.Run();
        EXPECT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
        return Frames(Dir.File(Name));
    }

    TTempDir Dir;
};

// What the run's codecs hold once open: the MPEG-4 decoder runs frame threads, its encoder slice
// threads, the MP2 codecs none; libx264 takes half as many again.
struct TReachCase {
    const char* Video;
    int Count;
    int DecoderThreads, EncoderThreads;
};

void PrintTo(const TReachCase& C, std::ostream* Os) {
    *Os << C.Video << " with " << C.Count;
}

class CountReaches : public TranscodeThreads, public ::testing::WithParamInterface<TReachCase> {};

TEST_P(CountReaches, EveryCodecTheRunOpens) {
    const TReachCase& c = GetParam();
    TTestJob job;
    job.Input(Source("mpeg4"));
    ApplyOptions(job.E(), {std::string("vcodec=") + c.Video, "acodec=mp2"});
    job.Output(Dir.File("out.mkv"));
    job.E().ThreadCount = c.Count;
    // The last report comes while the codecs are still open.
    std::vector<std::pair<int, int>> seen;
    job.E().OnProgress = [&](TCustomFFmpeg* E, int, int, int, float, float, int64_t, int) {
        seen = TCustomFFmpegTestPeer::OpenCodecThreads(*E);
    };
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    const std::vector<std::pair<int, int>> want = {{AVMEDIA_TYPE_VIDEO, c.DecoderThreads},
                                                   {AVMEDIA_TYPE_AUDIO, 1},
                                                   {AVMEDIA_TYPE_VIDEO, c.EncoderThreads},
                                                   {AVMEDIA_TYPE_AUDIO, 1}};
    EXPECT_EQ(seen, want);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CountReaches,
                         ::testing::Values(TReachCase{"mpeg4", 3, 3, 3}, TReachCase{"libx264", 2, 2, 3},
                                           TReachCase{"libx264", 1, 1, 1}));

// The encoders' thread count for the job's: libx264's threads code whole pictures and keep the
// processors busy at half as many again, as its own count has it.
struct TEncoderThreadsCase {
    const char* Encoder;
    int Count, Threads;
};

class EncoderThreadCount : public TQuietTable<TEncoderThreadsCase> {};

TEST_P(EncoderThreadCount, FollowsTheJobsCount) {
    const TEncoderThreadsCase& c = GetParam();
    const AVCodec* codec = lav::avcodec_find_encoder_by_name(c.Encoder);
    ASSERT_NE(codec, nullptr) << c.Encoder;
    EXPECT_EQ(EncoderThreads(codec, c.Count), c.Threads);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, EncoderThreadCount,
    ::testing::Values(TEncoderThreadsCase{"libx264", 0, 0}, TEncoderThreadsCase{"libx264", 1, 1},
                      TEncoderThreadsCase{"libx264", 2, 3}, TEncoderThreadsCase{"libx264", 3, 4},
                      TEncoderThreadsCase{"libx264", 16, 24}, TEncoderThreadsCase{"libx264rgb", 4, 6},
                      TEncoderThreadsCase{"mpeg4", 0, 0}, TEncoderThreadsCase{"mpeg4", 4, 4},
                      TEncoderThreadsCase{"libvpx", 6, 6}),
    [](const auto& Info) {
        return std::string(Info.param.Encoder) + "_" + std::to_string(Info.param.Count);
    });

// ---- every picture in its place ----

struct TPlaceCase {
    const char* Name;
    const char* Kind; // Source
    std::vector<std::string> Before, After;
    bool Plugin; // the invertband plug-in on every picture
};

void PrintTo(const TPlaceCase& C, std::ostream* Os) {
    *Os << C.Name;
}

const TPlaceCase PlaceCases[] = {
    {"mpeg4_whole", "mpeg4", {}, {}, false},
    {"h264_whole", "h264", {}, {}, false},
    // Pictures before the output's start are decoded and dropped, by their own times.
    {"mpeg4_cut", "mpeg4", {}, {"ss=1.3", "t=1.5"}, false},
    {"h264_cut", "h264", {}, {"ss=1.3", "t=1.5"}, false},
    // The input seeks to its start; the output takes 1.5 s from there.
    {"h264_seek", "h264", {"ss=1.3"}, {"t=1.5"}, false},
    // The time jump is found on the packets, however far the pictures lag behind them.
    {"jump", "jump", {}, {}, false},
    {"mpeg4_plugin", "mpeg4", {}, {}, true},
    {"h264_filters", "h264", {}, {"vfilters=hflip,scale=80:60"}, false},
};

class PicturesInPlace : public TranscodeThreads, public ::testing::WithParamInterface<TPlaceCase> {};

TEST_P(PicturesInPlace, AsWithOneThread) {
    const TPlaceCase& c = GetParam();
    std::function<void(TCustomFFmpeg&)> plugin;
    if (c.Plugin) plugin = [](TCustomFFmpeg& E) { ApplyOptions(E, {"vhook=" + PluginPath("invertband")}); };
    auto convert = [&](int Count, const std::string& Name) {
        return Convert(Source(c.Kind), Count, Name, c.Before, c.After, plugin);
    };
    const std::vector<std::string> one = convert(1, "one.mkv"), many = convert(Threads, "many.mkv");
    ASSERT_GT(VideoFrameCount(one), 30u);
    EXPECT_EQ(VideoFrameCount(many), VideoFrameCount(one));
    EXPECT_EQ(many, one);
}

INSTANTIATE_TEST_SUITE_P(Runs, PicturesInPlace, ::testing::ValuesIn(PlaceCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The custom hook sees each picture once, in order, with its own time.
TEST_F(TranscodeThreads, TheBitmapHookSeesThePicturesInOrder) {
    auto hooked = [&](int Count, const std::string& Name, std::vector<std::pair<int, int64_t>>& Seen) {
        return Convert(Source("h264"), Count, Name, {}, {}, [&Seen](TCustomFFmpeg& E) {
            E.OnCustomHook = [&Seen](TCustomFFmpeg*, TBitmap* B, int AFrameNumber, int64_t APTS, bool& Update,
                                     bool&) {
                Seen.emplace_back(AFrameNumber, APTS);
                // A mark of the picture's number, which the output shows in its place.
                for (int x = 0; x < 8; ++x) B->ScanLine(0)[x * 3] = static_cast<uint8_t>(AFrameNumber * 2);
                Update = true;
            };
        });
    };
    std::vector<std::pair<int, int64_t>> one, many;
    const std::vector<std::string> oneFrames = hooked(1, "one.mkv", one);
    const std::vector<std::string> manyFrames = hooked(Threads, "many.mkv", many);
    ASSERT_EQ(one.size(), 100u);
    for (size_t i = 1; i < one.size(); ++i) ASSERT_GT(one[i].second, one[i - 1].second) << "picture " << i;
    EXPECT_EQ(many, one);
    EXPECT_EQ(manyFrames, oneFrames);
}

// Both passes with threads: the second reads the statistics of the first, picture for picture.
TEST_F(TranscodeThreads, TwoPassesKeepTheirPictures) {
    auto twoPasses = [&](int Count, const std::string& Name) {
        const std::string prefix = Dir.File(Name + "-stats");
        for (const char* pass : {"1", "2"}) {
            TTestJob job;
            job.Input(Source("mpeg4"));
            ApplyOptions(job.E(), {"vcodec=mpeg4", "b=200000", "acodec=mp2", std::string("pass=") + pass,
                                   "passlogfile=" + prefix});
            job.Output(Dir.File(Name + "-" + pass + ".avi"));
            job.E().ThreadCount = Count;
            job.Run();
            EXPECT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
        }
        return ProbeMedia(Dir.File(Name + "-2.avi"));
    };
    const TProbe one = twoPasses(1, "one"), many = twoPasses(Threads, "many");
    ASSERT_TRUE(one.Ok && many.Ok);
    ASSERT_EQ(many.Streams.size(), one.Streams.size());
    for (size_t s = 0; s < one.Streams.size(); ++s) {
        EXPECT_EQ(many.Streams[s].Packets, one.Streams[s].Packets) << "stream " << s;
        EXPECT_DOUBLE_EQ(many.Streams[s].End, one.Streams[s].End) << "stream " << s;
    }
    EXPECT_EQ(one.Streams[static_cast<size_t>(one.StreamOfType("video"))].Packets, 100);
}

// ---- pause and stop ----

// A job with threads on its own thread, held by a pause from its own progress report at its tenth
// picture, or stopped there.
class ThreadedControl : public TranscodeThreads {
  protected:
    std::vector<std::string> Control(bool Stop) {
        Job.Input(Source("mpeg4"));
        ApplyOptions(Job.E(), {"vcodec=ffv1", "acodec=pcm_s16le"});
        Job.Output(Dir.File("held.mkv"));
        Job.E().ThreadCount = Threads;
        Job.E().ProgressInterval = 0;
        Job.E().OnProgress = [this, Stop](TCustomFFmpeg* E, int AFrameNumber, int, int, float, float, int64_t,
                                          int) {
            if (AFrameNumber < 10 || Acted.exchange(true)) return;
            if (Stop)
                E->Stop();
            else
                E->Pause();
        };
        TFFmpegThread* t = Job.E().Start(true, tpNormal);
        EXPECT_NE(t, nullptr);
        if (!t) return {};
        t->Resume();
        if (!Stop) {
            EXPECT_TRUE(WaitFor([&] { return Job.E().HeldByPause(); }));
            EXPECT_EQ(Job.Terminations(), 0);
            Job.E().Resume();
        }
        EXPECT_TRUE(WaitFor([&] { return Job.Terminations() == 1; }));
        EXPECT_FALSE(Job.E().ExceptionRaised()) << Job.E().ExceptionMessage();
        EXPECT_EQ(Job.E().Finished(), !Stop);
        return Frames(Dir.File("held.mkv"));
    }
    std::atomic<bool> Acted{false};
    // A job makes its option contexts when it is made: the libraries come first.
    bool Loaded = LoadMediaLibraries();
    TTestJob Job;
};

TEST_F(ThreadedControl, APausedJobGoesOnAsIfNeverHeld) {
    const std::vector<std::string> held = Control(false);
    EXPECT_TRUE(Acted.load());
    EXPECT_EQ(held, Convert(Source("mpeg4"), 1, "one.mkv"));
}

TEST_F(ThreadedControl, AStoppedJobKeepsTheFirstPicturesInPlace) {
    const std::vector<std::string> stopped = Control(true);
    const std::vector<std::string> whole = Convert(Source("mpeg4"), 1, "one.mkv");
    const size_t pictures = VideoFrameCount(stopped);
    EXPECT_GE(pictures, 10u);
    EXPECT_LT(pictures, VideoFrameCount(whole));
    // The stopped output is the start of the whole one, stream by stream.
    for (const char* stream : {"0,", "1,"}) {
        std::vector<std::string> part, all;
        for (const std::string& f : stopped)
            if (f.rfind(stream, 0) == 0) part.push_back(f);
        for (const std::string& f : whole)
            if (f.rfind(stream, 0) == 0 && all.size() < part.size()) all.push_back(f);
        EXPECT_FALSE(part.empty()) << "stream " << stream;
        EXPECT_EQ(part, all) << "stream " << stream;
    }
}

} // namespace
