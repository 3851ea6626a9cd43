// Creating outputs: refusals, the streams chosen, the encoder settings taken, metadata written.
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "EngineTestPeer.h"
#include "FFmpegRun.h"
#include "RemuxSupport.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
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
    AVStream* Stream(int File, int Index) {
        return TCustomFFmpegTestPeer::OutputContext(Job.E(), File)->streams[Index];
    }
    AVCodecContext* Encoder(int File, int Index) {
        return TCustomFFmpegTestPeer::OutputStreamCodecs(Job.E(), File)[static_cast<size_t>(Index)]
            .Encoder.get();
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

// A table of cases, each with a folder of its own.
template <class TCase> class TOutputTable : public TQuietTable<TCase> {
  protected:
    TTempDir Dir;
};

// Runs a job to its report on its own thread or on the caller's.
void RunOn(TTestJob& Job, bool OwnThread) {
    if (!OwnThread) {
        Job.Run();
        return;
    }
    TFFmpegThread* t = Job.E().Start(true, tpNormal);
    ASSERT_NE(t, nullptr);
    t->Resume();
    ASSERT_TRUE(WaitFor([&] { return Job.Terminations() == 1; }));
}

// The name of a case run on either thread.
template <class TInfo> std::string OnEitherThread(const TInfo& Info) {
    return std::string(std::get<0>(Info.param).Name) +
           (std::get<1>(Info.param) ? "_OnItsThread" : "_OnTheCallersThread");
}

class RefusedOutput : public TOutputTable<TRefusal> {};

TEST_P(RefusedOutput, LeavesATextAndNoFile) {
    const TRefusal& c = GetParam();
    TTestJob job;
    job.Input(Fixture("mkv"));
    std::string out = c.Setup(job.E(), Dir);
    job.E().OutputFormat = nullptr;
    EXPECT_FALSE(job.E().AddOutputFile(out));
    EXPECT_EQ(job.E().LastError(), c.Text(out));
    EXPECT_EQ(job.E().OutputCount(), 0);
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
            EXPECT_EQ(job.E().OutputCount(), 0);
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
        EXPECT_EQ(TCustomFFmpegTestPeer::OutputContext(job.E(), 0)->pb, nullptr);
        job.Run();
        ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
        const TProbe probe = ProbeMedia(file);
        ASSERT_TRUE(probe.Ok);
        EXPECT_EQ(probe.Streams.size(), 3u);
    }
}

// A local name that leads to anything but a regular file is refused at once: a pipe there would hold
// set-up until a reader came, and a device is nothing to empty or remove. A pipe named by its
// protocol ("pipe:") is opened as before.
enum class TNotRegular { PipeWithAReader, PipeWithoutAReader, PipeByFileUrl, LinkToADevice };

struct TNotRegularCase {
    const char* Name;
    TNotRegular What;
};

void PrintTo(const TNotRegularCase& C, std::ostream* Os) {
    *Os << C.Name;
}

// Opens a pipe for reading should the output's open still wait after a generous bound, so that a
// set-up that waits for a reader fails its test instead of holding the suite.
class TReaderForAWaitingPipe {
  public:
    explicit TReaderForAWaitingPipe(const std::string& Fifo)
        : FWatch([this, Fifo] {
              std::unique_lock<std::mutex> g(FLock);
              if (!FCond.wait_for(g, std::chrono::seconds(20), [this] { return FDone; }))
                  FReader = open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
          }) {}
    ~TReaderForAWaitingPipe() {
        {
            std::lock_guard<std::mutex> g(FLock);
            FDone = true;
        }
        FCond.notify_all();
        FWatch.join();
        if (FReader >= 0) close(FReader);
    }

  private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FDone = false;
    int FReader = -1;
    std::thread FWatch;
};

class NotRegularOutput : public TOutputTable<TNotRegularCase> {};

