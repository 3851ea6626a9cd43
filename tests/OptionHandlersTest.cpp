// The typed setters: formats, picture, coding values, codecs and tags, filters, maps, times, metadata.
#include "OptionTestSupport.h"

#include <climits>
#include <functional>

namespace {

// Runs Fn and returns the what() text of any std::exception it throws, or "(accepted)" if it
// returns normally, so refusals can be compared as plain strings. Exceptions not derived from
// std::exception still propagate.
std::string ErrorOf(const std::function<void()>& Fn) {
    try {
        Fn();
    } catch (const std::exception& ex) {
        return ex.what();
    }
    return "(accepted)";
}

// The crop refusals end with the same two-line hint. They are kept here so each expectation
// compares the whole text.
const char* const VerticalCrop = "Vertical crop dimensions are outside the range of the original "
                                 "image.\nRemember to crop first and scale second.";
const char* const HorizontalCrop = "Horizontal crop dimensions are outside the range of the original "
                                   "image.\nRemember to crop first and scale second.";

// ---- formats and picture ----

TEST_F(EngineOptionsTest, ForcedFormats) {
    Apply("f=avi");
    Apply("f=null"); // a muxer only
    // A forced format fills whichever side the library knows. "null" has only a muxer, so the
    // input side set by "f=avi" is expected to be cleared rather than kept.
    EXPECT_EQ(E->InputFormat, nullptr);
    ASSERT_NE(E->OutputFormat, nullptr);
    EXPECT_STREQ(E->OutputFormat->name, "null");
    EXPECT_EQ(ErrorOf([&] { Apply("f=nosuch"); }), "Unknown input or output format: nosuch");
    // The direct setters look in one direction only, so "null" fails as an input format even
    // though "f=null" succeeds.
    EXPECT_EQ(ErrorOf([&] { E->SetInputFormat("null"); }), "Unknown input format: null");
    EXPECT_EQ(ErrorOf([&] { E->SetOutputFormat("nosuch"); }), "Unknown output format: nosuch");

    CaptureLog();
    // "pgmyuv" is rewritten to the image2 muxer with the compatibility flag raised. A level-1
    // warning is expected only while the log is being captured.
    Apply("f=pgmyuv");
    EXPECT_EQ(E->PgmyuvCompat, 1);
    EXPECT_TRUE(Logged(1, "pgmyuv format is deprecated, use image2"));
    ASSERT_NE(E->OutputFormat, nullptr);
    EXPECT_STREQ(E->OutputFormat->name, "image2");
}

TEST_F(EngineOptionsTest, FrameRateAndSize) {
    EXPECT_EQ(ErrorOf([&] { Apply("r=abc"); }), "Incorrect frame rate");
    EXPECT_EQ(ErrorOf([&] { Apply("r=-5"); }), "Incorrect frame rate");
    // A refused rate leaves the denominator at 0, the unset state.
    EXPECT_EQ(E->FrameRate.den, 0);
    EXPECT_EQ(ErrorOf([&] { Apply("s=abc"); }), "Incorrect frame size");
    // An odd width is reported as an error, but the parsed size has already been stored. The next
    // two checks pin down that order.
    EXPECT_EQ(ErrorOf([&] { Apply("s=351x288"); }), "Frame size must be a multiple of 2");
    EXPECT_EQ(E->FrameWidth, 351); // the odd size stays
    EXPECT_EQ(E->FrameHeight, 288);
    // An empty size changes nothing, so the earlier 351 survives.
    Apply("s=");
    EXPECT_EQ(E->FrameWidth, 351);
}

TEST_F(EngineOptionsTest, AspectRatios) {
    struct {
        const char* Value;
        float Ratio; // 0: refused
    } cases[] = {{"16:9", 16.0f / 9}, {"-4:3", -4.0f / 3}, {"1.5", 1.5f}, {"4:0", 0}, {"abc", 0}, {"x:3", 0}};
    for (const auto& c : cases) {
        // Each case starts from a sentinel of 7, so a refused ratio can be seen to leave the field
        // untouched. A zero denominator, a non-number and a non-numeric numerator are all refused.
        E->FrameAspectRatio = 7;
        if (c.Ratio == 0) {
            EXPECT_EQ(ErrorOf([&] { Apply(std::string("aspect=") + c.Value); }),
                      "Incorrect aspect ratio specification.")
                << c.Value;
            EXPECT_EQ(E->FrameAspectRatio, 7);
        } else {
            Apply(std::string("aspect=") + c.Value);
            EXPECT_FLOAT_EQ(E->FrameAspectRatio, c.Ratio) << c.Value;
        }
    }
    // The decimal separator is honoured, so with ',' the text "1,25" parses as 1.25.
    DecimalSeparator = ',';
    Apply("aspect=1,25");
    EXPECT_FLOAT_EQ(E->FrameAspectRatio, 1.25f);
}

TEST_F(EngineOptionsTest, FormatListsGoToTheLogAndChangeNothing) {
    Apply("pix_fmt=yuv420p");
    Apply("sample_fmt=flt");
    // Listing writes only to the log. With no log handler installed nothing happens, and the
    // formats already chosen stay as they were.
    Apply("pix_fmt=list"); // without a log event: nothing
    CaptureLog();
    Apply("pix_fmt=list");
    // The listing is a header line followed by one line per format. The test checks only the
    // header, one known entry and a lower bound on the count.
    ASSERT_GT(Logs.size(), 41u);
    EXPECT_EQ(Logs[0].Msg, "name nb_components nb_bits");
    EXPECT_TRUE(LoggedPrefix("yuv420p "));
    Logs.clear();
    Apply("sample_fmt=list");
    ASSERT_GT(Logs.size(), 6u);
    EXPECT_EQ(Logs[0].Msg, "name   depth");
    EXPECT_TRUE(LoggedPrefix("s16 "));
    EXPECT_EQ(E->FramePixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(E->AudioSampleFmt, AV_SAMPLE_FMT_FLT);
    // An unknown pixel format name is not an error: the field takes the library's none value.
    Apply("pix_fmt=nosuch"); // the library's "no format", as the libraries answer
    EXPECT_EQ(E->FramePixFmt, AV_PIX_FMT_NONE);
}

TEST_F(EngineOptionsTest, CropSides) {
    // With no frame size yet, even a zero crop is out of range.
    EXPECT_EQ(ErrorOf([&] { Apply("croptop=0"); }), VerticalCrop); // no size known yet
    Apply("s=640x480");
    // A negative crop is clamped to 0 instead of being refused.
    Apply("croptop=-2");
    EXPECT_EQ(E->CropTop, 0);
    EXPECT_EQ(ErrorOf([&] { Apply("croptop=3"); }), "Top crop size must be a multiple of 2");
    EXPECT_EQ(ErrorOf([&] { Apply("cropright=5"); }), "Right crop size must be a multiple of 2");
    EXPECT_EQ(ErrorOf([&] { Apply("cropleft=640"); }), HorizontalCrop);
    // Top and bottom crops of 100 each shrink the 480-line height to 280. Cropping the bottom to
    // 280 would then leave nothing, so it is refused and the bottom stays at 100.
    Apply({"croptop=100", "cropbottom=100"});
    EXPECT_EQ(E->FrameHeight, 280);
    EXPECT_EQ(ErrorOf([&] { Apply("cropbottom=280"); }), VerticalCrop);
    EXPECT_EQ(E->CropBottom, 100);
}

TEST_F(EngineOptionsTest, PadSidesAreEvenAndBounded) {
    // Negative pads clamp to 0, like crops.
    Apply("padtop=-2");
    EXPECT_EQ(E->PadTop, 0);
    EXPECT_EQ(ErrorOf([&] { Apply("padleft=3"); }), "Left pad size must be a multiple of 2");
    // Sizes that would overflow the picture size are refused and leave the side as it was.
    EXPECT_NE(ErrorOf([&] { Apply("padtop=2147483646"); }), "(accepted)");
    // The refused overflowing pad leaves the top side at its earlier 0.
    EXPECT_EQ(E->PadTop, 0);
    Apply("s=640x480");
    // With a 640 width, left 7000 plus right 9000 gives 16640, above 16384, so it is refused.
    // Right 8000 gives 15640 and is accepted.
    Apply("padleft=7000");
    EXPECT_EQ(ErrorOf([&] { Apply("padright=9000"); }),
              "Right pad size is too large: the padded width would exceed 16384 pixels");
    EXPECT_EQ(E->PadRight, 0);
    Apply("padright=8000");
    EXPECT_EQ(E->PadRight, 8000);
}

TEST_F(EngineOptionsTest, PadColourIsFullRangeYuv) {
    struct {
        uint32_t Rgb;
        std::array<int, 3> Yuv;
    } cases[] = {{0x0000FF, {76, 85, 255}},
                 {0xFFFFFF, {255, 128, 128}},
                 {0x000000, {0, 128, 128}},
                 {0xFF00FF00, {150, 43, 21}}};
    for (const auto& c : cases) {
        // Each packed RGB value is converted to full-range YUV: white becomes 255,128,128 and
        // black 0,128,128. The last case has bits set above the low 24, and its expected triple is
        // that of pure green, so those upper bits are expected to be ignored.
        E->SetPadColor(c.Rgb);
        EXPECT_EQ(E->PadColor, c.Yuv) << std::hex << c.Rgb;
    }
    // The option text is a decimal integer. 16777215 is 0xFFFFFF, so it must give the white
    // triple.
    Apply("padcolor=16777215");
    EXPECT_EQ(E->PadColor, (std::array<int, 3>{255, 128, 128}));
}

// ---- video coding values ----

TEST_F(EngineOptionsTest, QScaleRange) {
    // Zero, negatives, values just over 255 and values too large for a float are all refused with
    // one message.
    for (const char* bad : {"0", "-1", "255.5", "1e300"})
        EXPECT_EQ(ErrorOf([&] { Apply(std::string("qscale=") + bad); }), "qscale must be > 0.0 and <= 255")
            << bad;
    // A refused qscale leaves the field at 0.
    EXPECT_EQ(E->VideoQScale, 0);
    Apply("qscale=255");
    EXPECT_FLOAT_EQ(E->VideoQScale, 255.0f);
}

// Builds Count comma-separated copies of Value, with the entry at index BadAt replaced by Bad. For
// example, Numbers(3, 8, 1, "x") gives "8,x,8", and an empty Bad yields an empty field between
// commas.
std::string Numbers(int Count, int Value, int BadAt = -1, const std::string& Bad = "") {
    std::string s;
    for (int i = 0; i < Count; ++i) s += (i ? "," : "") + (i == BadAt ? Bad : std::to_string(Value));
    return s;
}

TEST_F(EngineOptionsTest, MatricesNeedSixtyFourCoefficientsFromOneTo255) {
    // A valid matrix of 64 eights is stored first so that every refusal below can be checked
    // against it.
    Apply("intra_matrix=" + Numbers(64, 8));
    ASSERT_NE(E->IntraMatrix, nullptr);
    struct {
        std::string Text;
        int Coeff;
    } bad[] = {{Numbers(63, 8), 62},           {Numbers(64, 8, 5, "0"), 5},    {Numbers(64, 8, 9, ""), 9},
               {Numbers(64, 8, 0, "256"), 0},  {Numbers(64, 8, 63, "-3"), 63}, {"", 0},
               {Numbers(64, 8, 7, "65537"), 7}};
    for (const auto& b : bad) {
        EXPECT_EQ(ErrorOf([&] { Apply("intra_matrix=" + b.Text); }),
                  Format("Syntax error in matrix \"%s\" at coeff %d", b.Text.c_str(), b.Coeff));
        // A refused matrix never replaces a good one: a 0 would divide by zero in the encoder.
        for (int i = 0; i < 64; ++i) ASSERT_EQ(E->IntraMatrix[i], 8) << b.Text;
    }
    // Spaces before a value are allowed, and "$10" and "0x11" are read as hex, giving 16 and 17.
    // With 62 further entries that makes 64, and text after the 64th coefficient is not read.
    Apply("inter_matrix= $10, 0x11," + Numbers(62, 255) + ",ignored");
    ASSERT_NE(E->InterMatrix, nullptr);
    EXPECT_EQ(E->InterMatrix[0], 16);
    EXPECT_EQ(E->InterMatrix[1], 17);
    EXPECT_EQ(E->InterMatrix[63], 255);
}

TEST_F(EngineOptionsTest, RateControlOverridesAreKeptAsGiven) {
    // Only a video stream's set-up reads the text: what it cannot read fails there, not here.
    for (const char* text : {"0,99,-25/100,199,4", "0,99", "0,99,", "", "a,b,c", "0,99999999999,4"}) {
        EXPECT_EQ(ErrorOf([&] { Apply(std::string("rc_override=") + text); }), "(accepted)") << text;
        EXPECT_STREQ(E->VideoRcOverride, text);
    }
}

// ---- codecs, tags, rates ----

TEST_F(EngineOptionsTest, CodecNamesAndCopy) {
    // "copy" only raises the copy flag. A later codec name is stored without clearing that flag,
    // and an empty name keeps the previous one.
    Apply("vcodec=copy");
    EXPECT_EQ(E->VideoStreamCopy, 1);
    EXPECT_EQ(E->VideoCodecName, nullptr);
    Apply("vcodec=mpeg4");
    EXPECT_STREQ(E->VideoCodecName, "mpeg4");
    EXPECT_EQ(E->VideoStreamCopy, 1);
    Apply("vcodec=");
    EXPECT_STREQ(E->VideoCodecName, "mpeg4");
    Apply("scodec=copy");
    EXPECT_EQ(E->SubtitleStreamCopy, 1);
}

TEST_F(EngineOptionsTest, CodecLookup) {
    AVCodecID id = AV_CODEC_ID_H264;
    // A null name succeeds and resets the id to none.
    EXPECT_TRUE(TCustomFFmpegTestPeer::FindCodecId(*E, nullptr, AVMEDIA_TYPE_VIDEO, id, true));
    EXPECT_EQ(id, AV_CODEC_ID_NONE);
    EXPECT_TRUE(TCustomFFmpegTestPeer::FindCodecId(*E, "mpeg4", AVMEDIA_TYPE_VIDEO, id, true));
    EXPECT_EQ(id, AV_CODEC_ID_MPEG4);
    // A known codec of the wrong media type fails, records the message, and leaves the id from the
    // previous lookup.
    EXPECT_FALSE(TCustomFFmpegTestPeer::FindCodecId(*E, "mpeg4", AVMEDIA_TYPE_AUDIO, id, true));
    EXPECT_EQ(E->LastError(), "Invalid encoder type 'mpeg4'");
    EXPECT_EQ(id, AV_CODEC_ID_MPEG4);
    // With the last argument false the lookup is for a decoder, which shows in the wording of the
    // error.
    EXPECT_FALSE(TCustomFFmpegTestPeer::FindCodecId(*E, "nosuch", AVMEDIA_TYPE_AUDIO, id, false));
    EXPECT_EQ(E->LastError(), "Unknown decoder 'nosuch'");
}

TEST_F(EngineOptionsTest, TagsAreFourAsciiCharacters) {
    struct {
        std::string Line, Text;
    } bad[] = {{"vtag=mp4", "video tag parameter must be 4 chars"},
               {"vtag=mp4vx", "video tag parameter must be 4 chars"},
               {"vtag=ab\xC3\xA9", "video tag parameter must be 4 chars"}, // three letters, four bytes
               {"atag=\x80\x81\x82\x83", "audio tag parameter must be 4 chars"}};
    for (const auto& b : bad) {
        try {
            Apply(b.Line);
            ADD_FAILURE() << b.Line << " accepted";
        } catch (const EAssertionFailed& ex) {
            // rfind at position 0 is a starts-with test: the assertion message is the expected
            // text followed by " (" and further detail.
            EXPECT_EQ(std::string(ex.what()).rfind(b.Text + " (", 0), 0u) << ex.what();
        }
    }
    EXPECT_EQ(E->VideoCodecTag, 0);
    EXPECT_EQ(E->AudioCodecTag, 0);
    Apply("vtag=");
    // 0x7F is still ASCII, so four of them are accepted and packed into the tag.
    Apply("atag=\x7F\x7F\x7F\x7F");
    EXPECT_EQ(E->AudioCodecTag, 0x7F7F7F7F);
}

TEST_F(EngineOptionsTest, LowBitRateWarns) {
    const std::string warning =
        "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s";
    CaptureLog();
    // Values low enough to look like kbit/s still set the option but log the warning. The value
    // reaches the video option set unchanged.
    Apply("b=64");
    EXPECT_TRUE(Logged(1, warning));
    EXPECT_EQ(OptInt(Video(), "b"), 64);
    Logs.clear();
    Apply("b=64000");
    Apply("ab=96");
    // Between the large video rate and the audio rate of 96, exactly one log line is expected.
    EXPECT_EQ(Logs.size(), 1u);
    // An empty value is refused by returning false, not by throwing.
    EXPECT_FALSE(E->SetBitRate("b", ""));
}

TEST_F(EngineOptionsTest, AudioAndCaptureValues) {
    // Non-positive rates and channel counts are ignored, so the defaults 44100 and 2 remain.
    Apply({"ar=0", "ar=-1", "ac=0"});
    EXPECT_EQ(E->AudioSampleRate, 44100);
    EXPECT_EQ(E->AudioChannels, 2);
    // The capture channel is stored even when negative, and a later standard replaces an earlier
    // one.
    Apply({"vc=-4", "tvstd=pal", "tvstd=ntsc"});
    EXPECT_EQ(E->VideoChannel, -4);
    EXPECT_STREQ(E->VideoStandard, "ntsc");
}

// ---- filters and plug-ins ----

TEST_F(EngineOptionsTest, BitstreamFilterChains) {
    // Filter names accumulate comma-joined, and anything from '=' on is dropped. None of the video
    // values leaves a filter in the chain.
    Apply({"absf=aac_adtstoasc", "absf=null=x", "vbsf==dump_extra", "vbsf="});
    EXPECT_EQ(E->AudioBitstreamFilters, "aac_adtstoasc,null");
    EXPECT_EQ(E->VideoBitstreamFilters, "");
    // Surrounding spaces are trimmed before the name is looked up and reported.
    EXPECT_EQ(ErrorOf([&] { Apply("vbsf= nosuch "); }), "Unknown bitstream filter nosuch");
    // A comma list in one option is looked up as a single name, so it is unknown.
    EXPECT_EQ(ErrorOf([&] { Apply("sbsf=null,noise"); }), "Unknown bitstream filter null,noise");
    EXPECT_EQ(E->SubtitleBitstreamFilters, "");
    // An empty filter graph text is ignored and does not clear one already set.
    Apply("vfilters=");
    Apply("vfilters=hflip");
    Apply("vfilters=");
    EXPECT_EQ(E->VideoFilters, "hflip");
}

TEST_F(EngineOptionsTest, VideoHookWords) {
    // Words split on runs of spaces unless the text contains '|'. Then '|' is the only separator,
    // empty pieces are skipped and inner spaces are kept.
    EXPECT_EQ(TCustomFFmpegTestPeer::SplitVideoHookText("/lib/hook.so -a  1"),
              (std::vector<std::string>{"/lib/hook.so", "-a", "1"}));
    EXPECT_EQ(TCustomFFmpegTestPeer::SplitVideoHookText("/my hooks/hook.so|a text|| b"),
              (std::vector<std::string>{"/my hooks/hook.so", "a text", " b"}));
    // Blank text yields one empty word, not an empty list.
    EXPECT_EQ(TCustomFFmpegTestPeer::SplitVideoHookText("   "), (std::vector<std::string>{""}));
    std::string many = "hook.so";
    for (int i = 1; i < 70; ++i) many += " w" + std::to_string(i);
    auto words = TCustomFFmpegTestPeer::SplitVideoHookText(many);
    // The list stops at 63 words: the hook path plus w1 through w62.
    ASSERT_EQ(words.size(), 63u);
    EXPECT_EQ(words.back(), "w62");
}

// ---- streams, times, metadata ----

TEST_F(EngineOptionsTest, StreamMaps) {
    struct {
        const char* Text;
        std::array<int, 4> Map;
    } cases[] = {{"0.1", {0, 1, 0, 1}},
                 {"0.1:1.0", {0, 1, 1, 0}},
                 {"0x1.2", {1, 2, 1, 2}},
                 {"010.3", {8, 3, 8, 3}},
                 {"99999999999.0", {INT_MAX, 0, INT_MAX, 0}}};
    for (const auto& c : cases) {
        int n = E->StreamMapCount;
        Apply(std::string("map=") + c.Text);
        const TStreamMap& m = E->StreamMaps[static_cast<size_t>(n)];
        EXPECT_EQ((std::array<int, 4>{m.FileIndex, m.StreamIndex, m.SyncFileIndex, m.SyncStreamIndex}), c.Map)
            << c.Text;
    }
}

TEST_F(EngineOptionsTest, MapsPastTheTablesAreRefused) {
    // Filling the table exactly is allowed. One more map is refused and leaves the count at the
    // limit.
    for (int i = 0; i < MAX_STREAM_MAPS; ++i) E->AddStreamMap("0.0");
    EXPECT_EQ(ErrorOf([&] { Apply("map=1.1"); }), "Too many stream maps (at most 400)");
    EXPECT_EQ(E->StreamMapCount, MAX_STREAM_MAPS);
    for (int i = 0; i < MAX_META_DATA_MAPS; ++i) Apply("map_meta_data=0:1");
    EXPECT_EQ(ErrorOf([&] { Apply("map_meta_data=0:1"); }), "Too many metadata maps (at most 20)");
    EXPECT_EQ(E->MetaDataMapCount, MAX_META_DATA_MAPS);
}

TEST_F(EngineOptionsTest, RecordingTimes) {
    // Seconds are stored as microseconds, with a millisecond copy as the total duration: 3600 s
    // gives 3600000000 µs and 3600000 ms.
    Apply("t=3600");
    EXPECT_EQ(E->RecordingTime, 3600000000LL);
    EXPECT_EQ(E->TotalOutputDuration, 3600000);
    // Zero, negative and sub-millisecond durations are ignored, as is a negative value through the
    // millisecond setter, so the earlier hour stands.
    for (const char* none : {"t=0", "t=-5", "t=0.0005"}) Apply(none);
    E->SetRecordingTimeMs(-1);
    EXPECT_EQ(E->RecordingTime, 3600000000LL);
    EXPECT_EQ(ErrorOf([&] { Apply("t=abc"); }), "Invalid duration specification for t: abc");
    // Trailing text, even a space, makes the duration invalid.
    EXPECT_EQ(ErrorOf([&] { Apply("t=10 "); }), "Invalid duration specification for t: 10 ");
    // Longer than the 32-bit millisecond count: as long as it can be.
    Apply("t=100000000");
    // 100000000 s is 1e11 ms, beyond 32 bits. The millisecond count saturates at INT32_MAX and the
    // microsecond value is derived from that.
    EXPECT_EQ(E->TotalOutputDuration, INT32_MAX);
    EXPECT_EQ(E->RecordingTime, static_cast<int64_t>(INT32_MAX) * 1000);
}

TEST_F(EngineOptionsTest, StartTimesStampsAndOffsets) {
    Apply("ss=-5");
    // Negative start times are accepted: -5 s is -5000000 µs. The direct setter ignores 0 and
    // stores 2000 as given.
    EXPECT_EQ(E->StartTime, -5000000);
    E->SetStartTime(0);
    EXPECT_EQ(E->StartTime, -5000000);
    E->SetStartTime(2000);
    EXPECT_EQ(E->StartTime, 2000);
    EXPECT_EQ(ErrorOf([&] { Apply("ss=soon"); }), "Invalid duration specification for ss: soon");
    EXPECT_EQ(ErrorOf([&] { Apply("itsoffset=x"); }), "Invalid duration specification for itsoffset: x");
    EXPECT_EQ(ErrorOf([&] { Apply("timestamp=yesterday"); }),
              "Invalid date specification for timestamp: yesterday");
    // 2.5 s past the epoch is rounded to whole seconds.
    Apply("timestamp=1970-01-01 00:00:02.5Z");
    EXPECT_EQ(E->RecordingTimestamp, 2); // ties to even
}

TEST_F(EngineOptionsTest, TimeStampScales) {
    Apply("itsscale=1:0.5");
    // A scale of 0 is accepted and stored.
    Apply("itsscale=1:0");
    EXPECT_EQ(TCustomFFmpegTestPeer::InputTsScales(*E, 0)[1], 0.0);
    // The library's own stream limit (1000 by default) stands for the old fixed 20.
    Apply("itsscale=20:2");
    // Index 20 is valid, so the per-file table grows to 21 entries. The refused indices below
    // leave it at that size.
    EXPECT_EQ(TCustomFFmpegTestPeer::InputTsScales(*E, 0)[20], 2.0);
    for (const char* bad : {"itsscale=-1:2", "itsscale=1000:2", "itsscale=99999999999:2"})
        EXPECT_EQ(ErrorOf([&] { Apply(bad); }), "stream index over MAX_STREAMS(1000)") << bad;
    EXPECT_EQ(TCustomFFmpegTestPeer::InputTsScales(*E, 0).size(), 21u);
    // Once MAX_FILES inputs have been counted, no further input can take a scale. The counts are
    // restored afterwards for the fixture's teardown.
    TCustomFFmpegTestPeer::PretendFileCounts(*E, MAX_FILES, 0);
    EXPECT_EQ(ErrorOf([&] { Apply("itsscale=0:2"); }),
              "itsscale after 20 input files: no further input can take it");
    TCustomFFmpegTestPeer::PretendFileCounts(*E, 0, 0);
}

TEST_F(EngineOptionsTest, PassAndStatisticsFiles) {
    // Only passes 1 and 2 are valid. A refused value leaves the pass at 0.
    EXPECT_EQ(ErrorOf([&] { Apply("pass=3"); }), "pass number can be only 1 or 2");
    EXPECT_EQ(E->Pass, 0);
    // An empty vstats value still turns statistics on with some file name. An explicit file name
    // replaces it, and turning statistics off clears it back to null.
    Apply("vstats=");
    ASSERT_NE(E->VStatsFileName, nullptr);
    Apply("vstats_file=frames.log");
    EXPECT_STREQ(E->VStatsFileName, "frames.log");
    E->SetVStats(false);
    EXPECT_EQ(E->VStatsFileName, nullptr);
}

TEST_F(EngineOptionsTest, MetadataAndMuxerSetters) {
    // An empty title, from the option or the setter, keeps the earlier one.
    Apply({"title=First", "title="});
    EXPECT_EQ(E->Title, "First");
    E->SetTitle("");
    EXPECT_EQ(E->Title, "First");
    // A zero year and a negative track are ignored.
    E->SetYear(0);
    E->SetTrack(-1);
    EXPECT_EQ(E->Year, 0);
    E->SetYear(2009);
    E->SetTrack(3);
    EXPECT_EQ(E->Year, 2009);
    EXPECT_EQ(E->Track, 3);
    // Non-positive preload and delay values are ignored, keeping 0.5 and 0.7.
    E->SetMuxPreload(0);
    E->SetMuxMaxDelay(-1);
    EXPECT_FLOAT_EQ(E->MuxPreload, 0.5f);
    EXPECT_FLOAT_EQ(E->MuxMaxDelay, 0.7f);
    // A negative volume and a negative program id are ignored, so 256 and 0 remain.
    E->SetAudioVolume(-1);
    E->SetProgramId(-1);
    EXPECT_EQ(E->AudioVolume, 256);
    EXPECT_EQ(E->ProgramId, 0);
    // The audio sync method is stored even when negative.
    E->SetAudioSyncMethod(-7);
    EXPECT_EQ(E->AudioSyncMethod, -7);
}

} // namespace
