// The packet stage: volume on decoded samples, subtitles, bitstream filters, stream maps, the time
// stamp corrections, and the stages that are not part of this build yet.
#include "AVCodecHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "EngineTestPeer.h"
#include "FFmpegRun.h"
#include "RemuxSupport.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Tests of this fixture use the Job and Dir members they inherit from TJobTest; a case that needs
// a second, independent run builds its own TTestJob instead.
class Dispatch : public TJobTest {};

// One frame of two samples per channel in the given format, filled from Values (as doubles).
FramePtr SampleFrame(AVSampleFormat Format, int Channels, const std::vector<double>& Values) {
    // Values are read as interleaved samples in channel order: with 2 channels, {a, b, c, d} gives
    // 2 samples per channel; a planar format puts a and c in plane 0 and b and d in plane 1, while
    // a packed format keeps index i in plane 0.
    FramePtr f(lav::av_frame_alloc());
    f->format = Format;
    f->nb_samples = static_cast<int>(Values.size()) / Channels;
    lav::av_channel_layout_default(&f->ch_layout, Channels);
    // An alignment of 0 lets the library choose the buffer alignment; a failed allocation is only
    // recorded as a non-fatal expectation.
    EXPECT_GE(lav::av_frame_get_buffer(f.get(), 0), 0);
    const bool planar = lav::av_sample_fmt_is_planar(Format);
    for (size_t i = 0; i < Values.size(); ++i) {
        size_t plane = planar ? i % static_cast<size_t>(Channels) : 0;
        size_t at = planar ? i / static_cast<size_t>(Channels) : i;
        uint8_t* d = f->extended_data[plane];
        switch (Format) {
        case AV_SAMPLE_FMT_S16:
            reinterpret_cast<int16_t*>(d)[at] = static_cast<int16_t>(Values[i]);
            break;
        case AV_SAMPLE_FMT_S32P:
            reinterpret_cast<int32_t*>(d)[at] = static_cast<int32_t>(Values[i]);
            break;
        case AV_SAMPLE_FMT_U8:
            d[at] = static_cast<uint8_t>(Values[i]);
            break;
        case AV_SAMPLE_FMT_FLTP:
            reinterpret_cast<float*>(d)[at] = static_cast<float>(Values[i]);
            break;
        // Only the four formats the volume cases use are written; any other format records a test
        // failure and leaves the allocated buffer as it is.
        default:
            ADD_FAILURE();
        }
    }
    return f;
}

double SampleAt(const AVFrame* F, size_t I) {
    const auto fmt = static_cast<AVSampleFormat>(F->format);
    const int ch = F->ch_layout.nb_channels;
    const bool planar = lav::av_sample_fmt_is_planar(fmt);
    const uint8_t* d = F->extended_data[planar ? I % static_cast<size_t>(ch) : 0];
    size_t at = planar ? I / static_cast<size_t>(ch) : I;
    switch (fmt) {
    case AV_SAMPLE_FMT_S16:
        return reinterpret_cast<const int16_t*>(d)[at];
    case AV_SAMPLE_FMT_S32P:
        return reinterpret_cast<const int32_t*>(d)[at];
    case AV_SAMPLE_FMT_U8:
        return d[at];
    case AV_SAMPLE_FMT_FLTP:
        return reinterpret_cast<const float*>(d)[at];
    default:
        return std::nan("");
    }
}

