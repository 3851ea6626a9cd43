// Seeking and single frames, judged against the ffmpeg program's decode of the same frames.
#include "AVFormatHlpr.h"
#include "AVProbe.h"
#include "Exceptions.h"
#include "FFmpeg.h"
#include "ProbeFixtures.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>

namespace {

class ProbeFrame : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(LoadMediaLibraries()); }
};

bool IsBlack(const TBitmap& B) {
    for (int y = 0; y < B.Height(); ++y)
        for (int x = 0; x < B.Width() * 3; ++x)
            if (B.ScanLine(y)[x] != 0) return false;
    return B.Height() > 0;
}

// intra.mp4: 100 frames at 25 per second, each a key frame with its number drawn in it.
struct TSeekCase {
    const char* Name;
    int64_t Time;
    int Frame;
};

void PrintTo(const TSeekCase& C, std::ostream* Os) {
    *Os << C.Name;
}

const TSeekCase SeekCases[] = {
    {"start", 0, 0},         {"negative", -3000000, 0},       {"one_second", 1000000, 25},
    {"middle", 2000000, 50}, {"between_frames", 2030000, 50}, {"past_the_end", 60000000, 99},
};

class ProbeSeek : public ProbeFrame, public ::testing::WithParamInterface<TSeekCase> {};

TEST_P(ProbeSeek, GivesTheFrameAtThatTime) {
    const TSeekCase& c = GetParam();
    std::string file = ProbeFixture("intra.mp4");
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(file, ""));
    // Start elsewhere, so a seek that does not move shows.
    if (c.Frame < 60) {
        ASSERT_TRUE(p.Seek(-1, 3000000));
        p.ReadVideoFrame(-1);
    }
    ASSERT_TRUE(p.Seek(-1, c.Time));
    TBitmap* frame = p.ReadVideoFrame(-1);
    ASSERT_EQ(frame->Width(), 160);
    ASSERT_EQ(frame->Height(), 120);
    EXPECT_LT(MeanAbsDiff(*frame, ReferenceFrame(file, c.Frame)), 2.0);
    // The fixture tells neighbours apart, so the check above can fail.
    int neighbour = c.Frame > 0 ? c.Frame - 1 : 1;
    EXPECT_GT(MeanAbsDiff(*frame, ReferenceFrame(file, neighbour)), 4.0);
    EXPECT_LT(MeanAbsDiff(*p.Bitmap(), ReferenceFrame(file, c.Frame)), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Times, ProbeSeek, ::testing::ValuesIn(SeekCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ProbeFrame, NextCallGivesTheNextFrameThenBlackAtTheEnd) {
    std::string file = ProbeFixture("intra.mp4");
    TLogCapture log;
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(file, ""));
    ASSERT_TRUE(p.Seek(-1, 3920000));
    EXPECT_LT(MeanAbsDiff(*p.ReadVideoFrame(-1), ReferenceFrame(file, 98)), 2.0);
    EXPECT_LT(MeanAbsDiff(*p.ReadVideoFrame(-1), ReferenceFrame(file, 99)), 2.0);
    TBitmap* frame = p.ReadVideoFrame(-1);
    EXPECT_EQ(frame->Width(), 160);
    EXPECT_EQ(frame->Height(), 120);
    EXPECT_TRUE(IsBlack(*frame));
    EXPECT_EQ(log.Count("stream eof reached.\n", AV_LOG_DEBUG), 1);
    // The copy keeps the last good frame, also after Close.
    EXPECT_LT(MeanAbsDiff(*p.Bitmap(), ReferenceFrame(file, 99)), 2.0);
    p.Close();
    EXPECT_EQ(frame->Width(), 0);
    EXPECT_LT(MeanAbsDiff(*p.Bitmap(), ReferenceFrame(file, 99)), 2.0);
}

TEST_F(ProbeFrame, EveryFrameOfAStreamWithDelayedPictures) {
    // B-frames: the decoder holds pictures back, which the end of input must give up.
    std::string file = ProbeFixture("av.mp4");
    QJsonObject video = FFprobeJson(file)["streams"].toArray()[0].toObject();
    ASSERT_GT(video["has_b_frames"].toInt(), 0);
    const int frames = video["nb_frames"].toString().toInt();
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(file, ""));
    ASSERT_TRUE(p.Seek(-1, 0));
    EXPECT_LT(MeanAbsDiff(*p.ReadVideoFrame(-1), ReferenceFrame(file, 0)), 2.0);
    int shown = 1;
    while (shown <= frames && !IsBlack(*p.ReadVideoFrame(-1))) ++shown;
    EXPECT_EQ(shown, frames);
    EXPECT_LT(MeanAbsDiff(*p.Bitmap(), ReferenceFrame(file, frames - 1)), 2.0);
}

