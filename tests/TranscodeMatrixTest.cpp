// Whole transcodes of test-made files into the common containers, each checked against the ffmpeg
// program's own transcode with the same codecs.
#include "TranscodeSupport.h"

#include "SysUtils.h"
#include "TestSupport.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <gtest/gtest.h>

namespace {

struct TMatrixCase {
    const char* Name;
    const char* Source; // fixture
    const char* Ext;
    std::vector<std::string> Options;
    const char* Video; // codec expected, "" for none
    const char* Audio;
    const char* ReferenceArgs; // the same codecs for the ffmpeg program
    int AudioFrame;            // samples of one audio frame of the codec: the duration tolerance
};

const TMatrixCase MatrixCases[] = {
    {"mp4_h264_aac",
     "avi",
     "mp4",
     {"vcodec=libx264", "acodec=aac"},
     "h264",
     "aac",
     "-c:v libx264 -c:a aac",
     1024},
    {"mp4_mpeg4_aac",
     "avi",
     "mp4",
     {"vcodec=mpeg4", "acodec=aac"},
     "mpeg4",
     "aac",
     "-c:v mpeg4 -c:a aac",
     1024},
    {"matroska_defaults", "avi", "mkv", {}, "h264", "vorbis", "", 2048},
    {"flv_mp3",
     "avi",
     "flv",
     {"vcodec=flv", "acodec=libmp3lame"},
     "flv1",
     "mp3",
     "-c:v flv -c:a libmp3lame",
     1152},
    {"wmv_wmav2",
     "avi",
     "wmv",
     {"vcodec=wmv2", "acodec=wmav2"},
     "wmv2",
     "wmav2",
     "-c:v wmv2 -c:a wmav2",
     2048},
    {"rm_rv20_ac3", "avi", "rm", {"vcodec=rv20", "acodec=ac3"}, "rv20", "ac3", "-c:v rv20 -c:a ac3", 1536},
    {"swf_defaults", "avi", "swf", {}, "flv1", "mp3", "", 1152},
    {"wav_to_mp3", "wav", "mp3", {}, "", "mp3", "", 1152},
    {"wav_to_wav", "wav", "wav", {}, "", "pcm_s16le", "", 1},
    {"wav_to_ogg", "wav", "ogg", {"acodec=libvorbis"}, "", "vorbis", "-c:a libvorbis", 2048},
    {"wav_to_ac3", "wav", "ac3", {}, "", "ac3", "", 1536},
    {"wav_to_flac", "wav", "flac", {}, "", "flac", "", 4608},
    {"wav_to_mp2", "wav", "mp2", {}, "", "mp2", "", 1152},
    {"wav_to_aac", "wav", "aac", {}, "", "aac", "", 1024},
    {"planar_float_to_mp2", "mp4", "mp2", {}, "", "mp2", "", 1152},
    {"u8_to_aac", "u8", "m4a", {"acodec=aac"}, "", "aac", "-c:a aac", 1024},
    {"s32_to_mp3", "s32", "mp3", {}, "", "mp3", "", 1152},
};

std::string SourceOf(const std::string& Name) {
    if (Name == "avi" || Name == "mp4") return Fixture(Name);
    return TranscodeFixture(Name);
}

// The ffmpeg program's transcode of Source with Args, made once as the fixture "ref-<Name>.<Ext>", and
// the job's of the same source with the option lines into Out; returns the program's file.
std::string TranscodeBoth(TTestJob& Job, const std::string& Name, const std::string& Source,
                          const std::string& Ext, const std::vector<std::string>& Options,
                          const std::string& Args, const std::string& Out) {
    const std::string reference =
        MakeFixture("ref-" + Name + "." + Ext, "-i '" + Source + "' -threads 1 " + Args);
    Job.Input(Source);
    for (const std::string& o : Options) ApplyOptions(Job.E(), {o});
    Job.Output(Out);
    Job.Run();
    return reference;
}

class Transcode : public ::testing::TestWithParam<TMatrixCase> {
  protected:
    void SetUp() override { ASSERT_TRUE(LoadMediaLibraries()); }
    TTempDir Dir;
};

TEST_P(Transcode, MatchesTheProgram) {
    const TMatrixCase& c = GetParam();
    const std::string out = Dir.File(std::string("out.") + c.Ext);
    TTestJob job;
    const std::string reference =
        TranscodeBoth(job, c.Name, SourceOf(c.Source), c.Ext, c.Options, c.ReferenceArgs, out);
    ASSERT_FALSE(job.E().ExceptionRaised()) << job.E().ExceptionMessage();
    ASSERT_TRUE(job.E().Finished());

    TMediaFacts ours = ProbeFacts(out), ref = ProbeFacts(reference);
    ASSERT_TRUE(ours.Ok) << out;
    ASSERT_TRUE(ref.Ok) << reference;
    EXPECT_EQ(ours.Streams.size(), ref.Streams.size());
    if (*c.Video) {
        const TStreamFacts &v = ours.Of("video"), &rv = ref.Of("video");
        EXPECT_EQ(v.Codec, c.Video);
        EXPECT_EQ(v.Width, rv.Width);
        EXPECT_EQ(v.Height, rv.Height);
        EXPECT_EQ(v.FrameRate, rv.FrameRate);
        EXPECT_NEAR(v.Frames, rv.Frames, 1);
        EXPECT_NEAR(v.Duration, rv.Duration, 1.0 / 25 + 1e-6);
    }
    const TStreamFacts &a = ours.Of("audio"), &ra = ref.Of("audio");
    EXPECT_EQ(a.Codec, c.Audio);
    EXPECT_EQ(a.SampleRate, ra.SampleRate);
    EXPECT_EQ(a.Channels, ra.Channels);
    EXPECT_NEAR(a.Frames, ra.Frames, 1);
    EXPECT_NEAR(a.Duration, ra.Duration, static_cast<double>(c.AudioFrame) / ra.SampleRate + 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Matrix, Transcode, ::testing::ValuesIn(MatrixCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Time stamps a muxer refuses as they come: a DVD whose sound repeats a stamp, and recordings joined
// whose stamps start again from an earlier time. Each output is whole, as the program makes it, and
// the mend is told.
struct TStampCase {
    const char* Name;
    const char* Source; // StampFixture
    const char* Ext;
    std::vector<std::string> Options;
    const char* ReferenceArgs;
    double FrameTime; // seconds of one picture
    int AudioFrame;   // samples of one frame of the output's audio codec
};

void PrintTo(const TStampCase& C, std::ostream* Os) {
    *Os << C.Name;
}

const TStampCase StampCases[] = {
    {"dvd_to_mp4", "dvd", "mp4", {}, "", 1001.0 / 30000, 1024},
    {"dvd_to_avi",
     "dvd",
     "avi",
     {"vcodec=mpeg4", "acodec=libmp3lame"},
     "-c:v mpeg4 -c:a libmp3lame",
     1001.0 / 30000,
     1152},
    {"restarted_to_mp4", "restarted", "mp4", {}, "", 1.0 / 25, 1024},
};

class MendedStamps : public TQuietTable<TStampCase> {
  protected:
    TTempDir Dir;
};

TEST_P(MendedStamps, ConvertWholeAsTheProgramDoes) {
    const TStampCase& c = GetParam();
    const std::string out = Dir.File(std::string("out.") + c.Ext);
    TTestJob job;
    const std::string reference =
        TranscodeBoth(job, c.Name, StampFixture(c.Source), c.Ext, c.Options, c.ReferenceArgs, out);
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();
    EXPECT_TRUE(job.Logged(out + ": Non-monotonic DTS in output stream #0.1: previous "));

    const TMediaFacts ours = ProbeFacts(out), ref = ProbeFacts(reference);
    ASSERT_TRUE(ours.Ok) << out;
    ASSERT_TRUE(ref.Ok) << reference;
    const TStreamFacts &v = ours.Of("video"), &rv = ref.Of("video");
    ASSERT_GT(rv.Duration, 1.0);
    EXPECT_NEAR(v.Duration, rv.Duration, c.FrameTime + 1e-6);
    const TStreamFacts &a = ours.Of("audio"), &ra = ref.Of("audio");
    ASSERT_GT(ra.Duration, 1.0);
    EXPECT_NEAR(a.Frames, ra.Frames, 1);
    EXPECT_NEAR(a.Duration, ra.Duration, static_cast<double>(c.AudioFrame) / ra.SampleRate + 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Sources, MendedStamps, ::testing::ValuesIn(StampCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Music with a cover picture, which the libraries show as a video stream of one picture: a PNG in
// the MP3, a JPEG in the M4A, a BMP in the FLAC (a codec the containers are given converted), a BMP no
// decoder reads in an MP3; and a clip, whose pictures are no cover.
const std::string& CoverSource(const std::string& Name) {
    static const std::string png =
        MakeFixture("red-64x48.png", "-f lavfi -i color=c=red:s=64x48 -frames:v 1");
    static const std::string jpeg =
        MakeFixture("blue-64x48.jpg", "-f lavfi -i color=c=blue:s=64x48 -frames:v 1");
    static const std::string bmp =
        MakeFixture("green-64x48.bmp", "-f lavfi -i color=c=green:s=64x48 -frames:v 1");
    const auto music = [](const std::string& File, const std::string& Picture, const std::string& Codecs) {
        return MakeFixture(File, "-f lavfi -i sine=duration=3 -i '" + Picture + "' -map 0 -map 1 " + Codecs +
                                     " -disposition:v attached_pic");
    };
    static const std::string mp3 = music("png-cover.mp3", png, "-c:a libmp3lame -c:v png");
    static const std::string m4a = music("jpeg-cover.m4a", jpeg, "-c:a aac -c:v mjpeg");
    static const std::string flac = music("bmp-cover.flac", bmp, "-c:a flac -c:v bmp");
    static const std::string unreadable = [&] {
        const std::string whole = music("bmp-cover.mp3", bmp, "-c:a libmp3lame -c:v bmp");
        const std::string path = whole.substr(0, whole.size() - 4) + "-unreadable.mp3";
        if (FileExists(path)) return path;
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The picture's width and height far past what a decoder takes.
        const size_t bitmap = bytes.find("BM");
        EXPECT_NE(bitmap, std::string::npos) << whole;
        if (bitmap != std::string::npos) bytes.replace(bitmap + 18, 8, std::string(8, '\x7f'));
        const std::string part = PrivatePartName(path);
        std::ofstream(part, std::ios::binary) << bytes;
        std::rename(part.c_str(), path.c_str());
        return path;
    }();
    if (Name == "mp3") return mp3;
    if (Name == "m4a") return m4a;
    if (Name == "flac") return flac;
    if (Name == "unreadable") return unreadable;
    static const std::string clip = Fixture("mp4");
    return clip;
}

struct TCoverCase {
    const char* Source; // "mp3", "m4a", "flac", "unreadable" with their covers, or "clip"
    const char* Ext;
    const char* Cover; // the cover's codec in the output; "" for none, and then no picture at all
    int AudioFrame;    // samples of one frame of the output's audio codec
    const char* Option = "";
};

void PrintTo(const TCoverCase& C, std::ostream* Os) {
    *Os << C.Source << " into " << C.Ext;
    if (*C.Option) *Os << " with " << C.Option;
}

class CoveredMusic : public TQuietTable<TCoverCase> {
  protected:
    TTempDir Dir;
};

TEST_P(CoveredMusic, KeepsItsCoverWhereTheContainerHoldsOneAndItsSoundWhole) {
    const TCoverCase& c = GetParam();
    const std::string source = CoverSource(c.Source);
    const TMediaFacts in = ProbeFacts(source);
    ASSERT_TRUE(in.Ok) << source;
    const bool clip = std::string(c.Source) == "clip", unreadable = std::string(c.Source) == "unreadable";
    ASSERT_EQ(in.Of("video").Cover, !clip) << source;
    const std::string out = Dir.File(std::string("out.") + c.Ext);
    TTestJob job;
    job.Input(source);
    if (*c.Option) ApplyOptions(job.E(), {c.Option});
    job.Output(out);
    job.Run();
    ASSERT_TRUE(job.E().Finished()) << job.E().ExceptionMessage();

    const TMediaFacts ours = ProbeFacts(out);
    ASSERT_TRUE(ours.Ok) << out;
    int pictures = 0;
    for (const TStreamFacts& s : ours.Streams) {
        if (s.Type != "video") continue;
        ++pictures;
        EXPECT_TRUE(s.Cover) << "a picture that is no cover: " << s.Codec;
        EXPECT_EQ(s.Codec, c.Cover);
        EXPECT_EQ(s.Frames, 1);
        EXPECT_EQ(s.Width, 64);
        EXPECT_EQ(s.Height, 48);
    }
    EXPECT_EQ(pictures, *c.Cover ? 1 : 0);
    if (unreadable) {
        EXPECT_TRUE(job.Logged(source + ": the cover picture is left out")) << "a message names the file";
    }
    // The sound as a player hears it: decoded, the codecs' own delays taken off where the file says them.
    const auto seconds = [](const std::string& File, const TStreamFacts& A) {
        return static_cast<double>(DecodeS16(File).size()) / (A.Channels * A.SampleRate);
    };
    const TStreamFacts& a = ours.Of("audio");
    ASSERT_EQ(a.Type, "audio");
    EXPECT_NEAR(seconds(out, a), seconds(source, in.Of("audio")),
                static_cast<double>(c.AudioFrame) / a.SampleRate + 1e-6);
}

// MP3, FLAC and the MP4 writer's mp4 and m4a kinds store a cover; its MOV kind, Matroska (a video of one
// picture), AVI and the others do not. A cover no decoder reads is left out. An AVI cannot say the MP3
// encoder's delay of about a frame: two frames there.
const TCoverCase CoverCases[] = {
    {"mp3", "mp3", "png", 1152},      {"mp3", "m4a", "png", 1024},      {"mp3", "flac", "png", 4608},
    {"mp3", "mp4", "png", 1024},      {"mp3", "avi", "", 2 * 1152},     {"mp3", "mov", "", 1024},
    {"mp3", "mkv", "", 2048},         {"m4a", "mp3", "mjpeg", 1152},    {"m4a", "m4a", "mjpeg", 1024},
    {"m4a", "flac", "mjpeg", 4608},   {"m4a", "mp4", "mjpeg", 1024},    {"m4a", "avi", "", 2 * 1152},
    {"m4a", "mov", "", 1024},         {"m4a", "mkv", "", 2048},         {"flac", "mp3", "png", 1152},
    {"flac", "m4a", "png", 1024},     {"flac", "flac", "png", 4608},    {"flac", "mp4", "png", 1024},
    {"flac", "avi", "", 2 * 1152},    {"flac", "mov", "", 1024},        {"flac", "mkv", "", 2048},
    {"mp3", "mp3", "", 1152, "vn=1"}, {"m4a", "m4a", "", 1024, "vn=1"}, {"clip", "mp3", "", 1152},
    {"unreadable", "mp3", "", 1152},  {"unreadable", "m4a", "", 1024},
};

INSTANTIATE_TEST_SUITE_P(Matrix, CoveredMusic, ::testing::ValuesIn(CoverCases), [](const auto& Info) {
    std::ostringstream name;
    PrintTo(Info.param, &name);
    return TestNameOf(name.str());
});

} // namespace
