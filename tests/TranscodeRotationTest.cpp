// Video whose stream carries a display matrix (a phone's rotated recording): an encoded output is the
// picture turned upright and carries no matrix, a copy keeps the matrix, and mirrors and odd angles are
// left to the player. Orientation is judged by the colours of the four quadrants of the first picture.
#include "TranscodeSupport.h"

#include "AVProbe.h"
#include "Bitmap.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// A colour as a letter: Red, Green, Blue, White, blacK; '?' for anything else.
char ColourLetter(int R, int G, int B) {
    auto on = [](int V) { return V > 200 ? 1 : (V < 55 ? 0 : -1); };
    const int r = on(R), g = on(G), b = on(B);
    if (r < 0 || g < 0 || b < 0) return '?';
    const char* letters = "KBGCRMYW"; // by the bits red, green, blue
    return letters[r * 4 + g * 2 + b];
}

// The first picture's quadrants (top left, top right, bottom left, bottom right) as the ffmpeg program
// decodes them, each read well inside; with Autorotate, turned as the file's display matrix says.
std::string Quadrants(const std::string& File, bool Autorotate) {
    const std::string cmd = std::string("ffmpeg -nostdin -v error ") + (Autorotate ? "" : "-autorotate 0 ") +
                            "-i '" + File +
                            "' -frames:v 1 -vf scale=4:4:flags=neighbor -f rawvideo -pix_fmt rgb24 -";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return "";
    unsigned char rgb[4 * 4 * 3] = {};
    const size_t got = fread(rgb, 1, sizeof rgb, f);
    pclose(f);
    if (got != sizeof rgb) return "";
    std::string q;
    for (int y : {1, 2})
        for (int x : {1, 2}) {
            const unsigned char* p = rgb + 3 * (4 * y + x);
            q += ColourLetter(p[0], p[1], p[2]);
        }
    return q;
}

// The quadrants of a 24-bit bitmap (blue, green, red in each pixel), read at their centres.
std::string Quadrants(const TBitmap& Bitmap) {
    std::string q;
    for (int y : {Bitmap.Height() / 4, Bitmap.Height() * 3 / 4})
        for (int x : {Bitmap.Width() / 4, Bitmap.Width() * 3 / 4}) {
            const uint8_t* p = Bitmap.ScanLine(y) + 3 * x;
            q += ColourLetter(p[2], p[1], p[0]);
        }
    return q;
}

// The display matrix of the file's video stream as ffprobe prints it; empty without one.
std::string DisplayMatrix(const std::string& File) {
    const std::string out =
        CommandOutput("ffprobe -v quiet -of json -show_streams -select_streams v '" + File + "'");
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out));
    for (const QJsonValue& s : doc.object().value("streams").toArray())
        for (const QJsonValue& d : s.toObject().value("side_data_list").toArray())
            if (d.toObject().value("side_data_type").toString() == "Display Matrix")
                return d.toObject().value("displaymatrix").toString().toStdString();
    return "";
}

class TranscodeRotation : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(Loaded); }
    // One job on this thread: the fixture, the option lines, an MP4 output; the job must finish.
    std::string Convert(TTestJob& J, const std::string& Fixture, std::initializer_list<std::string> Options,
                        const std::string& Name) {
        const std::string out = Dir.File(Name);
        J.Input(QuadrantsFixture(Fixture));
        ApplyOptions(J.E(), Options);
        J.Output(out);
        J.Run();
        EXPECT_TRUE(J.E().Finished()) << J.E().ExceptionMessage();
        return out;
    }
    std::string Run(const std::string& Fixture, std::initializer_list<std::string> Options) {
        return Convert(Job, Fixture, Options, "out.mp4");
    }
    bool Loaded = LoadMediaLibraries();
    TTempDir Dir;
    TTestJob Job;
};

// The fixture as stored: red, green / blue, white.
const char* const Stored = "RGBW";

struct TTurn {
    const char* Fixture;
    int Width, Height;
    const char* Upright;
};

class TranscodeTurn : public TranscodeRotation, public ::testing::WithParamInterface<TTurn> {};

TEST_P(TranscodeTurn, EncodedPictureIsUprightWithoutAMatrix) {
    const TTurn& t = GetParam();
    ASSERT_EQ(Quadrants(QuadrantsFixture(t.Fixture), false), Stored);
    // What the ffmpeg program shows of the fixture is the upright picture of this case.
    ASSERT_EQ(Quadrants(QuadrantsFixture(t.Fixture), true), t.Upright);
    int hookWidth = 0, hookHeight = 0;
    std::string hookQuadrants;
    Job.E().OnCustomHook = [&](TCustomFFmpeg*, TBitmap* ABitmap, int, int64_t, bool&, bool&) {
        if (!hookQuadrants.empty()) return;
        hookWidth = ABitmap->Width();
        hookHeight = ABitmap->Height();
        hookQuadrants = Quadrants(*ABitmap);
    };
    const std::string out = Run(t.Fixture, {});
    const TMediaFacts m = ProbeFacts(out);
    EXPECT_EQ(m.Of("video").Width, t.Width);
    EXPECT_EQ(m.Of("video").Height, t.Height);
    EXPECT_EQ(m.Of("video").Frames, 10);
    EXPECT_EQ(DisplayMatrix(out), "");
    EXPECT_EQ(Quadrants(out, false), t.Upright);
    // The hook is handed the picture that is encoded.
    EXPECT_EQ(hookWidth, t.Width);
    EXPECT_EQ(hookHeight, t.Height);
    EXPECT_EQ(hookQuadrants, t.Upright);
}

