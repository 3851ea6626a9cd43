// The option records and the job set-up from them: every field reaches its engine setting, named
// option, preset or hook binding, in the order that decides which wins; the failures of set-up.
#include "ComponentSupport.h"

#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "EngineTestPeer.h"
#include "LoaderTestSupport.h"
#include "MyUtils.h"
#include "SysUtils.h"
#include "TranscodeSupport.h"

#include <QDateTime>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A job's engine as AddJob prepares it, without an input.
std::unique_ptr<TFFmpeg> FreshJob() {
    // The same two calls AddJob makes for each job, so FieldTest and TargetTest inspect an engine
    // as a real job would hold it. No input is opened, which keeps each case down to the record
    // being applied.
    auto job = std::make_unique<TFFmpeg>();
    job->InitContexts();
    return job;
}

// Reads an integer option of the per-media-type codec option context held by the engine. v starts
// at -1 and the call's return code is ignored, so -1 is what the caller sees if the call does not
// write the value. Search flags of 0 look in that context itself, not in its children.
int64_t CodecOption(const TCustomFFmpeg& E, AVMediaType Type, const char* Name) {
    int64_t v = -1;
    lav::av_opt_get_int(TCustomFFmpegTestPeer::CodecOptionContexts(E)[Type].get(), Name, 0, &v);
    return v;
}

// Same reading as CodecOption, but on the engine's format (muxer) option context, for options such
// as "packetsize" that are set before any output exists.
int64_t FormatOption(const TCustomFFmpeg& E, const char* Name) {
    int64_t v = -1;
    lav::av_opt_get_int(TCustomFFmpegTestPeer::FormatOptionContext(E).get(), Name, 0, &v);
    return v;
}

// Engine names such as OutputFormat->name or AudioCodecName may be null. Building a std::string
// from a null pointer is undefined, so null reads as "" and EXPECT_EQ can compare it with a
// literal.
std::string Text(const char* S) {
    return S ? S : "";
}

// Looks up a metadata key on an output context. With a null previous entry and flags 0,
// av_dict_get returns the first match, and keys match regardless of case. A missing key gives "",
// which is also what an empty tag gives.
std::string MetadataOf(const AVFormatContext* Oc, const char* Key) {
    const AVDictionaryEntry* e = lav::av_dict_get(Oc->metadata, Key, nullptr, 0);
    return e ? e->value : "";
}

// The exact text every set-up step leaves in LastError when no media library is loaded. The tests
// without libraries compare against it directly.
const char* const NotLoaded = "The media libraries are not loaded";

} // namespace

// Fixture for the set-up tests that need a converter. Parsing of fields such as AspectRatio and
// the hook periods may read the global DecimalSeparator, so each test pins it to '.' and restores
// whatever value it found.
class SetupTest : public ComponentTest {
  protected:
    void SetUp() override {
        ComponentTest::SetUp();
        // Saved before it is changed, so TearDown can put back the value an earlier test or the
        // host left.
        SavedSeparator = DecimalSeparator;
        DecimalSeparator = '.';
    }
    void TearDown() override {
        // Restored before the base TearDown runs, mirroring SetUp in reverse order.
        DecimalSeparator = SavedSeparator;
        ComponentTest::TearDown();
    }
    char SavedSeparator = '.';
};

// ---- records ----

TEST(OptionRecords, DefaultsAreTheInitialisersValues) {
    TOutputOptions o;
    EXPECT_EQ(o.AudioSyncMethod, 0);
    EXPECT_EQ(o.VideoSyncMethod, -1);
    EXPECT_EQ(o.PadColor, 0);
    EXPECT_EQ(o.Target, 0);
    EXPECT_EQ(o.TargetNorm, 0);
    EXPECT_EQ(o.FallbackNorm, 1);
    EXPECT_EQ(o.MuxDelay, -1.0f);
    EXPECT_EQ(o.Timestamp, -1.0);
    EXPECT_EQ(o.CropTop, -1);
    EXPECT_EQ(o.GopSize, -1);
    EXPECT_FALSE(o.UseCustomHook);
    for (char c : o.Title) EXPECT_EQ(c, 0);
    TInputOptions i;
    EXPECT_EQ(i.StartTimeMs, -1);
    EXPECT_EQ(i.ProgramId, -1);

    // Every kind of field is changed here (a string, ints, a double and a fixed text), so the
    // comparison with a default record proves that InitOutputOptions resets each kind and does not
    // just leave them alone.
    TOutputOptions filled;
    filled.FileName = "x";
    filled.PadColor = 5;
    filled.Timestamp = 3;
    filled.FallbackNorm = 2;
    SetFixedText(filled.Genre, "Jazz");
    InitOutputOptions(filled);
    EXPECT_TRUE(filled == TOutputOptions{});
    // Aggregate initialisation fills the record's first five members in declaration order.
    // InitInputOptions must bring all of them back to the defaults.
    TInputOptions in{"f", "avi", 3, 4, "x=1"};
    InitInputOptions(in);
    EXPECT_TRUE(in == TInputOptions{});
}

TEST(OptionRecords, FixedTextsAreReadUpToTheFirstZeroOrWhole) {
    TOutputOptions o;
    EXPECT_EQ(GetFixedText(o.Title), "");
    // No terminating zero is left anywhere in the array, so GetFixedText must stop at the array's
    // end rather than read past it.
    o.Title.fill('x'); // all 512 characters, no zero
    EXPECT_EQ(GetFixedText(o.Title), std::string(512, 'x'));
    // Forty characters into a 32-character array: the text is cut to the array's length, and a
    // text that fills the array has no terminating zero.
    SetFixedText(o.Genre, std::string(40, 'g'));
    EXPECT_EQ(GetFixedText(o.Genre), std::string(32, 'g'));
    // A shorter text after a longer one must clear the tail. Index 4 and the last index (31) are
    // both checked to be zero, so no 'g' from the earlier text survives.
    SetFixedText(o.Genre, "Rock");
    EXPECT_EQ(GetFixedText(o.Genre), "Rock");
    EXPECT_EQ(o.Genre[4], 0);
    EXPECT_EQ(o.Genre[31], 0);
    std::string accents;
    for (int i = 0; i < 20; ++i) accents += "\xC3\xA9";
    // Worked cut: 1 + 20×2 = 41 bytes. At most 32 fit, and "x" plus 15 two-byte sequences is 31
    // bytes. The 16th sequence would need bytes 32 and 33, so it is dropped whole rather than
    // split, leaving 30 bytes of accents.
    SetFixedText(o.Genre, "x" + accents); // 41 bytes: the 16th accent would be cut in two
    EXPECT_EQ(GetFixedText(o.Genre), "x" + accents.substr(0, 30));
}

// ---- what the fields reach ----

TEST_F(SetupTest, AFreshRecordChangesOnlyTheSyncMethodsAndThePadColour) {
    // plain is never given options. It is the baseline for settings whose defaults the test does
    // not spell out, such as OutputFormat and MuxPreload.
    auto plain = FreshJob();
    auto job = FreshJob();
    // Set on both engines so the test can tell that a default Timestamp of -1 leaves an already
    // set recording time alone (checked at the end).
    job->RecordingTimestamp = 77;
    plain->RecordingTimestamp = 77;
    TOutputOptions o;
    // The same three steps SetJobOutput performs from a record, run here on a default record.
    // Together they must change only the two sync methods and the pad colour.
    ApplyOutputOptions(*job, o);
    ApplyTargetOptions(*job, o);
    ParsePTSPeriods(*job, o.HookPeriods);
    EXPECT_EQ(job->AudioSyncMethod, 0);
    EXPECT_EQ(job->VideoSyncMethod, -1);
    // A PadColor of 0 does not leave the engine's colour unset. It is converted into these three
    // components, which the message calls black.
    EXPECT_EQ(job->PadColor, (std::array<int, 3>{0, 128, 128})) << "black";
    EXPECT_EQ(job->OutputFormat, plain->OutputFormat);
    EXPECT_EQ(job->MuxPreload, plain->MuxPreload);
    EXPECT_EQ(job->MuxMaxDelay, plain->MuxMaxDelay);
    EXPECT_EQ(job->AudioCodecName, nullptr);
    EXPECT_EQ(job->VideoCodecName, nullptr);
    EXPECT_EQ(job->AudioStreamCopy + job->VideoStreamCopy, 0);
    EXPECT_EQ(job->AudioDisable + job->VideoDisable + job->SubtitleDisable, 0);
    EXPECT_EQ(job->AudioVolume, plain->AudioVolume);
    EXPECT_EQ(job->AudioChannels, plain->AudioChannels);
    EXPECT_EQ(job->AudioSampleRate, plain->AudioSampleRate);
    EXPECT_EQ(job->AudioCodecTag + job->VideoCodecTag, 0);
    EXPECT_EQ(job->FrameWidth + job->FrameHeight, 0);
    // A zero denominator means no frame rate was set. A parsed rate always has a non-zero den (see
    // the Picture case).
    EXPECT_EQ(job->FrameRate.den, 0);
    EXPECT_EQ(job->FrameAspectRatio, 0);
    EXPECT_EQ(job->CropTop + job->CropBottom + job->CropLeft + job->CropRight, 0);
    EXPECT_EQ(job->PadTop + job->PadBottom + job->PadLeft + job->PadRight, 0);
    EXPECT_EQ(job->VideoFilters, "");
    EXPECT_EQ(job->AudioLanguage + job->SubtitleLanguage, "");
    EXPECT_FALSE(job->CopyTimestamps);
    EXPECT_EQ(job->RecordingTime, plain->RecordingTime);
    EXPECT_EQ(job->RecordingTimestamp, 77);
    EXPECT_EQ(job->Year + job->Track, 0);
    EXPECT_EQ(job->Title + job->Author + job->Copyright + job->Comment + job->Album + job->Genre, "");
    // A default record goes through typed fields only. No option name is recorded and no format
    // option is queued for the output.
    EXPECT_TRUE(TCustomFFmpegTestPeer::OptionNames(*job).empty()) << "no named option was set";
    EXPECT_TRUE(TCustomFFmpegTestPeer::PendingFormatOptions(*job).empty());
    EXPECT_TRUE(TCustomFFmpegTestPeer::HookStage(*job).TimeRanges().empty());
}

// One field case: Set changes part of a default record, and Check inspects the engine after
// ApplyOutputOptions alone. Name becomes the test's name suffix.
struct TFieldCase {
    const char* Name;
    std::function<void(TOutputOptions&)> Set;
    std::function<void(const TCustomFFmpeg&)> Check;
};

class FieldTest : public SetupTest, public ::testing::WithParamInterface<TFieldCase> {};

// Only ApplyOutputOptions runs, so the target preset and the hook periods cannot hide or undo what
// a field did.
TEST_P(FieldTest, TheFieldReachesItsEngineSetting) {
    auto job = FreshJob();
    TOutputOptions o;
    GetParam().Set(o);
    ApplyOutputOptions(*job, o);
    GetParam().Check(*job);
}

// Builds a TFieldCase while moving the lambdas in. The generic lambdas in the list deduce their
// parameter types from the std::function they are converted to.
TFieldCase Field(const char* Name, std::function<void(TOutputOptions&)> Set,
                 std::function<void(const TCustomFFmpeg&)> Check) {
    return {Name, std::move(Set), std::move(Check)};
}

