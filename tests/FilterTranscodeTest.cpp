// Whole transcodes through "vfilters": each output against the ffmpeg program running the same chain
// on the same input, the pictures filters hold or add, the crop and pad refusals, and bad chains.
#include "TranscodeSupport.h"

#include "SysUtils.h"
#include "TestSupport.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
const std::string PadText =
    "Cannot enable pad options and the filters which resize frame at the same time. (crop, rotate, scale, "
    "transpose, etc.)";
const std::string CropText = "Cannot enable crop options and filters at the same time.";
constexpr int SourceFrames = 50; // 2 s at 25 fps

// 160x120 at 25 fps, lossless, so both sides filter the same pictures.
std::string Source() {
    return MakeFixture("filter-testsrc-ffv1.mkv",
                       "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -pix_fmt yuv420p -c:v ffv1");
}

// Every stored picture of the file's video as YUV 4:2:0 bytes, decoded by the ffmpeg program.
std::string Pictures(const std::string& File) {
    return CommandOutput("ffmpeg -nostdin -v error -i '" + File +
                         "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
}

std::string FixtureFolderOf(const std::string& Path) {
    return Path.substr(0, Path.rfind('/'));
}

double MeanAbsoluteDifference(const std::string& A, const std::string& B) {
    if (A.empty() || A.size() != B.size()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < A.size(); ++i)
        sum += std::abs(static_cast<uint8_t>(A[i]) - static_cast<uint8_t>(B[i]));
    return sum / static_cast<double>(A.size());
}

class FilterTranscode : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(LoadMediaLibraries()); }

    // Runs the source through the options into a lossless output; false when the job failed.
    bool Transcode(std::initializer_list<std::string> Options) {
        Job.Input(Source());
        ApplyOptions(Job.E(), {"vcodec=ffv1"});
        ApplyOptions(Job.E(), Options);
        Job.Output(Out);
        Job.Run();
        EXPECT_EQ(Job.Terminations(), 1);
        return !Job.E().ExceptionRaised() && Job.E().Finished();
    }

    TTempDir Dir;
    const std::string Out = Dir.File("out.mkv");
    TTestJob Job;
};

struct TChainCase {
    const char* Name;
    const char* Filters;
    std::vector<std::string> Options; // besides the filters
    const char* Reference;            // the ffmpeg program's chain
    const char* ReferenceArgs;        // and its further arguments
    int Width, Height;                // what the output must be
};

const TChainCase ChainCases[] = {
    {"vflip", "vflip", {}, "vflip", "", 160, 120},
    {"hflip", "hflip", {}, "hflip", "", 160, 120},
    {"negate", "negate", {}, "negate", "", 160, 120},
    {"scale", "scale=320:240", {}, "scale=320:240", "", 320, 240},
    // At 25 fps the two programs' video sync keep different pictures of the doubled rate; at 50 fps
    // every picture has a slot of its own.
    {"setpts_at_50", "setpts=0.5*PTS", {"r=50"}, "setpts=0.5*PTS", "-r 50", 160, 120},
    {"rotate", "rotate=45*PI/180", {}, "rotate=45*PI/180", "", 160, 120},
    {"chain_of_two", "hflip,negate", {}, "hflip,negate", "", 160, 120},
    {"transpose", "transpose", {}, "transpose", "", 120, 160},
    // The graph ends at the frame size and the pads go round it.
    {"pads_round_the_graph", "hflip", {"padtop=8", "padbottom=8"}, "hflip,pad=160:136:0:8", "", 160, 136},
    // The size step puts a scaler ahead of the chain.
    {"size_before_chain", "vflip", {"s=80x60"}, "scale=80:60,vflip", "", 80, 60},
};

class FilterTranscodeChain : public FilterTranscode, public ::testing::WithParamInterface<TChainCase> {};

