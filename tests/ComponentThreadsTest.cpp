// The processors a run's jobs share: each job's codec thread count, from the processors the process
// may run on and the jobs that run at once, and what the jobs write with it.
#include "ComponentSupport.h"
#include "TranscodeSupport.h"

#include "AVCodecHlpr.h"

#include <gtest/gtest.h>
#include <sched.h>

namespace {

// ---- the share ----

struct TShareCase {
    int Processors, ThreadCount, Jobs;
    int Threads;
};

void PrintTo(const TShareCase& C, std::ostream* Os) {
    *Os << C.Processors << " processors, Start(" << C.ThreadCount << "), " << C.Jobs << " jobs";
}

const TShareCase ShareCases[] = {
    {4, 1, 1, 0},    // one file: the libraries' own count, as the ffmpeg program leaves it
    {4, 0, 3, 0},    // one job at a time on the main thread
    {4, -1, 3, 0},   //
    {4, 3, 1, 0},    // more workers than jobs: the one job runs alone
    {4, 4, 4, 1},    // four files with 4 workers on 4 processors
    {4, 4, 9, 1},    //
    {4, 2, 2, 2},    //
    {3, 2, 2, 1},    // what is left over goes unused
    {12, 3, 2, 6},   // two files with 3 workers: only two run at once
    {12, 3, 5, 4},   //
    {4, 8, 8, 1},    // more jobs than processors: one thread each still
    {1, 2, 2, 1},    //
    {40, 3, 3, 13},  //
    {64, 2, 2, 16},  // at most 16
    {64, 3, 30, 16}, //
};

class ThreadShare : public ::testing::TestWithParam<TShareCase> {};

TEST_P(ThreadShare, FollowsTheProcessorsAndTheJobsAtOnce) {
    const TShareCase& c = GetParam();
    EXPECT_EQ(CodecThreadShare(c.Processors, c.ThreadCount, c.Jobs), c.Threads);
}

INSTANTIATE_TEST_SUITE_P(Rule, ThreadShare, ::testing::ValuesIn(ShareCases));

// A benchmark pinned to 4 processors of a larger machine counts 4.
TEST(ProcessorsOfProcess, AreThoseOfTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    EXPECT_EQ(ProcessorsOfProcess(), CPU_COUNT(&all));
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &fewer);
            ASSERT_EQ(sched_setaffinity(0, sizeof(fewer), &fewer), 0);
            EXPECT_EQ(ProcessorsOfProcess(), ++kept);
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
}

// ---- the share each job of a run gets ----

struct TRunCase {
    int ThreadCount, Jobs;
    int Ended; // jobs of the list that ended before the run and are not its own
};

void PrintTo(const TRunCase& C, std::ostream* Os) {
    *Os << "Start(" << C.ThreadCount << ") of " << C.Jobs << " jobs, " << C.Ended << " ended before";
}

class RunShare : public ComponentTest, public ::testing::WithParamInterface<TRunCase> {};