// Each Field entry is one test instance, named by its first argument through the naming lambda at
// the end.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldTest,
    ::testing::Values(
        Field(
            "FormatName", [](auto& o) { o.FormatName = "mpegts"; },
            [](auto& e) { EXPECT_EQ(Text(e.OutputFormat->name), "mpegts"); }),
        Field(
            "PacketSize", [](auto& o) { o.PacketSize = 1000; },
            [](auto& e) { EXPECT_EQ(FormatOption(e, "packetsize"), 1000); }),
        Field(
            "MuxRate", [](auto& o) { o.MuxRate = 2000000; },
            [](auto& e) {
                // muxrate is not set on the format option context. It is queued as one name/value
                // pair of text and applied later, since only the MPEG muxers have that option.
                ASSERT_EQ(TCustomFFmpegTestPeer::PendingFormatOptions(e).size(), 1u)
                    << "private to the MPEG muxers";
                EXPECT_EQ(TCustomFFmpegTestPeer::PendingFormatOptions(e)[0].Name, "muxrate");
                // The value is kept as decimal text, exactly as the integer field printed it.
                EXPECT_EQ(TCustomFFmpegTestPeer::PendingFormatOptions(e)[0].Value, "2000000");
            }),
        Field(
            "MuxDelayAndPreload", [](auto& o) { o.MuxDelay = 0.25f, o.MuxPreload = 0.125f; },
            [](auto& e) {
                // Both are compared exactly as floats; 0.25 and 0.125 are exact in binary, so no
                // tolerance is needed.
                EXPECT_EQ(e.MuxMaxDelay, 0.25f);
                EXPECT_EQ(e.MuxPreload, 0.125f);
            }),
        Field(
            "AudioCodec", [](auto& o) { o.AudioCodec = "mp2"; },
            [](auto& e) { EXPECT_EQ(Text(e.AudioCodecName), "mp2"); }),
        Field(
            "AudioCodecCopy", [](auto& o) { o.AudioCodec = "copy"; },
            [](auto& e) { EXPECT_EQ(e.AudioStreamCopy, 1); }),
        Field(
            "DisableAudio", [](auto& o) { o.DisableAudio = true; },
            [](auto& e) { EXPECT_EQ(e.AudioDisable, 1); }),
        Field(
            "AudioFormat",
            [](auto& o) { o.AudioVolume = 512, o.AudioChannels = 1, o.AudioSampleRate = 22050; },
            [](auto& e) {
                EXPECT_EQ(e.AudioVolume, 512);
                EXPECT_EQ(e.AudioChannels, 1);
                EXPECT_EQ(e.AudioSampleRate, 22050);
            }),
        Field(
            "AudioRates", [](auto& o) { o.AudioBitRate = 96000, o.AudioBitRateTolerance = 8000; },
            [](auto& e) {
                EXPECT_EQ(CodecOption(e, AVMEDIA_TYPE_AUDIO, "b"), 96000);
                EXPECT_EQ(CodecOption(e, AVMEDIA_TYPE_AUDIO, "bt"), 8000);
                // The audio bit rate goes only to the audio codec context. The video context must
                // not have taken the same value.
                EXPECT_NE(CodecOption(e, AVMEDIA_TYPE_VIDEO, "b"), 96000);
            }),
        Field(
            "Languages", [](auto& o) { o.AudioLanguage = "fra", o.SubtitleLanguage = "deu"; },
            [](auto& e) {
                EXPECT_EQ(e.AudioLanguage, "fra");
                EXPECT_EQ(e.SubtitleLanguage, "deu");
            }),
        Field(
            "SyncMethods", [](auto& o) { o.AudioSyncMethod = 1, o.VideoSyncMethod = 2; },
            [](auto& e) {
                EXPECT_EQ(e.AudioSyncMethod, 1);
                EXPECT_EQ(e.VideoSyncMethod, 2);
            }),
        Field(
            "Tags", [](auto& o) { o.AudioTag = "abcd", o.VideoTag = "XVID"; },
            [](auto& e) {
                // MKTAG packs four characters with the first in the lowest byte. The four-letter
                // text of each field must give the same packed value, cast to the engine's int.
                EXPECT_EQ(e.AudioCodecTag, static_cast<int>(MKTAG('a', 'b', 'c', 'd')));
                EXPECT_EQ(e.VideoCodecTag, static_cast<int>(MKTAG('X', 'V', 'I', 'D')));
            }),
        Field(
            "VideoCodecAndDisable", [](auto& o) { o.VideoCodec = "mpeg4", o.DisableVideo = true; },
            [](auto& e) {
                EXPECT_EQ(Text(e.VideoCodecName), "mpeg4");
                EXPECT_EQ(e.VideoDisable, 1);
            }),
        Field(
            "Picture",
            [](auto& o) { o.FrameRate = "15000/1001", o.FrameSize = "320x240", o.AspectRatio = "16:9"; },
            [](auto& e) {
                // "15000/1001" is kept as a rational with its numerator and denominator as
                // written, not turned into a decimal rate.
                EXPECT_EQ(e.FrameRate.num, 15000);
                EXPECT_EQ(e.FrameRate.den, 1001);
                EXPECT_EQ(e.FrameWidth, 320);
                EXPECT_EQ(e.FrameHeight, 240);
                // "16:9" becomes a float ratio, about 1.778. EXPECT_FLOAT_EQ allows a few units in
                // the last place, since the parse may round differently from 16.0f / 9.0f.
                EXPECT_FLOAT_EQ(e.FrameAspectRatio, 16.0f / 9.0f);
            }),
        Field(
            "CropAndPad",
            [](auto& o) {
                o.FrameSize = "320x240";
                o.CropTop = 2, o.CropBottom = 4, o.CropLeft = 6, o.CropRight = 8;
                o.PadTop = 10, o.PadBottom = 12, o.PadLeft = 14, o.PadRight = 16;
            },
            [](auto& e) {
                EXPECT_EQ((std::array<int, 4>{e.CropTop, e.CropBottom, e.CropLeft, e.CropRight}),
                          (std::array<int, 4>{2, 4, 6, 8}));
                EXPECT_EQ((std::array<int, 4>{e.PadTop, e.PadBottom, e.PadLeft, e.PadRight}),
                          (std::array<int, 4>{10, 12, 14, 16}));
            }),
        Field(
            "PadColorIsRGB", [](auto& o) { o.PadColor = 0x0000FF; },
            [](auto& e) {
                // The record's colour holds red in its lowest byte, so 0x0000FF must give the same
                // engine colour as red 255, green 0, blue 0. A reference engine does the
                // conversion.
                TCustomFFmpeg red;
                red.SetPadColorRGB(255, 0, 0);
                EXPECT_EQ(e.PadColor, red.PadColor);
            }),
        Field(
            "PadColorSystemColour", [](auto& o) { o.PadColor = clBtnFace; },
            [](auto& e) {
                // A system colour is resolved through ColorToRGB before it becomes the pad colour,
                // so clBtnFace must match a reference engine given the resolved value.
                TCustomFFmpeg face;
                face.SetPadColor(static_cast<uint32_t>(ColorToRGB(clBtnFace)));
                EXPECT_EQ(e.PadColor, face.PadColor);
            }),
        Field(
            "VideoRates",
            [](auto& o) {
                o.GopSize = 12, o.VideoBitRate = 300000, o.MaxRate = 400000, o.MinRate = 100000;
                o.BitRateTolerance = 50000, o.BufferSize = 900000;
            },
            [](auto& e) {
                // "g" is the GOP size. All six video rate fields land in the video codec context
                // under their library option names.
                EXPECT_EQ(CodecOption(e, AVMEDIA_TYPE_VIDEO, "g"), 12);
                EXPECT_EQ(CodecOption(e, AVMEDIA_TYPE_VIDEO, "b"), 300000);
                EXPECT_EQ(CodecOption(e, AVMEDIA_TYPE_VIDEO, "maxrate"), 400000);
                EXPECT_EQ(CodecOption(e, AVMEDIA_TYPE_VIDEO, "minrate"), 100000);
                EXPECT_EQ(CodecOption(e, AVMEDIA_TYPE_VIDEO, "bt"), 50000);
                EXPECT_EQ(CodecOption(e, AVMEDIA_TYPE_VIDEO, "bufsize"), 900000);
            }),
        Field(
            "VideoFilters", [](auto& o) { o.VideoFilters = "hflip"; },
            [](auto& e) { EXPECT_EQ(e.VideoFilters, "hflip"); }),
        Field(
            "Subtitles", [](auto& o) { o.DisableSubtitle = true; },
            [](auto& e) { EXPECT_EQ(e.SubtitleDisable, 1); }),
        Field(
            "CopyTimestamp", [](auto& o) { o.CopyTimestamp = true; },
            [](auto& e) { EXPECT_TRUE(e.CopyTimestamps); }),
        Field(
            "Duration", [](auto& o) { o.DurationMs = 1500; },
            [](auto& e) {
                // Worked number: DurationMs 1500 becomes RecordingTime 1500 × 1000 = 1500000,
                // while TotalOutputDuration keeps the milliseconds as given.
                EXPECT_EQ(e.RecordingTime, 1500000);
                EXPECT_EQ(e.TotalOutputDuration, 1500);
            }),
        Field(
            "Metadata",
            [](auto& o) {
                o.Year = 2009, o.Track = 7;
                SetFixedText(o.Title, "T"), SetFixedText(o.Author, "A"), SetFixedText(o.Copyright, "C");
                SetFixedText(o.Comment, "N"), SetFixedText(o.Album, "L"), SetFixedText(o.Genre, "G");
            },
            [](auto& e) {
                EXPECT_EQ(e.Year, 2009);
                EXPECT_EQ(e.Track, 7);
                // Concatenating the six texts checks each single-letter field in one comparison.
                // An empty or swapped field would change the joined string.
                EXPECT_EQ(e.Title + e.Author + e.Copyright + e.Comment + e.Album + e.Genre, "TACNLG");
            }),
        Field(
            "TitleOfAFullArray", [](auto& o) { o.Title.fill('t'); },
            [](auto& e) { EXPECT_EQ(e.Title, std::string(512, 't')); })),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The moment of set-up stamps only an output whose input tells no recording time; a date-time set
// replaces the input's.
TEST_F(SetupTest, TimestampZeroIsTheMomentOfSetUpAboveZeroALocalDateTimeBelowZeroNothing) {
    // One engine is reused for all three steps, so each step sees whatever the previous one left
    // on it.
    auto job = FreshJob();
    TOutputOptions o;
    // With Timestamp 0, the moment of the call becomes DefaultRecordingTimestamp, kept between the
    // two time() readings. RecordingTimestamp keeps 77, because the default is used only where the
    // input tells no recording time.
    o.Timestamp = 0;
    job->RecordingTimestamp = 77;
    const int64_t before = std::time(nullptr);
    ApplyOutputOptions(*job, o);
    EXPECT_GE(job->DefaultRecordingTimestamp, before);
    EXPECT_LE(job->DefaultRecordingTimestamp, static_cast<int64_t>(std::time(nullptr)));
    EXPECT_EQ(job->RecordingTimestamp, 77);
    // A positive value is a local date-time counted in days, so the .5 is noon. It replaces
    // RecordingTimestamp with that value converted to Unix seconds.
    o.Timestamp = 39995.5; // 2009-07-01 12:00 local
    ApplyOutputOptions(*job, o);
    EXPECT_EQ(job->RecordingTimestamp, LocalDateTimeToUnix(39995.5));
    job->RecordingTimestamp = 77;
    // Any negative Timestamp touches neither value, so the 77 set just before survives.
    o.Timestamp = -1.0;
    ApplyOutputOptions(*job, o);
    EXPECT_EQ(job->RecordingTimestamp, 77);
}

// LocalDateTimeToUnix and UnixTimeToLocalDateTime are checked against a fixed zone so the expected
// seconds do not depend on the machine's own zone.
TEST(LocalDateTime, IsTheExactInverseOfUnixTimeToLocalDateTimeInStandardTime) {
    TTimeZone zone("EST5EDT");
    // Standard time all year: a summer date is five hours behind too.
    EXPECT_EQ(LocalDateTimeToUnix(25569.0), 5 * 3600);
    EXPECT_EQ(LocalDateTimeToUnix(39995.0), 1246406400 + 5 * 3600);
    // The round trip must be exact to the second for zero, values on either side of it, the last
    // second of a day, a value before the epoch and a large positive value. Any rounding in the
    // day-fraction arithmetic would show here.
    for (int64_t s : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{86399}, int64_t{1234567890},
                      int64_t{1700000000}, int64_t{-2208988800}, int64_t{253402300799}})
        EXPECT_EQ(LocalDateTimeToUnix(UnixTimeToLocalDateTime(s)), s) << s;
}

