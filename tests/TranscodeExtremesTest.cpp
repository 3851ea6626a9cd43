// Extreme values of the options whose values enter the run's time arithmetic: refused at the option
// with a text of their own, or carried through whole jobs with every sum held in range (the sanitizer
// build aborts on any undefined arithmetic).
#include "OptionTestSupport.h"
#include "TranscodeSupport.h"

#include <climits>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr int64_t Bound = int64_t{1} << 53; // microseconds; 9007199254.740992 s
const char* const OutOfRange = "(at most 9007199254 seconds either way)";

// ---- at the option ----

struct TOptionCase {
    const char* Line;
    const char* Error; // nullptr: taken
    std::function<void(const TCustomFFmpeg&)> Check;
};

const TOptionCase OptionCases[] = {
    // What the option parser itself reads up to the top of 64 bits, and a microsecond past the bound.
    {"itsoffset=9223372036854", "Time out of range for itsoffset: 9223372036854", nullptr},
    {"itsoffset=-9223372036854.775807", "Time out of range for itsoffset: -9223372036854.775807", nullptr},
    {"ss=9007199254.740993", "Time out of range for ss: 9007199254.740993", nullptr},
    {"ss=-9007199254740993us", "Time out of range for ss: -9007199254740993us", nullptr},
    {"itsoffset=9007199254.740992", nullptr, [](auto& e) { EXPECT_EQ(e.InputTsOffset, Bound); }},
    {"itsoffset=-9007199254740992us", nullptr, [](auto& e) { EXPECT_EQ(e.InputTsOffset, -Bound); }},
    {"ss=-9007199254.740992", nullptr, [](auto& e) { EXPECT_EQ(e.StartTime, -Bound); }},
    {"itsscale=0:nan", "Invalid time stamp scale for itsscale: 0:nan", nullptr},
    {"itsscale=1:-inf", "Invalid time stamp scale for itsscale: 1:-inf", nullptr},
    {"itsscale=1:1e999", "Invalid time stamp scale for itsscale: 1:1e999", nullptr},
    {"itsscale=1:-1e300", nullptr,
     [](auto& e) { EXPECT_EQ(TCustomFFmpegTestPeer::InputTsScales(e, 0)[1], -1e300); }},
    // A cut longer than the progress report's 32-bit milliseconds is as long as it can be.
    {"t=9223372036854", nullptr,
     [](auto& e) { EXPECT_EQ(e.RecordingTime, static_cast<int64_t>(INT32_MAX) * 1000); }},
    {"timestamp=9999-12-31T23:59:59Z", nullptr,
     [](auto& e) { EXPECT_EQ(e.RecordingTimestamp, 253402300799); }},
};

class ExtremeOptions : public EngineOptionsTest {};

TEST_F(ExtremeOptions, TimesPastTheBoundAreRefusedWithTheirOwnText) {
    for (const TOptionCase& c : OptionCases) {
        SCOPED_TRACE(c.Line);
        E = std::make_unique<TCustomFFmpeg>();
        E->InitContexts();
        std::string error;
        try {
            Apply(c.Line);
        } catch (const std::exception& ex) {
            error = ex.what();
        }
        if (!c.Error) {
            EXPECT_EQ(error, "");
            if (c.Check) c.Check(*E);
            continue;
        }
        // The range is said where the option names a time; a refused value leaves the setting as it was.
        EXPECT_EQ(error,
                  std::string(c.Error) +
                      (std::string(c.Line).find("itsscale") == 0 ? "" : std::string(" ") + OutOfRange));
        EXPECT_EQ(E->StartTime, 0);
        EXPECT_EQ(E->InputTsOffset, 0);
        EXPECT_TRUE(TCustomFFmpegTestPeer::InputTsScales(*E, 0).empty() ||
                    TCustomFFmpegTestPeer::InputTsScales(*E, 0)[1] == 0.0);
    }
}

// ---- through whole jobs ----

struct TJobCase {
    const char* Name;
    const char* Source;               // a fixture of the remux suites
    std::vector<std::string> Inputs;  // before the input is added
    std::vector<std::string> Outputs; // before the output is added
    const char* Extension;
    const char* Failure = nullptr;    // the end of the job's message; nullptr: the job finishes
    double VideoStart = std::nan(""); // seconds, when the output's first picture time is checked
};

const char* const AtTheBound = "itsoffset=9007199254.740992";
const char* const AtTheNegativeBound = "itsoffset=-9007199254.740992";
constexpr double BoundSeconds = 9007199254.740992;
const char* const EmptyOutput = ": Output file is empty, nothing was encoded";

