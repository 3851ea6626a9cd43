// Creating outputs: refusals, the streams chosen, the encoder settings taken, metadata written.
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpegRun.h"
#include "RemuxSupport.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

TEST(HasNoResizeFilter, OnlyTheResizingFiltersCount) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},      {"Scale=320:240", false},  {"scale2", true},       {"[in]scale", true},
        {"hflip", true}, {"hflip,crop=8:8", false}, {"transpose=1", false}, {"ROTATE", false},
    };
    for (auto& [text, expected] : cases) EXPECT_EQ(HasNoResizeFilter(text), expected) << text;
}

class OutputCreation : public TJobTest {
  protected:
    AVStream* Stream(int File, int Index) { return Job.E().OutputFiles[File]->streams[Index]; }
    AVCodecContext* Encoder(int File, int Index) {
        return Job.E().OutputStreamCodecs(File)[static_cast<size_t>(Index)].Encoder.get();
    }
};

struct TRefusal {
    const char* Name;
    std::function<std::string(TCustomFFmpeg&, const TTempDir&)> Setup; // returns the output name
    std::string (*Text)(const std::string& Output);
};

const TRefusal Refusals[] = {
    {"crop with filters",
     [](TCustomFFmpeg& E, const TTempDir& D) {
         E.VideoFilters = "hflip";
         E.CropTop = 8;
         return D.File("a.mkv");
     },
     [](const std::string&) {
         return std::string("Cannot enable crop options and filters at the same time.");
     }},
    {"pad with a resizing filter",
     [](TCustomFFmpeg& E, const TTempDir& D) {
         E.VideoFilters = "scale=320:240";
         E.PadLeft = 8;
         return D.File("b.mkv");
     },
     [](const std::string&) {
         return std::string("Cannot enable pad options and the filters which resize frame at the same time. "
                            "(crop, rotate, scale, transpose, etc.)");
     }},
    {"unknown container", [](TCustomFFmpeg&, const TTempDir& D) { return D.File("c.unknownext"); },
     [](const std::string& O) { return "Unable to find a suitable output format for '" + O + "'"; }},
    {"missing folder", [](TCustomFFmpeg&, const TTempDir& D) { return D.File("no/such/folder/d.mkv"); },
     [](const std::string& O) { return "Could not open '" + O + "'"; }},
    {"folder nobody may write",
     [](TCustomFFmpeg&, const TTempDir&) { return std::string("/proc/zelk-e.mkv"); },
     [](const std::string& O) { return "Could not open '" + O + "'"; }},
    {"unknown encoder",
     [](TCustomFFmpeg& E, const TTempDir& D) {
         E.VideoCodecName = DupText("nonesuch");
         return D.File("f.mkv");
     },
     [](const std::string&) { return std::string("new_video_stream fail: Unknown encoder 'nonesuch'"); }},
    {"encoder of another kind",
     [](TCustomFFmpeg& E, const TTempDir& D) {
         E.AudioCodecName = DupText("mpeg4");
         return D.File("g.mkv");
     },
     [](const std::string&) { return std::string("new_audio_stream fail: Invalid encoder type 'mpeg4'"); }},
    {"rate-control override without an end",
     [](TCustomFFmpeg& E, const TTempDir& D) {
         E.VideoCodecName = DupText("mpeg4");
         E.VideoRcOverride = DupText("0,99");
         return D.File("h.mkv");
     },
     [](const std::string&) { return std::string("new_video_stream fail: error parsing rc_override"); }},
};

class RefusedOutput : public TQuietTable<TRefusal> {
  protected:
    TTempDir Dir;
};

TEST_P(RefusedOutput, LeavesATextAndNoFile) {
    const TRefusal& c = GetParam();
    TTestJob job;
    job.Input(Fixture("mkv"));
    std::string out = c.Setup(job.E(), Dir);
    job.E().OutputFormat = nullptr;
    EXPECT_FALSE(job.E().AddOutputFile(out));
    EXPECT_EQ(job.E().LastError(), c.Text(out));
    EXPECT_EQ(job.E().OutputCount, 0);
    EXPECT_EQ(job.E().OutputFormat, nullptr);
    EXPECT_EQ(job.E().InputFormat, nullptr);
    EXPECT_TRUE(FileMissing(out));
}

