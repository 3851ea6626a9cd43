// Every output profile from end to end: the builders fill the records from a small input with
// video and sound, the converter component converts them, and ffprobe reads the result back. Two
// states of the window: its initial values, and the main window's default choices copied in.
#include "EngineTestPeer.h"
#include "OptionWindowSupport.h"
#include "PreviewControls.h"
#include "ProbeFixtures.h"
#include "RadioGroup.h"
#include "SysUtils.h"

#include <QCheckBox>
#include <QDateTime>
#include <QJsonArray>
#include <QLineEdit>
#include <QTest>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

namespace {

struct TProfile {
    const char* Item;
    const char* Format; // the demuxer ffprobe names
    const char* Brand;  // the brand that tells the MP4 family apart; "" not checked
    const char* Video;  // "" none
    int Width, Height;  // from the window's initial values
    const char* Rate;
    int Frames;        // of the 1-second input
    const char* Audio; // "" none
    int SampleRate, Channels;
    const char* Data = ""; // a data stream the muxer adds
};

// "" for the format: the job cannot be made on these libraries and must fail cleanly.
const TProfile Profiles[] = {
    {"VCD", "mpeg", "", "mpeg1video", 352, 288, "25/1", 25, "mp2", 44100, 2},
    {"SVCD", "mpeg", "", "mpeg2video", 480, 576, "25/1", 25, "mp2", 44100, 2},
    {"DVD", "mpeg", "", "mpeg2video", 720, 576, "25/1", 25, "ac3", 48000, 2, "dvd_nav_packet"},
    {"3GP", "", "", "", 0, 0, "", 0, "", 0, 0},
    {"AVI", "avi", "", "mpeg4", 176, 144, "25/1", 25, "mp3", 44100, 2},
    {"FLV", "flv", "", "flv1", 176, 144, "25/1", 25, "mp3", 22050, 2},
    {"iPod", "mov,mp4,m4a,3gp,3g2,mj2", "isom", "mpeg4", 320, 240, "25/1", 25, "aac", 44100, 2},
    {"MKV", "matroska,webm", "", "h264", 176, 144, "25/1", 25, "vorbis", 44100, 2},
    {"MOV", "mov,mp4,m4a,3gp,3g2,mj2", "qt  ", "h264", 176, 144, "25/1", 25, "aac", 44100, 2},
    {"MP4", "mov,mp4,m4a,3gp,3g2,mj2", "isom", "h264", 176, 144, "25/1", 25, "aac", 44100, 2},
    {"OGG", "ogg", "", "theora", 176, 144, "25/1", 25, "flac", 44100, 2},
    {"PSP", "mov,mp4,m4a,3gp,3g2,mj2", "MSNV", "mpeg4", 176, 144, "15000/1001", 15, "aac", 24000, 2},
    {"RM10", "rm", "", "rv10", 176, 144, "25/1", 25, "ac3", 44100, 2},
    {"RM20", "rm", "", "rv20", 176, 144, "25/1", 25, "ac3", 44100, 2},
    {"SWF", "swf", "", "flv1", 176, 144, "25/1", 25, "mp3", 22050, 2},
    {"WMV", "asf", "", "wmv2", 176, 144, "25/1", 25, "wmav2", 44100, 2},
    {"M1V", "mpegvideo", "", "mpeg1video", 176, 144, "25/1", 25, "", 0, 0},
    {"M2V", "mpegvideo", "", "mpeg2video", 176, 144, "25/1", 25, "", 0, 0},
    {"AAC", "aac", "", "", 0, 0, "", 0, "aac", 44100, 2},
    {"AC3", "ac3", "", "", 0, 0, "", 0, "ac3", 44100, 2},
    {"MP2", "mp3", "", "", 0, 0, "", 0, "mp2", 44100, 2},
    {"MP3", "mp3", "", "", 0, 0, "", 0, "mp3", 44100, 2},
    {"WAV", "wav", "", "", 0, 0, "", 0, "pcm_s16le", 44100, 2},
    {"WMA", "asf", "", "", 0, 0, "", 0, "wmav2", 44100, 2},
};

// Bit rates the streams' headers tell exactly, from the initial values and with the main window's
// 2000 and 160 kbit/s copied in: a disc preset's own rates win over the copied ones.
struct TBitRates {
    const char* Item;
    int64_t AudioInitial, AudioDefaults, VideoInitial, VideoDefaults;
};
const TBitRates BitRates[] = {
    {"VCD", 224000, 224000, 1150000, 1150000},
    {"SVCD", 224000, 224000, 0, 0},
    {"DVD", 448000, 448000, 0, 0},
    {"AVI", 128000, 160000, 0, 0},
    {"FLV", 64000, 160000, 200000, 2000000},
    {"RM10", 192000, 160000, 200000, 2000000},
    {"RM20", 192000, 160000, 200000, 2000000},
    {"SWF", 64000, 160000, 0, 0},
    {"WMV", 128000, 160000, 0, 0},
    {"AC3", 192000, 160000, 0, 0},
    {"MP2", 384000, 160000, 0, 0},
    {"MP3", 128000, 160000, 0, 0},
    {"WMA", 128000, 160000, 0, 0},
};

// The profiles whose streams show no rate a reader can compare exactly (the MP4 family measures its
// streams, Matroska and Ogg carry none): the rate the job gives each encoder, initial and with the
// main window's copy (0: none, the encoder's own rate control; -1: no such stream). Where the
// stream's header carries the target (x264's settings text, Theora's and Vorbis' nominal rate), the
// file must tell the same.
const TBitRates AskedRates[] = {
    {"iPod", 0, 160000, 200000, 2000000},
    {"MKV", 0, 160000, 0, 2000000},
    {"MOV", 0, 160000, 0, 2000000},
    {"MP4", 0, 160000, 0, 2000000},
    {"OGG", 128000, 160000, 200000, 2000000},
    {"PSP", 0, 160000, 200000, 2000000},
    {"AAC", 0, 160000, -1, -1},
};

// The rates a file's stream headers carry: x264's settings text (its "bitrate", 0 at a constant
// rate factor), Theora's nominal rate, Vorbis' nominal rate; -1 when the file has no such header.
struct TToldRates {
    int64_t X264 = -1, Theora = -1, Vorbis = -1;
};

TToldRates ToldRates(const std::string& File) {
    std::ifstream In(File, std::ios::binary);
    const std::string B((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    auto Byte = [&](size_t At) { return static_cast<int64_t>(static_cast<unsigned char>(B[At])); };
    TToldRates T;
    if (size_t At = B.find("x264 - core"); At != std::string::npos) {
        const std::string Settings = B.substr(At, B.find('\0', At) - At);
        const size_t Rate = Settings.find(" bitrate=");
        T.X264 = Settings.find(" rc=crf") != std::string::npos ? 0
                 : Rate != std::string::npos ? std::atoll(Settings.c_str() + Rate + 9) * 1000
                                             : -1;
    }
    if (size_t At = B.find("\x80theora"); At != std::string::npos && At + 40 <= B.size())
        T.Theora = Byte(At + 37) << 16 | Byte(At + 38) << 8 | Byte(At + 39);
    if (size_t At = B.find("\x01vorbis"); At != std::string::npos && At + 24 <= B.size())
        T.Vorbis = Byte(At + 20) | Byte(At + 21) << 8 | Byte(At + 22) << 16 | Byte(At + 23) << 24;
    return T;
}

// The decoded sample count is within the encoder's delay and one codec frame of the input's (some
// decoders drop what the encoder delayed, others give it back).
int AudioTolerance(const std::string& Codec) {
    static const std::map<std::string, int> Tolerance = {
        {"aac", 1024 + 1024},    {"mp3", 1105 + 1152}, {"mp2", 481 + 1152},    {"ac3", 256 + 1536},
        {"vorbis", 2048 + 2048}, {"flac", 0 + 4608},   {"wmav2", 2048 + 2048}, {"pcm_s16le", 0 + 1}};
    return Tolerance.at(Codec);
}

std::string Quoted(const std::string& S) {
    return "'" + S + "'";
}

int CountVideoFrames(const std::string& File) {
    return std::atoi(CommandOutput("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                   "stream=nb_read_frames -of csv=p=0 " +
                                   Quoted(File))
                         .c_str());
}

int64_t CountAudioSamples(const std::string& File) {
    std::istringstream Lines(CommandOutput(
        "ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0 " + Quoted(File)));
    int64_t Sum = 0;
    for (std::string L; std::getline(Lines, L);) Sum += std::atoll(L.c_str());
    return Sum;
}

enum TState { stInitial, stMainWindowDefaults };

void PrintTo(const TProfile& P, std::ostream* Os) {
    *Os << P.Item;
}

struct TTerminated {
    int Index;
    bool Finished;
    std::string Message;
};

// What became of one job built by the window.
struct TConversion {
    std::string FileName;
    bool OutputSet = false; // SetJobOutput took the record
    bool Finished = false;
    std::string Message; // LastError of a refused output, else the job's terminate message
    // The rates the job gives its encoders; -1 without such a stream.
    int64_t AskedVideo = -1, AskedAudio = -1;
};

// The component, a window on scripted services, and one job built by the window from a profile.
class ProfileConversion {
  protected:
    ProfileConversion() {
        EXPECT_TRUE(LoadMediaLibraries());
        EXPECT_TRUE(C.LoadLibraries(LibAVDir(), true)) << C.LastError();
        C.SetLogLevel(llError);
        C.SetOnTerminate([this](int AIndex, bool AFinished, bool, const std::string& AMessage) {
            std::lock_guard<std::mutex> G(Lock);
            Terminated.push_back({AIndex, AFinished, AMessage});
        });
    }
    ~ProfileConversion() { C.SetOnTerminate(nullptr); }

    // The main window's copy of its default choices: size 320x240, highest qualities.
    static void CopyMainWindowDefaults(TfrmOption& W) {
        W.chkScale->setChecked(true);
        W.edtScale->setText("320:240");
        W.chkAudioBitRate->setChecked(true);
        W.chkVideoBitRate->setChecked(true);
        W.edtVideoBitRate->setText("2000");
        W.edtAudioBitRate->setText("160");
    }

    // Builds the records as the main window does (probe, choices, ShowMediaFile, both builders),
    // submits them and runs the job on a worker thread to its end.
    TConversion Convert(const char* Item, const std::function<void(TfrmOption&)>& Choose,
                        const char* Fixture = "profile.avi") {
        TConversion R;
        const std::string Input = ProbeFixture(Fixture);
        EXPECT_TRUE(C.Probe()->LoadFile(Input, "")) << C.Probe()->LastError();
        TfrmOption W(nullptr, Fake.Services);
        for (int I = 0; I < W.grpFormats->Count(); ++I)
            if (W.grpFormats->ItemText(I) == Item) W.grpFormats->SetItemIndex(I);
        EXPECT_EQ(W.grpFormats->ItemText(W.grpFormats->ItemIndex()), Item);
        W.edtOutPath->setText(QString::fromStdString(Out.Path() + "/"));
        W.ShowMediaFile(C.Probe());
        Choose(W);
        TOutputOptions O;
        TInputOptions I;
        W.BuildOutputOptions(O);
        W.BuildInputOptions(I);
        R.FileName = O.FileName;

        const int Index = C.AddJob(I.FileName, &I);
        EXPECT_GE(Index, 0) << C.LastError();
        R.OutputSet = Index >= 0 && C.SetJobOutput(Index, O.FileName, &O);
        C.Probe()->Close();
        if (R.OutputSet)
            for (const auto& Slot : TCustomFFmpegTestPeer::OutputStreamCodecs(*C.Jobs()[Index], 0))
                if (const AVCodecContext* E = Slot.Encoder.get())
                    (E->codec_type == AVMEDIA_TYPE_VIDEO ? R.AskedVideo : R.AskedAudio) = E->bit_rate;
        if (!R.OutputSet) {
            R.Message = C.LastError();
            return R;
        }
        {
            std::lock_guard<std::mutex> G(Lock);
            Terminated.clear();
        }
        C.Start(1);
        EXPECT_TRUE(QTest::qWaitFor([this] { return AllDone(); }, 120000)) << "the run did not end";
        {
            std::lock_guard<std::mutex> G(Lock);
            for (const TTerminated& T : Terminated)
                if (T.Index == Index) {
                    R.Finished = T.Finished;
                    R.Message = T.Message;
                }
        }
        C.ClearJobs();
        return R;
    }

    TZelkConverter C;
    TScriptedServices Fake;
    TTempDir Out;

  private:
    bool AllDone() {
        std::lock_guard<std::mutex> G(Lock);
        return !Terminated.empty() && Terminated.back().Index == -1;
    }

    std::mutex Lock;
    std::vector<TTerminated> Terminated;
};

class OptionProfilesTest : public ProfileConversion,
                           public ::testing::TestWithParam<std::tuple<TProfile, TState>> {};
class OptionCutTest : public ProfileConversion, public ::testing::Test {};
class OptionSubtitleTest : public ProfileConversion, public ::testing::Test {};

// Sound the profile's encoder does not take as it is: the nearest it takes, unless the profile sets
// its own rate.
struct TAudioProfile {
    const char* Item;
    const char* Fixture;
    const char* Audio;
    int SampleRate, Channels;
};

const TAudioProfile AudioProfiles[] = {
    {"AVI", "profile-96k.mkv", "mp3", 48000, 2}, {"FLV", "profile-96k.mkv", "mp3", 22050, 2},
    {"SWF", "profile-96k.mkv", "mp3", 22050, 2}, {"MP3", "profile-96k.mkv", "mp3", 48000, 2},
    {"MP2", "profile-96k.mkv", "mp2", 48000, 2}, {"VCD", "profile-96k.mkv", "mp2", 44100, 2},
    {"AVI", "profile-5.1.mkv", "mp3", 48000, 2}, {"FLV", "profile-5.1.mkv", "mp3", 22050, 2},
    {"SWF", "profile-5.1.mkv", "mp3", 22050, 2}, {"MP3", "profile-5.1.mkv", "mp3", 48000, 2},
    {"MP2", "profile-5.1.mkv", "mp2", 48000, 2}, {"VCD", "profile-5.1.mkv", "mp2", 44100, 2},
    {"MP4", "profile-5.1.mkv", "aac", 48000, 6},
};

void PrintTo(const TAudioProfile& P, std::ostream* Os) {
    *Os << P.Item << " " << P.Fixture;
}

class OptionAudioProfilesTest : public ProfileConversion, public ::testing::TestWithParam<TAudioProfile> {};
class OptionShapeTest : public ProfileConversion, public ::testing::Test {};
class OptionTagsTest : public ProfileConversion, public ::testing::Test {};

} // namespace

TEST_P(OptionProfilesTest, ConvertsAsTheProfileSays) {
    const auto& [P, State] = GetParam();
    const TConversion R = Convert(P.Item, [State = State](TfrmOption& W) {
        if (State == stMainWindowDefaults) CopyMainWindowDefaults(W);
    });
    if (!*P.Format) {
        // Refused by the output set-up or by the run: with the engine's message, never a file.
        EXPECT_FALSE(R.Finished);
        EXPECT_NE(R.Message.find("output stream"), std::string::npos) << R.Message;
        EXPECT_FALSE(std::filesystem::exists(R.FileName)) << "a failed job left " << R.FileName;
        std::cout << P.Item << (R.OutputSet ? " (run): " : " (output set-up): ") << R.Message << "\n";
        return;
    }
    ASSERT_TRUE(R.OutputSet) << R.Message;
    ASSERT_TRUE(R.Finished) << R.Message;
    const std::string& File = R.FileName;
    ASSERT_TRUE(std::filesystem::exists(File));

    const QJsonObject Probed = FFprobeJson(File);
    const QJsonObject Format = Probed["format"].toObject();
    EXPECT_EQ(Format["format_name"].toString().toStdString(), P.Format);
    if (*P.Brand) {
        EXPECT_EQ(Format["tags"].toObject()["major_brand"].toString().toStdString(), P.Brand);
    }
    std::string VideoCodec, AudioCodec, DataCodec;
    int Width = 0, Height = 0, SampleRate = 0, Channels = 0, Streams = 0, AudioRate = 0, VideoRate = 0;
    std::string Rate;
    for (const QJsonValue& V : Probed["streams"].toArray()) {
        const QJsonObject S = V.toObject();
        ++Streams;
        if (S["codec_type"] == "video") {
            VideoCodec = S["codec_name"].toString().toStdString();
            Width = S["width"].toInt();
            Height = S["height"].toInt();
            Rate = S["r_frame_rate"].toString().toStdString();
            VideoRate = S["bit_rate"].toString().toInt();
        } else if (S["codec_type"] == "audio") {
            AudioCodec = S["codec_name"].toString().toStdString();
            SampleRate = S["sample_rate"].toString().toInt();
            Channels = S["channels"].toInt();
            AudioRate = S["bit_rate"].toString().toInt();
        } else if (S["codec_type"] == "data") {
            DataCodec = S["codec_name"].toString().toStdString();
        }
    }
    EXPECT_EQ(Streams, (*P.Video ? 1 : 0) + (*P.Audio ? 1 : 0) + (*P.Data ? 1 : 0));
    EXPECT_EQ(VideoCodec, P.Video);
    EXPECT_EQ(AudioCodec, P.Audio);
    EXPECT_EQ(DataCodec, P.Data);
    if (*P.Video) {
        // The user's scale chain runs after a preset's size.
        const bool Scaled = State == stMainWindowDefaults;
        EXPECT_EQ(Width, Scaled ? 320 : P.Width);
        EXPECT_EQ(Height, Scaled ? 240 : P.Height);
        EXPECT_EQ(Rate, P.Rate);
        EXPECT_NEAR(CountVideoFrames(File), P.Frames, 1);
    }
    if (*P.Audio) {
        EXPECT_EQ(SampleRate, P.SampleRate);
        EXPECT_EQ(Channels, P.Channels);
        const int64_t Expected = P.SampleRate; // one second
        const int64_t Samples = CountAudioSamples(File);
        EXPECT_NEAR(Samples, Expected, AudioTolerance(AudioCodec)) << P.Item;
    }
    for (const TBitRates& B : BitRates)
        if (std::string(B.Item) == P.Item) {
            const bool Copied = State == stMainWindowDefaults;
            if (B.AudioInitial) {
                EXPECT_EQ(AudioRate, Copied ? B.AudioDefaults : B.AudioInitial);
            }
            if (B.VideoInitial) {
                EXPECT_EQ(VideoRate, Copied ? B.VideoDefaults : B.VideoInitial);
            }
        }
    for (const TBitRates& A : AskedRates)
        if (std::string(A.Item) == P.Item) {
            const bool Copied = State == stMainWindowDefaults;
            const int64_t Video = Copied ? A.VideoDefaults : A.VideoInitial;
            const int64_t Audio = Copied ? A.AudioDefaults : A.AudioInitial;
            EXPECT_EQ(R.AskedVideo, Video);
            EXPECT_EQ(R.AskedAudio, Audio);
            const TToldRates Told = ToldRates(File);
            if (VideoCodec == "h264") {
                EXPECT_EQ(Told.X264, Video);
            }
            if (VideoCodec == "theora") {
                EXPECT_EQ(Told.Theora, Video);
            }
            // Without a rate Vorbis encodes at a quality and tells the rate it expects from it.
            if (AudioCodec == "vorbis") {
                EXPECT_EQ(Told.Vorbis, Audio > 0 ? Audio : Told.Vorbis);
                EXPECT_GT(Told.Vorbis, 0);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Profiles, OptionProfilesTest,
                         ::testing::Combine(::testing::ValuesIn(Profiles),
                                            ::testing::Values(stInitial, stMainWindowDefaults)),
                         [](const ::testing::TestParamInfo<std::tuple<TProfile, TState>>& Info) {
                             return std::string(std::get<0>(Info.param).Item) +
                                    (std::get<1>(Info.param) == stInitial ? "_Initial"
                                                                          : "_MainWindowDefaults");
                         });

TEST_P(OptionAudioProfilesTest, ConvertsSoundTheEncoderDoesNotTakeAsItIs) {
    const TAudioProfile& P = GetParam();
    const TConversion R = Convert(
        P.Item, [](TfrmOption&) {}, P.Fixture);
    ASSERT_TRUE(R.OutputSet) << R.Message;
    ASSERT_TRUE(R.Finished) << R.Message;
    std::string Codec;
    int SampleRate = 0, Channels = 0;
    for (const QJsonValue& V : FFprobeJson(R.FileName)["streams"].toArray()) {
        const QJsonObject S = V.toObject();
        if (S["codec_type"] != "audio") continue;
        Codec = S["codec_name"].toString().toStdString();
        SampleRate = S["sample_rate"].toString().toInt();
        Channels = S["channels"].toInt();
    }
    EXPECT_EQ(Codec, P.Audio);
    EXPECT_EQ(SampleRate, P.SampleRate);
    EXPECT_EQ(Channels, P.Channels);
    EXPECT_NEAR(CountAudioSamples(R.FileName), P.SampleRate, AudioTolerance(Codec)); // one second
}

INSTANTIATE_TEST_SUITE_P(Sound, OptionAudioProfilesTest, ::testing::ValuesIn(AudioProfiles),
                         [](const ::testing::TestParamInfo<TAudioProfile>& Info) {
                             return std::string(Info.param.Item) +
                                    (std::string(Info.param.Fixture).find("96k") != std::string::npos
                                         ? "_96kHz"
                                         : "_Surround");
                         });

TEST_F(OptionSubtitleTest, MkvKeepsTheInputsAssTrackWithItsTimes) {
    const std::string Input = ProbeFixture("two_audio_and_ass.mkv");
    const TConversion R = Convert(
        "MKV", [](TfrmOption&) {}, "two_audio_and_ass.mkv");
    ASSERT_TRUE(R.OutputSet) << R.Message;
    ASSERT_TRUE(R.Finished) << R.Message;
    auto Cues = [](const std::string& File) {
        return CommandOutput("ffprobe -v error -select_streams s -show_entries "
                             "stream=codec_name:packet=pts_time,duration_time -of csv=p=0 " +
                             Quoted(File));
    };
    const std::string Source = Cues(Input);
    EXPECT_EQ(
        Source,
        "0.503000,0.700000\n1.503000,0.400000\nass\n"); // 0.5 s and 1.5 s, 3 ms later with the Vorbis tracks
    EXPECT_EQ(Cues(R.FileName), Source);
}

TEST_F(OptionCutTest, CutRangeConvertsThatPiece) {
    // 200 ms to 600 ms of the 1-second input: ten frames and 17640 samples. The input's sound
    // comes in packets of 1024 samples, and the cut takes whole packets: one more may come along.
    struct Case {
        const char* Item;
        int Frames;
        const char* Audio;
    };
    const Case Cases[] = {{"MP4", 10, "aac"}, {"WAV", 0, "pcm_s16le"}};
    for (const Case& K : Cases) {
        const TConversion R = Convert(
            K.Item,
            [](TfrmOption& W) {
                W.trcPreview->setValue(2000);
                W.btnStartTimeClick();
                W.trcPreview->setValue(6000);
                W.btnEndTimeClick();
                W.chkCutClip->setChecked(true);
            },
            "profile-intra.mkv");
        ASSERT_TRUE(R.Finished) << K.Item << ": " << R.Message;
        if (K.Frames) {
            EXPECT_NEAR(CountVideoFrames(R.FileName), K.Frames, 1) << K.Item;
        }
        EXPECT_NEAR(CountAudioSamples(R.FileName), 17640, AudioTolerance(K.Audio) + 1024) << K.Item;
    }
}

// The window's default choices scale every picture to 320x240: a 16:9 one keeps its shape, as the
// ffmpeg program's scaler keeps it.
TEST_F(OptionShapeTest, DefaultProfileKeepsAWidePicturesShape) {
    const TConversion R = Convert("MP4", CopyMainWindowDefaults, "wide.mkv");
    ASSERT_TRUE(R.Finished) << R.Message;
    const std::string Reference = Out.Path() + "/reference.mp4";
    ASSERT_TRUE(MakeMedia("-i " + Quoted(ProbeFixture("wide.mkv")) + " -vf scale=320:240", Reference));
    auto Shape = [](const std::string& File) {
        return CommandOutput("ffprobe -v error -select_streams v:0 -show_entries "
                             "stream=width,height,display_aspect_ratio -of csv=p=0 " +
                             Quoted(File));
    };
    EXPECT_EQ(Shape(R.FileName), "320,240,16:9\n");
    EXPECT_EQ(Shape(R.FileName), Shape(Reference));
}

// The MP3 profile keeps a music file's tags and cover; the recording time is the conversion's only where
// the input tells none.
TEST_F(OptionTagsTest, Mp3ProfileKeepsAMusicFilesTagsAndCover) {
    const int64_t Before = std::time(nullptr);
    const TConversion R = Convert(
        "MP3", [](TfrmOption&) {}, "cover-tags.flac");
    ASSERT_TRUE(R.Finished) << R.Message;
    const QJsonObject Probed = FFprobeJson(R.FileName);
    const QJsonObject Tags = Probed["format"].toObject()["tags"].toObject();
    const std::pair<const char*, const char*> Kept[] = {{"title", "Song"},   {"artist", "Singer"},
                                                        {"album", "Record"}, {"track", "3/9"},
                                                        {"date", "2019"},    {"genre", "Folk"}};
    for (auto [Key, Value] : Kept) EXPECT_EQ(Tags[Key].toString().toStdString(), Value) << Key;
    const QDateTime Stamp = QDateTime::fromString(Tags["creation_time"].toString(), Qt::ISODateWithMs);
    EXPECT_GE(Stamp.toSecsSinceEpoch(), Before);
    const QJsonArray Streams = Probed["streams"].toArray();
    ASSERT_EQ(Streams.size(), 2);
    const QJsonObject Cover = Streams[1].toObject();
    EXPECT_EQ(Cover["codec_name"].toString(), "png");
    EXPECT_EQ(Cover["disposition"].toObject()["attached_pic"].toInt(), 1);
    EXPECT_EQ(Cover["tags"].toObject()["comment"].toString(), "Cover (front)");
}

// A video's pictures stay out of the MP3 profile's file; its recording time stays the video's own.
TEST_F(OptionTagsTest, Mp3ProfileTakesNoPictureOfAVideo) {
    const TConversion R = Convert(
        "MP3", [](TfrmOption&) {}, "av.mp4");
    ASSERT_TRUE(R.Finished) << R.Message;
    const QJsonObject Probed = FFprobeJson(R.FileName);
    const QJsonArray Streams = Probed["streams"].toArray();
    ASSERT_EQ(Streams.size(), 1);
    EXPECT_EQ(Streams[0].toObject()["codec_type"].toString(), "audio");
    EXPECT_EQ(
        Probed["format"].toObject()["tags"].toObject()["creation_time"].toString().left(19).toStdString(),
        "2020-01-02T03:04:05");
}