TEST_F(Dispatch, VolumeScalesDecodedSamplesInTheirOwnFormat) {
    struct TCase {
        AVSampleFormat Format;
        int Channels, Volume;
        std::vector<double> In, Out;
    };
    // A volume of 256 leaves samples unchanged and 512 doubles them, with results clamped to the
    // format's range: 20000 doubled is 40000, held at 32767, and -40000 is held at -32768. For U8
    // the offset from 128 is scaled: 160 is +32, doubled to +64, giving 192; 250 gives +244 and
    // clamps to 255; 10 gives -236 and clamps to 0. For the float case 128/256 halves each value,
    // with no rounding shown.
    const TCase cases[] = {
        {AV_SAMPLE_FMT_S16, 2, 512, {1000, -1000, 20000, -20000}, {2000, -2000, 32767, -32768}},
        {AV_SAMPLE_FMT_S16, 2, 256, {1000, -1000, 20000, -20000}, {1000, -1000, 20000, -20000}},
        // Halves round down, the sign kept: (s * vol + 128) >> 8.
        {AV_SAMPLE_FMT_S16, 1, 128, {3, -3, 1, -1}, {2, -1, 1, 0}},
        {AV_SAMPLE_FMT_S32P,
         2,
         512,
         {1 << 20, -(1 << 20), 2000000000, -2000000000},
         {1 << 21, -(1 << 21), 2147483647, -2147483648.0}},
        // Unsigned 8-bit samples swing around 128.
        {AV_SAMPLE_FMT_U8, 1, 512, {128, 160, 250, 10}, {128, 192, 255, 0}},
        {AV_SAMPLE_FMT_FLTP, 2, 128, {0.5, -0.5, 1.0, 0.25}, {0.25, -0.25, 0.5, 0.125}},
    };
    for (const auto& c : cases) {
        // The trace names the format and volume, so a failing expectation says which case it came
        // from.
        SCOPED_TRACE(std::string(lav::av_get_sample_fmt_name(c.Format)) + " vol " + std::to_string(c.Volume));
        FramePtr f = SampleFrame(c.Format, c.Channels, c.In);
        ApplyVolume(f.get(), c.Volume);
        // The streamed index tells which sample in the flat list differs.
        for (size_t i = 0; i < c.Out.size(); ++i) EXPECT_DOUBLE_EQ(SampleAt(f.get(), i), c.Out[i]) << i;
    }
}

// Video and audio are copied, so only the subtitle stream is decoded and re-encoded, here to
// mov_text for the MP4 container.
TEST_F(Dispatch, SubtitlesAreDecodedAndEncodedForAnotherContainer) {
    std::string out = Dir.File("subs.mp4");
    Job.Input(Fixture("mkv"));
    Job.E().VideoStreamCopy = Job.E().AudioStreamCopy = 1;
    Job.E().SubtitleCodecName = DupText("mov_text");
    Job.Output(out);
    Job.Run();
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    // After a finished run the test peer must count no encoder or decoder still open.
    EXPECT_EQ(TCustomFFmpegTestPeer::OpenEncoderCount(Job.E()), 0u);
    EXPECT_EQ(TCustomFFmpegTestPeer::OpenDecoderCount(Job.E()), 0u);
    TProbe p = ProbeMedia(out);
    int s = p.StreamOfType("subtitle");
    ASSERT_GE(s, 0);
    EXPECT_EQ(p.Streams[static_cast<size_t>(s)].CodecName, "mov_text");
    // The muxer stores what it was given: each cue at its start and for its own length.
    std::vector<std::pair<double, double>> cues;
    // Only packets larger than two bytes are taken as cues for the comparison with the source.
    for (auto& k : p.PacketsOf(s))
        if (k.Size > 2) cues.emplace_back(k.Pts, k.Duration);
    TProbe source = ProbeMedia(Fixture("mkv"));
    auto sourceCues = source.PacketsOf(source.StreamOfType("subtitle"));
    // The source fixture has exactly two subtitle packets, and each output cue must match its
    // start and length to within a millisecond.
    ASSERT_EQ(cues.size(), 2u);
    ASSERT_EQ(sourceCues.size(), 2u);
    for (size_t i = 0; i < cues.size(); ++i) {
        EXPECT_NEAR(cues[i].first, sourceCues[i].Pts, 0.001) << i;
        EXPECT_NEAR(cues[i].second, sourceCues[i].Duration, 0.001) << i;
    }
}

// The output is MKV with the ass encoder, and both cues must still arrive as two packets.
TEST_F(Dispatch, AStyledSubtitleEncoderGetsTheDecodersHeader) {
    std::string out = Dir.File("subs.mkv");
    Job.Input(Fixture("mkv"));
    Job.E().VideoStreamCopy = Job.E().AudioStreamCopy = 1;
    Job.E().SubtitleCodecName = DupText("ass");
    Job.Output(out);
    Job.Run();
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    TProbe p = ProbeMedia(out);
    int s = p.StreamOfType("subtitle");
    ASSERT_GE(s, 0);
    EXPECT_EQ(p.Streams[static_cast<size_t>(s)].CodecName, "ass");
    EXPECT_EQ(p.Streams[static_cast<size_t>(s)].Packets, 2);
    // ffprobe with -show_data dumps the stream's extradata; finding "[Script" there shows that the
    // header from the subtitle decoder reached the encoder.
    EXPECT_NE(CommandOutput("ffprobe -v quiet -show_streams -show_data -select_streams s '" + out + "'")
                  .find("[Script"),
              std::string::npos);
}