TEST_P(RunShare, EveryJobOfTheRunGetsIt) {
    const TRunCase& c = GetParam();
    for (int i = 0; i < c.Ended + c.Jobs; ++i)
        AddCopyJob(ComponentFixture("short"), "c" + std::to_string(i) + ".avi");
    for (int i = 0; i < c.Ended; ++i) C->Jobs()[i]->Stop();
    ASSERT_TRUE(RunEventsUntil([&] { return static_cast<int>(Events.Terminates().size()) == c.Ended; }));
    // The engine's own count until the converter starts the job.
    for (int i = 0; i < c.Ended + c.Jobs; ++i) EXPECT_EQ(C->Jobs()[i]->ThreadCount, 1);
    C->Start(c.ThreadCount);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    const int share = CodecThreadShare(ProcessorsOfProcess(), c.ThreadCount, c.Jobs);
    for (int i = 0; i < c.Ended; ++i) EXPECT_EQ(C->Jobs()[i]->ThreadCount, 1) << "job " << i;
    for (int i = c.Ended; i < c.Ended + c.Jobs; ++i) {
        EXPECT_TRUE(C->Jobs()[i]->Finished()) << "job " << i;
        EXPECT_EQ(C->Jobs()[i]->ThreadCount, share) << "job " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, RunShare,
                         ::testing::Values(TRunCase{0, 2, 0}, TRunCase{1, 1, 0}, TRunCase{3, 1, 0},
                                           TRunCase{2, 2, 0}, TRunCase{5, 3, 0}, TRunCase{3, 2, 1}));

// ---- what the jobs write with their share ----

// Each kind converted into itself, with sound: 2 s at 25 fps, B-frames where the codec has them.
struct TKindCase {
    const char* Name;
    const char* FixtureArgs; // the ffmpeg program's codecs of the source
    const char* Ext;
    const char* Video; // the encoders of the job
    const char* Audio;
};

void PrintTo(const TKindCase& C, std::ostream* Os) {
    *Os << C.Name;
}

const TKindCase KindCases[] = {
    {"mpeg4", "-c:v mpeg4 -bf 2 -g 12 -c:a mp2", "avi", "mpeg4", "mp2"},
    {"x264", "-c:v libx264 -pix_fmt yuv420p -g 12 -c:a aac", "mp4", "libx264", "aac"},
    {"mpeg2", "-c:v mpeg2video -bf 2 -g 12 -c:a mp2", "mpg", "mpeg2video", "mp2"},
    {"mjpeg", "-c:v mjpeg -c:a pcm_s16le", "avi", "mjpeg", "pcm_s16le"},
    {"wmv2", "-c:v wmv2 -c:a wmav2", "wmv", "wmv2", "wmav2"},
    {"theora", "-c:v libtheora -c:a libvorbis", "ogg", "libtheora", "libvorbis"},
    {"vp8", "-c:v libvpx -c:a libvorbis", "webm", "libvpx", "libvorbis"},
};

class KindShare : public ComponentTest, public ::testing::WithParamInterface<TKindCase> {
  protected:
    // The kind's source, made once.
    std::string Source() const {
        const TKindCase& c = GetParam();
        return MakeFixture(std::string("share-") + c.Name + "." + c.Ext,
                           "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=f=440:r=44100 -t 2 " +
                               std::string(c.FixtureArgs));
    }
    // Jobs outputs of the source through the converter, all at once.
    void ConvertAtOnce(int Jobs, const std::string& Stem) {
        const TKindCase& c = GetParam();
        TOutputOptions o;
        o.VideoCodec = c.Video;
        o.AudioCodec = c.Audio;
        for (int i = 0; i < Jobs; ++i) AddJobWithOutput(Source(), Stem + std::to_string(i) + "." + c.Ext, o);
        C->Start(Jobs);
        ++Runs;
        ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDoneCount() == Runs; }));
        for (int i = 0; i < Jobs; ++i) {
            const TFFmpeg* job = C->Jobs()[i];
            EXPECT_TRUE(job->Finished()) << Stem << i << ": " << job->ExceptionMessage();
            EXPECT_EQ(job->ThreadCount, CodecThreadShare(ProcessorsOfProcess(), Jobs, Jobs));
        }
        C->ClearJobs();
    }
    int Runs = 0;
};

TEST_P(KindShare, WritesWhatOneThreadWrites) {
    const TKindCase& c = GetParam();
    if (!lav::avcodec_find_encoder_by_name(c.Video)) GTEST_SKIP() << "no encoder " << c.Video;
    // One codec thread, as the engine has it unless its owner sets another.
    const std::string reference = Dir.File(std::string("one.") + c.Ext);
    {
        TTestJob job;
        job.Input(Source());
        ApplyOptions(job.E(), {std::string("vcodec=") + c.Video, std::string("acodec=") + c.Audio});
        job.Output(reference);
        job.Run();
        ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    }
    // A file alone (the libraries' own count), then two side by side.
    ConvertAtOnce(1, "alone");
    ConvertAtOnce(2, "pair");

    const TMediaFacts ref = ProbeFacts(reference);
    ASSERT_TRUE(ref.Ok) << reference;
    ASSERT_EQ(ref.Streams.size(), 2u);
    ASSERT_EQ(ref.Of("video").Frames, 50);
    for (const char* name : {"alone0", "pair0", "pair1"}) {
        const TMediaFacts ours = ProbeFacts(Dir.File(std::string(name) + "." + c.Ext));
        ASSERT_TRUE(ours.Ok) << name;
        ASSERT_EQ(ours.Streams.size(), ref.Streams.size()) << name;
        for (size_t s = 0; s < ref.Streams.size(); ++s) {
            const TStreamFacts &o = ours.Streams[s], &r = ref.Streams[s];
            EXPECT_EQ(o.Type, r.Type) << name << " stream " << s;
            EXPECT_EQ(o.Codec, r.Codec) << name << " stream " << s;
            EXPECT_EQ(o.Frames, r.Frames) << name << " stream " << s;
            EXPECT_NEAR(o.Duration, r.Duration, 1e-6) << name << " stream " << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindShare, ::testing::ValuesIn(KindCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
