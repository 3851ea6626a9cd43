// Every stream copied from each test-made source into each container, against the ffmpeg
// program's "-map 0 -c copy" of the same pair: the same outcome, streams, packets and lengths.
#include "AVUtilHlpr.h"
#include "RemuxSupport.h"
#include "TestSupport.h"

#include <algorithm>
#include <cmath>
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

class RemuxMatrix : public ::testing::TestWithParam<TPair> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadMediaLibraries());
        lav::av_log_set_level(AV_LOG_QUIET);
    }
};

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

} // namespace