TEST_F(Dispatch, APacketThatFailsIsLoggedOrEndsTheJobWithExitOnError) {
    // The same failing encode runs once with each setting. Without ExitOnError the failure is only
    // logged and the job finishes; with it, the job raises and does not finish. The log text is
    // expected in both runs.
    for (bool exitOnError : {false, true}) {
        SCOPED_TRACE(exitOnError ? "xerror" : "default");
        // Each setting gets a fresh job and its own output name, so the second run shares no state
        // or file with the first.
        TTestJob job;
        job.Input(Fixture("mkv"));
        job.E().VideoStreamCopy = job.E().AudioStreamCopy = 1;
        job.E().SubtitleCodecName = DupText("dvdsub"); // a bitmap encoder cannot take a text cue
        job.E().ExitOnError = exitOnError;
        job.Output(Dir.File(exitOnError ? "x.mkv" : "d.mkv"));
        job.Run();
        EXPECT_EQ(job.E().Finished(), !exitOnError);
        EXPECT_EQ(job.E().ExceptionRaised(), exitOnError);
        EXPECT_TRUE(job.Logged("Subtitle encoding failed"));
    }
}

// Two copies of the same MP4 are made into NUT, the second through the chain
// "null,h264_mp4toannexb", where the null filter passes packets on unchanged to the converter.
TEST_F(Dispatch, BitstreamFiltersRunInTheirChainBeforeTheMuxer) {
    std::string plain = Dir.File("plain.nut"), annexB = Dir.File("annexb.nut");
    for (const std::string& out : {plain, annexB}) {
        TTestJob job;
        job.Input(Fixture("mp4"));
        job.CopyAllStreams();
        if (out == annexB) job.E().VideoBitstreamFilters = "null,h264_mp4toannexb";
        job.Output(out);
        job.Run();
        ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    }
    // Returns ffprobe's raw CSV value of is_avc for the video stream; the callers compare prefixes
    // because the output carries a trailing line end.
    auto isAvc = [](const std::string& F) {
        return CommandOutput("ffprobe -v quiet -select_streams v -show_entries stream=is_avc -of csv=p=0 '" +
                             F + "'");
    };
    EXPECT_EQ(isAvc(plain).substr(0, 4), "true");
    EXPECT_EQ(isAvc(annexB).substr(0, 5), "false");
    // Equal packet counts show that the chain neither dropped nor split packets on the way to the
    // muxer.
    EXPECT_EQ(ProbeMedia(annexB).Streams[0].Packets, ProbeMedia(plain).Streams[0].Packets);
}

// BeforeOutput runs after the input is added and before Output, and BeforeRun runs after Output;
// either may be null. Text is the exact exception message expected.
struct TRunFailure {
    const char* Name;
    std::function<void(TCustomFFmpeg&)> BeforeOutput, BeforeRun;
    const char* Text;
};

void CopyEverything(TCustomFFmpeg& E) {
    E.VideoStreamCopy = E.AudioStreamCopy = E.SubtitleStreamCopy = 1;
}

// Copies the maps into StreamMaps from index 0 and sets StreamMapCount to their number.
void SetMaps(TCustomFFmpeg& E, std::vector<TStreamMap> M) {
    for (size_t i = 0; i < M.size(); ++i) E.StreamMaps[i] = M[i];
    E.StreamMapCount = static_cast<int>(M.size());
}