TEST_F(ProbeFrame, EachVideoStreamIsDecodedByItsOwnDecoder) {
    std::string file = ProbeFixture("twovideo.mkv");
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(file, ""));
    ASSERT_EQ(p.VideoStreamCount(), 2);
    EXPECT_LT(MeanAbsDiff(*p.ReadVideoFrame(0), ReferenceFrame(file, 0, 0)), 2.0);
    EXPECT_LT(MeanAbsDiff(*p.ReadVideoFrame(1), ReferenceFrame(file, 0, 1)), 2.0);
    EXPECT_LT(MeanAbsDiff(*p.ReadVideoFrame(1), ReferenceFrame(file, 1, 1)), 2.0);
    ASSERT_TRUE(p.Seek(0, 1000000));
    TBitmap* first = p.ReadVideoFrame(0);
    EXPECT_LT(MeanAbsDiff(*first, ReferenceFrame(file, 25, 0)), 2.0);
    EXPECT_GT(MeanAbsDiff(*first, ReferenceFrame(file, 25, 1)), 4.0);
}

class ProbePicture : public ProbeFrame, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProbePicture, IsDecodedOnceAndShownAgain) {
    std::string file = ProbeFixture(GetParam());
    TLogCapture log;
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(file, ""));
    // A single picture is read by "image2" or one of the "*_pipe" demuxers, as detection goes.
    EXPECT_EQ(p.FormatName(), FFprobeJson(file)["format"].toObject()["format_name"].toString().toStdString());
    std::vector<uint8_t> ref = ReferenceFrame(file, 0);
    EXPECT_LT(MeanAbsDiff(*p.ReadVideoFrame(-1), ref), 2.0);
    EXPECT_LT(MeanAbsDiff(*p.ReadVideoFrame(-1), ref), 2.0);
    EXPECT_TRUE(p.Seek(-1, 1000000));
    EXPECT_EQ(log.Count("\"image2\" format cannot to be seeked.\n", AV_LOG_INFO), 1);
    EXPECT_LT(MeanAbsDiff(*p.ReadVideoFrame(-1), ref), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, ProbePicture,
                         ::testing::Values("picture.png", "picture.jpg", "picture.bmp"),
                         [](const auto& Info) {
                             std::string n = Info.param;
                             return n.substr(n.find('.') + 1);
                         });

TEST_F(ProbeFrame, ForcedImage2PictureIsShownAgain) {
    std::string file = ProbeFixture("picture.jpg");
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(file, "image2"));
    std::vector<uint8_t> ref = ReferenceFrame(file, 0);
    EXPECT_LT(MeanAbsDiff(*p.ReadVideoFrame(-1), ref), 2.0);
    EXPECT_LT(MeanAbsDiff(*p.ReadVideoFrame(-1), ref), 2.0);
}

TEST_F(ProbeFrame, StreamRefusals) {
    TLogCapture log;
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(ProbeFixture("audio.wav"), ""));
    EXPECT_EQ(p.ReadVideoFrame(-1)->Width(), 0);
    EXPECT_EQ(log.Count("no video stream.\n", AV_LOG_ERROR), 1);
    EXPECT_EQ(p.ReadVideoFrame(0)->Width(), 0);
    EXPECT_EQ(log.Count("stream #0 is not video stream.\n", AV_LOG_ERROR), 1);
    EXPECT_EQ(p.ReadVideoFrame(3)->Width(), 0);
    EXPECT_EQ(log.Count("stream index #3 is invalid.\n", AV_LOG_ERROR), 1);
    // Without video the audio stream is sought.
    EXPECT_TRUE(p.Seek(-1, 1000000));
    log.Clear();
    EXPECT_FALSE(p.Seek(3, 0));
    EXPECT_EQ(log.Count("stream index #3 is invalid.\n", AV_LOG_ERROR), 1);
    EXPECT_EQ(p.LastError(), "");
}

TEST_F(ProbeFrame, TransportStreamSeeksToItsStartAndMiddle) {
    std::string file = ProbeFixture("programs.ts");
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(file, ""));
    ASSERT_TRUE(p.Seek(-1, 0)) << p.LastError();
    EXPECT_FALSE(IsBlack(*p.ReadVideoFrame(-1)));
    ASSERT_TRUE(p.Seek(-1, 1500000)) << p.LastError();
    EXPECT_FALSE(IsBlack(*p.ReadVideoFrame(-1)));
}