INSTANTIATE_TEST_SUITE_P(Output, RefusedOutput, ::testing::ValuesIn(Refusals),
                         [](const auto& Info) { return TestNameOf(Info.param.Name); });

// An output that is an open input, by any name, is refused before it is opened for writing.
TEST_F(OutputCreation, AnOutputOntoAnOpenInputIsRefused) {
    const std::string source = Dir.File("same.avi");
    std::filesystem::copy_file(Fixture("avi"), source);
    const std::string bytes = FileBytes(source);
    std::filesystem::create_symlink(source, Dir.File("link.avi"));
    std::filesystem::create_hard_link(source, Dir.File("hard.avi"));
    std::filesystem::create_directory(Dir.File("sub"));
    const struct {
        const char* Name;
        std::string Output;
    } cases[] = {
        {"the same name", source},
        {"another path", Dir.File("sub/../same.avi")},
        {"a link", Dir.File("link.avi")},
        {"a hard link", Dir.File("hard.avi")},
        {"a protocol name", "file:" + source},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (int second : {0, 1}) {
            TTestJob job;
            if (second) job.Input(Fixture("mkv"));
            job.Input(source);
            job.CopyAllStreams();
            EXPECT_FALSE(job.E().AddOutputFile(c.Output));
            EXPECT_EQ(job.E().LastError(),
                      Format("Output %s same as Input #%d - exiting", c.Output.c_str(), second));
            EXPECT_EQ(job.E().OutputCount, 0);
        }
        EXPECT_EQ(FileBytes(source), bytes) << "the input is untouched";
    }
    // Another file beside it is no input.
    TTestJob job;
    job.Input(source);
    job.CopyAllStreams();
    EXPECT_TRUE(job.E().AddOutputFile(Dir.File("other.avi"))) << job.E().LastError();
}

// Set-up makes the file, so one that cannot be written is refused there, but a queued job holds no
// write buffer for it: the run opens the file again for its header.
TEST_F(OutputCreation, AQueuedOutputIsMadeButHoldsNoWriteBuffer) {
    for (const char* prefix : {"", "file:"}) {
        SCOPED_TRACE(prefix);
        const std::string file = Dir.File(std::string("queued") + (*prefix ? "-url" : "") + ".mkv");
        TTestJob job;
        job.Input(Fixture("mkv"));
        job.CopyAllStreams();
        ASSERT_TRUE(job.E().AddOutputFile(prefix + file)) << job.E().LastError();
        EXPECT_TRUE(FileExists(file));
        EXPECT_EQ(FileBytes(file), "");
        EXPECT_EQ(job.E().OutputFiles[0]->pb, nullptr);
        job.Run();
        ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
        const TProbe probe = ProbeMedia(file);
        ASSERT_TRUE(probe.Ok);
        EXPECT_EQ(probe.Streams.size(), 3u);
    }
}