const TRunFailure RunFailures[] = {
    {"unknown bitstream filter",
     [](TCustomFFmpeg& E) {
         CopyEverything(E);
         E.VideoBitstreamFilters = "nonesuch";
     },
     nullptr, "Unknown bitstream filter nonesuch"},
    {"bitstream filter for another codec",
     [](TCustomFFmpeg& E) {
         CopyEverything(E);
         E.VideoBitstreamFilters = "h264_mp4toannexb";
     },
     nullptr,
     "Error initializing bitstream filter h264_mp4toannexb for output stream #0.0: Invalid argument"},
    {"unknown filter", [](TCustomFFmpeg& E) { E.VideoFilters = "nosuchfilter"; }, nullptr,
     "Error opening filters!"},
    {"audio encoder that cannot open",
     [](TCustomFFmpeg& E) {
         E.VideoStreamCopy = E.SubtitleStreamCopy = 1;
         // A sample rate of 100000000 makes the audio encoder fail to open, and the message names
         // output stream #0.1.
         E.AudioSampleRate = 100000000;
     },
     nullptr,
     "Error while opening codec for output stream #0.1 - maybe incorrect parameters such as "
     "bit_rate, rate, width or height"},
    {"copy with a volume",
     [](TCustomFFmpeg& E) {
         CopyEverything(E);
         // Any nonzero volume is refused together with audio copy, because copied audio is never
         // decoded.
         E.AudioVolume = 255;
     },
     nullptr, "-acodec copy and -vol are incompatible (frames are not decoded)"},
    {"copy with a custom hook",
     [](TCustomFFmpeg& E) {
         CopyEverything(E);
         E.OnCustomHook = [](TCustomFFmpeg*, TBitmap*, int, int64_t, bool&, bool&) {};
     },
     nullptr, "-vcodec copy and CustomHook are incompatible (frames are not decoded)"},
    {"map to a stream that does not exist", CopyEverything,
     [](TCustomFFmpeg& E) {
         // Input stream 5, which the fixture does not have, is reported as #0.5.
         SetMaps(E, {{0, 5, 0, 5}, {0, 1, 0, 1}, {0, 2, 0, 2}});
     },
     "Could not find input stream #0.5"},
    {"map to a sync stream that does not exist", CopyEverything,
     [](TCustomFFmpeg& E) {
         // The third field, 1, names a sync file that was never added, reported as #1.0.
         SetMaps(E, {{0, 0, 1, 0}, {0, 1, 0, 1}, {0, 2, 0, 2}});
     },
     "Could not find sync stream #1.0"},
    {"fewer maps than streams", CopyEverything,
     [](TCustomFFmpeg& E) {
         // One map for the three output streams CopyEverything sets up.
         SetMaps(E, {{0, 0, 0, 0}});
     },
     "Number of stream maps must match number of output streams"},
    {"map of another kind", CopyEverything,
     [](TCustomFFmpeg& E) {
         // The first two maps are swapped, so an audio input would feed the video output.
         SetMaps(E, {{0, 1, 0, 1}, {0, 0, 0, 0}, {0, 2, 0, 2}});
     },
     "Codec type mismatch for mapping #0.1 -> #0.0"},
    {"program that is not there",
     [](TCustomFFmpeg& E) {
         CopyEverything(E);
         // The MKV fixture has no program 7, so not even output stream #0.0 finds an input.
         E.ProgramId = 7;
     },
     nullptr, "Could not find input stream matching output stream #0.0"},
};

// RunFailure is a table-driven fixture, one instance per RunFailures entry, with its own temporary
// directory because it does not derive from TJobTest.
class RunFailure : public TQuietTable<TRunFailure> {
  protected:
    TTempDir Dir;
};

// Each setup failure must end the job exactly once, with the expected message, with no codec left
// open and with no output file on disk.
TEST_P(RunFailure, EndsWithItsTextAndLeavesNoFile) {
    const TRunFailure& c = GetParam();
    TTestJob job;
    std::string out = Dir.File("out.mkv");
    job.Input(Fixture("mkv"));
    if (c.BeforeOutput) c.BeforeOutput(job.E());
    job.Output(out);
    if (c.BeforeRun) c.BeforeRun(job.E());
    job.Run();
    EXPECT_EQ(job.Terminations(), 1);
    EXPECT_FALSE(job.E().Finished());
    EXPECT_TRUE(job.E().ExceptionRaised());
    EXPECT_EQ(job.E().ExceptionMessage(), c.Text);
    EXPECT_EQ(TCustomFFmpegTestPeer::OpenEncoderCount(job.E()), 0u);
    EXPECT_EQ(TCustomFFmpegTestPeer::OpenDecoderCount(job.E()), 0u);
    EXPECT_TRUE(FileMissing(out));
}

// Each instance is named from its entry's Name through TestNameOf.
INSTANTIATE_TEST_SUITE_P(SetUp, RunFailure, ::testing::ValuesIn(RunFailures),
                         [](const auto& Info) { return TestNameOf(Info.param.Name); });

TEST_F(Dispatch, TwoPassStatisticsAreNamedByPrefixAndRunIndex) {
    const std::string prefix = Dir.File("stats");
    // Runs a fresh job for the given pass and returns the exception message, which is empty when
    // the run succeeded.
    auto run = [&](int Pass) {
        TTestJob job;
        job.Input(Fixture("mkv"));
        job.E().AudioStreamCopy = job.E().SubtitleStreamCopy = 1;
        // An encoder that keeps its statistics in the engine's file.
        job.E().VideoCodecName = DupText("mpeg4");
        job.E().Pass = Pass;
        job.E().PassLogFilePrefix = prefix;
        job.Output(Dir.File("pass.mkv"));
        job.Run();
        return job.E().ExceptionMessage();
    };
    // Pass 2 needs the statistics of pass 1.
    EXPECT_EQ(run(2), "creat open fail: " + prefix + "-0.log");
    // Pass 1 writes its statistics to the prefix followed by "-0.log", the file the first pass 2
    // could not open.
    EXPECT_EQ(run(1), "");
    EXPECT_GT(FileSizeByName(prefix + "-0.log"), 0);
    // With that file present, the same pass 2 now finishes.
    EXPECT_EQ(run(2), "") << "the statistics were read";
}