TEST_P(NotRegularOutput, IsRefusedWithoutWaiting) {
    const TNotRegularCase& c = GetParam();
    const std::string fifo = Dir.File("pipe.mkv");
    std::string out = fifo;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader =
        c.What == TNotRegular::PipeWithoutAReader ? -1 : open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (c.What == TNotRegular::PipeByFileUrl) out = "file:" + fifo;
    if (c.What == TNotRegular::LinkToADevice) {
        out = Dir.File("device.mkv");
        std::filesystem::create_symlink("/dev/null", out);
    }
    TTestJob job;
    job.Input(Fixture("mkv"));
    job.CopyAllStreams();
    {
        TReaderForAWaitingPipe guard(fifo);
        EXPECT_FALSE(job.E().AddOutputFile(out));
    }
    EXPECT_EQ(job.E().LastError(), "Could not open '" + out + "': Not a regular file");
    EXPECT_EQ(job.E().LastErrorCode(), 0);
    EXPECT_EQ(job.E().OutputCount(), 0);
    job.Destroy();
    EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
    EXPECT_EQ(std::filesystem::status("/dev/null").type(), std::filesystem::file_type::character);
    if (reader >= 0) close(reader);
}

INSTANTIATE_TEST_SUITE_P(Output, NotRegularOutput,
                         ::testing::Values(TNotRegularCase{"PipeWithAReader", TNotRegular::PipeWithAReader},
                                           TNotRegularCase{"PipeWithoutAReader",
                                                           TNotRegular::PipeWithoutAReader},
                                           TNotRegularCase{"PipeByFileUrl", TNotRegular::PipeByFileUrl},
                                           TNotRegularCase{"LinkToADevice", TNotRegular::LinkToADevice}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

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
enum class TPut { SymbolicLink, HardLink, NewFile, LinkToNothing };

struct TSwap {
    const char* Name;
    TPut How;
    const char* Bytes; // of the file put there, or linked to
    const char* Why = "another file stands in its place";
};

// Empty, a new file would look like this job's own file left empty. A link to nothing is never followed
// to make the file where it leads: the run finds the name taken.
const TSwap Swaps[] = {
    {"SymbolicLink", TPut::SymbolicLink, "someone else's"},
    {"HardLink", TPut::HardLink, "someone else's"},
    {"NewFile", TPut::NewFile, "someone else's"},
    {"NewEmptyFile", TPut::NewFile, ""},
    {"LinkToNothing", TPut::LinkToNothing, "", "File exists"},
};

void PrintTo(const TSwap& Swap, std::ostream* Os) {
    *Os << Swap.Name;
}

// Puts another file at Out; returns the file whose bytes must stay as they are, or that must stay missing.
std::string PutAnotherFile(const TSwap& Swap, const std::string& Out, const TTempDir& Dir) {
    std::filesystem::remove(Out);
    const std::string other = Swap.How == TPut::NewFile ? Out : Dir.File("other.bin");
    if (Swap.How != TPut::LinkToNothing) WriteTextFile(other, Swap.Bytes);
    if (Swap.How == TPut::SymbolicLink || Swap.How == TPut::LinkToNothing)
        std::filesystem::create_symlink(other, Out);
    if (Swap.How == TPut::HardLink) std::filesystem::create_hard_link(other, Out);
    return other;
}

class SwappedOutput : public TOutputTable<std::tuple<TSwap, bool>> {};

TEST_P(SwappedOutput, IsNeitherWrittenNorRemoved) {
    const auto& [swap, threaded] = GetParam();
    const std::string out = Dir.File("queued.mkv");
    TTestJob job;
    job.Input(Fixture("mkv"));
    job.CopyAllStreams();
    job.Output(out);
    const std::string other = PutAnotherFile(swap, out, Dir);
    const std::string bytes = FileBytes(other);
    RunOn(job, threaded);
    if (HasFatalFailure()) return;
    EXPECT_FALSE(job.E().Finished());
    EXPECT_EQ(job.E().ExceptionMessage(), "Could not open '" + out + "': " + swap.Why);
    job.Destroy();
    EXPECT_EQ(std::filesystem::exists(other), swap.How != TPut::LinkToNothing);
    EXPECT_EQ(FileBytes(other), bytes);
    if (swap.How == TPut::SymbolicLink || swap.How == TPut::LinkToNothing) {
        EXPECT_TRUE(std::filesystem::is_symlink(out));
    }
}

INSTANTIATE_TEST_SUITE_P(Output, SwappedOutput,
                         ::testing::Combine(::testing::ValuesIn(Swaps), ::testing::Bool()),
                         [](const auto& Info) { return OnEitherThread(Info); });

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

// What stands at an output's name before its set-up: a file that was there is the user's until a run
// writes it, and only what the job made or wrote is removed, through a link too.
enum class TStanding { Nothing, File, EmptyFile, LinkToFile, LinkToNothing };

struct TBefore {
    const char* Name;
    TStanding What;
};

void PrintTo(const TBefore& C, std::ostream* Os) {
    *Os << C.Name;
}

const TBefore Befores[] = {
    {"Nothing", TStanding::Nothing},
    {"File", TStanding::File},
    {"EmptyFile", TStanding::EmptyFile},
    {"LinkToAFile", TStanding::LinkToFile},
    {"LinkToNothing", TStanding::LinkToNothing},
};

// The bytes of an earlier file: more than a conversion of the fixtures writes.
std::string EarlierBytes() {
    return std::string(4 << 20, 'x');
}

// Puts What at Out; returns the file the name leads to.
std::string PutBefore(TStanding What, const std::string& Out, const TTempDir& Dir) {
    const bool link = What == TStanding::LinkToFile || What == TStanding::LinkToNothing;
    const std::string target = link ? Dir.File("target.mkv") : Out;
    if (What == TStanding::File || What == TStanding::LinkToFile) WriteTextFile(target, EarlierBytes());
    if (What == TStanding::EmptyFile) WriteTextFile(target, "");
    if (link) std::filesystem::create_symlink(target, Out);
    return target;
}

class QueuedOverAFile : public TOutputTable<TBefore> {};

TEST_P(QueuedOverAFile, KeepsWhatNoRunWrote) {
    const TStanding what = GetParam().What;
    const std::string out = Dir.File("out.mkv");
    const std::string target = PutBefore(what, out, Dir);
    const bool existed = FileExists(target);
    const std::string bytes = existed ? FileBytes(target) : "";
    TTestJob job;
    job.Input(Fixture("mkv"));
    job.CopyAllStreams();
    job.Output(out);
    ASSERT_TRUE(FileExists(target));
    EXPECT_EQ(FileBytes(target).size(), bytes.size()) << "set-up empties nothing";
    job.Destroy();
    EXPECT_EQ(FileExists(target), existed) << "only a file set-up made goes";
    if (existed) {
        EXPECT_TRUE(FileBytes(target) == bytes);
    }
    if (what == TStanding::LinkToFile || what == TStanding::LinkToNothing) {
        EXPECT_TRUE(std::filesystem::is_symlink(out)) << "the link stays";
    }
}

INSTANTIATE_TEST_SUITE_P(Output, QueuedOverAFile, ::testing::ValuesIn(Befores),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A copy of the mkv fixture into Out, the same bytes each time.
void SetUpExactCopy(TTestJob& Job, const std::string& Out) {
    Job.Input(Fixture("mkv"));
    Job.CopyAllStreams();
    Job.E().ParseOption("fflags", "+bitexact");
    Job.Output(Out);
}

class ConvertedOverAFile : public TOutputTable<std::tuple<TBefore, bool>> {};

// The run empties the file it writes, so the result is the conversion alone: also over a file that was
// there, or one written again in place after set-up.
TEST_P(ConvertedOverAFile, HoldsTheConversionAlone) {
    const auto& [before, rewritten] = GetParam();
    std::string expected;
    {
        TTestJob fresh;
        SetUpExactCopy(fresh, Dir.File("fresh.mkv"));
        fresh.Run();
        ASSERT_TRUE(fresh.E().Finished()) << fresh.E().ExceptionMessage();
        expected = FileBytes(Dir.File("fresh.mkv"));
    }
    const std::string out = Dir.File("out.mkv");
    const std::string target = PutBefore(before.What, out, Dir);
    TTestJob job;
    SetUpExactCopy(job, out);
    if (rewritten) WriteTextFile(out, EarlierBytes());
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    job.Destroy();
    EXPECT_EQ(FileBytes(target).size(), expected.size());
    EXPECT_TRUE(FileBytes(target) == expected);
}

INSTANTIATE_TEST_SUITE_P(Output, ConvertedOverAFile,
                         ::testing::Combine(::testing::ValuesIn(Befores), ::testing::Bool()),
                         [](const auto& Info) {
                             return std::string(std::get<0>(Info.param).Name) +
                                    (std::get<1>(Info.param) ? "_WrittenAgainAfterSetUp" : "");
                         });

// A run that fails before it writes leaves a file that was there as it was; one that fails after it
// began to write leaves nothing, since what it wrote is no result.
TEST_F(OutputCreation, AFailedRunRemovesOnlyWhatItWrote) {
    const struct {
        const char* Name;
        const char* Output;
        std::function<void(TCustomFFmpeg&)> BeforeRun;
        bool Kept;
    } cases[] = {
        {"a map to a stream that is not there", "mapped.mkv",
         [](TCustomFFmpeg& E) {
             E.StreamMaps[0] = {0, 5, 0, 5};
             E.StreamMapCount = 1;
         },
         true},
        // SubRip has no place in MP4: the header fails once the file is emptied.
        {"a header the container refuses", "refused.mp4", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string out = Dir.File(c.Output);
        WriteTextFile(out, EarlierBytes());
        TTestJob job;
        job.Input(Fixture("mkv"));
        job.CopyAllStreams();
        job.Output(out);
        if (c.BeforeRun) c.BeforeRun(job.E());
        job.Run();
        EXPECT_TRUE(job.E().ExceptionRaised());
        job.Destroy();
        EXPECT_EQ(FileExists(out), c.Kept);
        if (c.Kept) {
            EXPECT_TRUE(FileBytes(out) == EarlierBytes());
        }
    }
}

// What may happen to an output's name while the run writes the file: the data then went where no name
// finds it, so the job is not finished, and says so naming the output.
enum class TLoss { Removed, Moved, Swapped };

struct TLossCase {
    const char* Name;
    TLoss How;
    TSwap Swap{}; // for Swapped
    const char* Why;
};

void PrintTo(const TLossCase& C, std::ostream* Os) {
    *Os << C.Name;
}

const TLossCase Losses[] = {
    {"Removed", TLoss::Removed, {}, "it was removed while it was written"},
    {"Moved", TLoss::Moved, {}, "it was moved while it was written"},
    {"SymbolicLink", TLoss::Swapped, Swaps[0], "another file stands in its place"},
    {"HardLink", TLoss::Swapped, Swaps[1], "another file stands in its place"},
    {"NewFile", TLoss::Swapped, Swaps[2], "another file stands in its place"},
};

class LostOutput : public TOutputTable<std::tuple<TLossCase, bool>> {};

TEST_P(LostOutput, MakesTheJobNotFinished) {
    const auto& [loss, threaded] = GetParam();
    const std::string out = Dir.File("written.mkv");
    TTestJob job;
    job.Input(Fixture("mkv"));
    job.CopyAllStreams();
    job.Output(out);
    std::string other;
    std::atomic<bool> lost{false};
    job.E().ProgressInterval = 0;
    // On the job's own thread, once the run is writing.
    job.E().OnProgress = [&](TCustomFFmpeg*, int, int, int, float, float, int64_t, int) {
        if (lost.exchange(true)) return;
        if (loss.How == TLoss::Removed) std::filesystem::remove(out);
        if (loss.How == TLoss::Moved) std::filesystem::rename(out, Dir.File("elsewhere.mkv"));
        if (loss.How == TLoss::Swapped) other = PutAnotherFile(loss.Swap, out, Dir);
    };
    RunOn(job, threaded);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(lost);
    EXPECT_FALSE(job.E().Finished());
    EXPECT_TRUE(job.E().ExceptionRaised());
    EXPECT_EQ(job.E().ExceptionMessage(), "Could not close '" + out + "': " + loss.Why);
    job.Destroy();
    if (loss.How == TLoss::Swapped) {
        EXPECT_TRUE(FileBytes(other) == loss.Swap.Bytes) << "the other file stays";
    }
}

INSTANTIATE_TEST_SUITE_P(Output, LostOutput,
                         ::testing::Combine(::testing::ValuesIn(Losses), ::testing::Bool()),
                         [](const auto& Info) { return OnEitherThread(Info); });

TEST_F(OutputCreation, OnlyKindsTheInputsHoldGetAStream) {
    std::string tone = MakeFixture("tone.wav", "-f lavfi -i sine=f=440:r=8000 -t 1");
    Job.Input(tone);
    Job.Output(Dir.File("a.mp4")); // the container calls for video and audio
    ASSERT_EQ(TCustomFFmpegTestPeer::OutputContext(Job.E(), 0)->nb_streams, 1u);
    EXPECT_EQ(Encoder(0, 0)->codec_type, AVMEDIA_TYPE_AUDIO);
}

TEST_F(OutputCreation, WithoutInputsEveryKindTheContainerCallsForIsMade) {
    Job.Output(Dir.File("a.mkv"));
    ASSERT_EQ(TCustomFFmpegTestPeer::OutputContext(Job.E(), 0)->nb_streams, 3u);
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
    EXPECT_TRUE(TCustomFFmpegTestPeer::OutputStreamCodecs(e, 0)[0].StreamCopy);
    EXPECT_EQ(TCustomFFmpegTestPeer::BitstreamFilters(e, 0)[0], "null");
    EXPECT_EQ(TCustomFFmpegTestPeer::BitstreamFilters(e, 0)[1], "");
    EXPECT_STREQ(lav::av_dict_get(Stream(0, 1)->metadata, "language", nullptr, 0)->value, "eng");
    EXPECT_EQ(e.VideoStreamCopy + e.AudioStreamCopy + e.SubtitleStreamCopy, 0);
    EXPECT_TRUE(e.VideoBitstreamFilters.empty());
    EXPECT_TRUE(e.AudioLanguage.empty());
    // A further stream for the last output takes the next chain.
    e.AudioStreamCopy = 1;
    e.AudioBitstreamFilters = "null,null";
    e.ParseOption("newaudio", "");
    ASSERT_EQ(TCustomFFmpegTestPeer::OutputContext(e, 0)->nb_streams, 4u);
    EXPECT_EQ(TCustomFFmpegTestPeer::BitstreamFilters(e, 0)[3], "null,null");
    e.SubtitleStreamCopy = 1;
    e.ParseOption("newsubtitle", "");
    ASSERT_EQ(TCustomFFmpegTestPeer::OutputContext(e, 0)->nb_streams, 5u);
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
        AVCodecContext* enc = TCustomFFmpegTestPeer::OutputStreamCodecs(job.E(), 0)[0].Encoder.get();
        EXPECT_EQ(enc->time_base.num, timeBase.num) << rate.num << "/" << rate.den;
        EXPECT_EQ(enc->time_base.den, timeBase.den) << rate.num << "/" << rate.den;
    }
}

// The rate-control override is read by the video stream that uses it: an output without video takes a
// text no video stream could read.
TEST_F(OutputCreation, ARateControlOverrideIsReadByTheVideoStreamAlone) {
    Job.E().ParseOption("rc_override", "0,99");
    EXPECT_STREQ(Job.E().VideoRcOverride, "0,99");
    Job.E().VideoDisable = 1;
    EXPECT_TRUE(Job.E().AddOutputFile(Dir.File("sound.mkv"))) << Job.E().LastError();
    Job.E().VideoDisable = 0;
    Job.E().VideoCodecName = DupText("mpeg4");
    EXPECT_FALSE(Job.E().AddOutputFile(Dir.File("picture.mkv")));
    EXPECT_EQ(Job.E().LastError(), "new_video_stream fail: error parsing rc_override");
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
    EXPECT_EQ(Job.E().OutputCount(), MAX_FILES);
    EXPECT_TRUE(FileMissing(Dir.File("o20.avi")));
    // A job that never ran leaves none of its empty outputs behind.
    Job.Destroy();
    EXPECT_TRUE(FileMissing(Dir.File("o0.avi")));
}

} // namespace