// A named pipe keeps what set-up opened: a second open would give its reader an end of file first.
TEST_F(OutputCreation, AQueuedOutputIntoANamedPipeStaysOpen) {
    const std::string fifo = Dir.File("pipe.mkv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Job.Input(Fixture("mkv"));
    Job.CopyAllStreams();
    ASSERT_TRUE(Job.E().AddOutputFile(fifo)) << Job.E().LastError();
    EXPECT_NE(Job.E().OutputFiles[0]->pb, nullptr);
    Job.Destroy();
    close(reader);
}

// The folder goes between the set-up and the run: the run ends with the set-up's text and leaves
// no file.
TEST_F(OutputCreation, AnOutputThatCannotBeOpenedAgainFailsTheRun) {
    std::filesystem::create_directory(Dir.File("gone"));
    const std::string out = Dir.File("gone/late.mkv");
    Job.Input(Fixture("mkv"));
    Job.CopyAllStreams();
    ASSERT_TRUE(Job.E().AddOutputFile(out)) << Job.E().LastError();
    std::filesystem::remove_all(Dir.File("gone"));
    Job.Run();
    EXPECT_FALSE(Job.E().Finished());
    EXPECT_EQ(Job.E().ExceptionMessage(), "Could not open '" + out + "': No such file or directory");
    EXPECT_TRUE(FileMissing(out));
}

// A queued output removed before the run is made again there.
TEST_F(OutputCreation, AnOutputRemovedBeforeTheRunIsMadeAgain) {
    const std::string out = Dir.File("again.mkv");
    Job.Input(Fixture("mkv"));
    Job.CopyAllStreams();
    Job.Output(out);
    ASSERT_EQ(unlink(out.c_str()), 0);
    Job.Run();
    ASSERT_TRUE(Job.E().Finished()) << Job.E().ExceptionMessage();
    EXPECT_TRUE(ProbeMedia(out).Ok);
}

// What may be put at a queued output's name before its run: the run writes into the file its
// set-up made or into none, and the job removes nothing it did not make.
enum class TPut { SymbolicLink, HardLink, NewFile };

struct TSwap {
    const char* Name;
    TPut How;
    const char* Bytes; // of the file put there, or linked to
};

// Empty, a new file would look like this job's own file left empty.
const TSwap Swaps[] = {
    {"SymbolicLink", TPut::SymbolicLink, "someone else's"},
    {"HardLink", TPut::HardLink, "someone else's"},
    {"NewFile", TPut::NewFile, "someone else's"},
    {"NewEmptyFile", TPut::NewFile, ""},
};

void PrintTo(const TSwap& Swap, std::ostream* Os) {
    *Os << Swap.Name;
}

// Puts another file at Out; returns the file whose bytes must stay as they are.
std::string PutAnotherFile(const TSwap& Swap, const std::string& Out, const TTempDir& Dir) {
    std::filesystem::remove(Out);
    const std::string other = Swap.How == TPut::NewFile ? Out : Dir.File("other.bin");
    WriteTextFile(other, Swap.Bytes);
    if (Swap.How == TPut::SymbolicLink) std::filesystem::create_symlink(other, Out);
    if (Swap.How == TPut::HardLink) std::filesystem::create_hard_link(other, Out);
    return other;
}

class SwappedOutput : public TQuietTable<std::tuple<TSwap, bool>> {
  protected:
    TTempDir Dir;
};

TEST_P(SwappedOutput, IsNeitherWrittenNorRemoved) {
    const auto& [swap, threaded] = GetParam();
    const std::string out = Dir.File("queued.mkv");
    TTestJob job;
    job.Input(Fixture("mkv"));
    job.CopyAllStreams();
    job.Output(out);
    const std::string other = PutAnotherFile(swap, out, Dir);
    const std::string bytes = FileBytes(other);
    if (threaded) {
        TFFmpegThread* t = job.E().Start(true, tpNormal);
        ASSERT_NE(t, nullptr);
        t->Resume();
        ASSERT_TRUE(WaitFor([&] { return job.Terminations() == 1; }));
    } else {
        job.Run();
    }
    EXPECT_FALSE(job.E().Finished());
    EXPECT_EQ(job.E().ExceptionMessage(), "Could not open '" + out + "': another file stands in its place");
    job.Destroy();
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_EQ(FileBytes(other), bytes);
}

INSTANTIATE_TEST_SUITE_P(Output, SwappedOutput,
                         ::testing::Combine(::testing::ValuesIn(Swaps), ::testing::Bool()),
                         [](const auto& Info) {
                             return std::string(std::get<0>(Info.param).Name) +
                                    (std::get<1>(Info.param) ? "_OnItsThread" : "_OnTheCallersThread");
                         });

// A name through a linked folder and "..": the system's reading of it, not the text's, is the file
// made, removed when the job leaves it empty.
TEST_F(OutputCreation, AnEmptyOutputThroughALinkedFolderIsRemoved) {
    std::filesystem::create_directories(Dir.File("disk/videos"));
    std::filesystem::create_directory_symlink(Dir.File("disk/videos"), Dir.File("videos"));
    const std::string out = Dir.File("videos/../x.mkv"); // the system reads disk/x.mkv, the text x.mkv
    Job.Input(Fixture("mkv"));
    Job.CopyAllStreams();
    Job.Output(out);
    ASSERT_TRUE(std::filesystem::exists(Dir.File("disk/x.mkv")));
    Job.Destroy();
    EXPECT_TRUE(FileMissing(Dir.File("disk/x.mkv")));
}

TEST_F(OutputCreation, OnlyKindsTheInputsHoldGetAStream) {
    std::string tone = MakeFixture("tone.wav", "-f lavfi -i sine=f=440:r=8000 -t 1");
    Job.Input(tone);
    Job.Output(Dir.File("a.mp4")); // the container calls for video and audio
    ASSERT_EQ(Job.E().OutputFiles[0]->nb_streams, 1u);
    EXPECT_EQ(Encoder(0, 0)->codec_type, AVMEDIA_TYPE_AUDIO);
}

TEST_F(OutputCreation, WithoutInputsEveryKindTheContainerCallsForIsMade) {
    Job.Output(Dir.File("a.mkv"));
    ASSERT_EQ(Job.E().OutputFiles[0]->nb_streams, 3u);
    EXPECT_EQ(Encoder(0, 0)->codec_type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(Encoder(0, 1)->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(Encoder(0, 2)->codec_type, AVMEDIA_TYPE_SUBTITLE);
}

TEST_F(OutputCreation, EachStreamTakesItsKindsSettingsAndResetsThem) {
    Job.Input(Fixture("mkv"));
    Job.CopyAllStreams();
    Job.E().VideoBitstreamFilters = "null";
    Job.E().AudioLanguage = "english";
    Job.Output(Dir.File("a.mkv"));
    TCustomFFmpeg& e = Job.E();
    EXPECT_TRUE(e.OutputStreamCodecs(0)[0].StreamCopy);
    EXPECT_EQ(e.BitstreamFilters[0][0], "null");
    EXPECT_EQ(e.BitstreamFilters[0][1], "");
    EXPECT_STREQ(lav::av_dict_get(Stream(0, 1)->metadata, "language", nullptr, 0)->value, "eng");
    EXPECT_EQ(e.VideoStreamCopy + e.AudioStreamCopy + e.SubtitleStreamCopy, 0);
    EXPECT_TRUE(e.VideoBitstreamFilters.empty());
    EXPECT_TRUE(e.AudioLanguage.empty());
    // A further stream for the last output takes the next chain.
    e.AudioStreamCopy = 1;
    e.AudioBitstreamFilters = "null,null";
    e.ParseOption("newaudio", "");
    ASSERT_EQ(e.OutputFiles[0]->nb_streams, 4u);
    EXPECT_EQ(e.BitstreamFilters[0][3], "null,null");
    e.SubtitleStreamCopy = 1;
    e.ParseOption("newsubtitle", "");
    ASSERT_EQ(e.OutputFiles[0]->nb_streams, 5u);
    EXPECT_EQ(Encoder(0, 4)->codec_type, AVMEDIA_TYPE_SUBTITLE);
}

TEST_F(OutputCreation, AFurtherStreamNeedsAnOutput) {
    EXPECT_THROW(Job.E().AddVideoStream(), FFMpegException);
}

TEST_F(OutputCreation, TheFrameRateNearestToTheEncodersListIsChosen) {
    const std::pair<AVRational, AVRational> cases[] = {
        {{30000, 1001}, {1001, 30000}}, {{26, 1}, {1, 25}}, {{0, 0}, {1, 25}}};
    for (auto& [rate, timeBase] : cases) {
        TTestJob job;
        job.E().FrameRate = rate;
        job.E().VideoCodecName = DupText("mpeg1video");
        job.E().AudioDisable = 1;
        job.Output(Dir.File("a.mpg"));
        AVCodecContext* enc = job.E().OutputStreamCodecs(0)[0].Encoder.get();
        EXPECT_EQ(enc->time_base.num, timeBase.num) << rate.num << "/" << rate.den;
        EXPECT_EQ(enc->time_base.den, timeBase.den) << rate.num << "/" << rate.den;
    }
}

TEST_F(OutputCreation, EncoderSettingsComeFromTheVideoFields) {
    uint16_t* matrix = static_cast<uint16_t*>(lav::av_malloc(64 * sizeof(uint16_t)));
    for (int i = 0; i < 64; ++i) matrix[i] = static_cast<uint16_t>(16 + i);
    TCustomFFmpeg& e = Job.E();
    e.IntraMatrix = matrix;
    e.VideoCodecName = DupText("mpeg4");
    e.VideoRcOverride = DupText("0,99,-25/100,199,4");
    e.FrameWidth = 320;
    e.FrameHeight = 240;
    e.PadTop = e.PadBottom = 8;
    e.FramePixFmt = AV_PIX_FMT_YUV420P;
    e.AudioDisable = e.SubtitleDisable = 1;
    Job.Output(Dir.File("a.mkv"));
    AVCodecContext* enc = Encoder(0, 0);
    EXPECT_EQ(enc->width, 320);
    EXPECT_EQ(enc->height, 256);
    ASSERT_EQ(enc->rc_override_count, 2);
    EXPECT_EQ(enc->rc_override[0].end_frame, 99);
    EXPECT_FLOAT_EQ(enc->rc_override[0].quality_factor, 0.25f);
    EXPECT_EQ(enc->rc_override[1].qscale, 4);
    // The encoder frees its matrix when it goes: it has its own copy.
    ASSERT_NE(enc->intra_matrix, nullptr);
    EXPECT_NE(enc->intra_matrix, e.IntraMatrix);
    EXPECT_EQ(enc->intra_matrix[63], 16 + 63);
}

TEST_F(OutputCreation, ACopiedPictureKeepsItsDisplayAspect) {
    TCustomFFmpeg& e = Job.E();
    e.FrameWidth = 720;
    e.FrameHeight = 576;
    e.FrameAspectRatio = 16.0f / 9.0f;
    e.VideoStreamCopy = 1;
    e.AudioDisable = e.SubtitleDisable = 1;
    Job.Output(Dir.File("a.mkv"));
    EXPECT_EQ(Stream(0, 0)->sample_aspect_ratio.num, 64);
    EXPECT_EQ(Stream(0, 0)->sample_aspect_ratio.den, 45);
}

TEST_F(OutputCreation, MetadataIsWrittenUnderTheContainersKeys) {
    TCustomFFmpeg& e = Job.E();
    Job.Input(Fixture("mkv"));
    Job.CopyAllStreams();
    e.Title = "A title";
    e.Author = "Someone";
    e.Copyright = "(c) nobody";
    e.Comment = "made in a test";
    e.Album = "Fixtures";
    e.Genre = "Noise";
    e.Year = 2009;
    e.Track = 3;
    e.RecordingTimestamp = 1241179200;
    e.AudioLanguage = "ger";
    std::string out = Dir.File("a.mkv");
    Job.Output(out);
    Job.Run();
    ASSERT_TRUE(e.Finished()) << e.ExceptionMessage();
    TProbe p = ProbeMedia(out);
    EXPECT_EQ(p.Tag("title"), "A title");
    EXPECT_EQ(p.Tag("artist"), "Someone");
    EXPECT_EQ(p.Tag("copyright"), "(c) nobody");
    EXPECT_EQ(p.Tag("comment"), "made in a test");
    EXPECT_EQ(p.Tag("album"), "Fixtures");
    EXPECT_EQ(p.Tag("genre"), "Noise");
    EXPECT_EQ(p.Tag("date"), "2009");
    EXPECT_EQ(p.Tag("track"), "3");
    EXPECT_EQ(p.Tag("creation_time").substr(0, 19), "2009-05-01T12:00:00");
    ASSERT_GE(p.StreamOfType("audio"), 0);
    EXPECT_EQ(p.Streams[static_cast<size_t>(p.StreamOfType("audio"))].Language, "ger");
}

TEST_F(OutputCreation, TheTwentyFirstOutputIsRefused) {
    Job.Input(Fixture("avi"));
    for (int i = 0; i < MAX_FILES; ++i) {
        Job.CopyAllStreams();
        Job.Output(Dir.File("o" + std::to_string(i) + ".avi"));
    }
    Job.CopyAllStreams();
    EXPECT_THROW(Job.E().AddOutputFile(Dir.File("o20.avi")), FFMpegException);
    EXPECT_EQ(Job.E().OutputCount, MAX_FILES);
    EXPECT_TRUE(FileMissing(Dir.File("o20.avi")));
    // A job that never ran leaves none of its empty outputs behind.
    Job.Destroy();
    EXPECT_TRUE(FileMissing(Dir.File("o0.avi")));
}

} // namespace