const TJobCase JobCases[] = {
    {"OffsetAtTheBound", "mp4", {AtTheBound}, {}, ".mp4", nullptr, BoundSeconds},
    {"NegativeOffsetAtTheBound", "mp4", {AtTheNegativeBound}, {}, ".mp4"},
    {"StartAtTheBound", "mp4", {"ss=9007199254.740992"}, {}, ".mp4"},
    {"NegativeStartAtTheBound", "mp4", {"ss=-9007199254.740992"}, {}, ".mp4", nullptr, BoundSeconds},
    {"OffsetAndStartAtOppositeBounds", "mp4", {AtTheBound, "ss=-9007199254.740992"}, {}, ".mp4"},
    {"CopiedWithTheOffsetAtTheBound",
     "mkv",
     {AtTheBound},
     {"vcodec=copy", "acodec=copy", "scodec=copy"},
     ".mkv",
     nullptr,
     BoundSeconds},
    {"SubtitlesWithTheOffsetAtTheBound",
     "mkv",
     {AtTheBound},
     {"scodec=mov_text"},
     ".mp4",
     nullptr,
     BoundSeconds},
    // Times scaled to the top of 64 bits then meet the offset and the discontinuity test.
    {"ScaledToTheTop", "mkv", {"itsscale=0:1e300", AtTheBound}, {"sn"}, ".mkv"},
    {"CopiedScaledToTheTop", "mp4", {"itsscale=0:1e300"}, {"vcodec=copy", "acodec=copy"}, ".mkv"},
    // Audio times that run backwards are mended before the muxer, which would refuse them; the job goes on.
    {"ScaledToTheBottom", "mp4", {"itsscale=1:-1e300"}, {}, ".mp4"},
    {"ScaledToNearlyNothing", "mp4", {"itsscale=0:1e-300"}, {}, ".mp4"},
    {"LongestCut", "mp4", {}, {"t=9223372036854"}, ".mp4", nullptr, 0},
    {"MuxerDelays", "avi", {}, {"muxdelay=1e30", "muxpreload=-1e30"}, ".mpg"},
    {"MuxerPreload", "avi", {}, {"muxpreload=1e30"}, ".mpg"},
    {"SyncMethodsAtTheTop", "mp4", {}, {"async=2147483647", "vsync=2147483647"}, ".mp4"},
    {"SyncMethodsAtTheBottom", "mp4", {}, {"async=-2147483648", "vsync=-2147483648"}, ".mp4"},
    // Every packet moved back to the negative bound: none reaches the output, which fails the job.
    {"EveryPacketADiscontinuity",
     "mkv",
     {AtTheNegativeBound},
     {"sn", "dts_delta_threshold=-1e38", "adrift_threshold=-1e38", "async=1"},
     ".mkv",
     EmptyOutput},
    {"NoDiscontinuityEver",
     "mkv",
     {AtTheBound},
     {"sn", "dts_delta_threshold=1e38", "adrift_threshold=1e38", "async=1"},
     ".mkv",
     nullptr,
     BoundSeconds},
    // Only a format whose times may jump has them corrected.
    {"ScaledToTheTopInMpegTs", "ts", {"itsscale=0:1e300", AtTheBound}, {}, ".mkv"},
    {"EveryPacketADiscontinuityInMpegTs",
     "ts",
     {AtTheNegativeBound},
     {"dts_delta_threshold=-1e38", "adrift_threshold=-1e38", "async=1"},
     ".mkv",
     EmptyOutput},
    {"NoDiscontinuityEverInMpegTs",
     "ts",
     {AtTheBound},
     {"dts_delta_threshold=1e38", "adrift_threshold=1e38", "async=1"},
     ".mkv"},
    {"FarFutureTimestamp", "mp4", {}, {"timestamp=9999-12-31T23:59:59Z"}, ".mp4"},
};

class ExtremeJobs : public ::testing::TestWithParam<TJobCase> {
  protected:
    void SetUp() override { ASSERT_TRUE(Loaded); }
    bool Loaded = LoadMediaLibraries();
    TTempDir Dir;
    TTestJob Job;
};

TEST_P(ExtremeJobs, EndWithoutUndefinedArithmetic) {
    const TJobCase& c = GetParam();
    const std::string out = Dir.File(std::string("out") + c.Extension);
    for (const std::string& l : c.Inputs) ApplyOptions(Job.E(), {l});
    Job.Input(Fixture(c.Source));
    for (const std::string& l : c.Outputs) ApplyOptions(Job.E(), {l});
    Job.Output(out);
    Job.Run();
    if (c.Failure) {
        EXPECT_FALSE(Job.E().Finished());
        EXPECT_TRUE(Job.E().ExceptionMessage().ends_with(c.Failure)) << Job.E().ExceptionMessage();
        // A failed job leaves nothing that could pass for a result.
        EXPECT_TRUE(FileMissing(out));
        return;
    }
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    const TProbe p = ProbeMedia(out);
    if (!std::isnan(c.VideoStart)) {
        ASSERT_TRUE(p.Ok);
        const int v = p.StreamOfType("video");
        ASSERT_GE(v, 0);
        EXPECT_NEAR(p.Streams[static_cast<size_t>(v)].Start, c.VideoStart, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, ExtremeJobs, ::testing::ValuesIn(JobCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