INSTANTIATE_TEST_SUITE_P(Turns, TranscodeTurn,
                         ::testing::Values(TTurn{"rot90", 360, 640, "BRWG"},
                                           TTurn{"rot180", 640, 360, "WBGR"},
                                           TTurn{"rot270", 360, 640, "GWRB"}),
                         [](const auto& Info) { return std::string(Info.param.Fixture); });

TEST_F(TranscodeRotation, SizeAndFiltersActOnTheUprightPicture) {
    std::string out = Run("rot90", {"s=180x320"});
    TMediaFacts m = ProbeFacts(out);
    EXPECT_EQ(m.Of("video").Width, 180);
    EXPECT_EQ(m.Of("video").Height, 320);
    EXPECT_EQ(Quadrants(out, false), "BRWG");

    // A mirror of the user's own comes after the turn.
    TTestJob second;
    out = Convert(second, "rot90", {"vfilters=hflip"}, "mirrored.mp4");
    m = ProbeFacts(out);
    EXPECT_EQ(m.Of("video").Width, 360);
    EXPECT_EQ(m.Of("video").Height, 640);
    EXPECT_EQ(Quadrants(out, false), "RBGW");
}

TEST_F(TranscodeRotation, CopyKeepsTheMatrix) {
    const std::string out = Run("rot90", {"vcodec=copy"});
    const TMediaFacts m = ProbeFacts(out);
    EXPECT_EQ(m.Of("video").Width, 640);
    EXPECT_EQ(m.Of("video").Height, 360);
    EXPECT_EQ(DisplayMatrix(out), DisplayMatrix(QuadrantsFixture("rot90")));
    EXPECT_NE(DisplayMatrix(out), "");
    EXPECT_EQ(Quadrants(out, false), Stored);
    EXPECT_EQ(Quadrants(out, true), "BRWG");
}

// The upright picture's pixels are the stored ones turned: 4:3 becomes 3:4; a copy keeps 4:3.
TEST_F(TranscodeRotation, SampleAspectTurnsWithThePicture) {
    std::string out = Run("rot90-sar43", {});
    EXPECT_EQ(ProbeFacts(out).Of("video").DisplayAspect, "27:64");
    TTestJob copy;
    out = Convert(copy, "rot90-sar43", {"vcodec=copy"}, "copy.mp4");
    EXPECT_EQ(ProbeFacts(out).Of("video").DisplayAspect, "64:27");
}

// Mirrors and angles other than quarter turns are the player's: the picture stays, the matrix goes along.
struct TLeftAlone {
    const char* Fixture;
    const char* Codec;
};

class TranscodeLeftAlone : public TranscodeRotation, public ::testing::WithParamInterface<TLeftAlone> {};

TEST_P(TranscodeLeftAlone, MatrixIsKeptAndThePictureAsStored) {
    const TLeftAlone& c = GetParam();
    const std::string matrix = DisplayMatrix(QuadrantsFixture(c.Fixture));
    ASSERT_NE(matrix, "");
    const std::string out = Run(c.Fixture, {std::string("vcodec=") + c.Codec});
    const TMediaFacts m = ProbeFacts(out);
    EXPECT_EQ(m.Of("video").Width, 640);
    EXPECT_EQ(m.Of("video").Height, 360);
    EXPECT_EQ(DisplayMatrix(out), matrix);
    EXPECT_EQ(Quadrants(out, false), Stored);
}

INSTANTIATE_TEST_SUITE_P(Matrices, TranscodeLeftAlone,
                         ::testing::Values(TLeftAlone{"hflip", "libx264"}, TLeftAlone{"hflip", "copy"},
                                           TLeftAlone{"rot45", "libx264"}),
                         [](const auto& Info) {
                             return std::string(Info.param.Fixture) + "_" + Info.param.Codec;
                         });

TEST_F(TranscodeRotation, ProbeReportsTheStoredSize) {
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(QuadrantsFixture("rot90"), "")) << probe.LastError();
    TVideoStreamInfo info;
    probe.GetVideoStreamInfo(probe.FirstVideoStream(), info);
    EXPECT_EQ(info.Width, 640);
    EXPECT_EQ(info.Height, 360);
}

} // namespace