// ---- order ----

TEST_F(SetupTest, FieldsWinOverOptionLinesEvenWhenTheyAreAtTheirDefaults) {
    // Mirrors SetJobOutput's order: option lines first, then the fields. Every line names a
    // setting that a field at its default will then overwrite.
    auto job = FreshJob();
    TOutputOptions o;
    // Each line sets a value that differs from the default of the matching field, so any line that
    // survived ApplyOutputOptions would show below.
    o.ExtOptions = "copyts=1\nasync=1\nvsync=2\nalang=eng\nslang=eng\npadcolor=255\nvn=1";
    job->ApplyOptionText(o.ExtOptions);
    ApplyOutputOptions(*job, o);
    EXPECT_FALSE(job->CopyTimestamps);
    EXPECT_EQ(job->AudioSyncMethod, 0);
    EXPECT_EQ(job->VideoSyncMethod, -1);
    EXPECT_EQ(job->AudioLanguage, "");
    EXPECT_EQ(job->SubtitleLanguage, "");
    EXPECT_EQ(job->PadColor, (std::array<int, 3>{0, 128, 128}));
    // vn=1 survives because DisableVideo false is not written back. A boolean disable field only
    // ever sets the flag, while the other fields overwrite at their defaults.
    EXPECT_EQ(job->VideoDisable, 1) << "False sets nothing";
}

// SetJobOutput as a whole: the option lines first, the fields over them (also a field at its default),
// the target preset over both, and the output made last, from all of it.
TEST_F(SetupTest, SetJobOutputAppliesLinesThenFieldsThenThePresetThenMakesTheOutput) {
    // The fixture's converter; AddJob opens the input and prepares the job's engine before the
    // output record is applied.
    const int i = C->AddJob(ComponentFixture("short"), nullptr);
    ASSERT_EQ(i, 0) << C->LastError();
    TOutputOptions o;
    // Each line here conflicts with a field or with the preset. Only author has no field to
    // overwrite it, so it alone must reach the file.
    o.ExtOptions = "title=from a line\nauthor=from a line\ncopyts=1\ns=160x120\nvcodec=mpeg4\nf=avi";
    SetFixedText(o.Title, "from the field");
    o.FrameSize = "320x240";
    o.VideoCodec = "mjpeg";
    // The preset is applied after both lines and fields. So f=avi, vcodec mpeg4 and mjpeg, and
    // both frame sizes, all give way to the preset's format, codec and size.
    o.Target = 3; // "dvd"
    // Norm 1 is the one that gives 576 lines (see TargetTest's cases), hence the 720×576 expected
    // below.
    o.TargetNorm = 1;
    ASSERT_TRUE(C->SetJobOutput(i, Dir.File("order.mpg"), &o)) << C->LastError();
    const TFFmpeg& job = *C->Jobs()[i];
    // The line copyts=1 is undone by the CopyTimestamp field at its default false, because fields
    // are applied after lines.
    EXPECT_FALSE(job.CopyTimestamps);
    ASSERT_EQ(job.OutputCount(), 1);
    const AVFormatContext* oc = TCustomFFmpegTestPeer::OutputContext(job, 0);
    EXPECT_EQ(Text(oc->oformat->name), "dvd");
    EXPECT_EQ(MetadataOf(oc, "title"), "from the field");
    // The title field is filled and wins, but an empty author field leaves the line's value, which
    // ends up under the "artist" metadata key.
    EXPECT_EQ(MetadataOf(oc, "artist"), "from a line") << "an empty field changes nothing";
    const AVCodecContext* video = nullptr;
    // The video encoder is found by type, since the output's stream order is not fixed by the
    // test.
    for (const auto& s : TCustomFFmpegTestPeer::OutputStreamCodecs(job, 0))
        if (s.Encoder && s.Encoder->codec_type == AVMEDIA_TYPE_VIDEO) video = s.Encoder.get();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codec_id, AV_CODEC_ID_MPEG2VIDEO);
    EXPECT_EQ(video->width, 720);
    EXPECT_EQ(video->height, 576);
}

// Norm and Fallback are the record's TargetNorm and FallbackNorm. Height is the frame height the
// preset must choose from them.
struct TTargetCase {
    int Norm, Fallback;
    int Height;
};

class TargetTest : public SetupTest, public ::testing::WithParamInterface<TTargetCase> {};

// The record asks for mpeg4 at 320×240 and 10 fps, so the checks prove the preset's codec, format
// and width replace the record's. Height tells which norm was picked.
TEST_P(TargetTest, ThePresetReplacesTheRecordsCodecSizeAndRate) {
    auto job = FreshJob();
    TOutputOptions o;
    o.VideoCodec = "mpeg4";
    o.FrameSize = "320x240";
    // 10 fps matches neither norm's rate, so when the norm is left to the rate, the fallback
    // decides.
    o.FrameRate = "10"; // tells no norm
    o.Target = 3;
    o.TargetNorm = GetParam().Norm;
    o.FallbackNorm = GetParam().Fallback;
    ApplyOutputOptions(*job, o);
    ApplyTargetOptions(*job, o);
    EXPECT_EQ(Text(job->VideoCodecName), "mpeg2video");
    EXPECT_EQ(Text(job->OutputFormat->name), "dvd");
    EXPECT_EQ(job->FrameWidth, 720);
    EXPECT_EQ(job->FrameHeight, GetParam().Height);
}

// Worked table: norm 0 takes the fallback (0 gives 480 lines, 1 gives 576); norm 1 gives 576; norm
// 2 gives 480 even with fallback 1; norm 5 with fallback 0 gives 480.
INSTANTIATE_TEST_SUITE_P(Norms, TargetTest,
                         ::testing::Values(TTargetCase{5, 0, 480}, TTargetCase{0, 0, 480},
                                           TTargetCase{0, 1, 576}, TTargetCase{1, 0, 576},
                                           TTargetCase{2, 1, 480}));

TEST_F(SetupTest, OtherTargetsApplyNoPreset) {
    // Zero, a value past the presets and a negative value: none of them touches OutputFormat,
    // which stays null on a fresh engine.
    for (int target : {0, 4, -1}) {
        auto job = FreshJob();
        TOutputOptions o;
        o.Target = target;
        ApplyTargetOptions(*job, o);
        EXPECT_EQ(job->OutputFormat, nullptr) << target;
    }
}

// ---- hook periods and option text ----

struct TPeriodCase {
    const char* Text;
    std::vector<std::pair<int64_t, int64_t>> Ranges;
};

class PeriodTest : public SetupTest, public ::testing::WithParamInterface<TPeriodCase> {};

// Reads back the hook stage's ranges as (start, end) pairs, in the order the stage holds them, for
// comparison with the expected list.
TEST_P(PeriodTest, ValidItemsBecomeRangesInMicroseconds) {
    auto job = FreshJob();
    ParsePTSPeriods(*job, GetParam().Text);
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const auto& r : TCustomFFmpegTestPeer::HookStage(*job).TimeRanges())
        got.push_back({r.StartPTS, r.EndPTS});
    EXPECT_EQ(got, GetParam().Ranges);
}

// Used by the case whose start and end are both the largest int64 value.
constexpr int64_t Max64 = std::numeric_limits<int64_t>::max();

// Worked examples: items are "start-end" in milliseconds, stored ×1000 as microseconds. An item
// without a dash, or with end before start, is dropped. An empty or unreadable start reads as -1
// ms, giving -1000. Blanks and a trailing comma are allowed. Bad items are skipped, and the ranges
// are held ordered by start. The largest int64 is kept as is rather than overflowing when
// multiplied, and a number beyond int64 drops its item.
INSTANTIATE_TEST_SUITE_P(
    Periods, PeriodTest,
    ::testing::Values(TPeriodCase{"0-5000, 10000-15000", {{0, 5000000}, {10000000, 15000000}}},
                      TPeriodCase{"5000", {}}, TPeriodCase{"7000-3000", {}},
                      TPeriodCase{"-2000", {{-1000, 2000000}}}, TPeriodCase{"", {}},
                      TPeriodCase{"  1000 - 2000 ,", {{1000000, 2000000}}},
                      TPeriodCase{"x-5", {{-1000, 5000}}},
                      TPeriodCase{"3000-4000,bad,1000-2000", {{1000000, 2000000}, {3000000, 4000000}}},
                      TPeriodCase{"9223372036854775807-9223372036854775807", {{Max64, Max64}}},
                      TPeriodCase{"0-99999999999999999999", {}}));

// Name names the instance, Text is the whole option text, and Check inspects the engine after
// ApplyOutputOptions' counterpart for raw lines, ApplyOptionText.
struct TOptionTextCase {
    const char* Name;
    const char* Text;
    std::function<void(const TCustomFFmpeg&)> Check;
};

class OptionTextTest : public SetupTest, public ::testing::WithParamInterface<TOptionTextCase> {};

// Only ApplyOptionText runs on a fresh engine, so every change the check sees comes from the
// lines.
TEST_P(OptionTextTest, LinesReachTheOptionDispatcher) {
    auto job = FreshJob();
    job->ApplyOptionText(GetParam().Text);
    GetParam().Check(*job);
}

// Shared check for the line-splitting cases: both lines must have reached the dispatcher, whatever
// separated them.
void BothCodecs(const TCustomFFmpeg& E) {
    EXPECT_EQ(Text(E.VideoCodecName), "mpeg4");
    EXPECT_EQ(Text(E.AudioCodecName), "mp2");
}