TEST_P(FilterTranscodeChain, MatchesTheProgramRunningTheSameChain) {
    const TChainCase& c = GetParam();
    const std::string reference =
        MakeFixture(std::string("filter-ref-") + c.Name + ".mkv",
                    "-i '" + Source() + "' -vf '" + c.Reference + "' " + c.ReferenceArgs + " -c:v ffv1");
    Job.Input(Source());
    ApplyOptions(Job.E(), {"vcodec=ffv1", std::string("vfilters=") + c.Filters});
    for (const std::string& o : c.Options) ApplyOptions(Job.E(), {o});
    Job.Output(Out);
    Job.Run();
    ASSERT_FALSE(Job.E().ExceptionRaised()) << Job.E().ExceptionMessage();
    ASSERT_TRUE(Job.E().Finished());

    TMediaFacts ours = ProbeFacts(Out), ref = ProbeFacts(reference);
    ASSERT_TRUE(ours.Ok && ref.Ok);
    const TStreamFacts &v = ours.Of("video"), &rv = ref.Of("video");
    EXPECT_EQ(v.Width, c.Width);
    EXPECT_EQ(v.Height, c.Height);
    EXPECT_EQ(v.Width, rv.Width);
    EXPECT_EQ(v.Height, rv.Height);
    EXPECT_EQ(v.Frames, rv.Frames);
    EXPECT_NEAR(v.Duration, rv.Duration, 1e-3);
    EXPECT_LT(MeanAbsoluteDifference(Pictures(Out), Pictures(reference)), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Chains, FilterTranscodeChain, ::testing::ValuesIn(ChainCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// yadif keeps one picture back until the end of input.
TEST_F(FilterTranscode, HeldPictureLeavesAtTheEndOfInput) {
    ASSERT_TRUE(Transcode({"vfilters=yadif=mode=0"})) << Job.E().ExceptionMessage();
    EXPECT_EQ(ProbeFacts(Out).Of("video").Frames, SourceFrames);
}

TEST_F(FilterTranscode, AddedPicturesAreAllEncoded) {
    ASSERT_TRUE(Transcode({"vfilters=fps=50", "r=50"})) << Job.E().ExceptionMessage();
    EXPECT_NEAR(ProbeFacts(Out).Of("video").Frames, 2 * SourceFrames, 1);
}

// What the output's set-up refuses by the settings, before any file is opened.
TEST_F(FilterTranscode, OutputRefusesCropAndResizingChainWithPads) {
    struct {
        std::vector<std::string> Options;
        const std::string& Text;
    } cases[] = {{{"vfilters=scale=80:60", "padtop=8"}, PadText},
                 {{"vfilters=hflip", "croptop=8"}, CropText}};
    for (auto& c : cases) {
        TTestJob job;
        job.Input(Source());
        for (const std::string& o : c.Options) ApplyOptions(job.E(), {o});
        EXPECT_FALSE(job.E().AddOutputFile(Out));
        EXPECT_EQ(job.E().LastError(), c.Text);
        EXPECT_FALSE(FileExists(Out));
    }
}

// What the name check lets through, the graph refuses when the run is set up.
TEST_F(FilterTranscode, RunRefusesWhatTheGraphFinds) {
    struct {
        const char* Name;
        std::vector<std::string> Before, After; // options before and after the output is added
        const std::string& Text;
    } cases[] = {
        {"labelled scale with pads",
         {"vfilters=[in]scale=80:60[out]", "padtop=8", "padbottom=8"},
         {},
         PadText},
        {"crop set after the output", {"vfilters=hflip"}, {"croptop=8"}, CropText},
    };
    for (auto& c : cases) {
        TTestJob job;
        job.Input(Source());
        ApplyOptions(job.E(), {"vcodec=ffv1"});
        for (const std::string& o : c.Before) ApplyOptions(job.E(), {o});
        job.Output(Out);
        for (const std::string& o : c.After) ApplyOptions(job.E(), {o});
        job.Run();
        EXPECT_TRUE(job.E().ExceptionRaised()) << c.Name;
        EXPECT_EQ(job.E().ExceptionMessage(), "Error opening filters: " + c.Text) << c.Name;
        EXPECT_EQ(job.E().LastError(), job.E().ExceptionMessage()) << c.Name;
        EXPECT_FALSE(FileExists(Out)) << c.Name << ": nothing is written";
    }
}

// A stream whose pictures shrink halfway: 160x120, then 80x60, in one transport stream.
std::string ShrinkingSource() {
    const std::string first = MakeFixture(
        "filter-160x120.ts", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v mpeg2video -q:v 2");
    const std::string second = MakeFixture(
        "filter-80x60.ts",
        "-f lavfi -i testsrc=size=80x60:rate=25:duration=1 -c:v mpeg2video -q:v 2 -output_ts_offset 1");
    const std::string whole = FixtureFolderOf(first) + "/filter-shrinking.ts";
    EXPECT_TRUE(JoinSharedFile(whole, first, second));
    return whole;
}

// The graph is rebuilt for the new size, so the chain never reads past the smaller pictures and they
// reach the encoder at its own size, as the ffmpeg program's do.
TEST_F(FilterTranscode, PicturesThatChangeSizeGetANewGraph) {
    const std::string source = ShrinkingSource();
    const std::string reference =
        MakeFixture("filter-ref-shrinking.mkv", "-i '" + source + "' -vf hflip -c:v ffv1");
    Job.Input(source);
    ApplyOptions(Job.E(), {"vcodec=ffv1", "vfilters=hflip"});
    Job.Output(Out);
    Job.Run();
    ASSERT_FALSE(Job.E().ExceptionRaised()) << Job.E().ExceptionMessage();
    TMediaFacts ours = ProbeFacts(Out), ref = ProbeFacts(reference);
    const TStreamFacts &v = ours.Of("video"), &rv = ref.Of("video");
    EXPECT_EQ(v.Width, 160);
    EXPECT_EQ(v.Height, 120);
    EXPECT_EQ(v.Frames, rv.Frames);
    EXPECT_LT(MeanAbsoluteDifference(Pictures(Out), Pictures(reference)), 2.0);
}

// Pictures of each shape through the window's default size: the scaled pixels keep the picture's shape
// as the ffmpeg program's do, unless an aspect is set, which is then the shape at the size that comes out.
struct TShapeCase {
    const char* Name;
    std::string (*Source)();
    std::vector<std::string> Options; // besides the chain
    const char* ReferenceArgs;
    const char* DisplayAspect;
};

std::string WideSource() {
    return MakeFixture("shape-640x360.mp4", "-f lavfi -i testsrc=size=640x360:rate=10:duration=1 -c:v mpeg4");
}

std::string DvdSource(const char* Aspect) {
    return MakeFixture(
        std::string("shape-dvd-") + (Aspect[0] == '4' ? "4x3" : "16x9") + ".mpg",
        "-f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=1 -c:v mpeg2video -aspect " +
            std::string(Aspect) + " -f dvd");
}

const TShapeCase ShapeCases[] = {
    {"wide_square_pixels", WideSource, {}, "", "16:9"},
    {"dvd_4x3_sar_8x9", [] { return DvdSource("4:3"); }, {}, "", "4:3"},
    {"dvd_16x9_sar_32x27", [] { return DvdSource("16:9"); }, {}, "", "16:9"},
    {"upright_phone_clip", [] { return QuadrantsFixture("rot90"); }, {}, "", "9:16"},
    {"four_by_three",
     [] {
         return MakeFixture("shape-640x480.mp4",
                            "-f lavfi -i testsrc=size=640x480:rate=10:duration=1 -c:v mpeg4");
     },
     {},
     "",
     "4:3"},
    // The container's aspect wins over the one the pictures carry, as it does without a chain.
    {"container_says_4x3",
     [] { return MakeFixture("shape-640x360-as-4x3.mkv", "-i '" + WideSource() + "' -c copy -aspect 4:3"); },
     {},
     "",
     "4:3"},
    {"aspect_set", WideSource, {"aspect=4:3"}, "-aspect 4:3", "4:3"},
    // A file that tells no aspect is shown with square pixels, so it keeps that shape; the program
    // hands on no aspect unless told the pixels are square.
    {"no_aspect_told",
     [] {
         return MakeFixture("shape-640x360-unknown.mp4",
                            "-f lavfi -i testsrc=size=640x360:rate=10:duration=1 -vf setsar=0 -c:v libx264");
     },
     {},
     "-vf setsar=1,scale=320:240",
     "16:9"},
};

void PrintTo(const TShapeCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class FilterTranscodeShape : public FilterTranscode, public ::testing::WithParamInterface<TShapeCase> {};

TEST_P(FilterTranscodeShape, KeepsTheShapeAsTheProgram) {
    const TShapeCase& c = GetParam();
    const std::string source = c.Source();
    const std::string out = Dir.File("shape.mp4"), reference = Dir.File("reference.mp4");
    ASSERT_TRUE(
        MakeMedia("-i '" + source + "' -vf scale=320:240 " + c.ReferenceArgs + " -c:v mpeg4", reference));
    Job.Input(source);
    ApplyOptions(Job.E(), {"vcodec=mpeg4", "vfilters=scale=320:240"});
    for (const std::string& o : c.Options) ApplyOptions(Job.E(), {o});
    Job.Output(out);
    Job.Run();
    ASSERT_FALSE(Job.E().ExceptionRaised()) << Job.E().ExceptionMessage();
    ASSERT_TRUE(Job.E().Finished());

    const TStreamFacts v = ProbeFacts(out).Of("video"), rv = ProbeFacts(reference).Of("video");
    EXPECT_EQ(v.Width, 320);
    EXPECT_EQ(v.Height, 240);
    EXPECT_EQ(v.DisplayAspect, c.DisplayAspect);
    EXPECT_EQ(v.Width, rv.Width);
    EXPECT_EQ(v.Height, rv.Height);
    EXPECT_EQ(v.DisplayAspect, rv.DisplayAspect);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FilterTranscodeShape, ::testing::ValuesIn(ShapeCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

class FilterTranscodeBadChain : public FilterTranscode, public ::testing::WithParamInterface<const char*> {};

TEST_P(FilterTranscodeBadChain, FailsBeforeTheRunStarts) {
    EXPECT_FALSE(Transcode({std::string("vfilters=") + GetParam()}));
    EXPECT_TRUE(Job.E().ExceptionRaised());
    EXPECT_EQ(Job.E().ExceptionMessage(), "Error opening filters!");
    EXPECT_EQ(Job.E().LastError(), "Error opening filters!");
    EXPECT_FALSE(FileExists(Out)) << "no header or picture was written";
}

INSTANTIATE_TEST_SUITE_P(Chains, FilterTranscodeBadChain,
                         ::testing::Values("nosuchfilter", "hflip,,vflip", "hflip[", "scale=w=banana"));

} // namespace