TEST_F(ProbeFrame, FailedLibrarySeekIsReportedAsFailure) {
    // A transport stream read through a FIFO cannot be repositioned.
    TTempDir dir;
    std::string fifo = dir.File("stream.ts");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);
    const std::string source = ProbeFixture("programs.ts");
    std::thread writer([&] {
        std::ifstream in(source, std::ios::binary);
        std::ofstream out(fifo, std::ios::binary);
        out << in.rdbuf();
    });
    TLogCapture log;
    {
        TAVProbe p;
        // Opening the FIFO lets the writer go on; closing it ends the writer.
        bool opened = p.LoadFile(fifo, "");
        EXPECT_TRUE(opened) << p.LastError();
        if (opened) {
            EXPECT_FALSE(p.Seek(-1, 12500000));
            EXPECT_EQ(p.LastError(), "could not seek to position 12.500");
            EXPECT_EQ(log.Count("could not seek to position 12.500\n", AV_LOG_ERROR), 1);
            // Reading on from where the file stands still works.
            EXPECT_FALSE(IsBlack(*p.ReadVideoFrame(-1)));
        }
    }
    writer.join();
}

// Exposes the opened context, to see how far a read went.
class TProbeUnderTest : public TAVProbe {
  public:
    using TAVProbe::FormatContext;
};

// Counts the seeks the library is asked for while it lives.
class TLibrarySeeks {
  public:
    TLibrarySeeks() {
        Count = 0;
        Forward = lav::av_seek_frame;
        lav::av_seek_frame = &Counting;
    }
    ~TLibrarySeeks() { lav::av_seek_frame = Forward; }
    TLibrarySeeks(const TLibrarySeeks&) = delete;
    TLibrarySeeks& operator=(const TLibrarySeeks&) = delete;
    static inline int Count = 0;

  private:
    static inline decltype(lav::av_seek_frame) Forward = nullptr;
    static int Counting(AVFormatContext* S, int Stream, int64_t Time, int Flags) {
        ++Count;
        return Forward(S, Stream, Time, Flags);
    }
};

// The preview seeks to the start right after the open; the probe then keeps what the stream search
// read instead of having the library drop it and read it again. The frames must be those a real
// seek to the start gives.
TEST_F(ProbeFrame, SeekToTheStartRightAfterTheOpenKeepsWhatWasReadAndGivesTheSameFrames) {
    for (const char* name : {"av.mp4", "intra.mp4"}) {
        const std::string file = ProbeFixture(name);
        TAVProbe sought;
        ASSERT_TRUE(sought.LoadFile(file, ""));
        sought.ReadVideoFrame(-1);
        sought.ReadVideoFrame(-1);
        ASSERT_TRUE(sought.Seek(-1, 0));
        TAVProbe first;
        ASSERT_TRUE(first.LoadFile(file, ""));
        const QImage start = first.ReadVideoFrame(-1)->Image().copy();

        TLibrarySeeks seeks;
        TAVProbe fresh;
        ASSERT_TRUE(fresh.LoadFile(file, ""));
        ASSERT_TRUE(fresh.Seek(-1, 0)) << name;
        EXPECT_EQ(seeks.Count, 0) << name;
        for (int frame = 0; frame < 40; ++frame) {
            const QImage expected = sought.ReadVideoFrame(-1)->Image();
            ASSERT_FALSE(expected.isNull());
            EXPECT_EQ(fresh.ReadVideoFrame(-1)->Image(), expected) << name << " frame " << frame;
        }
        // Once frames were read, or after a seek elsewhere, the seek to the start is the library's.
        ASSERT_TRUE(fresh.Seek(-1, 0));
        EXPECT_EQ(seeks.Count, 1) << name;
        EXPECT_EQ(fresh.ReadVideoFrame(-1)->Image(), start) << name;
        TAVProbe moved;
        ASSERT_TRUE(moved.LoadFile(file, ""));
        ASSERT_TRUE(moved.Seek(-1, 2000000));
        ASSERT_TRUE(moved.Seek(-1, 0));
        EXPECT_EQ(seeks.Count, 3) << name;
        EXPECT_EQ(moved.ReadVideoFrame(-1)->Image(), start) << name;
    }
}