TEST_F(Dispatch, TheMappingIsReportedAndOneInputStreamMayFeedTwoOutputs) {
    std::string out = Dir.File("two-audio.mkv");
    Job.Input(Fixture("mp4"));
    Job.CopyAllStreams();
    Job.Output(out);
    // AddAudioStream, called after Output, adds a third output stream, which is copied because
    // AudioStreamCopy is set just before it.
    Job.E().AudioStreamCopy = 1;
    Job.E().AddAudioStream();
    Job.Run();
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    std::vector<std::string> log = Job.LogLines();
    auto at = std::find(log.begin(), log.end(), "Stream mapping:");
    ASSERT_NE(at, log.end());
    // The header must be followed by at least three mapping lines, one per output stream.
    ASSERT_GE(log.end() - at, 4);
    EXPECT_EQ(at[1], "  Stream #0.0 -> #0.0");
    EXPECT_EQ(at[2], "  Stream #0.1 -> #0.1");
    EXPECT_EQ(at[3], "  Stream #0.1 -> #0.2");
    TProbe p = ProbeMedia(out);
    ASSERT_EQ(p.Streams.size(), 3u);
    EXPECT_EQ(p.Streams[2].CodecName, "aac");
    // The second audio output is a copy of the same input stream, so its packet count must equal
    // the first one's.
    EXPECT_EQ(p.Streams[2].Packets, p.Streams[1].Packets);
}

TEST_F(Dispatch, ASyncStreamIsNamedInTheReport) {
    Job.Input(Fixture("mp4"));
    Job.CopyAllStreams();
    Job.Output(Dir.File("sync.mkv"));
    // The first map takes video #0.0 and names audio #0.1 as its sync stream, which the report
    // must show.
    Job.E().StreamMaps[0] = {0, 0, 0, 1};
    Job.E().StreamMaps[1] = {0, 1, 0, 1};
    Job.E().StreamMapCount = 2;
    Job.Run();
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    EXPECT_TRUE(Job.Logged(" [sync #0.1]"));
}

// Builds two 2-second TS files, the second with its time stamps moved 30 s later, and joins them
// into jump-30s.ts beside the first, so the time stamps jump forward midway through the file.
std::string JumpingTs() {
    const std::string av =
        "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=r=44100 -t 2 -c:v mpeg4 -g 10 "
        "-c:a mp2 ";
    std::string a = MakeFixture("jump-a.ts", av), b = MakeFixture("jump-b.ts", av + "-output_ts_offset 30");
    std::string jump = ExtractFilePath(a) + "jump-30s.ts";
    EXPECT_TRUE(JoinSharedFile(jump, a, b));
    return jump;
}

TEST_F(Dispatch, ATimeStampJumpIsTakenOutUnlessTimeStampsAreCopied) {
    // 100 video packets are 2 files × 2 s × 25 frames. By default the jump is removed, leaving
    // about 4 s from first to last; with copied time stamps the span is the 2 s before the jump
    // plus the 30 s offset, about 32 s.
    for (bool copyTs : {false, true}) {
        SCOPED_TRACE(copyTs ? "copyts" : "default");
        TTestJob job;
        std::string out = Dir.File(copyTs ? "copyts.mkv" : "joined.mkv");
        job.E().CopyTimestamps = copyTs;
        job.Input(JumpingTs());
        job.CopyAllStreams();
        job.Output(out);
        job.Run();
        ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
        TProbe p = ProbeMedia(out);
        const TProbedStream& v = p.Streams[static_cast<size_t>(p.StreamOfType("video"))];
        EXPECT_EQ(v.Packets, 100);
        EXPECT_NEAR(v.End - v.Start, copyTs ? 32.0 : 4.0, 0.2);
    }
}

