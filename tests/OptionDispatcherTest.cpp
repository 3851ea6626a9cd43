// The option table, value conversions, the libraries' named options and their re-use in later contexts.
#include "LoadFacade.h"
#include "OptionTestSupport.h"

#include <functional>
#include <regex>

namespace {

using TCheck = std::function<void(TCustomFFmpeg&)>;

// One row of the parameterised table: the Before lines are applied in order, then Line, then Check
// inspects *E. An empty Before means the row needs no setup.
struct TOptionCase {
    std::string Line;                // the option under test, as "name=value"
    std::vector<std::string> Before; // what it needs first
    TCheck Check;
};

// Lets googletest print a failing parameter as its option line instead of as raw bytes.
std::ostream& operator<<(std::ostream& Os, const TOptionCase& C) {
    return Os << C.Line;
}

// Reads an integer option from the video option context of *E. The return code of av_opt_get_int
// is not checked, so the caller gets whatever v holds after the call, starting from -1.
int64_t VideoInt(TCustomFFmpeg& E, const char* Name) {
    int64_t v = -1;
    lav::av_opt_get_int(TCustomFFmpegTestPeer::CodecOptionContexts(E)[AVMEDIA_TYPE_VIDEO].get(), Name, 0, &v);
    return v;
}
// Same as VideoInt but for the audio option context; having both lets a test show that a value
// reached one context and not the other.
int64_t AudioInt(TCustomFFmpeg& E, const char* Name) {
    int64_t v = -1;
    lav::av_opt_get_int(TCustomFFmpegTestPeer::CodecOptionContexts(E)[AVMEDIA_TYPE_AUDIO].get(), Name, 0, &v);
    return v;
}

// Builds 64 comma-separated integers First, First+Step, and so on, the count a quantisation matrix
// option takes. For example Matrix(16, 2) ends with 16 + 63 * 2 = 142.
std::string Matrix(int First, int Step) {
    std::string s;
    for (int i = 0; i < 64; ++i) s += (i ? "," : "") + std::to_string(First + i * Step);
    return s;
}

// Every row of the table that stores or hands on a value (the no-ops and refusals follow below).
const TOptionCase OptionCases[] = {
    {"f=avi",
     {},
     [](auto& e) {
         // The check wants both format pointers set and the output one named avi.
         ASSERT_NE(e.InputFormat, nullptr);
         ASSERT_NE(e.OutputFormat, nullptr);
         EXPECT_STREQ(e.OutputFormat->name, "avi");
     }},
    {"map=0.1:1.0",
     {},
     [](auto& e) {
         // The value 0.1:1.0 is split into file 0 stream 1, synced to file 1 stream 0, and exactly
         // one mapping is appended.
         ASSERT_EQ(e.StreamMapCount, 1);
         const TStreamMap& m = e.StreamMaps[0];
         EXPECT_EQ((std::vector<int>{m.FileIndex, m.StreamIndex, m.SyncFileIndex, m.SyncStreamIndex}),
                   (std::vector<int>{0, 1, 1, 0}));
     }},
    {"map_meta_data=0:1",
     {},
     [](auto& e) {
         ASSERT_EQ(e.MetaDataMapCount, 1);
         // The output file comes first and the input file second, in the order they are written in
         // the value.
         EXPECT_EQ(e.MetaDataMaps[0].OutFile, 0);
         EXPECT_EQ(e.MetaDataMaps[0].InFile, 1);
     }},
    {"t=10",
     {},
     [](auto& e) {
         // Ten seconds is stored twice in different units: 10 * 1,000,000 microseconds for the
         // recording time and 10 * 1,000 for the total output duration.
         EXPECT_EQ(e.RecordingTime, 10000000);
         EXPECT_EQ(e.TotalOutputDuration, 10000);
     }},
    {"fs=5368709120", {}, [](auto& e) { EXPECT_EQ(e.LimitFileSize, 5368709120LL); }},
    {"ss=1.5", {}, [](auto& e) { EXPECT_EQ(e.StartTime, 1500000); }},
    {"itsoffset=2", {}, [](auto& e) { EXPECT_EQ(e.InputTsOffset, 2000000); }},
    {"itsscale=1:0.5",
     {},
     [](auto& e) {
         // The value index:scale writes the scale at that index, here 0.5 at index 1. Index 0,
         // which is not named, is expected to stay 0.0, so the list must have at least two
         // entries.
         ASSERT_GE(TCustomFFmpegTestPeer::InputTsScales(e, 0).size(), 2u);
         EXPECT_EQ(TCustomFFmpegTestPeer::InputTsScales(e, 0)[1], 0.5);
         EXPECT_EQ(TCustomFFmpegTestPeer::InputTsScales(e, 0)[0], 0.0);
     }},
    {"title=A title", {}, [](auto& e) { EXPECT_EQ(e.Title, "A title"); }},
    {"timestamp=2009-01-01T12:00:00Z", {}, [](auto& e) { EXPECT_EQ(e.RecordingTimestamp, 1230811200); }},
    {"author=Someone", {}, [](auto& e) { EXPECT_EQ(e.Author, "Someone"); }},
    {"copyright=(c) 2009", {}, [](auto& e) { EXPECT_EQ(e.Copyright, "(c) 2009"); }},
    {"comment=no comment", {}, [](auto& e) { EXPECT_EQ(e.Comment, "no comment"); }},
    {"genre=Jazz", {}, [](auto& e) { EXPECT_EQ(e.Genre, "Jazz"); }},
    {"album=Live", {}, [](auto& e) { EXPECT_EQ(e.Album, "Live"); }},
    {"dframes=5", {}, [](auto& e) { EXPECT_EQ(e.MaxFrames[AVMEDIA_TYPE_DATA], 5); }},
    {"dump=", {}, [](auto& e) { EXPECT_EQ(e.PacketDump, 1); }},
    {"hex=0", {}, [](auto& e) { EXPECT_EQ(e.HexDump, 1); }},
    {"re=1", {}, [](auto& e) { EXPECT_EQ(e.RateEmulation, 1); }},
    {"loop_input=1", {}, [](auto& e) { EXPECT_EQ(e.LoopInput, 1); }},
    {"loop_output=3", {}, [](auto& e) { EXPECT_EQ(e.LoopOutput, 3); }},
    {"v=2",
     {},
     [](auto& e) {
         // The level is checked in three places: the stored Verbose, the shared MediaLogThreshold
         // atomic, and the library's own log level, which for 2 is AV_LOG_DEBUG.
         EXPECT_EQ(e.Verbose, 2);
         EXPECT_EQ(MediaLogThreshold.load(), 2);
         EXPECT_EQ(lav::av_log_get_level(), AV_LOG_DEBUG);
     }},
    {"target=pal-vcd",
     {},
     [](auto& e) {
         // A single target option picks the vcd muxer and also sets the PAL VCD frame size of
         // 352x288.
         ASSERT_NE(e.OutputFormat, nullptr);
         EXPECT_STREQ(e.OutputFormat->name, "vcd");
         EXPECT_EQ(e.FrameWidth, 352);
         EXPECT_EQ(e.FrameHeight, 288);
     }},
    {"vsync=1", {}, [](auto& e) { EXPECT_EQ(e.VideoSyncMethod, 1); }},
    {"async=1", {}, [](auto& e) { EXPECT_EQ(e.AudioSyncMethod, 1); }},
    {"adrift_threshold=0.5", {}, [](auto& e) { EXPECT_FLOAT_EQ(e.AudioDriftThreshold, 0.5f); }},
    {"vglobal=1", {}, [](auto& e) { EXPECT_EQ(e.VideoGlobalHeader, 1); }},
    {"copyts=0", {}, [](auto& e) { EXPECT_TRUE(e.CopyTimestamps); }},
    {"shortest=1", {}, [](auto& e) { EXPECT_EQ(e.Shortest, 1); }},
    {"dts_delta_threshold=5", {}, [](auto& e) { EXPECT_FLOAT_EQ(e.DtsDeltaThreshold, 5.0f); }},
    {"programid=-3", {}, [](auto& e) { EXPECT_EQ(e.ProgramId, -3); }},
    {"xerror=1", {}, [](auto& e) { EXPECT_TRUE(e.ExitOnError); }},
    {"b=900000",
     {},
     [](auto& e) {
         // A bare b reaches only the video option context; the audio context still holds 128000
         // afterwards.
         EXPECT_EQ(VideoInt(e, "b"), 900000);
         EXPECT_EQ(AudioInt(e, "b"), 128000);
     }},
    {"vb=700000",
     {},
     [](auto& e) {
         // vb behaves like b: the video rate changes and the audio one does not.
         EXPECT_EQ(VideoInt(e, "b"), 700000);
         EXPECT_EQ(AudioInt(e, "b"), 128000);
     }},
    {"vframes=10", {}, [](auto& e) { EXPECT_EQ(e.MaxFrames[AVMEDIA_TYPE_VIDEO], 10); }},
    {"r=30000/1001",
     {},
     [](auto& e) {
         // The rate is kept as the rational 30000/1001, not as a rounded number.
         EXPECT_EQ(e.FrameRate.num, 30000);
         EXPECT_EQ(e.FrameRate.den, 1001);
     }},
    {"s=pal",
     {},
     [](auto& e) {
         // A named size is expanded to width and height: pal gives 720x576.
         EXPECT_EQ(e.FrameWidth, 720);
         EXPECT_EQ(e.FrameHeight, 576);
     }},
    {"aspect=16:9", {}, [](auto& e) { EXPECT_FLOAT_EQ(e.FrameAspectRatio, 16.0f / 9.0f); }},
    {"pix_fmt=yuv422p", {}, [](auto& e) { EXPECT_EQ(e.FramePixFmt, AV_PIX_FMT_YUV422P); }},
    {"croptop=10",
     {"s=640x480"},
     [](auto& e) {
         // With a known size, cropping shrinks it at once: 480 - 10 = 470. This is why the row
         // first applies s=640x480.
         EXPECT_EQ(e.CropTop, 10);
         EXPECT_EQ(e.FrameHeight, 470);
     }},
    {"cropbottom=20",
     {"s=640x480"},
     [](auto& e) {
         // 480 - 20 = 460; the bottom crop also reduces the height.
         EXPECT_EQ(e.CropBottom, 20);
         EXPECT_EQ(e.FrameHeight, 460);
     }},
    {"cropleft=30",
     {"s=640x480"},
     [](auto& e) {
         EXPECT_EQ(e.CropLeft, 30);
         // 640 - 30 = 610; the left crop reduces the width.
         EXPECT_EQ(e.FrameWidth, 610);
     }},
    {"cropright=40",
     {"s=640x480"},
     [](auto& e) {
         EXPECT_EQ(e.CropRight, 40);
         // 640 - 40 = 600.
         EXPECT_EQ(e.FrameWidth, 600);
     }},
    {"padtop=16", {}, [](auto& e) { EXPECT_EQ(e.PadTop, 16); }},
    {"padbottom=18", {}, [](auto& e) { EXPECT_EQ(e.PadBottom, 18); }},
    {"padleft=20", {}, [](auto& e) { EXPECT_EQ(e.PadLeft, 20); }},
    {"padright=22", {}, [](auto& e) { EXPECT_EQ(e.PadRight, 22); }},
    {"padcolor=255",
     {},
     [](auto& e) {
         // The single number given is stored as three components, not as the number itself.
         EXPECT_EQ(e.PadColor, (std::array<int, 3>{76, 85, 255}));
     }},
    {"intra=1", {}, [](auto& e) { EXPECT_EQ(e.IntraOnly, 1); }},
    {"vn=1", {}, [](auto& e) { EXPECT_EQ(e.VideoDisable, 1); }},
    {"vdt=2", {}, [](auto& e) { EXPECT_EQ(e.VideoDiscard, 2); }},
    {"qscale=3.5", {}, [](auto& e) { EXPECT_FLOAT_EQ(e.VideoQScale, 3.5f); }},
    {"rc_override=0,99,-25/100,199,4",
     {},
     [](auto& e) {
         // The override text is kept as given for later use; only the string is compared here.
         ASSERT_NE(e.VideoRcOverride, nullptr);
         EXPECT_STREQ(e.VideoRcOverride, "0,99,-25/100,199,4");
     }},
    {"vcodec=mpeg4",
     {},
     [](auto& e) {
         ASSERT_NE(e.VideoCodecName, nullptr);
         EXPECT_STREQ(e.VideoCodecName, "mpeg4");
         // Naming a codec leaves stream copy off. Compare acodec=copy below, which turns copy on
         // and leaves the name null.
         EXPECT_EQ(e.VideoStreamCopy, 0);
     }},
    {"me_threshold=7", {}, [](auto& e) { EXPECT_EQ(e.MeThreshold, 7); }},
    {"sameq=1", {}, [](auto& e) { EXPECT_EQ(e.SameQuality, 1); }},
    {"pass=2", {}, [](auto& e) { EXPECT_EQ(e.Pass, 2); }},
    {"passlogfile=job7", {}, [](auto& e) { EXPECT_EQ(e.PassLogFilePrefix, "job7"); }},
    {"deinterlace=1", {}, [](auto& e) { EXPECT_EQ(e.Deinterlace, 1); }},
    {"psnr=1", {}, [](auto& e) { EXPECT_EQ(e.DoPsnr, 1); }},
    {"vstats=",
     {},
     [](auto& e) {
         ASSERT_NE(e.VStatsFileName, nullptr);
         // An empty value makes a file name of its own: some absolute directory, then vstats_, six
         // digits and .log.
         EXPECT_TRUE(std::regex_match(e.VStatsFileName.get(), std::regex("/.*/vstats_[0-9]{6}\\.log")))
             << e.VStatsFileName;
     }},
    {"vstats_file=/tmp/frames.log",
     {},
     [](auto& e) {
         ASSERT_NE(e.VStatsFileName, nullptr);
         // An explicit vstats_file is stored exactly as given.
         EXPECT_STREQ(e.VStatsFileName, "/tmp/frames.log");
     }},
    {"vfilters=hflip,vflip", {}, [](auto& e) { EXPECT_EQ(e.VideoFilters, "hflip,vflip"); }},
    {"intra_matrix=" + Matrix(1, 1),
     {},
     [](auto& e) {
         ASSERT_NE(e.IntraMatrix, nullptr);
         // Matrix(1, 1) yields 1 to 64, so each entry must equal its index plus one.
         for (int i = 0; i < 64; ++i) EXPECT_EQ(e.IntraMatrix[i], i + 1) << i;
     }},
    {"inter_matrix=" + Matrix(16, 2),
     {},
     [](auto& e) {
         ASSERT_NE(e.InterMatrix, nullptr);
         // Only the ends are checked: Matrix(16, 2) starts at 16 and ends at 142.
         EXPECT_EQ(e.InterMatrix[0], 16);
         EXPECT_EQ(e.InterMatrix[63], 142);
     }},
    {"top=1", {}, [](auto& e) { EXPECT_EQ(e.TopFieldFirst, 1); }},
    {"dc=10", {}, [](auto& e) { EXPECT_EQ(e.IntraDcPrecision, 10); }},
    {"vtag=mp4v", {}, [](auto& e) { EXPECT_EQ(e.VideoCodecTag, 1983148141); }},
    {"qphist=1", {}, [](auto& e) { EXPECT_EQ(e.QpHistogram, 1); }},
    {"ab=64000",
     {},
     [](auto& e) {
         // ab is the audio counterpart of b: the audio context gets 64000 while the video context
         // keeps 200000.
         EXPECT_EQ(AudioInt(e, "b"), 64000);
         EXPECT_EQ(VideoInt(e, "b"), 200000);
     }},
    {"aframes=7", {}, [](auto& e) { EXPECT_EQ(e.MaxFrames[AVMEDIA_TYPE_AUDIO], 7); }},
    {"aq=4", {}, [](auto& e) { EXPECT_FLOAT_EQ(e.AudioQScale, 4.0f); }},
    {"ar=22050", {}, [](auto& e) { EXPECT_EQ(e.AudioSampleRate, 22050); }},
    {"ac=1", {}, [](auto& e) { EXPECT_EQ(e.AudioChannels, 1); }},
    {"an=1", {}, [](auto& e) { EXPECT_EQ(e.AudioDisable, 1); }},
    {"acodec=copy",
     {},
     [](auto& e) {
         // copy is a keyword, not a codec name: it turns on stream copy and stores no name.
         EXPECT_EQ(e.AudioStreamCopy, 1);
         EXPECT_EQ(e.AudioCodecName, nullptr);
     }},
    {"atag=mp4a", {}, [](auto& e) { EXPECT_EQ(e.AudioCodecTag, 0x6134706D); }},
    {"vol=512", {}, [](auto& e) { EXPECT_EQ(e.AudioVolume, 512); }},
    {"alang=eng", {}, [](auto& e) { EXPECT_EQ(e.AudioLanguage, "eng"); }},
    {"sample_fmt=s16", {}, [](auto& e) { EXPECT_EQ(e.AudioSampleFmt, AV_SAMPLE_FMT_S16); }},
    {"sn=1", {}, [](auto& e) { EXPECT_EQ(e.SubtitleDisable, 1); }},
    {"scodec=mov_text",
     {},
     [](auto& e) {
         ASSERT_NE(e.SubtitleCodecName, nullptr);
         EXPECT_STREQ(e.SubtitleCodecName, "mov_text");
     }},
    {"slang=fre", {}, [](auto& e) { EXPECT_EQ(e.SubtitleLanguage, "fre"); }},
    {"vc=3", {}, [](auto& e) { EXPECT_EQ(e.VideoChannel, 3); }},
    {"tvstd=ntsc",
     {},
     [](auto& e) {
         ASSERT_NE(e.VideoStandard, nullptr);
         EXPECT_STREQ(e.VideoStandard, "ntsc");
     }},
    {"isync=1", {}, [](auto& e) { EXPECT_EQ(e.InputSync, 1); }},
    {"muxdelay=0.3", {}, [](auto& e) { EXPECT_FLOAT_EQ(e.MuxMaxDelay, 0.3f); }},
    {"muxpreload=0", {}, [](auto& e) { EXPECT_FLOAT_EQ(e.MuxPreload, 0.0f); }},
    {"absf=aac_adtstoasc", {}, [](auto& e) { EXPECT_EQ(e.AudioBitstreamFilters, "aac_adtstoasc"); }},
    {"vbsf=h264_mp4toannexb=unused",
     {},
     [](auto& e) { EXPECT_EQ(e.VideoBitstreamFilters, "h264_mp4toannexb"); }},
    {"sbsf=null", {}, [](auto& e) { EXPECT_EQ(e.SubtitleBitstreamFilters, "null"); }},
};

// Each instance gets a fresh fixture, so one row cannot leak state into the next.
class OptionTableTest : public EngineOptionsTest, public ::testing::WithParamInterface<TOptionCase> {};

TEST_P(OptionTableTest, StoresWhatTheRowNames) {
    const TOptionCase& c = GetParam();
    // The Before lines run first because some rows, such as the crop rows, compute from values set
    // earlier.
    for (const auto& l : c.Before) Apply(l);
    Apply(c.Line);
    // If an ASSERT fails inside Check, it returns only from the lambda; the test still reports the
    // failure.
    c.Check(*E);
}

// Names each instance as index, underscore, option name, where the name is the text before the
// first '='. The index keeps names unique. A line without '=' would give the whole line, since
// find returns npos and substr then takes everything.
std::string CaseName(const ::testing::TestParamInfo<TOptionCase>& Info) {
    std::string n = Info.param.Line.substr(0, Info.param.Line.find('='));
    return std::to_string(Info.index) + "_" + n;
}

// Instance names come from CaseName rather than from googletest's plain counter.
INSTANTIATE_TEST_SUITE_P(EveryStoringRow, OptionTableTest, ::testing::ValuesIn(OptionCases), CaseName);

// Names that are accepted but only write a log message.
const char* const NoOpNames[] = {"L", "h",         "version", "formats", "i",
                                 "y", "benchmark", "apre",    "vpre",    "spre"};

// The first pass checks the log text for each name. The second pass clears OnLog to show that a
// no-op with no log handler still does not throw.
TEST_F(EngineOptionsTest, NoOpsOnlyTellTheLog) {
    CaptureLog();
    for (const char* n : NoOpNames) {
        // Logs is cleared for each name so the size check counts only that option's messages.
        Logs.clear();
        Apply(std::string(n) + "=1");
        ASSERT_EQ(Logs.size(), 1u) << n;
        // The message must be exactly one entry at level 1, with the option name appended to the
        // fixed text.
        EXPECT_EQ(Logs[0].Level, 1);
        EXPECT_EQ(Logs[0].Msg, std::string("Do nothing: option - ") + n);
    }
    // With OnLog cleared, the no-ops must still complete without an exception.
    E->OnLog = nullptr;
    for (const char* n : NoOpNames) EXPECT_NO_THROW(Apply(std::string(n) + "=1")) << n;
}

TEST_F(EngineOptionsTest, RefusedAndNotYetAvailableOptions) {
    // Each case pairs a line with the exact text its exception must carry.
    struct {
        const char* Line;
        const char* Text; // nullptr: any FFMpegException
    } cases[] = {
        {"threads=2", "TODO: option - threads"},
        {"newvideo=", "At least one output file must be specified"},
        {"newaudio=", "At least one output file must be specified"},
        {"newsubtitle=", "At least one output file must be specified"},
        {"vhook=/nonexistent/hook.so -a 1", "Failed to add video hook function: /nonexistent/hook.so -a 1"},
    };
    // Only FFMpegException is caught, so any other exception type escapes and fails the test. A
    // line that throws nothing is reported through ADD_FAILURE.
    for (const auto& c : cases) {
        try {
            Apply(c.Line);
            ADD_FAILURE() << c.Line << " was accepted";
        } catch (const FFMpegException& ex) {
            if (c.Text) {
                EXPECT_EQ(std::string(ex.what()), c.Text);
            }
        }
    }
    // A vhook that fails to load must leave the hook stage with no plugins in use.
    EXPECT_FALSE(TCustomFFmpegTestPeer::HookStage(*E).UsingPlugins());
}

// ---- value conversions ----

TEST_F(EngineOptionsTest, IntegerTextsFollowTheRunTimeRules) {
    // $19 and x10 are read as hexadecimal: 0x19 = 25 and 0x10 = 16. A leading blank or plus sign
    // is allowed, a trailing blank is not, and 2147483648 is one past the int range.
    struct {
        const char* Value;
        int Expected; // -1: refused
    } cases[] = {{"19", 19},  {" 19", 19}, {"+19", 19}, {"$19", 25},        {"0x1F", 31}, {"x10", 16},
                 {"19 ", -1}, {"abc", -1}, {"", -1},    {"2147483648", -1}, {"1.5", -1}};
    for (const auto& c : cases) {
        // INT_MAX is reset before each case as a sentinel, so a refused value can be shown to have
        // written nothing.
        E->MaxFrames[AVMEDIA_TYPE_VIDEO] = 2147483647;
        if (c.Expected < 0) {
            try {
                Apply(std::string("vframes=") + c.Value);
                ADD_FAILURE() << "'" << c.Value << "' accepted";
            } catch (const EConvertError& ex) {
                // The message quotes the text exactly as given, including any blanks.
                EXPECT_EQ(std::string(ex.what()), Format("'%s' is not a valid integer value", c.Value));
            }
            EXPECT_EQ(E->MaxFrames[AVMEDIA_TYPE_VIDEO], 2147483647) << c.Value;
        } else {
            Apply(std::string("vframes=") + c.Value);
            EXPECT_EQ(E->MaxFrames[AVMEDIA_TYPE_VIDEO], c.Expected) << c.Value;
        }
    }
    // fs takes a 64-bit value: INT64_MAX is accepted and one more is refused.
    EXPECT_THROW(Apply("fs=9223372036854775808"), EConvertError);
    Apply("fs=9223372036854775807");
    EXPECT_EQ(E->LimitFileSize, INT64_MAX);
}

TEST_F(EngineOptionsTest, FloatTextsUseTheDecimalSeparator) {
    Apply("muxpreload=0.25");
    EXPECT_FLOAT_EQ(E->MuxPreload, 0.25f);
    // DecimalSeparator is the separator the float conversion reads. Switching it to a comma makes
    // a point invalid.
    DecimalSeparator = ',';
    try {
        Apply("muxpreload=0.5");
        ADD_FAILURE() << "a point accepted with a comma separator";
    } catch (const EConvertError& ex) {
        EXPECT_STREQ(ex.what(), "'0.5' is not a valid floating point value");
    }
    // The refused value left the earlier 0.25 in place.
    EXPECT_FLOAT_EQ(E->MuxPreload, 0.25f);
    Apply("muxpreload=0,5");
    EXPECT_FLOAT_EQ(E->MuxPreload, 0.5f);
    // Surrounding blanks and exponent form are accepted: 1e3 gives 1000.
    Apply("muxdelay= 1e3 ");
    EXPECT_FLOAT_EQ(E->MuxMaxDelay, 1000.0f);
    // The text nan is refused as a float.
    EXPECT_THROW(Apply("muxdelay=nan"), EConvertError);
}

// ---- the libraries' named options ----

TEST_F(EngineOptionsTest, UnknownNamesAreRefusedAndEmptyLinesIgnored) {
    // The log is captured so the test can show that refusals and empty lines add no log entries.
    CaptureLog();
    int64_t before = VideoInt(*E, "b");
    // Names are matched exactly. VB differs in case, the blank in "vb " becomes part of the name,
    // and trell is not accepted as a prefix of a longer name.
    for (const char* line : {"VB=500000", "vb =500000", "no_such_option=1", "trell=1"}) {
        try {
            Apply(line);
            ADD_FAILURE() << line << " accepted";
        } catch (const FFMpegException& ex) {
            // The expected message repeats everything before the first '=', including the blank in
            // "vb ".
            std::string name = std::string(line).substr(0, std::string(line).find('='));
            EXPECT_EQ(std::string(ex.what()), "Unknown option: " + name);
        }
    }
    EXPECT_EQ(VideoInt(*E, "b"), before);
    // A refused name is not remembered for contexts made later.
    EXPECT_TRUE(TCustomFFmpegTestPeer::OptionNames(*E).empty());
    EXPECT_NO_THROW(Apply(""));
    // An empty name is ignored as well when ParseOption is called directly.
    EXPECT_NO_THROW(E->ParseOption("", "1"));
    EXPECT_TRUE(Logs.empty());
}

TEST_F(EngineOptionsTest, RefusedLibraryValuesAreErrorsAndSetNothing) {
    int64_t gop = VideoInt(*E, "g");
    // A known name with a value the library refuses throws instead of being skipped.
    for (const char* line : {"g=abc", "b=-5", "packetsize=x", "sws_flags=nosuchflag"}) {
        EXPECT_THROW(Apply(line), FFMpegException) << line;
    }
    // g=abc is applied again only to read the exact message text.
    try {
        Apply("g=abc");
    } catch (const FFMpegException& ex) {
        EXPECT_STREQ(ex.what(), "Invalid value for option g: abc");
    }
    // Refused values leave the context and the remembered names as they were.
    EXPECT_EQ(VideoInt(*E, "g"), gop);
    EXPECT_TRUE(TCustomFFmpegTestPeer::OptionNames(*E).empty());
    // A value of blanks sets nothing, also for a valid name, and is no error.
    EXPECT_FALSE(E->SetAVOption("g", "  "));
    // The same blank value given through Apply is also silent and changes nothing.
    EXPECT_NO_THROW(Apply("g= "));
    EXPECT_EQ(VideoInt(*E, "g"), gop);
}

TEST_F(EngineOptionsTest, NamesFallThroughToCodecFormatAndScalerContexts) {
    // One call reaches three kinds of context: codec, format and scaler.
    Apply({"g=25", "packetsize=2048", "sws_flags=bilinear"});
    EXPECT_EQ(VideoInt(*E, "g"), 25);
    // A name without a type letter goes to the video and data contexts but not to the audio one,
    // as the next check shows.
    EXPECT_EQ(OptInt(TCustomFFmpegTestPeer::CodecOptionContexts(*E)[AVMEDIA_TYPE_DATA].get(), "g"), 25);
    EXPECT_NE(AudioInt(*E, "g"), 25);
    EXPECT_EQ(TCustomFFmpegTestPeer::FormatOptionContext(*E)->packet_size, 2048u);
    EXPECT_EQ(TCustomFFmpegTestPeer::ScalerOptionFlags(*E), SWS_BILINEAR);
    // Each accepted name is remembered in the order it was given.
    EXPECT_EQ(TCustomFFmpegTestPeer::OptionNames(*E),
              (std::vector<std::string>{"g", "packetsize", "sws_flags"}));
}

// The scaler's options are kept without a scaler: each value as the scaler read it, a later one
// building on an earlier one, a refused one changing nothing.
TEST_F(EngineOptionsTest, ScalerOptionsAddUpAndARefusedValueChangesNothing) {
    // Before any option the scaler flags are SWS_BICUBIC.
    EXPECT_EQ(TCustomFFmpegTestPeer::ScalerOptionFlags(*E), SWS_BICUBIC);
    // A value starting with '+' adds a flag to the previous value instead of replacing it.
    Apply({"sws_flags=bilinear", "sws_flags=+accurate_rnd", "param0=3"});
    EXPECT_EQ(TCustomFFmpegTestPeer::ScalerOptionFlags(*E), SWS_BILINEAR | SWS_ACCURATE_RND);
    EXPECT_THROW(Apply("sws_flags=nosuchflag"), FFMpegException);
    EXPECT_THROW(Apply("param0=x"), FFMpegException);
    // The refused flag and the refused param0 both leave the combined flags unchanged.
    EXPECT_EQ(TCustomFFmpegTestPeer::ScalerOptionFlags(*E), SWS_BILINEAR | SWS_ACCURATE_RND);
    // The stored values keep one entry per name in first-use order: sws_flags was set twice but
    // appears once, followed by param0.
    ASSERT_EQ(TCustomFFmpegTestPeer::ScalerOptionValues(*E).size(), 2u);
    EXPECT_EQ(TCustomFFmpegTestPeer::ScalerOptionValues(*E)[0].first, "sws_flags");
    EXPECT_EQ(TCustomFFmpegTestPeer::ScalerOptionValues(*E)[1].first, "param0");
    // The stored value is text and is read back with StrToFloat.
    EXPECT_EQ(StrToFloat(TCustomFFmpegTestPeer::ScalerOptionValues(*E)[1].second), 3.0);
    Apply("sws_flags=neighbor");
    // A value without '+' replaces the flags: neighbor alone gives SWS_POINT.
    EXPECT_EQ(TCustomFFmpegTestPeer::ScalerOptionFlags(*E), SWS_POINT);
}

TEST_F(EngineOptionsTest, TypeLetterSetsOneCodecContextOnly) {
    int64_t videoGop = VideoInt(*E, "g");
    // The leading a sends g to the audio context only.
    Apply("ag=7");
    EXPECT_EQ(AudioInt(*E, "g"), 7);
    EXPECT_EQ(VideoInt(*E, "g"), videoGop);
    // The leading s sends trellis to the subtitle context only.
    Apply("strellis=2");
    EXPECT_EQ(OptInt(TCustomFFmpegTestPeer::CodecOptionContexts(*E)[AVMEDIA_TYPE_SUBTITLE].get(), "trellis"),
              2);
    EXPECT_EQ(VideoInt(*E, "trellis"), 0);
    // Remembered names are stored without the type letter.
    EXPECT_EQ(TCustomFFmpegTestPeer::OptionNames(*E), (std::vector<std::string>{"g", "trellis"}));
}

TEST_F(EngineOptionsTest, DebugOptionRaisesEveryLogLevel) {
    Apply("v=0");
    ASSERT_EQ(E->Verbose, 0);
    // debug moves Verbose from 0 to 2 and raises both log thresholds with it.
    Apply("debug=1");
    EXPECT_EQ(E->Verbose, 2);
    EXPECT_EQ(MediaLogThreshold.load(), 2);
    EXPECT_EQ(lav::av_log_get_level(), AV_LOG_DEBUG);
}

TEST_F(EngineOptionsTest, LogLevelsMapOntoTheLibraryScale) {
    struct {
        int Level, Library;
    } cases[] = {
        {-1, AV_LOG_QUIET}, {0, AV_LOG_ERROR}, {1, AV_LOG_INFO}, {2, AV_LOG_DEBUG}, {3, AV_LOG_TRACE}};
    for (const auto& c : cases) {
        // All levels are applied to the same object in rising order, so each case overwrites the
        // one before.
        Apply("v=" + std::to_string(c.Level));
        EXPECT_EQ(E->Verbose, c.Level);
        EXPECT_EQ(MediaLogThreshold.load(), c.Level);
        EXPECT_EQ(lav::av_log_get_level(), c.Library) << c.Level;
    }
}

// Bit rate ("b") and tolerance ("bt") of the video and the audio option context after each sequence.
struct TRateCase {
    // The lines are applied in order before the four values are read.
    std::vector<std::string> Lines;
    int64_t VideoRate, VideoTolerance, AudioRate, AudioTolerance; // -1: the context's default
};

std::ostream& operator<<(std::ostream& Os, const TRateCase& C) {
    for (const auto& l : C.Lines) Os << l << ' ';
    return Os;
}

class RateSequenceTest : public EngineOptionsTest, public ::testing::WithParamInterface<TRateCase> {};

TEST_P(RateSequenceTest, VideoValuesNeverReachTheAudioContext) {
    const TRateCase& c = GetParam();
    // The defaults are read before any line is applied, since -1 in a case means unchanged from
    // these values.
    const int64_t vb = VideoInt(*E, "b"), vbt = VideoInt(*E, "bt"), ab = AudioInt(*E, "b"),
                  abt = AudioInt(*E, "bt");
    for (const auto& l : c.Lines) Apply(l);
    EXPECT_EQ(VideoInt(*E, "b"), c.VideoRate < 0 ? vb : c.VideoRate);
    EXPECT_EQ(VideoInt(*E, "bt"), c.VideoTolerance < 0 ? vbt : c.VideoTolerance);
    EXPECT_EQ(AudioInt(*E, "b"), c.AudioRate < 0 ? ab : c.AudioRate);
    EXPECT_EQ(AudioInt(*E, "bt"), c.AudioTolerance < 0 ? abt : c.AudioTolerance);
}

// Putting ab before b shows that b does not overwrite the audio rate. The sequences with gop,
// flags, muxrate, preload or debug must leave all four values at their defaults.
INSTANTIATE_TEST_SUITE_P(Sequences, RateSequenceTest,
                         ::testing::Values(TRateCase{{"b=900000"}, 900000, -1, -1, -1},
                                           TRateCase{{"ab=64000", "b=900000"}, 900000, -1, 64000, -1},
                                           TRateCase{{"vb=700000"}, 700000, -1, -1, -1},
                                           TRateCase{{"ab=64000", "vb=700000"}, 700000, -1, 64000, -1},
                                           TRateCase{{"abt=32000"}, -1, -1, -1, 32000},
                                           TRateCase{{"bt=48000"}, -1, 48000, -1, -1},
                                           TRateCase{{"maxrate=2000000", "bufsize=1835008"}, -1, -1, -1, -1},
                                           TRateCase{{"gop=12"}, -1, -1, -1, -1},
                                           TRateCase{{"flags=+scan_offset"}, -1, -1, -1, -1},
                                           TRateCase{{"muxrate=1411200"}, -1, -1, -1, -1},
                                           TRateCase{{"preload=440000"}, -1, -1, -1, -1},
                                           TRateCase{{"debug=1"}, -1, -1, -1, -1}));

TEST_F(EngineOptionsTest, RateLimitsStayOnTheVideoContext) {
    Apply({"maxrate=2000000", "minrate=1000", "bufsize=1835008"});
    EXPECT_EQ(VideoInt(*E, "maxrate"), 2000000);
    EXPECT_EQ(VideoInt(*E, "minrate"), 1000);
    EXPECT_EQ(VideoInt(*E, "bufsize"), 1835008);
    // The audio maxrate and bufsize stay 0.
    EXPECT_EQ(AudioInt(*E, "maxrate"), 0);
    EXPECT_EQ(AudioInt(*E, "bufsize"), 0);
}

TEST_F(EngineOptionsTest, GopAliasAndPrivateOptionsWaitForTheirContexts) {
    // Names not found in these contexts are queued: codec private options in one list, format
    // private options in another.
    Apply({"gop=12", "flags=+scan_offset", "muxrate=1411200", "preload=440000", "preset=slow"});
    // gop is written straight to g, not queued.
    EXPECT_EQ(VideoInt(*E, "g"), 12);
    // The flag +scan_offset becomes the pending pair scan_offset=1.
    EXPECT_EQ(Pending(TCustomFFmpegTestPeer::PendingCodecOptions(*E), "scan_offset"), "1");
    EXPECT_EQ(Pending(TCustomFFmpegTestPeer::PendingCodecOptions(*E), "preset"), "slow");
    EXPECT_EQ(Pending(TCustomFFmpegTestPeer::PendingFormatOptions(*E), "muxrate"), "1411200");
    EXPECT_EQ(Pending(TCustomFFmpegTestPeer::PendingFormatOptions(*E), "preload"), "440000");
    // InitContexts empties both queues and the remembered names, so options given before it are
    // gone afterwards.
    E->InitContexts();
    EXPECT_TRUE(TCustomFFmpegTestPeer::PendingCodecOptions(*E).empty());
    EXPECT_TRUE(TCustomFFmpegTestPeer::PendingFormatOptions(*E).empty());
    EXPECT_TRUE(TCustomFFmpegTestPeer::OptionNames(*E).empty());
}

TEST_F(EngineOptionsTest, OldFlagConstantsReachTheEncodersOwnOptions) {
    // The two flags lines add up: the second +naq adds to what the first one set.
    Apply({"flags=+qscale+scan_offset", "flags=+naq"});
    // qscale is a generic codec flag and lands on the video option context at once.
    EXPECT_NE(VideoInt(*E, "flags") & AV_CODEC_FLAG_QSCALE, 0);
    auto enc = NewCodecContext("mpeg2video", true);
    ASSERT_TRUE(enc);
    // Replaying the options into a real encoder is what lets scan_offset and naq reach that
    // encoder's private options.
    TCustomFFmpegTestPeer::SetContextOptions(*E, enc.get(), Video(),
                                             AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_NE(enc->flags & AV_CODEC_FLAG_QSCALE, 0);
    EXPECT_EQ(OptInt(enc.get(), "scan_offset", AV_OPT_SEARCH_CHILDREN), 1);
    // naq is a constant of the mpv_flags unit, and for a flag constant default_val.i64 holds its
    // bit, used below as the mask.
    const AVOption* naq = lav::av_opt_find(enc.get(), "naq", "mpv_flags", 0, AV_OPT_SEARCH_CHILDREN);
    ASSERT_NE(naq, nullptr);
    EXPECT_NE(OptInt(enc.get(), "mpv_flags", AV_OPT_SEARCH_CHILDREN) & naq->default_val.i64, 0);
}

// ---- re-use in contexts made later ----

TEST_F(EngineOptionsTest, RememberedOptionsReachFreshCodecContexts) {
    // g is given twice. flags is not remembered by name because it went to the pending list
    // instead.
    Apply({"g=12", "b=900000", "ab=64000", "flags=+scan_offset", "g=15"});
    // Duplicates are kept in order, and ab is recorded as given.
    EXPECT_EQ(TCustomFFmpegTestPeer::OptionNames(*E), (std::vector<std::string>{"g", "b", "ab", "g"}));

    auto video = NewCodecContext("mpeg2video", true);
    ASSERT_TRUE(video);
    TCustomFFmpegTestPeer::SetContextOptions(*E, video.get(), Video(),
                                             AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    // The later g=15 wins because the remembered options are replayed in order.
    EXPECT_EQ(video->gop_size, 15);
    EXPECT_EQ(video->bit_rate, 900000);
    EXPECT_EQ(OptInt(video.get(), "scan_offset", AV_OPT_SEARCH_CHILDREN), 1);

    auto audio = NewCodecContext("mp2", true);
    auto plain = NewCodecContext("mp2", true);
    ASSERT_TRUE(audio && plain);
    TCustomFFmpegTestPeer::SetContextOptions(*E, audio.get(), Audio(),
                                             AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(audio->bit_rate, 64000);
    // The video gop never reaches the audio encoder: it matches a context that got no options.
    EXPECT_EQ(audio->gop_size, plain->gop_size);

    // Encoding options never reach a decoder.
    auto decoder = NewCodecContext("mpeg2video", false);
    auto plainDecoder = NewCodecContext("mpeg2video", false);
    ASSERT_TRUE(decoder && plainDecoder);
    TCustomFFmpegTestPeer::SetContextOptions(*E, decoder.get(), Video(),
                                             AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
    // With the decoding flag, neither the bit rate nor the gop is copied.
    EXPECT_EQ(decoder->bit_rate, plainDecoder->bit_rate);
    EXPECT_EQ(decoder->gop_size, plainDecoder->gop_size);
}

TEST_F(EngineOptionsTest, OptionsGivenAfterAContextWasMadeDoNotReachIt) {
    auto first = NewCodecContext("mpeg4", true);
    // g=40 is given before SetContextOptions and g=50 after. The context keeps 40, so values are
    // applied at call time and not followed later.
    Apply("g=40");
    TCustomFFmpegTestPeer::SetContextOptions(*E, first.get(), Video(),
                                             AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    Apply("g=50");
    EXPECT_EQ(first->gop_size, 40);
}

TEST_F(EngineOptionsTest, RememberedFormatOptionsReachOutputsAndInputs) {
    Apply({"packetsize=2048", "muxrate=1411200", "framerate=30", "fflags=+genpts"});
    auto oc = NewOutputContext("vcd");
    ASSERT_TRUE(oc);
    // The format option context is the source, and the encoding flag picks out output options.
    TCustomFFmpegTestPeer::SetContextOptions(
        *E, oc.get(), TCustomFFmpegTestPeer::FormatOptionContext(*E).get(), AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(oc->packet_size, 2048u);
    EXPECT_EQ(OptInt(oc.get(), "muxrate", AV_OPT_SEARCH_CHILDREN), 1411200);
    EXPECT_NE(oc->flags & AVFMT_FLAG_GENPTS, 0);

    AVDictionary* opts = nullptr;
    // For inputs the options go into a dictionary instead of a context, filtered by the decoding
    // flag.
    TCustomFFmpegTestPeer::SetContextOptions(*E, &opts, TCustomFFmpegTestPeer::FormatOptionContext(*E).get(),
                                             AV_OPT_FLAG_DECODING_PARAM);
    auto value = [&](const char* k) {
        const AVDictionaryEntry* t = lav::av_dict_get(opts, k, nullptr, 0);
        // "(none)" marks a key that is missing from the dictionary.
        return t ? std::string(t->value) : std::string("(none)");
    };
    EXPECT_EQ(value("framerate"), "30");
    EXPECT_NE(value("fflags"), "(none)");
    // packetsize and muxrate are left out of the input dictionary.
    EXPECT_EQ(value("packetsize"), "(none)");
    EXPECT_EQ(value("muxrate"), "(none)");
    // The test owns the dictionary and frees it here.
    lav::av_dict_free(&opts);
}

} // namespace