// A file whose picture cannot be decoded is told without a picture: the check raises what
// ReadVideoFrame raises, for an opened and for an attached probe, and reads nothing.
TEST_F(ProbeFrame, DecoderCheckRaisesWhatTheFrameWouldWithoutReading) {
    TTempDir dir;
    // av.mp4 with its video's sample entry under a tag that no decoder knows.
    const std::string unknown = dir.File("unknown.mp4");
    {
        std::ifstream in(ProbeFixture("av.mp4"), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const size_t entry = bytes.find("avc1", bytes.find("stsd"));
        ASSERT_NE(entry, std::string::npos);
        bytes.replace(entry, 4, "ZZZZ");
        std::ofstream(unknown, std::ios::binary) << bytes;
    }
    struct Case {
        const char* Name;
        std::string File;
        const char* Raises; // nullptr: nothing
    };
    const Case Cases[] = {
        {"no decoder", unknown, "Unsupported codec (id=0) for input file stream #0"},
        {"decodable", ProbeFixture("av.mp4"), nullptr},
        {"picture", ProbeFixture("picture.png"), nullptr},
        {"audio only", ProbeFixture("audio.wav"), nullptr},
        {"cover only", ProbeFixture("cover.mp3"), nullptr},
    };
    auto Check = [](TAVProbe& P, const Case& C) {
        try {
            P.CheckVideoDecoder(P.FirstVideoStream());
            EXPECT_EQ(C.Raises, nullptr) << C.Name << ": nothing raised";
        } catch (const Exception& E) {
            EXPECT_STREQ(E.what(), C.Raises) << C.Name;
        }
    };
    for (const Case& c : Cases) {
        TProbeUnderTest opened;
        ASSERT_TRUE(opened.LoadFile(c.File, "")) << c.Name;
        const int64_t at = AvioTell(opened.FormatContext()->pb);
        Check(opened, c);
        EXPECT_EQ(AvioTell(opened.FormatContext()->pb), at) << c.Name << ": the check read";
        // What the picture itself says.
        opened.Seek(opened.FirstVideoStream(), 0);
        try {
            opened.ReadVideoFrame(opened.FirstVideoStream());
            EXPECT_EQ(c.Raises, nullptr) << c.Name;
        } catch (const Exception& E) {
            EXPECT_STREQ(E.what(), c.Raises) << c.Name;
        }

        TCustomFFmpeg engine;
        engine.InitContexts();
        ASSERT_TRUE(engine.AddInputFile(c.File)) << c.Name << ": " << engine.LastError();
        TAVProbe attached;
        attached.Attach(engine.InputContext(0));
        Check(attached, c);
    }
}

// Fails the run when Fn does not come back within 10 seconds.
template <typename F> void WithinWatchdog(F Fn) {
    auto done = std::async(std::launch::async, Fn);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        std::fprintf(stderr, "ReadVideoFrame did not come back within 10 s\n");
        std::_Exit(1);
    }
    done.get();
}

class ProbeNeverDecodes : public ProbeFrame, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProbeNeverDecodes, EachCallStopsAtTheCap) {
    std::string file = ProbeFixture(GetParam());
    const auto size = static_cast<int64_t>(std::filesystem::file_size(file));
    TLogCapture log;
    TProbeUnderTest p;
    ASSERT_TRUE(p.LoadFile(file, ""));
    int calls = 0;
    int64_t firstStop = 0;
    WithinWatchdog([&] {
        for (; calls < 10 && !lav::avio_feof(p.FormatContext()->pb); ++calls) {
            TBitmap* frame = p.ReadVideoFrame(-1);
            EXPECT_GT(frame->Width(), 0);
            EXPECT_TRUE(IsBlack(*frame));
            if (calls == 0) firstStop = AvioTell(p.FormatContext()->pb);
        }
    });
    EXPECT_LT(firstStop, size * 3 / 4);
    EXPECT_GE(calls, 2);
    EXPECT_EQ(log.Count("stream eof reached.\n", AV_LOG_DEBUG), calls);
    EXPECT_EQ(p.Bitmap()->Width(), 0);
}

// 24 s at 25 frames a second stops at 10 s of stream time; 8 s at 400 a second at 2000 packets.
INSTANTIATE_TEST_SUITE_P(Streams, ProbeNeverDecodes, ::testing::Values("nodecode.avi", "nodecode-dense.nut"),
                         [](const auto& Info) {
                             std::string n = Info.param;
                             std::replace(n.begin(), n.end(), '.', '_');
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST_F(ProbeFrame, TruncatedFileGivesAPictureOrBlackNeverACrash) {
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(ProbeFixture("truncated.avi"), ""));
    for (int64_t t : {int64_t(0), int64_t(2000000), int64_t(60000000)}) {
        p.Seek(-1, t);
        TBitmap* frame = p.ReadVideoFrame(-1);
        EXPECT_EQ(frame->Width(), 160);
        EXPECT_EQ(frame->Height(), 120);
    }
}

} // namespace