TEST_F(Dispatch, ALongGapBetweenSubtitlesIsNoDiscontinuity) {
    // The SRT file is written only if it is missing; its cues start at 0.5 s and 15 s.
    std::string srt = ExtractFilePath(Fixture("mkv")) + "late-cue.srt";
    if (!FileExists(srt))
        WriteTextFile(
            srt, "1\n00:00:00,500 --> 00:00:01,000\nEarly\n\n2\n00:00:15,000 --> 00:00:16,000\nLate\n\n");
    // The video stops after 50 frames, that is 2 s at 25 fps, so the second cue lies well past the
    // video.
    std::string source =
        MakeFixture("late-cue.mkv", "-f lavfi -i testsrc=size=160x120:rate=25 -i '" + srt +
                                        "' -map 0 -map 1 -t 20 -c:v mpeg4 -g 10 -c:s srt -frames:v 50");
    std::string out = Dir.File("late.mkv");
    Job.Input(source);
    Job.CopyAllStreams();
    Job.Output(out);
    Job.Run();
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    TProbe p = ProbeMedia(out);
    auto cues = p.PacketsOf(p.StreamOfType("subtitle"));
    ASSERT_EQ(cues.size(), 2u);
    // 15.0 - 0.5 = 14.5 s: the gap must survive the copy instead of being closed as a time stamp
    // jump.
    EXPECT_NEAR(cues[1].Pts - cues[0].Pts, 14.5, 0.01);
}

TEST_F(Dispatch, AProgramChoosesItsOwnStreams) {
    std::string out = Dir.File("program.mkv");
    Job.E().ProgramId = 1;
    Job.Input(JumpingTs());
    Job.CopyAllStreams();
    Job.Output(out);
    Job.Run();
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    // Program 1 of the joined file yields exactly two streams, its video and its audio.
    EXPECT_EQ(ProbeMedia(out).Streams.size(), 2u);
}

// Two programs share the picture and each has its own sound: a program's streams are taken in its
// order, each once; without a program a second sound stream takes the next free one, then the last.
TEST_F(Dispatch, EachOutputStreamTakesTheNextFreeStreamOfItsProgram) {
    // Input streams: #0.0 is the picture, #0.1 the 440 Hz sine, #0.2 the 880 Hz sine; program 1
    // holds streams 0 and 1, program 2 holds streams 0 and 2.
    const std::string source = MakeFixture(
        "two-programs.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=f=440:r=44100 -f lavfi "
                           "-i sine=f=880:r=44100 -map 0:v -map 1:a -map 2:a -t 1 -c:v mpeg4 -c:a mp2 "
                           "-program program_num=1:st=0:st=1 -program program_num=2:st=0:st=2");
    const struct {
        int Program;
        int AudioStreams;
        std::vector<std::string> Mapping; // empty: no stream left for the last one
    } cases[] = {
        {1, 1, {"  Stream #0.0 -> #0.0", "  Stream #0.1 -> #0.1"}},
        {2, 1, {"  Stream #0.0 -> #0.0", "  Stream #0.2 -> #0.1"}},
        {2, 2, {}},
        {0,
         3,
         {"  Stream #0.0 -> #0.0", "  Stream #0.1 -> #0.1", "  Stream #0.2 -> #0.2",
          "  Stream #0.2 -> #0.3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Program) + " with " + std::to_string(c.AudioStreams) +
                     " sound streams");
        TTestJob job;
        job.E().ProgramId = c.Program;
        job.Input(source);
        job.CopyAllStreams();
        job.Output(Dir.File("program.mkv"));
        // Adds AudioStreams - 1 extra copied audio outputs after the first. In case {2, 2},
        // program 2 has only one sound stream, so output #0.2 finds none; with program 0, outputs
        // #0.1 and #0.2 take input streams 1 and 2, and #0.3 takes the last, 2, again.
        for (int a = 1; a < c.AudioStreams; ++a) {
            job.E().AudioStreamCopy = 1;
            job.E().AddAudioStream();
        }
        job.Run();
        if (c.Mapping.empty()) {
            EXPECT_EQ(job.E().ExceptionMessage(), "Could not find input stream matching output stream #0.2");
            continue;
        }
        ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
        const std::vector<std::string> log = job.LogLines();
        auto at = std::find(log.begin(), log.end(), "Stream mapping:");
        ASSERT_NE(at, log.end());
        // The log slice is cut to the expected length, or shorter if the log ends first, so a
        // short log gives unequal vectors instead of a read past the end.
        EXPECT_EQ(std::vector<std::string>(
                      at + 1, at + 1 + std::min<ptrdiff_t>(log.end() - at - 1, ptrdiff_t(c.Mapping.size()))),
                  c.Mapping);
    }
}

} // namespace