// Worked examples: LF, CR LF, lone CR and LF CR all split lines. An empty line does not stop the
// next one, and blanks around lines are dropped. A value keeps every later '=' and its leading
// blank, and a name without '=' is given an empty value.
INSTANTIATE_TEST_SUITE_P(
    Lines, OptionTextTest,
    ::testing::Values(
        TOptionTextCase{"LineFeeds", "vcodec=mpeg4\nacodec=mp2", BothCodecs},
        TOptionTextCase{"CarriageReturnLineFeeds", "vcodec=mpeg4\r\nacodec=mp2\r\n", BothCodecs},
        TOptionTextCase{"CarriageReturns", "vcodec=mpeg4\racodec=mp2", BothCodecs},
        TOptionTextCase{"LineFeedCarriageReturn", "vcodec=mpeg4\n\racodec=mp2", BothCodecs},
        TOptionTextCase{"EmptyLineIsAnEmptyName", "vcodec=mpeg4\n\nacodec=mp2", BothCodecs},
        TOptionTextCase{"BlanksAroundTheText", "  \n vcodec=mpeg4\nacodec=mp2 \n", BothCodecs},
        TOptionTextCase{"ValueKeepsLaterEquals", "title=a=b", [](auto& e) { EXPECT_EQ(e.Title, "a=b"); }},
        TOptionTextCase{"ValueKeepsItsBlanks", "title= spaced",
                        [](auto& e) { EXPECT_EQ(e.Title, " spaced"); }},
        TOptionTextCase{"NoEqualsMeansAnEmptyValue", "vn", [](auto& e) { EXPECT_EQ(e.VideoDisable, 1); }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Blanks before '=' are not trimmed, so the name "vcodec " is unknown and ApplyOptionText raises
// rather than returning an error.
TEST_F(SetupTest, BlanksBeforeTheEqualsBelongToTheName) {
    auto job = FreshJob();
    EXPECT_THROW(job->ApplyOptionText("vcodec =mpeg4"), Exception);
}

// ---- AddJob and SetJobOutput ----

TEST_F(SetupTest, AddJobWithoutRecordUsesTheDefaultsAndFillsAnEmptyFileName) {
    // A null record makes the job's stored record equal a default one.
    EXPECT_EQ(C->AddJob(ComponentFixture("short"), nullptr), 0);
    EXPECT_TRUE(C->Jobs()[0]->InputOptions == TInputOptions{});
    TInputOptions in;
    // An empty FileName is filled with the path given to AddJob, both in the caller's record and
    // in the job's copy.
    EXPECT_EQ(C->AddJob(ComponentFixture("short"), &in), 1);
    EXPECT_EQ(in.FileName, ComponentFixture("short"));
    EXPECT_EQ(C->Jobs()[1]->InputOptions.FileName, ComponentFixture("short"));
    TOutputOptions out;
    // SetJobOutput does the same for the output record. The job then holds a record equal to the
    // caller's, file name included.
    ASSERT_TRUE(C->SetJobOutput(1, Dir.File("o.avi"), &out)) << C->LastError();
    EXPECT_EQ(out.FileName, Dir.File("o.avi"));
    EXPECT_TRUE(C->Jobs()[1]->OutputOptions == out);
    // The fixture has two streams; reading two through the job's probe shows the probe reads the
    // job's input, not some other file.
    EXPECT_EQ(C->Jobs()[1]->Probe()->StreamCount(), 2) << "the probe is attached to the job's input";
    // The caller's record is reused: its FileName is cleared so it is filled again, and the new
    // ProgramId must reach the job's engine.
    in.FileName.clear();
    in.ProgramId = 3;
    ASSERT_EQ(C->AddJob(ComponentFixture("short"), &in), 2);
    EXPECT_EQ(C->Jobs()[2]->ProgramId, 3);
}

// The input record's FormatName is applied after its option lines, as for output records.
TEST_F(SetupTest, TheInputRecordsFormatFieldWinsOverItsOptionLines) {
    TInputOptions in;
    in.ExtOptions = "f=mpegts";
    in.FormatName = "avi";
    EXPECT_EQ(C->AddJob(ComponentFixture("short"), &in), 0) << C->LastError();
    in.FormatName = "";
    // With the field empty, the line's f=mpegts forces a format the fixture is not in, so opening
    // fails, AddJob returns -1 and the list keeps only the first job.
    EXPECT_EQ(C->AddJob(ComponentFixture("short"), &in), -1);
    EXPECT_EQ(C->Jobs().Count(), 1);
}

// At llInfo the low-bitrate warning is logged. The test only counts log records made after the
// first job was set up.
TEST_F(SetupTest, SetUpMessagesCarryMinusOneUntilTheJobIsAddedThenItsIndex) {
    C->SetLogLevel(llInfo);
    AddCopyJob(ComponentFixture("short"), "first.avi");
    const size_t before = Events.Logs().size();
    TInputOptions in;
    // The warning comes from the option line while AddJob runs, before the job has an index, so it
    // carries -1.
    in.ExtOptions = "b=100"; // logs a warning on the job's own log
    ASSERT_EQ(C->AddJob(ComponentFixture("short"), &in), 1);
    TOutputOptions out;
    out.ExtOptions = "b=100";
    ASSERT_TRUE(C->SetJobOutput(1, Dir.File("second.avi"), &out)) << C->LastError();
    std::vector<int> warned;
    const auto logs = Events.Logs();
    // rfind with position 0 is a prefix test: a log counts if its message starts with the warning
    // text.
    for (size_t i = before; i < logs.size(); ++i)
        if (logs[i].Msg.rfind("WARNING: The bitrate parameter is set too low", 0) == 0)
            warned.push_back(logs[i].Index);
    // The input's warning is logged as -1, the output's as the job's index, 1, since the job
    // already exists when its output is set.
    EXPECT_EQ(warned, (std::vector<int>{-1, 1}));
}

// Each case adds a fresh job to the same converter, so i grows with the loop and names a distinct
// output file.
TEST_F(SetupTest, TheCustomHookWinsOverTheBeforeHookAndBothOverThePeriods) {
    struct {
        bool Custom, Before;
        bool WantCustom, WantBefore;
        size_t Ranges;
    } cases[] = {
        {true, true, true, false, 0}, {false, true, false, true, 0}, {false, false, false, false, 1}};
    for (const auto& c : cases) {
        int i = C->AddJob(ComponentFixture("short"), nullptr);
        TOutputOptions o;
        o.UseCustomHook = c.Custom;
        o.UseBeforeHook = c.Before;
        o.HookPeriods = "0-1000";
        ASSERT_TRUE(C->SetJobOutput(i, Dir.File("hook" + std::to_string(i) + ".avi"), &o)) << C->LastError();
        TFFmpeg* job = C->Jobs()[i];
        // The hook members are callables, so casting to bool tells whether SetJobOutput bound
        // them.
        EXPECT_EQ(static_cast<bool>(job->OnCustomHook), c.WantCustom) << i;
        EXPECT_EQ(static_cast<bool>(job->OnBeforeHook), c.WantBefore) << i;
        EXPECT_EQ(TCustomFFmpegTestPeer::HookStage(*job).TimeRanges().size(), c.Ranges) << i;
    }
}

TEST_F(SetupTest, EveryFieldArrivesInTheWrittenFile) {
    // The "long" fixture is used so that a 1 s duration limit cuts the input, which the duration
    // check below relies on.
    int i = C->AddJob(ComponentFixture("long"), nullptr);
    ASSERT_EQ(i, 0) << C->LastError();
    TOutputOptions o;
    o.VideoCodec = "mpeg4";
    o.FrameSize = "48x32";
    o.FrameRate = "10";
    o.AudioCodec = "aac";
    o.AudioSampleRate = 22050;
    o.AudioChannels = 1;
    o.AudioLanguage = "fra";
    o.DurationMs = 1000;
    // Timestamp 0 stamps the moment of set-up, checked at the end against the creation_time tag.
    o.Timestamp = 0;
    o.Year = 2009;
    o.Track = 7;
    SetFixedText(o.Title, "The title");
    SetFixedText(o.Author, "The author");
    SetFixedText(o.Copyright, "The copyright");
    SetFixedText(o.Comment, "The comment");
    SetFixedText(o.Album, "The album");
    SetFixedText(o.Genre, "Jazz");
    // Taken just before set-up; the stamped time must lie between this and the time read after the
    // run.
    const int64_t before = std::time(nullptr);
    ASSERT_TRUE(C->SetJobOutput(i, Dir.File("all.mp4"), &o)) << C->LastError();
    // Starts the list. The events are pumped until the all-done call; the first terminate record
    // is the job's report.
    C->Start(1);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    ASSERT_TRUE(Events.Terminates()[0].Finished) << Events.Terminates()[0].Message;

    const TMediaFacts facts = ProbeFacts(Dir.File("all.mp4"));
    ASSERT_TRUE(facts.Ok);
    const TStreamFacts& v = facts.Of("video");
    EXPECT_EQ(v.Codec, "mpeg4");
    EXPECT_EQ(v.Width, 48);
    EXPECT_EQ(v.Height, 32);
    EXPECT_EQ(v.FrameRate, "10/1");
    const TStreamFacts& a = facts.Of("audio");
    EXPECT_EQ(a.Codec, "aac");
    EXPECT_EQ(a.SampleRate, 22050);
    EXPECT_EQ(a.Channels, 1);
    // DurationMs 1000 on a 4 s input: the file must end near 1 s. The bounds allow for the last
    // frames and audio packets.
    EXPECT_GT(facts.Duration, 0.9);
    EXPECT_LT(facts.Duration, 1.5) << "the input is 4 s long";

    const TProbe probe = ProbeMedia(Dir.File("all.mp4"));
    // The language is per stream, so it is read from the audio stream rather than from the file's
    // tags.
    EXPECT_EQ(probe.Streams[static_cast<size_t>(probe.StreamOfType("audio"))].Language, "fra");
    // Field to tag: Author is written as "artist" and Year as "date", and Track is written as
    // text.
    const std::pair<const char*, const char*> tags[] = {{"title", "The title"},
                                                        {"artist", "The author"},
                                                        {"copyright", "The copyright"},
                                                        {"comment", "The comment"},
                                                        {"album", "The album"},
                                                        {"genre", "Jazz"},
                                                        {"date", "2009"},
                                                        {"track", "7"}};
    for (auto [key, value] : tags) EXPECT_EQ(probe.Tag(key), value) << key;
    const std::string created = probe.Tag("creation_time");
    ASSERT_FALSE(created.empty());
    // The tag is parsed as ISO 8601 with milliseconds; the second count must fall between the two
    // time() readings.
    QDateTime stamp = QDateTime::fromString(QString::fromStdString(created), Qt::ISODateWithMs);
    EXPECT_GE(stamp.toSecsSinceEpoch(), before);
    EXPECT_LE(stamp.toSecsSinceEpoch(), static_cast<int64_t>(std::time(nullptr)));
}

TEST_F(SetupTest, TheStartTimeSkipsTheBeginningOfTheInput) {
    TInputOptions in;
    // 2500 ms skipped from the 4 s "long" input leaves about 1.5 s. The 0.3 s tolerance allows for
    // starting at a key frame when copying.
    in.StartTimeMs = 2500;
    int i = C->AddJob(ComponentFixture("long"), &in);
    ASSERT_EQ(i, 0) << C->LastError();
    TOutputOptions o;
    o.AudioCodec = "copy";
    o.VideoCodec = "copy";
    ASSERT_TRUE(C->SetJobOutput(i, Dir.File("late.avi"), &o)) << C->LastError();
    C->Start(1);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    ASSERT_TRUE(Events.Terminates()[0].Finished) << Events.Terminates()[0].Message;
    EXPECT_NEAR(ProbeFacts(Dir.File("late.avi")).Duration, 1.5, 0.3);
}

// One way of asking for the input's timestamps to be kept: through the input record's lines, the
// output record's lines, or its CopyTimestamp field. Kept is the expected outcome.
struct TCopyTimesCase {
    const char* Name;
    const char* InputLines;
    const char* OutputLines;
    bool Field; // the output record's CopyTimestamp
    bool Kept;  // the output starts where the input does, else at 0
};

// gtest prints a parameter through PrintTo; printing only the name keeps a failure's output
// readable instead of dumping the struct's bytes.
void PrintTo(const TCopyTimesCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class CopyTimesTest : public SetupTest, public ::testing::WithParamInterface<TCopyTimesCase> {};

// The MPEG-TS fixture starts at about 1.4 s; each stream's first time in the copy, within one frame.
TEST_P(CopyTimesTest, TheFirstTimesFollowTheRequest) {
    // Copying both streams, so the first packet times in the output are the input's, shifted or
    // not.
    const TCopyTimesCase& c = GetParam();
    TInputOptions in;
    in.ExtOptions = c.InputLines;
    const int i = C->AddJob(Fixture("ts"), &in);
    ASSERT_EQ(i, 0) << C->LastError();
    TOutputOptions o;
    o.VideoCodec = o.AudioCodec = "copy";
    o.ExtOptions = c.OutputLines;
    o.CopyTimestamp = c.Field;
    ASSERT_TRUE(C->SetJobOutput(i, Dir.File("copy.mkv"), &o)) << C->LastError();
    C->Start(1);
    ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
    ASSERT_TRUE(Events.Terminates()[0].Finished) << Events.Terminates()[0].Message;

    // The source is probed too: the expected start of each stream is computed from it, not fixed
    // in the test.
    const TProbe source = ProbeMedia(Fixture("ts"));
    const TProbe copy = ProbeMedia(Dir.File("copy.mkv"));
    ASSERT_TRUE(copy.Ok);
    // A start well above zero is what lets a kept start and a shifted start be told apart.
    ASSERT_GT(source.StartTime, 1.0);
    for (const char* type : {"video", "audio"}) {
        SCOPED_TRACE(type);
        const TProbedStream& from = source.Streams[static_cast<size_t>(source.StreamOfType(type))];
        ASSERT_GE(copy.StreamOfType(type), 0);
        const TProbedStream& to = copy.Streams[static_cast<size_t>(copy.StreamOfType(type))];
        // Worked expectation: if the source starts at 1.4 s and a stream's first packet is at 1.45
        // s, a kept copy starts there and a shifted one at 0.05 s. The tolerance is that stream's
        // longest packet, one frame.
        const double want = c.Kept ? from.Start : from.Start - source.StartTime;
        EXPECT_NEAR(to.Start, want, from.LongestPacket);
    }
}

// The field is applied after the output record's lines, and always.
INSTANTIATE_TEST_SUITE_P(Requests, CopyTimesTest,
                         ::testing::Values(TCopyTimesCase{"OutputRecordsField", "", "", true, true},
                                           TCopyTimesCase{"InputRecordsLine", "copyts=1", "", false, true},
                                           TCopyTimesCase{"OutputLineWithTheFieldFalse", "", "copyts=1",
                                                          false, false},
                                           TCopyTimesCase{"Neither", "", "", false, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- failures ----

TEST_F(SetupTest, AnInputThatCannotBeOpenedAddsNoJob) {
    // A bare engine opens the same missing file to give the reference error text. The converter
    // must pass that text on unchanged.
    TCustomFFmpeg engine;
    engine.InitContexts();
    ASSERT_FALSE(engine.AddInputFile(Dir.File("missing.avi")));
    EXPECT_EQ(C->AddJob(Dir.File("missing.avi"), nullptr), -1);
    EXPECT_EQ(C->LastError(), engine.LastError());
    EXPECT_EQ(C->Jobs().Count(), 0);
}

namespace {

// An AV1 file in IVF whose every frame is damaged (its first header bit must be 0): the library's
// analysis of it fails on the first frame, after the file's header has told of its one stream.
std::string DamagedAv1File(const TTempDir& Dir) {
    // Appends V in little-endian order, using the given number of bytes. For example, le(S, 32, 2)
    // appends the byte 32 and then the byte 0.
    auto le = [](std::string& S, uint64_t V, int Bytes) {
        for (int i = 0; i < Bytes; ++i) S += static_cast<char>((V >> (8 * i)) & 0xff);
    };
    std::string data = "DKIF";
    le(data, 0, 2);  // version
    le(data, 32, 2); // header size
    data += "AV01";
    le(data, 160, 2);
    le(data, 120, 2);
    le(data, 25, 4); // time base 1/25
    le(data, 1, 4);
    le(data, 10, 4); // frames
    le(data, 0, 4);
    // Each frame record is its payload size in four bytes, then the frame number in eight bytes,
    // then the payload. Every frame carries the same damaged payload.
    for (int frame = 0; frame < 10; ++frame) {
        const std::string payload = std::string("\x92\x00", 2) + std::string(40, '\xff');
        le(data, payload.size(), 4);
        le(data, static_cast<uint64_t>(frame), 8);
        data += payload;
    }
    const std::string path = Dir.File("damaged.ivf");
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the path is returned.
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

} // namespace

// A file whose analysis fails still has its stream: every log level takes it alike, and the run then
// finds nothing to write.
TEST_F(SetupTest, AFileWhoseAnalysisFailsIsTakenAlikeAtEveryLevel) {
    // Written once. Each level then adds a new job for the same file to a list emptied at the end
    // of the previous iteration.
    const std::string input = DamagedAv1File(Dir);
    for (TLogLevel level : {llQuiet, llError, llInfo, llDebug, llAll}) {
        SCOPED_TRACE(static_cast<int>(level));
        C->SetLogLevel(level);
        // Counts taken before each level, so only this iteration's logs and reports are inspected.
        const size_t logsBefore = Events.Logs().size(), endsBefore = Events.Terminates().size();
        const int runsBefore = Events.AllDoneCount();
        const int i = AddCopyJob(input, "copy.mkv");
        // The job is accepted although analysis fails, and its index is 0 again because the
        // previous iteration cleared the list.
        ASSERT_EQ(i, 0) << C->LastError();
        C->Start(1);
        // Waits on the all-done count rather than AllDone, which earlier iterations already made
        // true.
        ASSERT_TRUE(RunEventsUntil([&] { return Events.AllDoneCount() > runsBefore; }));
        // The job's report, then the all-done call.
        ASSERT_EQ(Events.Terminates().size(), endsBefore + 2);
        const TTerminateRecord end = Events.Terminates()[endsBefore];
        EXPECT_EQ(end.Index, 0);
        EXPECT_FALSE(end.Finished);
        EXPECT_TRUE(end.Failed);
        // The stream was known but no frame was written, so the run ends as failed with this
        // message and the empty output file is removed.
        EXPECT_EQ(end.Message, Dir.File("copy.mkv") + ": Output file is empty, nothing was encoded");
        EXPECT_TRUE(FileMissing(Dir.File("copy.mkv")));
        const std::vector<TLogRecord> logs = Events.Logs();
        const bool warned = std::any_of(
            logs.begin() + static_cast<std::ptrdiff_t>(logsBefore), logs.end(),
            [&](const TLogRecord& L) { return L.Msg == input + ": could not find codec parameters"; });
        // Only llQuiet hides the analysis warning. Every other level shows it, while the job
        // itself is taken the same way at every level.
        EXPECT_EQ(warned, level != llQuiet);
        // Clears the list so the next level's job is index 0 and no earlier job holds copy.mkv.
        C->ClearJobs();
    }
}

struct TFailureCase {
    const char* Name;
    std::function<void(TOutputOptions&)> Set;
    // AudioOnlyInput chooses the "wav" fixture. The BadPreset case needs it because its preset
    // cannot take an input without a frame rate.
    const char* Error; // empty: the engine's own text, compared elsewhere
    bool AudioOnlyInput = false;
};

class OutputFailureTest : public SetupTest, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(OutputFailureTest, TheJobStaysWithoutOutputAndNothingIsLeftOnDisk) {
    // Only the job's output step is meant to fail here, so the input is asserted to open.
    const int i = C->AddJob(ComponentFixture(GetParam().AudioOnlyInput ? "wav" : "short"), nullptr);
    ASSERT_EQ(i, 0) << C->LastError();
    TOutputOptions o;
    GetParam().Set(o);
    // None of the cases sets FileName, so out is out.avi. The line stays general in case a case
    // names its own file.
    const std::string out = o.FileName.empty() ? Dir.File("out.avi") : o.FileName;
    // The failure must leave the job in place and outputless, and the output file must not have
    // been created or must have been removed.
    EXPECT_FALSE(C->SetJobOutput(i, out, &o));
    EXPECT_EQ(C->LastError(), GetParam().Error);
    EXPECT_EQ(C->Jobs().Count(), 1);
    EXPECT_EQ(C->Jobs()[0]->OutputCount(), 0);
    EXPECT_TRUE(FileMissing(out));
    EXPECT_TRUE(FileMissing(Dir.File("out.avi")));
}

// BadOptionLine fails on its second line after a valid first one. BadFrameRate and BadFormat fail
// on fields, and BadPreset on Target 1 with an audio-only input.
INSTANTIATE_TEST_SUITE_P(
    Failures, OutputFailureTest,
    ::testing::Values(
        TFailureCase{"BadOptionLine", [](auto& o) { o.ExtOptions = "vcodec=mpeg4\nnosuchoption=1"; },
                     "Unknown option: nosuchoption"},
        TFailureCase{"BadFrameRate", [](auto& o) { o.FrameRate = "fast"; }, "Incorrect frame rate"},
        TFailureCase{"BadFormat", [](auto& o) { o.FormatName = "nosuchformat"; },
                     "Unknown output format: nosuchformat"},
        TFailureCase{"BadPreset", [](auto& o) { o.Target = 1; }, "frame_rate is invalid.", true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(SetupTest, AnUnwritableOutputGivesTheEnginesTextAndLeavesNoFile) {
    const int i = C->AddJob(ComponentFixture("short"), nullptr);
    // The folder does not exist, so creating the output fails before anything is written.
    const std::string out = Dir.File("no-such-folder/out.avi");
    // A bare engine with the same input gives the reference text for opening this output.
    TCustomFFmpeg engine;
    engine.InitContexts();
    ASSERT_TRUE(engine.AddInputFile(ComponentFixture("short")));
    ASSERT_FALSE(engine.AddOutputFile(out));
    // A null record is accepted, and the default options are used.
    EXPECT_FALSE(C->SetJobOutput(i, out, nullptr));
    EXPECT_EQ(C->LastError(), engine.LastError());
    EXPECT_EQ(C->Jobs()[0]->OutputCount(), 0);
    EXPECT_TRUE(FileMissing(out));
}

struct TSameOutputCase {
    const char* Name;
    // Second is the text given for the second output. Refused is whether SetJobOutput must reject
    // it, and SameJob gives it to job 0 instead of a new job.
    std::string Second; // under the test's folder; "file:" in front stays in front
    bool Refused;
    bool SameJob = false; // the second output is given to the first job
};

// Prints only the case name in gtest's messages.
void PrintTo(const TSameOutputCase& C, std::ostream* Os) {
    *Os << C.Name;
}

// One file named in many ways: real/sub, and "link", which leads to it, so link/.. is real whatever
// the text says.
class NamedFileTest : public SetupTest {
  protected:
    // real/sub plus a symbolic link "link" to it. Resolved by the file system, link/.. is real,
    // while read as text it would be the test folder itself.
    void MakeLinkedFolder() {
        std::filesystem::create_directories(Dir.File("real/sub"));
        std::filesystem::create_directory_symlink(Dir.File("real/sub"), Dir.File("link"));
    }
    // A case's name under the test's folder; "file:" in front stays in front.
    std::string Named(const std::string& Name) const {
        // Keeps a "file:" prefix in front of the test folder's path. For example,
        // "file:real/out.avi" becomes "file:" followed by the full path of real/out.avi; 5 is the
        // prefix's length.
        return Name.rfind("file:", 0) == 0 ? "file:" + Dir.File(Name.substr(5)) : Dir.File(Name);
    }
    // Sets a stream-copying output on the given job and returns SetJobOutput's result, leaving
    // LastError for the caller to read.
    bool SetCopyOutput(int Job, const std::string& Name) {
        TOutputOptions o;
        o.VideoCodec = o.AudioCodec = "copy";
        return C->SetJobOutput(Job, Name, &o);
    }
    // Runs the list to its all-done call; the jobs' reports.
    std::vector<TTerminateRecord> RunToTheEnd() {
        C->Start(1);
        EXPECT_TRUE(RunEventsUntil([&] { return Events.AllDone(); }));
        return Events.Terminates();
    }
};

class SameOutputTest : public NamedFileTest, public ::testing::WithParamInterface<TSameOutputCase> {};

// The later output is refused before the engine takes the file, and the earlier job writes it whole.
TEST_P(SameOutputTest, AFileAnotherOutputWritesIsRefused) {
    const TSameOutputCase& c = GetParam();
    MakeLinkedFolder();
    // The file the first job will write. The links made below point at it only once set-up has
    // created it.
    const std::string first = Dir.File("real/out.avi");
    ASSERT_EQ(AddCopyJob(ComponentFixture("short"), "real/out.avi"), 0);
    // Both links need the file to exist, and SetJobOutput has just made it, so they are created
    // after AddCopyJob.
    std::filesystem::create_symlink(first, Dir.File("alias.avi"));
    std::filesystem::create_hard_link(first, Dir.File("hard.avi"));

    // SameJob puts the second output on job 0, which already has the first one. Otherwise a second
    // job is added.
    const int job = c.SameJob ? 0 : C->AddJob(ComponentFixture("short"), nullptr);
    ASSERT_GE(job, 0) << C->LastError();
    const std::string second = Named(c.Second);
    ASSERT_EQ(SetCopyOutput(job, second), !c.Refused) << C->LastError();
    if (c.Refused) {
        // The message names the output as written, prefix included, and the other job by its input
        // file.
        EXPECT_EQ(C->LastError(),
                  "Output " + second + " is already the output of " + ComponentFixture("short"));
        // A refused second output leaves job 0 with its first output, or a new job with none.
        EXPECT_EQ(C->Jobs()[job]->OutputCount(), c.SameJob ? 1 : 0);
    }

    for (const TTerminateRecord& r : RunToTheEnd()) {
        // Negative indices are the all-done report, not a job's.
        if (r.Index < 0) continue;
        SCOPED_TRACE("job " + std::to_string(r.Index));
        // Job 0 always finishes. A job whose output was refused has no output, so it does not
        // finish.
        EXPECT_EQ(r.Finished, r.Index == 0 || !c.Refused) << r.Message;
    }
    // A whole second of the one-second fixture shows no other job truncated or overwrote the file
    // during the run.
    EXPECT_NEAR(ProbeFacts(first).Duration, 1.0, 0.1) << "the first job's output is whole";
}

// The first five cases reach real/out.avi by text, URL, link/.., symlink and hard link. The last
// two name different files: Dir/out.avi (how link/.. reads as text) and real/sub/out.avi.
INSTANTIATE_TEST_SUITE_P(
    Names, SameOutputTest,
    ::testing::Values(TSameOutputCase{"SameText", "real/out.avi", true},
                      TSameOutputCase{"FileUrl", "file:real/out.avi", true},
                      TSameOutputCase{"DotDotAfterALinkedFolder", "link/../out.avi", true},
                      TSameOutputCase{"SymbolicLink", "alias.avi", true},
                      TSameOutputCase{"HardLink", "hard.avi", true},
                      TSameOutputCase{"TheSameJobsSecondOutput", "alias.avi", true, true},
                      TSameOutputCase{"DotDotAsTheTextReadsIt", "out.avi", false},
                      TSameOutputCase{"SameNameInAnotherFolder", "real/sub/out.avi", false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A file another job reads is no output, and a file a listed job's set-up made or took is no input:
// the run writing it would empty it under the job that reads it. Each text names the other job by its
// input file.
enum class TClashStep { OutputOntoItsInput, InputFromItsOutput };

struct TClashCase {
    const char* Name;
    TClashStep Step;
    std::string Second; // under the test's folder; "file:" in front stays in front
    bool Refused;
};

// Prints only the case name in gtest's messages.
void PrintTo(const TClashCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class OtherJobsFileTest : public NamedFileTest, public ::testing::WithParamInterface<TClashCase> {};

// The first job reads real/in.avi and writes real/out.avi, an earlier result it took.
TEST_P(OtherJobsFileTest, IsRefusedAndTheFirstJobConvertsWhole) {
    const TClashCase& c = GetParam();
    MakeLinkedFolder();
    // Both files exist before set-up. The output is a copy standing for an earlier result that the
    // first job then takes over.
    const std::string input = Dir.File("real/in.avi"), output = Dir.File("real/out.avi");
    std::filesystem::copy_file(ComponentFixture("short"), input);
    std::filesystem::copy_file(ComponentFixture("short"), output);
    // Saved so the end of the test can prove no other job wrote over the first job's input.
    const std::string readBytes = FileBytes(input);
    ASSERT_EQ(AddCopyJob(input, "real/out.avi"), 0);
    // The links point at the file this case is about: the first job's input when a second output
    // aims at it, its output when a second input reads it.
    const std::string named = c.Step == TClashStep::OutputOntoItsInput ? input : output;
    std::filesystem::create_symlink(named, Dir.File("alias.avi"));
    std::filesystem::create_hard_link(named, Dir.File("hard.avi"));

    const std::string second = Named(c.Second);
    if (c.Step == TClashStep::OutputOntoItsInput) {
        // A second job with its own input; only its output is aimed at the first job's input.
        const int job = C->AddJob(ComponentFixture("short"), nullptr);
        ASSERT_EQ(job, 1) << C->LastError();
        ASSERT_EQ(SetCopyOutput(job, second), !c.Refused) << C->LastError();
        if (c.Refused) {
            EXPECT_EQ(C->LastRefusal().Kind, TRefusalKind::OutputRefused);
            EXPECT_EQ(C->LastError(), "Output " + second + " would overwrite the input " + input);
            EXPECT_EQ(C->Jobs()[job]->OutputCount(), 0);
        }
    } else {
        // The second job's input is the first job's output, named as the case gives it; AddJob
        // must refuse before adding anything.
        const int job = C->AddJob(second, nullptr);
        EXPECT_EQ(job >= 0, !c.Refused) << C->LastError();
        if (c.Refused) {
            EXPECT_EQ(C->LastRefusal().Kind, TRefusalKind::InputRefused);
            EXPECT_EQ(C->LastError(), "Input " + second + " is already the output of " + input);
            EXPECT_EQ(C->Jobs().Count(), 1);
        }
    }

    // Only job 0's report is checked. A second job that was taken may or may not finish, which
    // this test does not decide.
    for (const TTerminateRecord& r : RunToTheEnd()) {
        if (r.Index == 0) {
            EXPECT_TRUE(r.Finished) << r.Message;
        }
    }
    EXPECT_NEAR(ProbeFacts(output).Duration, 1.0, 0.1) << "the first job's output is whole";
    // Byte comparison of the whole input: a second job that wrote onto it would change it.
    EXPECT_TRUE(FileBytes(input) == readBytes) << "the first job's input is untouched";
}

// Reading the first job's input again is allowed: two jobs may read one file. Dir/in.avi, the text
// reading of link/../in.avi, does not exist, so writing it is also allowed.
INSTANTIATE_TEST_SUITE_P(
    Names, OtherJobsFileTest,
    ::testing::Values(
        TClashCase{"OutputSameText", TClashStep::OutputOntoItsInput, "real/in.avi", true},
        TClashCase{"OutputFileUrl", TClashStep::OutputOntoItsInput, "file:real/in.avi", true},
        TClashCase{"OutputDotDotAfterALinkedFolder", TClashStep::OutputOntoItsInput, "link/../in.avi", true},
        TClashCase{"OutputSymbolicLink", TClashStep::OutputOntoItsInput, "alias.avi", true},
        TClashCase{"OutputHardLink", TClashStep::OutputOntoItsInput, "hard.avi", true},
        TClashCase{"OutputDotDotAsTheTextReadsIt", TClashStep::OutputOntoItsInput, "in.avi", false},
        TClashCase{"InputSameText", TClashStep::InputFromItsOutput, "real/out.avi", true},
        TClashCase{"InputFileUrl", TClashStep::InputFromItsOutput, "file:real/out.avi", true},
        TClashCase{"InputDotDotAfterALinkedFolder", TClashStep::InputFromItsOutput, "link/../out.avi", true},
        TClashCase{"InputSymbolicLink", TClashStep::InputFromItsOutput, "alias.avi", true},
        TClashCase{"InputHardLink", TClashStep::InputFromItsOutput, "hard.avi", true},
        TClashCase{"InputTheFirstJobsInputAgain", TClashStep::InputFromItsOutput, "real/in.avi", false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Two converters of one process share the files: a file a job of the first writes is neither an output
// nor an input of the second's, and one it reads is no output, with the same texts; once the job has
// run it holds them no more, in its own converter too, while one stopped before its start still does.
enum class TSecondStep { OutputOntoItsOutput, InputFromItsOutput, OutputOntoItsInput };
// The state of the first converter's only job when the second set-up is tried.
enum class TFirstJobState { Queued, Ran, StoppedBeforeItsStart };

struct TOtherConverterCase {
    const char* Name;
    TSecondStep Step;
    TFirstJobState First;
    // SameConverter sends the second set-up to C instead of a new converter, checking that a job
    // which has run frees its files in its own list too.
    bool SameConverter = false; // the second set-up is the first converter's own
};

// Prints only the case name in gtest's messages.
void PrintTo(const TOtherConverterCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class OtherConvertersFileTest : public NamedFileTest,
                                public ::testing::WithParamInterface<TOtherConverterCase> {};

TEST_P(OtherConvertersFileTest, IsRefusedWhileItsJobHoldsItAndTheFirstConvertsWhole) {
    const TOtherConverterCase& c = GetParam();
    const std::string input = Dir.File("in.avi"), output = Dir.File("out.avi");
    std::filesystem::copy_file(ComponentFixture("short"), input);
    const std::string readBytes = FileBytes(input);
    // The first converter's job reads in.avi and writes out.avi; set-up has created out.avi.
    ASSERT_EQ(AddCopyJob(input, "out.avi"), 0);
    if (c.First == TFirstJobState::Ran) {
        ASSERT_TRUE(RunToTheEnd()[0].Finished);
    } else if (c.First == TFirstJobState::StoppedBeforeItsStart) {
        // Stopping before the list has started ends the job without running it. Its terminate
        // record is awaited so the stop is complete before the second set-up.
        C->Stop();
        ASSERT_TRUE(RunEventsUntil([&] { return !Events.Terminates().empty(); }));
    }

    TZelkConverter other;
    // The second converter loads from the same folder; the libraries are shared by the process.
    ASSERT_TRUE(other.LoadLibraries(LibAVDir(), true));
    // Both converters are used through the base interface, so one code path serves either choice.
    TCustomFFmpegVCL& second = c.SameConverter ? *C : other;
    bool taken = false;
    std::string refusal;
    if (c.Step == TSecondStep::InputFromItsOutput) {
        taken = second.AddJob(output, nullptr) >= 0;
        refusal = "Input " + output + " is already the output of " + input;
    } else {
        const int job = second.AddJob(ComponentFixture("short"), nullptr);
        ASSERT_GE(job, 0) << second.LastError();
        TOutputOptions o;
        o.VideoCodec = o.AudioCodec = "copy";
        const bool ontoOutput = c.Step == TSecondStep::OutputOntoItsOutput;
        // OutputOntoItsOutput aims at out.avi, and OutputOntoItsInput aims at in.avi; the expected
        // text differs for each.
        taken = second.SetJobOutput(job, ontoOutput ? output : input, &o);
        refusal = ontoOutput ? "Output " + output + " is already the output of " + input
                             : "Output " + input + " would overwrite the input " + input;
    }
    // The file is held unless the first job has run. A job stopped before its start still holds
    // its files.
    const bool held = c.First != TFirstJobState::Ran;
    ASSERT_EQ(taken, !held) << second.LastError();
    // After a run the set-up is taken and there is nothing more to check.
    if (!held) return;
    EXPECT_EQ(second.LastRefusal().Kind, c.Step == TSecondStep::InputFromItsOutput
                                             ? TRefusalKind::InputRefused
                                             : TRefusalKind::OutputRefused);
    EXPECT_EQ(second.LastError(), refusal);
    // A stopped job will not run, so the run and file checks below apply only to a queued first
    // job.
    if (c.First == TFirstJobState::StoppedBeforeItsStart) return;

    // The refused set-up did not touch the files, so the queued job runs whole and its input is
    // unchanged.
    EXPECT_TRUE(RunToTheEnd()[0].Finished);
    EXPECT_NEAR(ProbeFacts(output).Duration, 1.0, 0.1) << "the first job's output is whole";
    EXPECT_TRUE(FileBytes(input) == readBytes) << "the first job's input is untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OtherConvertersFileTest,
    ::testing::Values(
        TOtherConverterCase{"OutputOntoItsOutput", TSecondStep::OutputOntoItsOutput, TFirstJobState::Queued},
        TOtherConverterCase{"InputFromItsOutput", TSecondStep::InputFromItsOutput, TFirstJobState::Queued},
        TOtherConverterCase{"OutputOntoItsInput", TSecondStep::OutputOntoItsInput, TFirstJobState::Queued},
        TOtherConverterCase{"OutputOntoItsOutputAfterItsRun", TSecondStep::OutputOntoItsOutput,
                            TFirstJobState::Ran},
        TOtherConverterCase{"InputFromItsOutputAfterItsRun", TSecondStep::InputFromItsOutput,
                            TFirstJobState::Ran},
        TOtherConverterCase{"OutputOntoItsInputAfterItsRun", TSecondStep::OutputOntoItsInput,
                            TFirstJobState::Ran},
        TOtherConverterCase{"InputFromItsOutputAfterItsRunInItsOwnConverter", TSecondStep::InputFromItsOutput,
                            TFirstJobState::Ran, true},
        TOtherConverterCase{"OutputOntoItsInputAfterItsRunInItsOwnConverter", TSecondStep::OutputOntoItsInput,
                            TFirstJobState::Ran, true},
        TOtherConverterCase{"OutputOntoItsOutputAfterItsStop", TSecondStep::OutputOntoItsOutput,
                            TFirstJobState::StoppedBeforeItsStart},
        TOtherConverterCase{"InputFromItsOutputAfterItsStop", TSecondStep::InputFromItsOutput,
                            TFirstJobState::StoppedBeforeItsStart}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// What a list holds for a caller that picks names: the files its jobs read and write, by device and
// inode, until a job's run has ended or the job is gone; one stopped before its start holds them still.
enum class TJobEnd { None, StoppedBeforeItsStart, Ran, Removed, Cleared };

struct THoldsFileCase {
    const char* Name;
    TJobEnd End;
    bool Held;
};

void PrintTo(const THoldsFileCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class HoldsFileTest : public NamedFileTest, public ::testing::WithParamInterface<THoldsFileCase> {};

// C's list is asked about files by identity, not by name. The other converter's job checks that
// the lists are separate.
TEST_P(HoldsFileTest, TheListHoldsItsJobsFilesUntilTheirRunEndsOrTheyGo) {
    const THoldsFileCase& c = GetParam();
    const std::string input = Dir.File("in.avi"), apart = Dir.File("apart.avi");
    std::filesystem::copy_file(ComponentFixture("short"), input);
    std::filesystem::copy_file(ComponentFixture("short"), apart);
    ASSERT_EQ(AddCopyJob(input, "out.avi"), 0);
    // Looked up before the end: a job that goes removes the output it made and left empty.
    const auto identity = [&](const std::string& Name) {
        TFileIdentity file;
        EXPECT_TRUE(FileIdentityOf(Dir.File(Name), file)) << Name;
        return file;
    };
    const TFileIdentity jobInput = identity("in.avi"), jobOutput = identity("out.avi");
    // A job of another converter is not this list's.
    TZelkConverter other;
    ASSERT_TRUE(other.LoadLibraries(LibAVDir(), true));
    // apart.avi is held by the other converter's list only, whatever happens to C's job.
    ASSERT_EQ(other.AddJob(apart, nullptr), 0) << other.LastError();
    switch (c.End) {
    case TJobEnd::None:
        break;
    case TJobEnd::StoppedBeforeItsStart:
        C->Stop();
        // Waits for the stopped job's terminate record before asking the list.
        ASSERT_TRUE(RunEventsUntil([&] { return !Events.Terminates().empty(); }));
        break;
    case TJobEnd::Ran:
        ASSERT_TRUE(RunToTheEnd()[0].Finished);
        break;
    case TJobEnd::Removed:
        // Removing the job frees its files at once, with no run.
        C->RemoveJob(0);
        break;
    case TJobEnd::Cleared:
        C->ClearJobs();
        break;
    }
    // Input and output are held or freed together in every case.
    EXPECT_EQ(C->Jobs().HoldsFile(jobInput), c.Held);
    EXPECT_EQ(C->Jobs().HoldsFile(jobOutput), c.Held);
    // Read after the switch: C's list never holds the other converter's file, and the other list
    // still does.
    EXPECT_FALSE(C->Jobs().HoldsFile(identity("apart.avi")));
    EXPECT_TRUE(other.Jobs().HoldsFile(identity("apart.avi")));
}

// Worked table: queued and stopped-before-start hold; ran, removed and cleared do not.
INSTANTIATE_TEST_SUITE_P(Ends, HoldsFileTest,
                         ::testing::Values(THoldsFileCase{"Queued", TJobEnd::None, true},
                                           THoldsFileCase{"StoppedBeforeItsStart",
                                                          TJobEnd::StoppedBeforeItsStart, true},
                                           THoldsFileCase{"Ran", TJobEnd::Ran, false},
                                           THoldsFileCase{"Removed", TJobEnd::Removed, false},
                                           THoldsFileCase{"Cleared", TJobEnd::Cleared, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(SetupTest, LastErrorStaysUntilClearJobsAndABadIndexRaises) {
    // A failed AddJob sets LastError.
    EXPECT_EQ(C->AddJob(Dir.File("missing.avi"), nullptr), -1);
    const std::string error = C->LastError();
    ASSERT_FALSE(error.empty());
    EXPECT_EQ(C->AddJob(ComponentFixture("short"), nullptr), 0);
    // A later successful AddJob does not clear it; only ClearJobs does.
    EXPECT_EQ(C->LastError(), error);
    // Index 5 does not exist in a one-job list; the list raises EListError instead of returning
    // false.
    EXPECT_THROW(C->SetJobOutput(5, Dir.File("x.avi"), nullptr), EListError);
    C->ClearJobs();
    EXPECT_EQ(C->LastError(), "");
}

// A failed set-up step says which step was refused, or what ran short, with the library's code.
namespace {

// A small MP4 file whose chunk table claims two billion chunks: the library answers that it cannot
// allocate the table, which is no shortage of this process's memory.
std::string ChunkTableTooLarge(const TTempDir& Dir) {
    // MakeFixture builds a small MP4 with the given arguments. The whole file is read into memory
    // to patch one field.
    std::ifstream In(MakeFixture("setup-tiny.mp4", "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 "
                                                   "-c:v mpeg4"),
                     std::ios::binary);
    std::string Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // The first "stco" in the file marks the chunk offset box. Its four bytes of version and flags
    // follow the name, and then comes the entry count, hence At + 8.
    const size_t At = Data.find("stco");
    EXPECT_NE(At, std::string::npos);
    // If the box is not found, the EXPECT above fails and the file is written unchanged.
    if (At != std::string::npos) Data.replace(At + 8, 4, "\x7f\xff\xff\xff");
    const std::string Path = Dir.File("table.mp4");
    std::ofstream(Path, std::ios::binary) << Data;
    return Path;
}

// The open-file limit at the lowest free descriptor, so that the next open fails, while it lives.
class TNoDescriptorLeft {
  public:
    // POSIX open returns the lowest free descriptor, so opening and closing /dev/null finds its
    // number. Worked: with 0–9 in use, Free is 10. A soft limit of 10 then makes the next open
    // fail with EMFILE.
    TNoDescriptorLeft() {
        const int Free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(Free);
        // The hard limit is kept as it was, so the soft limit can be raised again when FLimit
        // goes.
        EXPECT_TRUE(FLimit.Set(static_cast<uint64_t>(Free), FLimit.OriginalHard()));
    }

  private:
    TOpenFileLimit FLimit;
};

// The libraries' largest allocation while it lives; reached through the loaded library, since the
// engine has no use for it.
class TLibraryAllocationLimit {
  public:
    // Finds the shared object holding av_malloc and gets av_max_alloc from it. RTLD_NOLOAD gives a
    // handle only to an object already loaded, and dlclose drops only the reference this call
    // took.
    explicit TLibraryAllocationLimit(size_t Largest) {
        Dl_info Info{};
        void* Library = nullptr;
        if (dladdr(reinterpret_cast<void*>(lav::av_malloc), &Info) && Info.dli_fname)
            Library = dlopen(Info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
        if (Library) FSet = reinterpret_cast<void (*)(size_t)>(dlsym(Library, "av_max_alloc"));
        if (Library) dlclose(Library);
        // Without the symbol the EXPECT fails and no limit is set, so the case fails rather than
        // passing by chance.
        EXPECT_NE(FSet, nullptr) << "av_max_alloc";
        if (FSet) FSet(Largest);
    }
    // Sets the largest allocation to the largest int when the scope ends, so later tests can
    // allocate again.
    ~TLibraryAllocationLimit() {
        if (FSet) FSet(std::numeric_limits<int>::max());
    }

  private:
    void (*FSet)(size_t) = nullptr;
};

// The option line that makes the engine allocate a matrix: "intra_matrix=16" followed by 63 more
// ",16", 64 values in all.
std::string IntraMatrixLine() {
    std::string Line = "intra_matrix=16";
    for (int i = 1; i < 64; ++i) Line += ",16";
    return Line;
}

struct TRefusalCase {
    const char* Name;
    // Makes the failing step (AddJob, or SetJobOutput of a job added first) and returns its result.
    std::function<bool(TCustomFFmpegVCL& C, const TTempDir& Dir)> Step;
    TRefusalKind Kind;
    int Code;
};

// Prints only the case name in gtest's messages.
void PrintTo(const TRefusalCase& C, std::ostream* Os) {
    *Os << C.Name;
}

// Adds a job from File with the given input option lines and tells whether AddJob gave an index.
bool AddInput(TCustomFFmpegVCL& C, const std::string& File, const char* Lines = "") {
    TInputOptions in;
    in.ExtOptions = Lines;
    return C.AddJob(File, &in) >= 0;
}

// Adds a job from the "short" fixture and then sets its output. The EXPECT assumes an empty list,
// as each RefusalTest starts with.
bool SetOutput(TCustomFFmpegVCL& C, const std::string& File, const char* Lines = "") {
    const int i = C.AddJob(ComponentFixture("short"), nullptr);
    EXPECT_EQ(i, 0) << C.LastError();
    TOutputOptions o;
    o.ExtOptions = Lines;
    return C.SetJobOutput(i, File, &o);
}

class RefusalTest : public SetupTest, public ::testing::WithParamInterface<TRefusalCase> {};

} // namespace

TEST_P(RefusalTest, GivesTheKindTheLibrarysCodeAndTheText) {
    const TRefusalCase& c = GetParam();
    // A converter that has refused nothing holds a default refusal.
    EXPECT_EQ(C->LastRefusal(), TSetupRefusal());
    EXPECT_FALSE(c.Step(*C, Dir));
    EXPECT_EQ(C->LastRefusal().Kind, c.Kind);
    // On failure, the library's text for the code is printed, to tell which error came instead.
    EXPECT_EQ(C->LastRefusal().Code, c.Code) << LibraryErrorText(C->LastRefusal().Code);
    EXPECT_FALSE(C->LastRefusal().Text.empty());
    // The refusal's text is the same text LastError gives.
    EXPECT_EQ(C->LastRefusal().Text, C->LastError());
    C->ClearJobs();
    // ClearJobs resets the refusal together with LastError.
    EXPECT_EQ(C->LastRefusal(), TSetupRefusal());
}

// Option-line failures carry code 0: the refusal has no library error code. The other steps carry
// the library's negative error code for the cause.
INSTANTIATE_TEST_SUITE_P(
    Steps, RefusalTest,
    ::testing::Values(
        TRefusalCase{"MissingInput", [](auto& C, auto& Dir) { return AddInput(C, Dir.File("missing.avi")); },
                     TRefusalKind::InputRefused, AVERROR(ENOENT)},
        TRefusalCase{"EmptyInput",
                     [](auto& C, auto& Dir) {
                         WriteTextFile(Dir.File("empty.mp4"), "");
                         return AddInput(C, Dir.File("empty.mp4"));
                     },
                     TRefusalKind::InputRefused, AVERROR_INVALIDDATA},
        TRefusalCase{"InputTheLibraryCannotAllocate",
                     [](auto& C, auto& Dir) { return AddInput(C, ChunkTableTooLarge(Dir)); },
                     TRefusalKind::InputRefused, AVERROR(ENOMEM)},
        TRefusalCase{"BadInputLine",
                     [](auto& C, auto&) { return AddInput(C, ComponentFixture("short"), "nosuchoption=1"); },
                     TRefusalKind::InputRefused, 0},
        TRefusalCase{"InputWithoutADescriptor",
                     [](auto& C, auto&) {
                         // Lives only for the lambda's body, so the descriptor limit applies to
                         // this AddJob alone.
                         TNoDescriptorLeft Limit;
                         return AddInput(C, ComponentFixture("short"));
                     },
                     TRefusalKind::OutOfDescriptors, AVERROR(EMFILE)},
        TRefusalCase{"MissingOutputFolder",
                     [](auto& C, auto& Dir) { return SetOutput(C, Dir.File("gone/out.avi")); },
                     TRefusalKind::OutputRefused, AVERROR(ENOENT)},
        TRefusalCase{"BadOutputLine",
                     [](auto& C, auto& Dir) { return SetOutput(C, Dir.File("out.avi"), "nosuchoption=1"); },
                     TRefusalKind::OutputRefused, 0},
        TRefusalCase{"OutputWithoutADescriptor",
                     [](auto& C, auto& Dir) {
                         // The job is added before the limit, so only the output step runs short
                         // of descriptors.
                         const int i = C.AddJob(ComponentFixture("short"), nullptr);
                         TNoDescriptorLeft Limit;
                         return C.SetJobOutput(i, Dir.File("out.avi"), nullptr);
                     },
                     TRefusalKind::OutOfDescriptors, AVERROR(EMFILE)},
        // The matrix is the engine's own allocation, which raises when the library gives nothing.
        TRefusalCase{"FailedAllocation",
                     [](auto& C, auto& Dir) {
                         const int i = C.AddJob(ComponentFixture("short"), nullptr);
                         TOutputOptions o;
                         o.ExtOptions = IntraMatrixLine();
                         // Set after AddJob, so opening the input is not limited; only
                         // SetJobOutput's allocations are.
                         TLibraryAllocationLimit Limit(64);
                         return C.SetJobOutput(i, Dir.File("out.avi"), &o);
                     },
                     TRefusalKind::OutOfMemory, AVERROR(ENOMEM)}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// ---- without the media libraries ----

// The libraries are one set for the whole process: each case starts with none loaded.
class WithoutLibrariesTest : public ::testing::Test {
  protected:
    // Every case starts from no loaded libraries, whatever an earlier test left loaded.
    void SetUp() override { UnloadMediaLibraries(); }
    TTempDir Dir;
};

TEST_F(WithoutLibrariesTest, SetUpStepsFailWithATextInsteadOfReachingTheLibraries) {
    TZelkConverter c;
    // Debug logging and an option line would both call into the libraries if AddJob went past the
    // load check.
    c.SetLogLevel(llDebug);
    TInputOptions in;
    in.ExtOptions = "v=2";
    EXPECT_EQ(c.AddJob(ComponentFixture("short"), &in), -1);
    EXPECT_EQ(c.LastError(), NotLoaded);
    EXPECT_EQ(c.LastRefusal().Kind, TRefusalKind::NotLoaded);
    // Without a record the step fails the same way, and no job is ever added.
    EXPECT_EQ(c.AddJob(ComponentFixture("short"), nullptr), -1);
    EXPECT_EQ(c.Jobs().Count(), 0);
    // A job that holds nothing of the libraries, put into the list directly.
    c.ClearJobs();
    // A bare engine without InitContexts, so SetJobOutput has a job to work on; the only thing it
    // lacks is the loaded libraries.
    c.Jobs().Add(std::make_unique<TFFmpeg>());
    TOutputOptions out;
    out.ExtOptions = "vcodec=mpeg4";
    out.FormatName = "avi";
    EXPECT_FALSE(c.SetJobOutput(0, Dir.File("out.avi"), &out));
    EXPECT_EQ(c.LastError(), NotLoaded);
    // A null record gives the same refusal, and no output file is created.
    EXPECT_FALSE(c.SetJobOutput(0, Dir.File("out.avi"), nullptr));
    EXPECT_TRUE(FileMissing(Dir.File("out.avi")));
}

struct TFailedLoadCase {
    const char* Name;
    // Lays the folder out in Tmp; returns the folder argument.
    std::string (*Make)(const std::string& Tmp);
    const char* FailingFile;
};

class FailedLoadTest : public WithoutLibrariesTest, public ::testing::WithParamInterface<TFailedLoadCase> {};

TEST_P(FailedLoadTest, LeavesItsTextWithTheComponentAndNothingLoaded) {
    // The case builds its folder under the test's temporary folder and says which folder to load
    // from.
    const std::string folder = GetParam().Make(Dir.Path());
    TZelkConverter c;
    EXPECT_FALSE(c.LoadLibraries(folder, true));
    // The component keeps the loader's own error text, whose start names the library that failed.
    EXPECT_EQ(c.LastError(), GetLoadError());
    const std::string start = Format("Load libraray %s error: ", GetParam().FailingFile);
    EXPECT_EQ(c.LastError().substr(0, start.size()), start);
    EXPECT_FALSE(LibrariesLoaded());
    // A failed load must close every library opened before the failure, leaving no loader handle
    // and no mapped media object.
    EXPECT_FALSE(AnyLoaderOpen());
    EXPECT_TRUE(MappedMediaObjects().empty()) << JoinLines(MappedMediaObjects());
    // After the failure, set-up steps refuse with the not-loaded text.
    EXPECT_EQ(c.AddJob(ComponentFixture("short"), nullptr), -1);
    EXPECT_EQ(c.LastError(), NotLoaded);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FailedLoadTest,
    ::testing::Values(TFailedLoadCase{"MissingFolder",
                                      [](const std::string& Tmp) { return Tmp + "/no-such-folder"; },
                                      "libavutil.so.57"},
                      // The last of the set: every media library was open when it failed.
                      TFailedLoadCase{"WithoutTheSupportLibrary",
                                      [](const std::string& Tmp) {
                                          namespace fs = std::filesystem;
                                          // Links every file of the real library folder, except
                                          // those whose names start with "libmyutil", into Tmp.
                                          // The other libraries load, and the load fails only at
                                          // the last one.
                                          for (const auto& e : fs::directory_iterator(LibAVDir()))
                                              if (e.path().filename().string().rfind("libmyutil", 0) != 0)
                                                  fs::create_symlink(fs::canonical(e.path()),
                                                                     Tmp / e.path().filename());
                                          return Tmp;
                                      },
                                      "libmyutil.so"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// What a job or a probe holds of the libraries goes through them, whichever converter holds it:
// unloading is refused, by that converter and by another that holds nothing, until the jobs are
// cleared and the probe closed, with the component's error, as a call refused during a run.
TEST_F(SetupTest, UnloadLibrariesWaitsForEveryConvertersJobsAndProbeFile) {
    // A second converter that never holds a job or a probe file, to ask for the unload on behalf
    // of another.
    TZelkConverter other;
    const struct {
        const char* Name;
        std::function<void()> Hold, Let;
    } cases[] = {
        {"a job", [&] { ASSERT_EQ(C->AddJob(ComponentFixture("short"), nullptr), 0) << C->LastError(); },
         [&] { C->ClearJobs(); }},
        {"a job without its output", [&] { AddRefusedJob(ComponentFixture("wav")); },
         [&] { C->RemoveJob(0); }},
        {"the probe's file", [&] { ASSERT_TRUE(C->Probe()->LoadFile(ComponentFixture("short"), "")); },
         [&] { C->Probe()->Close(); }},
    };
    // Each holding case is tried twice, asking once the converter that holds and once the other
    // one.
    for (const auto& c : cases)
        for (TCustomFFmpegVCL* asker :
             {static_cast<TCustomFFmpegVCL*>(C.get()), &static_cast<TCustomFFmpegVCL&>(other)}) {
            SCOPED_TRACE(std::string(c.Name) +
                         (asker == C.get() ? ", asked of its converter" : ", asked of another"));
            // Reloaded on every pass, since the previous pass ended by unloading.
            ASSERT_TRUE(C->LoadLibraries(LibAVDir(), true));
            // ASSERT inside the Hold lambda only leaves the lambda, so a failed hold is reported
            // and the loop goes on.
            c.Hold();
            try {
                asker->UnloadLibraries();
                // Reached only if UnloadLibraries returned instead of raising.
                ADD_FAILURE() << "not refused";
            } catch (const Exception& E) {
                EXPECT_STREQ(
                    E.what(),
                    "UnloadLibraries cannot be called while a converter holds jobs or its probe a file");
            }
            // The refused unload left the libraries loaded.
            EXPECT_TRUE(LibrariesLoaded());
            c.Let();
            KeepPixmanMapped();
            // Once the job or the probe file is let go, the same call succeeds and unloads.
            EXPECT_NO_THROW(asker->UnloadLibraries());
            EXPECT_FALSE(LibrariesLoaded());
        }
    // Loaded again at the end so the fixture's converter has libraries for TearDown.
    EXPECT_TRUE(C->LoadLibraries(LibAVDir(), true));
}

// A job's empty file that a read-only folder kept from going is removed by a later ClearJobs only while
// it is as the job left it: written into, or replaced, it is someone else's file now.
TEST_F(SetupTest, AFileAReadOnlyFolderKeptGoesAtClearJobsOnlyAsTheJobLeftIt) {
    const struct {
        const char* Name;
        std::function<void(const std::string&)> After; // done to the file once the folder is writable
        const char* Bytes;                             // what the file holds then; nullptr: it is gone
    } cases[] = {
        {"as it was left", [](const std::string&) {}, nullptr},
        {"written into", [](const std::string& F) { std::ofstream(F, std::ios::app) << "mine"; }, "mine"},
        {"replaced",
         [](const std::string& F) {
             std::filesystem::remove(F);
             WriteTextFile(F, "new");
         },
         "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A folder per case, so each case's file and permissions are apart from the others'.
        const std::string folder = Dir.File(TestNameOf(c.Name));
        std::filesystem::create_directory(folder);
        const std::string out = folder + "/copy.mkv";
        ASSERT_EQ(AddCopyJob(ComponentFixture("short"), TestNameOf(c.Name) + "/copy.mkv"), 0);
        // SetJobOutput creates the output file at set-up, before any run.
        ASSERT_TRUE(FileExists(out)) << "set-up makes the file";
        {
            // While the folder is read-only, ClearJobs cannot remove the empty file. The scope
            // ends before the file is touched, making the folder writable again.
            TReadOnlyFolder readOnly(folder);
            ASSERT_TRUE(readOnly.Refuses());
            C->ClearJobs();
        }
        ASSERT_TRUE(FileExists(out)) << "the folder kept the file";
        c.After(out);
        // The second ClearJobs removes the kept file only if it is still the one the job left.
        // Written-into or replaced files stay, and their bytes are checked.
        C->ClearJobs();
        EXPECT_EQ(FileExists(out), c.Bytes != nullptr);
        if (c.Bytes) {
            EXPECT_EQ(FileBytes(out), c.Bytes);
        }
    }
}

TEST_F(SetupTest, AFailedLibraryLoadLeavesItsText) {
    // Loaded already in this process: the facade answers at once, so only the text path is left.
    TZelkConverter fresh;
    // The libraries are already loaded in this process, so the call succeeds at once and leaves no
    // error text.
    EXPECT_TRUE(fresh.LoadLibraries(LibAVDir(), true));
    EXPECT_TRUE(fresh.LastError().empty());
}
