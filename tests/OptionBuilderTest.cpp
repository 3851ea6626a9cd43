// The output options builder: the window's controls and the probe become the two option records.
#include "Exceptions.h"
#include "OptionWindowSupport.h"
#include "PreviewControls.h"
#include "ProbeFixtures.h"
#include "RadioGroup.h"
#include "SysUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <functional>
#include <map>

namespace {

using TFields = std::map<std::string, std::string>;

// Every field of the record as text, so a whole record compares at once and a stray field shows.
TFields Fields(const TOutputOptions& R) {
    auto F = [](double V) { return Format("%g", V); };
    auto I = [](int64_t V) { return IntToStr(V); };
    auto B = [](bool V) { return std::string(V ? "true" : "false"); };
    // Text fields are copied as they stand, and the fixed-size text fields from Title to Genre go
    // through GetFixedText. A field of TOutputOptions that has no line here is never compared, so
    // a test that sets it would pass whatever the builder wrote.
    return {{"FileName", R.FileName},
            {"Extension", R.Extension},
            {"FormatName", R.FormatName},
            {"PacketSize", I(R.PacketSize)},
            {"MuxRate", I(R.MuxRate)},
            {"MuxDelay", F(R.MuxDelay)},
            {"MuxPreload", F(R.MuxPreload)},
            {"AudioCodec", R.AudioCodec},
            {"DisableAudio", B(R.DisableAudio)},
            {"AudioVolume", I(R.AudioVolume)},
            {"AudioChannels", I(R.AudioChannels)},
            {"AudioSampleRate", I(R.AudioSampleRate)},
            {"AudioBitRate", I(R.AudioBitRate)},
            {"AudioBitRateTolerance", I(R.AudioBitRateTolerance)},
            {"AudioLanguage", R.AudioLanguage},
            {"AudioSyncMethod", I(R.AudioSyncMethod)},
            {"AudioTag", R.AudioTag},
            {"VideoCodec", R.VideoCodec},
            {"DisableVideo", B(R.DisableVideo)},
            {"FrameRate", R.FrameRate},
            {"FrameSize", R.FrameSize},
            {"AspectRatio", R.AspectRatio},
            {"CropTop", I(R.CropTop)},
            {"CropBottom", I(R.CropBottom)},
            {"CropLeft", I(R.CropLeft)},
            {"CropRight", I(R.CropRight)},
            {"PadTop", I(R.PadTop)},
            {"PadBottom", I(R.PadBottom)},
            {"PadLeft", I(R.PadLeft)},
            {"PadRight", I(R.PadRight)},
            {"PadColor", I(R.PadColor)},
            {"GopSize", I(R.GopSize)},
            {"VideoBitRate", I(R.VideoBitRate)},
            {"MaxRate", I(R.MaxRate)},
            {"MinRate", I(R.MinRate)},
            {"BitRateTolerance", I(R.BitRateTolerance)},
            {"BufferSize", I(R.BufferSize)},
            {"VideoSyncMethod", I(R.VideoSyncMethod)},
            {"VideoTag", R.VideoTag},
            {"VideoFilters", R.VideoFilters},
            {"DisableSubtitle", B(R.DisableSubtitle)},
            {"SubtitleLanguage", R.SubtitleLanguage},
            {"CopyTimestamp", B(R.CopyTimestamp)},
            {"DurationMs", I(R.DurationMs)},
            {"Timestamp", F(R.Timestamp)},
            {"Year", I(R.Year)},
            {"Track", I(R.Track)},
            {"Title", GetFixedText(R.Title)},
            {"Author", GetFixedText(R.Author)},
            {"Copyright", GetFixedText(R.Copyright)},
            {"Comment", GetFixedText(R.Comment)},
            {"Album", GetFixedText(R.Album)},
            {"Genre", GetFixedText(R.Genre)},
            {"Target", I(R.Target)},
            {"TargetNorm", I(R.TargetNorm)},
            {"FallbackNorm", I(R.FallbackNorm)},
            {"UseCustomHook", B(R.UseCustomHook)},
            {"UseBeforeHook", B(R.UseBeforeHook)},
            {"HookPeriods", R.HookPeriods},
            {"ExtOptions", R.ExtOptions}};
}

// The fields that differ from the other record, as "name: this / that" lines.
std::string Differences(const TFields& A, const TFields& B) {
    // Walks A's keys in map order and looks each one up in B with at(), so a key missing from B
    // throws std::out_of_range instead of passing silently; keys only B has are not reported. Both
    // sides come from Fields, so their keys match. An empty result means every field agreed.
    // Example: mpeg4 built where libx264 was expected gives the line "VideoCodec: mpeg4 /
    // libx264".
    std::string D;
    for (const auto& [K, V] : A)
        if (B.at(K) != V) D += K + ": " + V + " / " + B.at(K) + "\n";
    return D;
}

// Finds a profile by its shown text, so cases name profiles instead of relying on list positions.
// An unknown name records a non-fatal failure and returns -1, so the test still runs on and
// reports the mismatches that follow.
int FormatIndex(const TfrmOption& W, const std::string& Item) {
    for (int I = 0; I < W.grpFormats->Count(); ++I)
        if (W.grpFormats->ItemText(I).toStdString() == Item) return I;
    ADD_FAILURE() << "no profile " << Item;
    return -1;
}

// Runs the same search over any radio group. The item's QString is compared directly with the C
// string.
int ItemIndex(const TRadioGroup* G, const char* Item) {
    for (int I = 0; I < G->Count(); ++I)
        if (G->ItemText(I) == Item) return I;
    ADD_FAILURE() << "no item " << Item;
    return -1;
}

// Before each test, a copy of the ten.mkv probe fixture named clip.mkv is made in a temporary
// folder and shown in the window. Every expected output name therefore derives from that copy's
// path.
class OptionBuilderTest : public OptionWindowTest {
  protected:
    void SetUp() override {
        OptionWindowTest::SetUp();
        // The copy sits inside Dir, so outputs built beside the input land in the temporary folder
        // and not beside the shared fixture.
        Input = Dir.File("clip.mkv");
        std::filesystem::copy_file(ProbeFixture("ten.mkv"), Input);
        Show(Input);
    }
    // The record the window's initial values give for profile MP4: only the name and the stamp set.
    TFields Initial(const std::string& Ending = "_(new).mp4") const {
        // A default record with only FileName, Extension and Timestamp set. Timestamp becomes 0
        // here, while a default record holds -1 (see the unreadable-picture test). Example:
        // ".../clip.mkv" with the default ending gives ".../clip_(new).mp4".
        TOutputOptions R;
        R.FileName = ChangeFileExt(Input, "") + Ending;
        R.Extension = ".mp4";
        R.Timestamp = 0;
        return Fields(R);
    }
    // A fresh record for each build, so fields the builder leaves alone keep their defaults and
    // compare equal to Initial's.
    TFields Build() {
        TOutputOptions R;
        Window->BuildOutputOptions(R);
        return Fields(R);
    }
    // Creates the named subfolder of Dir, with any missing parents, and returns its path without a
    // trailing slash.
    std::string Folder(const std::string& Name) {
        const std::string F = Dir.File(Name);
        std::filesystem::create_directories(F);
        return F;
    }

    // Dir owns the temporary folder for the whole test; Input is the copy's path that every
    // expected FileName starts from.
    TTempDir Dir;
    std::string Input;
};

} // namespace

TEST_F(OptionBuilderTest, InitialValuesBuildThePlainMp4) {
    // The caller's record is replaced as a whole.
    TOutputOptions R;
    // These stale values must not survive the build. The record afterwards equals the initial one,
    // so the builder replaces the caller's record instead of merging into it.
    R.VideoCodec = "stale";
    R.ExtOptions = "stale=1";
    Window->BuildOutputOptions(R);
    EXPECT_EQ(Differences(Fields(R), Initial()), "");
    // The input record is rebuilt in the same way: with no cut and no forced format, the start and
    // the program id read -1 and the extra options are empty, whatever they held before.
    TInputOptions In;
    In.ExtOptions = "stale=1";
    In.ProgramId = 4;
    Window->BuildInputOptions(In);
    EXPECT_EQ(In.FileName, Input);
    EXPECT_EQ(In.FormatName, "");
    EXPECT_EQ(In.StartTimeMs, -1);
    EXPECT_EQ(In.ProgramId, -1);
    EXPECT_EQ(In.ExtOptions, "");
}

TEST_F(OptionBuilderTest, EveryProfile) {
    struct Case {
        const char* Item;
        TFields Changes; // fields other than those of the plain MP4
        bool VideoOff;   // the input line "vn=1"
    };
    // Changes lists only what a profile sets beyond the plain MP4. The file name is worked out
    // below from Extension, so DVD's "_dvd_auto.mpg" gives "clip_(new)_dvd_auto.mpg".
    const Case Cases[] = {
        {"VCD", {{"Extension", "_vcd_auto.mpg"}, {"Target", "1"}}, false},
        {"SVCD", {{"Extension", "_svcd_auto.mpg"}, {"Target", "2"}}, false},
        {"DVD", {{"Extension", "_dvd_auto.mpg"}, {"Target", "3"}}, false},
        {"3GP",
         {{"Extension", ".3gp"},
          {"AudioChannels", "1"},
          {"AudioSampleRate", "8000"},
          {"AudioBitRate", "7400"},
          {"FrameSize", "128x96"}},
         false},
        {"AVI", {{"Extension", ".avi"}}, false},
        {"FLV", {{"Extension", ".flv"}, {"AudioSampleRate", "22050"}}, false},
        {"iPod",
         {{"Extension", "_ipod.mp4"},
          {"VideoCodec", "mpeg4"},
          {"AudioCodec", "aac"},
          {"FrameSize", "320x240"}},
         false},
        {"MKV", {{"Extension", ".mkv"}, {"VideoCodec", "libx264"}}, false},
        {"MOV", {{"Extension", ".mov"}}, false},
        {"MP4", {}, false},
        {"OGG", {{"Extension", ".ogg"}, {"VideoCodec", "libtheora"}, {"AudioCodec", "flac"}}, false},
        {"PSP",
         {{"Extension", "_psp.mp4"},
          {"FormatName", "psp"},
          {"VideoCodec", "mpeg4"},
          {"AudioCodec", "aac"},
          {"AudioSampleRate", "24000"},
          {"FrameRate", "15000/1001"}},
         false},
        {"RM10", {{"Extension", "_rv10.rm"}, {"VideoCodec", "rv10"}}, false},
        {"RM20", {{"Extension", "_rv20.rm"}, {"VideoCodec", "rv20"}}, false},
        {"SWF", {{"Extension", ".swf"}, {"AudioSampleRate", "22050"}}, false},
        {"WMV", {{"Extension", ".wmv"}, {"VideoCodec", "wmv2"}, {"AudioCodec", "wmav2"}}, false},
        {"M1V", {{"Extension", ".m1v"}}, false},
        {"M2V", {{"Extension", ".m2v"}}, false},
        {"AAC", {{"Extension", ".aac"}}, true},
        {"AC3", {{"Extension", ".ac3"}}, true},
        {"MP2", {{"Extension", ".mp2"}}, true},
        // A music file's cover goes along; its writer takes no other picture.
        {"MP3", {{"Extension", ".mp3"}}, false},
        {"WAV", {{"Extension", ".wav"}}, true},
        {"WMA", {{"Extension", ".wma"}, {"DisableVideo", "true"}, {"AudioCodec", "wmav2"}}, true},
    };
    // Guards the table itself: dropping or duplicating a case by mistake changes this count.
    ASSERT_EQ(std::size(Cases), 24u);
    for (const Case& C : Cases) {
        // One window serves every profile in turn, so each case also checks that switching
        // profiles leaves no field set by the profile before it.
        Window->grpFormats->SetItemIndex(FormatIndex(*Window, C.Item));
        TFields Expected = Initial();
        for (const auto& [K, V] : C.Changes) Expected[K] = V;
        // The name ending follows the extension: for 3GP, Input's stem plus "_(new)" plus ".3gp".
        Expected["FileName"] = ChangeFileExt(Input, "") + "_(new)" + Expected["Extension"];
        EXPECT_EQ(Differences(Build(), Expected), "") << C.Item;
        TInputOptions In;
        Window->BuildInputOptions(In);
        // Audio-only profiles ask the input side to drop video with "vn=1". MP3 leaves that line
        // empty, and WMA both disables video in the output record and sets vn=1.
        EXPECT_EQ(In.ExtOptions, C.VideoOff ? "vn=1" : "") << C.Item;
    }
}

TEST_F(OptionBuilderTest, ControlsBecomeFields) {
    struct Case {
        const char* Name;
        std::function<void(TfrmOption&)> Set;
        TFields Changes;
    };
    // Takes a pointer to a radio-group member so one helper serves every group. The returned
    // setter selects by item text on whichever window it is given, which is each case's fresh
    // window.
    auto Pick = [](TRadioGroup* TfrmOption::*G, const char* Item) {
        return [G, Item](TfrmOption& W) { (W.*G)->SetItemIndex(ItemIndex(W.*G, Item)); };
    };
    // Checks the box that enables a text field, then types the text. Cases that leave the box
    // unchecked set the text directly to show that it is ignored.
    auto Edit = [](QCheckBox* TfrmOption::*Box, QLineEdit* TfrmOption::*E, const char* Text) {
        return [=](TfrmOption& W) {
            (W.*Box)->setChecked(true);
            (W.*E)->setText(Text);
        };
    };
    // Bit rates are typed in kilobits and stored in bits per second: 2000 becomes 2000000, and
    // 2147483 becomes 2147483000, which still fits a signed 32-bit value. 2147484 would be
    // 2147484000, past 2147483647, so it falls back to the default 200000, as text that is not a
    // number does. An empty audio rate gives 64000. PAL alone changes nothing outside the disc
    // profiles.
    const Case Cases[] = {
        {"mono", Pick(&TfrmOption::grpAudioChannels, "Mono"), {{"AudioChannels", "1"}}},
        {"stereo", Pick(&TfrmOption::grpAudioChannels, "Stereo"), {{"AudioChannels", "2"}}},
        {"44100", Pick(&TfrmOption::grpAudioSampleRate, "44100"), {{"AudioSampleRate", "44100"}}},
        {"8000", Pick(&TfrmOption::grpAudioSampleRate, "8000"), {{"AudioSampleRate", "8000"}}},
        {"volume",
         Edit(&TfrmOption::chkAudioVolume, &TfrmOption::edtAudioVolume, "512"),
         {{"AudioVolume", "512"}}},
        {"volume abc",
         Edit(&TfrmOption::chkAudioVolume, &TfrmOption::edtAudioVolume, "abc"),
         {{"AudioVolume", "-1"}}},
        {"volume unchecked", [](TfrmOption& W) { W.edtAudioVolume->setText("512"); }, {}},
        {"qvga", [](TfrmOption& W) { W.cboFrameSize->setCurrentIndex(6); }, {{"FrameSize", "320x240"}}},
        {"hd1080", [](TfrmOption& W) { W.cboFrameSize->setCurrentIndex(28); }, {{"FrameSize", "1920x1080"}}},
        {"size without blank",
         [](TfrmOption& W) {
             // The combo is extended past its built-in items, and index 29 selects the appended
             // one, just after hd1080 at 28. Text without a blank goes into FrameSize whole.
             W.cboFrameSize->addItem("640x360");
             W.cboFrameSize->setCurrentIndex(29);
         },
         {{"FrameSize", "640x360"}}},
        {"size with a leading blank",
         [](TfrmOption& W) {
             // The item's text reaches FrameSize as it stands, with its leading blank and its
             // suffix.
             W.cboFrameSize->addItem(" 64x64 - tiny");
             W.cboFrameSize->setCurrentIndex(29);
         },
         {{"FrameSize", " 64x64 - tiny"}}},
        {"25 fps", Pick(&TfrmOption::grpFrameRate, "25"), {{"FrameRate", "25"}}},
        {"16:9", Pick(&TfrmOption::grpAspectRatio, "16:9"), {{"AspectRatio", "16:9"}}},
        {"video 2000",
         Edit(&TfrmOption::chkVideoBitRate, &TfrmOption::edtVideoBitRate, "2000"),
         {{"VideoBitRate", "2000000"}}},
        {"video abc",
         Edit(&TfrmOption::chkVideoBitRate, &TfrmOption::edtVideoBitRate, "abc"),
         {{"VideoBitRate", "200000"}}},
        // Kilobits that overflow the field's bits per second count as no number.
        {"video too large",
         Edit(&TfrmOption::chkVideoBitRate, &TfrmOption::edtVideoBitRate, "2147484"),
         {{"VideoBitRate", "200000"}}},
        {"video largest",
         Edit(&TfrmOption::chkVideoBitRate, &TfrmOption::edtVideoBitRate, "2147483"),
         {{"VideoBitRate", "2147483000"}}},
        {"video beyond 32 bits",
         Edit(&TfrmOption::chkVideoBitRate, &TfrmOption::edtVideoBitRate, "99999999999"),
         {{"VideoBitRate", "200000"}}},
        {"audio 160",
         Edit(&TfrmOption::chkAudioBitRate, &TfrmOption::edtAudioBitRate, "160"),
         {{"AudioBitRate", "160000"}}},
        {"audio empty",
         Edit(&TfrmOption::chkAudioBitRate, &TfrmOption::edtAudioBitRate, ""),
         {{"AudioBitRate", "64000"}}},
        {"DivX", Pick(&TfrmOption::grpVideoCodec, "DivX"), {{"VideoCodec", "mpeg4"}, {"VideoTag", "DIVX"}}},
        {"XviD", Pick(&TfrmOption::grpVideoCodec, "XviD"), {{"VideoCodec", "libxvid"}}},
        {"X264", Pick(&TfrmOption::grpVideoCodec, "X264"), {{"VideoCodec", "libx264"}}},
        {"AAC", Pick(&TfrmOption::grpAudioCodec, "AAC"), {{"AudioCodec", "aac"}}},
        {"AC3", Pick(&TfrmOption::grpAudioCodec, "AC3"), {{"AudioCodec", "ac3"}}},
        {"FLAC", Pick(&TfrmOption::grpAudioCodec, "FLAC"), {{"AudioCodec", "flac"}}},
        {"MP3", Pick(&TfrmOption::grpAudioCodec, "MP3"), {{"AudioCodec", "libmp3lame"}}},
        {"copy timestamp", [](TfrmOption& W) { W.chkCopyTimestamp->click(); }, {{"CopyTimestamp", "true"}}},
        {"custom hook", [](TfrmOption& W) { W.rdoCustomHook->click(); }, {{"UseCustomHook", "true"}}},
        {"PAL outside a disc profile", Pick(&TfrmOption::grpNorm, "PAL"), {}},
        {"every filter",
         [](TfrmOption& W) {
             // With every filter box clicked and its default text kept, each filter appears once,
             // comma-joined in a fixed order. The rotation is given in degrees and written as a
             // multiple of PI/180.
             for (QCheckBox* B :
                  {W.chkVertFlip, W.chkHoriFlip, W.chkNegate, W.chkScale, W.chkRotate, W.chkSetPTS})
                 B->click();
         },
         {{"VideoFilters", "vflip,hflip,negate,scale=320:240,rotate=45*PI/180,setpts=0.5*PTS"}}},
        {"flips and scale",
         [](TfrmOption& W) {
             // The order holds when only some filters are on: skipped filters leave no empty item
             // and no extra comma.
             for (QCheckBox* B : {W.chkVertFlip, W.chkHoriFlip, W.chkScale}) B->click();
         },
         {{"VideoFilters", "vflip,hflip,scale=320:240"}}},
        {"negate alone", [](TfrmOption& W) { W.chkNegate->click(); }, {{"VideoFilters", "negate"}}},
        {"blank scale", Edit(&TfrmOption::chkScale, &TfrmOption::edtScale, "   "), {}},
        {"scale trimmed",
         Edit(&TfrmOption::chkScale, &TfrmOption::edtScale, " 640:480 "),
         {{"VideoFilters", "scale=640:480"}}},
        {"rotate abc",
         Edit(&TfrmOption::chkRotate, &TfrmOption::edtRotate, "abc"),
         {{"VideoFilters", "rotate=45*PI/180"}}},
        {"rotate 90",
         Edit(&TfrmOption::chkRotate, &TfrmOption::edtRotate, " 90 "),
         {{"VideoFilters", "rotate=90*PI/180"}}},
        {"blank setpts", Edit(&TfrmOption::chkSetPTS, &TfrmOption::edtSetPTS, " "), {}},
        {"setpts then scale order",
         [](TfrmOption& W) {
             // setpts is clicked before scale, yet scale comes first in the result, so the order
             // is the builder's, not the order of the clicks.
             W.chkSetPTS->click();
             W.chkScale->click();
         },
         {{"VideoFilters", "scale=320:240,setpts=0.5*PTS"}}},
        {"crop",
         [](TfrmOption& W) {
             // Odd crop values move one step toward zero to become even: 7 gives 6 and -3 gives
             // -2. Text that is not a number gives 0.
             W.chkCrop->click();
             W.edtCropTop->setText("7");
             W.edtCropBottom->setText("-3");
             W.edtCropLeft->setText("x");
             W.edtCropRight->setText("0");
         },
         {{"CropTop", "6"}, {"CropBottom", "-2"}, {"CropLeft", "0"}, {"CropRight", "0"}}},
        {"pad",
         [](TfrmOption& W) {
             // Padding follows the same rule as cropping: 17 gives 16, -3 gives -2 and "x" gives
             // 0.
             W.chkPad->click();
             W.edtPadTop->setText("0");
             W.edtPadBottom->setText("x");
             W.edtPadLeft->setText("-3");
             W.edtPadRight->setText("17");
         },
         {{"PadTop", "0"}, {"PadBottom", "0"}, {"PadLeft", "-2"}, {"PadRight", "16"}}},
        {"crop texts unchecked", [](TfrmOption& W) { W.edtCropTop->setText("8"); }, {}},
    };
    // Every case gets a new window showing the fixture's probe, so one case's settings cannot leak
    // into the next. An unchecked crop box then leaves the crop fields at their defaults.
    for (const Case& C : Cases) {
        Window = std::make_unique<TfrmOption>(nullptr, Fake.Services);
        Window->ShowMediaFile(Probe.get());
        C.Set(*Window);
        TFields Expected = Initial();
        for (const auto& [K, V] : C.Changes) Expected[K] = V;
        EXPECT_EQ(Differences(Build(), Expected), "") << C.Name;
    }
}

TEST_F(OptionBuilderTest, ProfileSettingsComeAfterTheControls) {
    struct Case {
        const char* Profile;
        std::function<void(TfrmOption&)> Set;
        const char* Field;
        const char* Value;
    };
    // Selects a sample rate by its item text on the given window.
    auto Rate = [](const char* Item) {
        return [Item](TfrmOption& W) {
            W.grpAudioSampleRate->SetItemIndex(ItemIndex(W.grpAudioSampleRate, Item));
        };
    };
    // A profile's fixed values override the controls: iPod keeps mpeg4 and 320x240 whatever codec
    // or size is picked. Where a profile only sets a default rate, FLV and SWF turn 8000 and Auto
    // into 22050 but keep 11025 and 44100. OGG forces its codec yet keeps the tag set by video
    // item 1.
    const Case Cases[] = {
        {"iPod", [](TfrmOption& W) { W.grpVideoCodec->SetItemIndex(3); }, "VideoCodec", "mpeg4"},
        {"iPod", [](TfrmOption& W) { W.cboFrameSize->setCurrentIndex(7); }, "FrameSize", "320x240"},
        {"FLV", Rate("8000"), "AudioSampleRate", "22050"},
        {"FLV", Rate("11025"), "AudioSampleRate", "11025"},
        {"FLV", Rate("22050"), "AudioSampleRate", "22050"},
        {"FLV", Rate("44100"), "AudioSampleRate", "44100"},
        {"FLV", Rate("Auto"), "AudioSampleRate", "22050"},
        {"SWF", Rate("8000"), "AudioSampleRate", "22050"},
        {"SWF", Rate("11025"), "AudioSampleRate", "11025"},
        {"3GP",
         [](TfrmOption& W) {
             W.chkAudioBitRate->setChecked(true);
             W.edtAudioBitRate->setText("128");
         },
         "AudioBitRate", "7400"},
        {"3GP", [](TfrmOption& W) { W.grpAudioChannels->SetItemIndex(2); }, "AudioChannels", "1"},
        {"PSP", Rate("44100"), "AudioSampleRate", "24000"},
        {"PSP", [](TfrmOption& W) { W.grpAudioCodec->SetItemIndex(4); }, "AudioCodec", "aac"},
        {"OGG", [](TfrmOption& W) { W.grpVideoCodec->SetItemIndex(1); }, "VideoCodec", "libtheora"},
        {"OGG", [](TfrmOption& W) { W.grpVideoCodec->SetItemIndex(1); }, "VideoTag", "DIVX"},
        {"WMA", [](TfrmOption& W) { W.grpAudioCodec->SetItemIndex(4); }, "AudioCodec", "wmav2"},
        {"MP4", [](TfrmOption& W) { W.grpVideoCodec->SetItemIndex(3); }, "VideoCodec", "libx264"},
        {"AVI", [](TfrmOption& W) { W.grpAudioCodec->SetItemIndex(4); }, "AudioCodec", "libmp3lame"},
    };
    // Profile first, then the control, then the build, so the result shows which of the two the
    // builder applies last.
    for (const Case& C : Cases) {
        Window = std::make_unique<TfrmOption>(nullptr, Fake.Services);
        Window->ShowMediaFile(Probe.get());
        Window->grpFormats->SetItemIndex(FormatIndex(*Window, C.Profile));
        C.Set(*Window);
        EXPECT_EQ(Build().at(C.Field), C.Value) << C.Profile << " " << C.Field;
    }
}

TEST_F(OptionBuilderTest, DiscProfilesTakeTheNorm) {
    struct Case {
        const char* Profile;
        const char* Norm;
        int Target, TargetNorm;
        const char* Ending;
    };
    // The norm goes into TargetNorm and the file name: Auto gives 0, PAL 1 and NTSC 2, alongside
    // the disc's Target of 1, 2 or 3. The name ends in "_(new)_<disc>_<norm>.mpg", and
    // FallbackNorm stays 1 in every case.
    const Case Cases[] = {
        {"VCD", "NTSC", 1, 2, "_(new)_vcd_ntsc.mpg"},   {"VCD", "PAL", 1, 1, "_(new)_vcd_pal.mpg"},
        {"SVCD", "Auto", 2, 0, "_(new)_svcd_auto.mpg"}, {"SVCD", "NTSC", 2, 2, "_(new)_svcd_ntsc.mpg"},
        {"DVD", "PAL", 3, 1, "_(new)_dvd_pal.mpg"},
    };
    for (const Case& C : Cases) {
        Window->grpFormats->SetItemIndex(FormatIndex(*Window, C.Profile));
        Window->grpNorm->SetItemIndex(ItemIndex(Window->grpNorm, C.Norm));
        TOutputOptions R;
        Window->BuildOutputOptions(R);
        EXPECT_EQ(R.Target, C.Target) << C.Profile << " " << C.Norm;
        EXPECT_EQ(R.TargetNorm, C.TargetNorm) << C.Profile << " " << C.Norm;
        EXPECT_EQ(R.FallbackNorm, 1);
        EXPECT_EQ(R.FileName, ChangeFileExt(Input, "") + C.Ending);
        // Extension is the ending minus its first six characters, "_(new)": "_(new)_dvd_pal.mpg"
        // gives "_dvd_pal.mpg".
        EXPECT_EQ(R.Extension, std::string(C.Ending).substr(6));
    }
}

// The input moves to an "in" subfolder so that output built beside it does not share the Out
// folder used by the other cases.
TEST_F(OptionBuilderTest, FileNameTakesTheFirstFreeNumber) {
    const std::string Source = Dir.File("in/a.mkv");
    std::filesystem::create_directories(Dir.File("in"));
    std::filesystem::copy_file(Input, Source);
    Show(Source);
    Window->grpFormats->SetItemIndex(FormatIndex(*Window, "AVI"));
    const std::string Out = Folder("Out");
    struct Case {
        std::vector<std::string> Existing;
        bool Overwrite;
        const char* OutPath; // "<same as input>", "slash" or "bare"
        std::string Expected;
    };
    // Without overwrite, the name is a_(new).avi if that file is free, otherwise a_(new_N).avi
    // with the smallest free N. With a_(new) and a_(new_2) present, the gap at _1 is filled.
    const Case Cases[] = {
        {{}, false, "slash", Out + "/a_(new).avi"},
        {{"a_(new).avi"}, false, "slash", Out + "/a_(new_1).avi"},
        {{"a_(new).avi", "a_(new_1).avi"}, false, "slash", Out + "/a_(new_2).avi"},
        {{"a_(new).avi", "a_(new_1).avi"}, false, "bare", Out + "/a_(new_2).avi"},
        {{"a_(new).avi", "a_(new_2).avi"}, false, "slash", Out + "/a_(new_1).avi"},
        {{"a_(new).avi", "a_(new_1).avi"}, true, "slash", Out + "/a_(new).avi"},
        {{"a_(new).avi", "a_(new_1).avi"}, true, "bare", Out + "/a_(new).avi"},
        {{}, false, "<same as input>", Dir.File("in/a_(new).avi")},
    };
    for (const Case& C : Cases) {
        // Out is emptied before each case, so only that case's Existing files count.
        for (const auto& E : std::filesystem::directory_iterator(Out)) std::filesystem::remove(E.path());
        for (const std::string& Name : C.Existing) WriteTextFile(Out + "/" + Name, "x");
        Window->chkOverwrite->setChecked(C.Overwrite);
        const std::string Path = C.OutPath;
        // A trailing slash or none gives the same name with one separator. The text "<same as
        // input>" is set literally and puts the output beside the input.
        Window->edtOutPath->setText(QString::fromStdString(Path == "slash"  ? Out + "/"
                                                           : Path == "bare" ? Out
                                                                            : Path));
        TOutputOptions R;
        Window->BuildOutputOptions(R);
        EXPECT_EQ(R.FileName, C.Expected) << C.Existing.size() << " " << C.Overwrite << " " << C.OutPath;
    }
    // A file made by a queued job moves the next build on.
    Window->chkOverwrite->setChecked(false);
    // The second build sees the file now on disk at the first build's name and picks another.
    TOutputOptions R;
    Window->BuildOutputOptions(R);
    WriteTextFile(R.FileName, "");
    TOutputOptions Next;
    Window->BuildOutputOptions(Next);
    EXPECT_NE(Next.FileName, R.FileName);
}

TEST_F(OptionBuilderTest, CutRangeInMilliseconds) {
    struct Case {
        const char* Fixture;
        int SelStart, SelEnd;
        bool Checked;
        int32_t StartMs, DurationMs;
    };
    // A checked cut over 2000 to 5000 on ten.mkv gives a start of 2000 ms and a duration of 3000
    // ms. Unchecked, both are -1. A selection covering the whole file still cuts, from 0 for 10000
    // ms.
    const Case Cases[] = {
        {"ten.mkv", 2000, 5000, true, 2000, 3000},
        {"ten.mkv", 2000, 5000, false, -1, -1},
        {"ten.mkv", 0, 10000, true, 0, 10000},
        // Within one millisecond on a 1-second file: from 1 ms to the end.
        {"one.mkv", 10, 15, true, 1, 999},
    };
    // Each button takes the slider's value at the moment of the click, so the slider is moved
    // before each button.
    for (const Case& C : Cases) {
        Show(ProbeFixture(C.Fixture));
        Window->trcPreview->setValue(C.SelEnd);
        Window->btnEndTime->click();
        Window->trcPreview->setValue(C.SelStart);
        Window->btnStartTime->click();
        // The cut box must be enabled once a range is set. Otherwise checking it would test
        // nothing, as the last block below shows.
        ASSERT_TRUE(Window->chkCutClip->isEnabled()) << C.Fixture;
        Window->chkCutClip->setChecked(C.Checked);
        TOutputOptions Out;
        TInputOptions In;
        Window->BuildOutputOptions(Out);
        Window->BuildInputOptions(In);
        EXPECT_EQ(In.StartTimeMs, C.StartMs) << C.Fixture << " " << C.SelStart << "-" << C.SelEnd;
        EXPECT_EQ(Out.DurationMs, C.DurationMs) << C.Fixture << " " << C.SelStart << "-" << C.SelEnd;
    }
    // A checked box that is not enabled cuts nothing.
    Show(ProbeFixture("ten.mkv"));
    Window->chkCutClip->setChecked(true);
    TInputOptions In;
    Window->BuildInputOptions(In);
    EXPECT_EQ(In.StartTimeMs, -1);
}

TEST_F(OptionBuilderTest, CutRoutinesUse64BitProducts) {
    Show(ProbeFixture("long.mkv"));
    // The selection is set directly in slider units. On long.mkv, 3600 and 7200 units give 3600000
    // ms for the start and 3600000 ms for the duration.
    Window->trcPreview->SetSelStart(3600);
    Window->trcPreview->SetSelEnd(7200);
    // 64-bit products: 7200 units of a second are 7,200,000 ms.
    EXPECT_EQ(Window->CutStartMs(), 3600000);
    EXPECT_EQ(Window->CutDurationMs(), 3600000);
    // With the probe closed, the start reads 0 and no longer 3600000.
    Probe->Close();
    EXPECT_EQ(Window->CutStartMs(), 0);
}

TEST_F(OptionBuilderTest, InputRecordNamesTheForcedFormat) {
    // The second argument to Show forces the input format, and the input record carries that name
    // exactly as given.
    Show(Input, "matroska");
    TInputOptions In;
    Window->BuildInputOptions(In);
    EXPECT_EQ(In.FileName, Input);
    EXPECT_EQ(In.FormatName, "matroska");
}

// ---- frame-hook lines ----

class OptionHookLinesTest : public OptionBuilderTest {
  protected:
    // Every library is reported loadable and the three plug-in files are put in place before
    // FormShow, so the window finds them when shown. HookDir is the vhook subfolder of the program
    // folder, where the expected lines name them.
    void SetUp() override {
        OptionBuilderTest::SetUp();
        Fake.Loadable = [](const QString&) { return true; };
        PutHookFiles({"imlib2.so", "watermark.so", "VelmarHook.so"});
        Window->FormShow();
        HookDir = Fake.Services->ProgramDir.toStdString() + "vhook/";
    }
    // Returns the whole record, since these tests look at ExtOptions and the hook fields directly.
    TOutputOptions BuildRecord() {
        TOutputOptions R;
        Window->BuildOutputOptions(R);
        return R;
    }
    std::string HookDir;
};

TEST_F(OptionHookLinesTest, EachHookItsLine) {
    const std::string D = HookDir;
    struct Case {
        const char* Name;
        std::function<void(TfrmOption&)> Set;
        std::string Lines;
    };
    // Each enabled hook adds one line, "vhook=" plus the plug-in's path and its arguments, ended
    // by "\r\n". Default texts, colours and positions fill the arguments when nothing is typed.
    const Case Cases[] = {
        {"imlib2 picture", [](TfrmOption& W) { W.chkImlib2Img->click(); },
         "vhook=" + D + "imlib2.so -i " + D + "imlib2.jpg -x W-w -y H-h\r\n"},
        {"imlib2 dancing",
         [](TfrmOption& W) {
             W.chkImlib2Img->click();
             W.chkImgDancing->click();
         },
         "vhook=" + D + "imlib2.so -i " + D +
             "imlib2.jpg -x (W-w)*(0.5+0.5*sin(N/47*PI)) -y (H-h)*(0.5+0.5*cos(N/97*PI))\r\n"},
        {"imlib2 text", [](TfrmOption& W) { W.chkImlib2Txt->click(); },
         "vhook=" + D + "imlib2.so -R 255 -G 255 -B 255 -F Tahoma.ttf/16 -t Zelka -x 10 -y 10\r\n"},
        {"imlib2 scrolling text",
         [](TfrmOption& W) {
             W.chkImlib2Txt->click();
             W.chkTxtScrolling->click();
             W.edtImlib2Txt->setText("Hello World");
         },
         "vhook=" + D +
             "imlib2.so -R 255 -G 255 -B 255 -F Tahoma.ttf/16 -t Hello World -x 10 -y "
             "(H-25)*(0.5+0.50*cos(N/97*PI))\r\n"},
        {"watermark", [](TfrmOption& W) { W.chkWaterMark->click(); },
         "vhook=" + D + "watermark.so -f " + D + "watermark.gif -m 0\r\n"},
        {"watermark mode 1",
         [](TfrmOption& W) {
             W.chkWaterMark->click();
             W.chkWaterMarkMode->click();
         },
         "vhook=" + D + "watermark.so -f " + D + "watermark.gif -m 1\r\n"},
        // No picture: 64 x 64 assumed, placed 10 pixels in from the 64 x 48 video's corner.
        {"sample picture", [](TfrmOption& W) { W.chkVelmarHookImg->click(); },
         "vhook=" + D + "VelmarHook.so -i " + D + "VelmarHook.bmp -mc FFFFFF -ix -10 -iy -26\r\n"},
        {"sample text", [](TfrmOption& W) { W.chkVelmarHookTxt->click(); },
         "vhook=" + D + "VelmarHook.so -t Zelka -tx 10 -ty 10 -fc FFFFFF -fn Tahoma -fs 16 -fst BU\r\n"},
        {"all five in order",
         [](TfrmOption& W) {
             // The boxes are clicked in reverse, yet the lines come out in the builder's fixed
             // order: the imlib2 picture and text, the watermark, then the third plug-in's picture
             // and text.
             for (QCheckBox* B :
                  {W.chkVelmarHookTxt, W.chkVelmarHookImg, W.chkWaterMark, W.chkImlib2Txt, W.chkImlib2Img})
                 B->click();
         },
         "vhook=" + D + "imlib2.so -i " + D + "imlib2.jpg -x W-w -y H-h\r\n" + "vhook=" + D +
             "imlib2.so -R 255 -G 255 -B 255 -F Tahoma.ttf/16 -t Zelka -x 10 -y 10\r\n" + "vhook=" + D +
             "watermark.so -f " + D + "watermark.gif -m 0\r\n" + "vhook=" + D + "VelmarHook.so -i " + D +
             "VelmarHook.bmp -mc FFFFFF -ix -10 -iy -26\r\n" + "vhook=" + D +
             "VelmarHook.so -t Zelka -tx 10 -ty 10 -fc FFFFFF -fn Tahoma -fs 16 -fst BU\r\n"},
        {"custom hook drops them",
         [](TfrmOption& W) {
             // Choosing the custom hook drops every standard line, even with a box still checked,
             // and leaves ExtOptions empty.
             W.chkWaterMark->click();
             W.rdoCustomHook->click();
         },
         ""},
    };
    // Each case gets a new window, shown and put through FormShow, so the plug-ins are found again
    // and earlier clicks are gone.
    for (const Case& C : Cases) {
        Window = std::make_unique<TfrmOption>(nullptr, Fake.Services);
        Window->ShowMediaFile(Probe.get());
        Window->FormShow();
        C.Set(*Window);
        EXPECT_EQ(BuildRecord().ExtOptions, C.Lines) << C.Name;
    }
}

// The hook texts are trimmed and written back into their edit boxes. A blank text becomes the
// default word, which goes both into the box and into the line.
TEST_F(OptionHookLinesTest, EmptyTextBecomesZelka) {
    Window->chkImlib2Txt->click();
    Window->chkVelmarHookTxt->click();
    Window->edtImlib2Txt->setText("   ");
    Window->edtVelmarHookTxt->setText("  Hi  ");
    const TOutputOptions R = BuildRecord();
    EXPECT_EQ(Window->edtImlib2Txt->text(), "Zelka");
    EXPECT_EQ(Window->edtVelmarHookTxt->text(), "Hi");
    EXPECT_NE(R.ExtOptions.find(" -t Zelka -x "), std::string::npos) << R.ExtOptions;
    EXPECT_NE(R.ExtOptions.find(" -t Hi -tx "), std::string::npos) << R.ExtOptions;
}

// When the program folder's path has a blank, every argument in the line is separated by '|'
// instead of a space. The path and the text "two words" each stay one argument, and the "\r\n"
// endings stay.
TEST_F(OptionHookLinesTest, ProgramFolderWithABlankSeparatesByBars) {
    const std::string Program = Folder("my programs") + "/";
    Fake.Services->ProgramDir = QString::fromStdString(Program);
    std::filesystem::create_directories(Program + "vhook");
    for (const char* N : {"imlib2.so", "watermark.so", "VelmarHook.so"})
        WriteTextFile(Program + "vhook/" + N, "");
    Window->FormShow();
    for (QCheckBox* B : {Window->chkImlib2Img, Window->chkImlib2Txt, Window->chkWaterMark,
                         Window->chkVelmarHookImg, Window->chkVelmarHookTxt})
        B->click();
    Window->edtImlib2Txt->setText("two words");
    const TOutputOptions R = BuildRecord();
    const std::string D = Program + "vhook/";
    EXPECT_EQ(R.ExtOptions,
              "vhook=" + D + "imlib2.so|-i|" + D + "imlib2.jpg|-x|W-w|-y|H-h\r\n" + "vhook=" + D +
                  "imlib2.so|-R|255|-G|255|-B|255|-F|Tahoma.ttf/16|-t|two words|-x|10|-y|10\r\n" +
                  "vhook=" + D + "watermark.so|-f|" + D + "watermark.gif|-m|0\r\n" + "vhook=" + D +
                  "VelmarHook.so|-i|" + D + "VelmarHook.bmp|-mc|FFFFFF|-ix|-10|-iy|-26\r\n" + "vhook=" + D +
                  "VelmarHook.so|-t|Zelka|-tx|10|-ty|10|-fc|FFFFFF|-fn|Tahoma|-fs|16|-fst|BU\r\n");
}

TEST_F(OptionHookLinesTest, SamplePictureGivesItsSize) {
    // The picture is saved where the line will name it, so the builder reads a 32 x 16 size
    // instead of assuming 64 x 64.
    QImage Picture(32, 16, QImage::Format_RGB888);
    Picture.fill(Qt::white);
    ASSERT_TRUE(Picture.save(QString::fromStdString(HookDir + "VelmarHook.bmp"), "BMP"));
    Window->chkVelmarHookImg->click();
    // 64 x 48 video: 64 - 32 - 10 and 48 - 16 - 10.
    EXPECT_NE(BuildRecord().ExtOptions.find("-ix 22 -iy 22\r\n"), std::string::npos);
}

TEST_F(OptionHookLinesTest, UnreadableSamplePictureLeavesTheRecord) {
    // An empty file stands where the picture should be. The build throws, and the caller's record
    // keeps its earlier values, Timestamp its default -1, so the throw comes before any of its
    // fields is written.
    WriteTextFile(HookDir + "VelmarHook.bmp", "");
    Window->chkVelmarHookImg->click();
    TOutputOptions R;
    R.FileName = "kept";
    R.VideoCodec = "kept";
    EXPECT_THROW(Window->BuildOutputOptions(R), Exception);
    EXPECT_EQ(R.FileName, "kept");
    EXPECT_EQ(R.VideoCodec, "kept");
    EXPECT_EQ(R.Timestamp, -1.0);
}

TEST_F(OptionHookLinesTest, BeforeHookAndPeriodsNeedAnExternalHook) {
    struct Case {
        const char* Name;
        std::function<void(TfrmOption&)> Set;
        bool BeforeHook;
        const char* Periods;
    };
    // The before-hook radio and the periods count only while a standard hook is checked and
    // present and the custom hook is not chosen. Choosing periods with the edit untouched gives
    // its default text.
    const Case Cases[] = {
        {"before hook",
         [](TfrmOption& W) {
             W.chkWaterMark->click();
             W.rdoBeforeHook->click();
         },
         true, ""},
        {"periods",
         [](TfrmOption& W) {
             W.chkImlib2Txt->click();
             W.rdoPTSs->click();
         },
         false, "0-5000,10000-15000"},
        {"periods edited",
         [](TfrmOption& W) {
             W.chkVelmarHookImg->click();
             W.rdoPTSs->click();
             W.edtPTSs->setText("100-200");
         },
         false, "100-200"},
        {"standard", [](TfrmOption& W) { W.chkWaterMark->click(); }, false, ""},
        // The box stays checked when its plug-in goes; the radio, disabled then, counts no more.
        {"plug-in gone",
         [this](TfrmOption& W) {
             W.chkWaterMark->click();
             W.rdoBeforeHook->click();
             // Removing the plug-in and showing the window again disables the radio, so the record
             // reports no before hook although the radio was clicked.
             std::filesystem::remove(HookDir + "watermark.so");
             W.FormShow();
         },
         false, ""},
        {"custom hook",
         [](TfrmOption& W) {
             W.chkWaterMark->click();
             W.rdoPTSs->click();
             W.rdoCustomHook->click();
         },
         false, ""},
    };
    for (const Case& C : Cases) {
        // Restored at the start of every case, because the plug-in-gone case deletes watermark.so.
        PutHookFiles({"watermark.so"});
        Window = std::make_unique<TfrmOption>(nullptr, Fake.Services);
        Window->ShowMediaFile(Probe.get());
        Window->FormShow();
        C.Set(*Window);
        const TOutputOptions R = BuildRecord();
        EXPECT_EQ(R.UseBeforeHook, C.BeforeHook) << C.Name;
        EXPECT_EQ(R.HookPeriods, C.Periods) << C.Name;
    }
}

// ---- the records of a job ----

// The main window builds a job's output record from the probe attached to the job's open input,
// after the input record that the job opened its input with: both equal those built from a probe
// that opens the file itself, as do the row's duration and size and the window's slider.
TEST_F(OptionHookLinesTest, AJobsProbeBuildsTheRecordsOfAnOpenedProbe) {
    // A real converter loaded with the libav libraries and its log level set to llError. AddJob on
    // it gives each job a probe of its own.
    TZelkConverter C;
    ASSERT_TRUE(C.LoadLibraries(LibAVDir(), true)) << C.LastError();
    C.SetLogLevel(llError);
    // Its line carries the size of the first video stream.
    Window->chkVelmarHookImg->click();
    struct Case {
        const char* Fixture;
        const char* Profile;
    };
    const Case Cases[] = {
        {"av.mp4", "MP4"},    {"av.mp4", "MP3"},    {"av.avi", "AVI"},      {"audio.wav", "MP4"},
        {"cover.mp3", "MP4"}, {"cover.mp3", "WAV"}, {"picture.png", "MP4"}, {"programs.ts", "MKV"},
    };
    for (const Case& K : Cases) {
        SCOPED_TRACE(std::string(K.Fixture) + " as " + K.Profile);
        const std::string File = ProbeFixture(K.Fixture);
        // The profile is chosen before Show, and the same profile is kept for both builds of the
        // case.
        Window->grpFormats->SetItemIndex(FormatIndex(*Window, K.Profile));

        // The reference: the window shows the file with a probe that opens it itself. Both
        // records, the file info, size, report text, time step, slider range and video stream are
        // kept, and then that probe is closed.
        Show(File);
        TOutputOptions OpenedOut;
        TInputOptions OpenedIn;
        Window->BuildOutputOptions(OpenedOut);
        Window->BuildInputOptions(OpenedIn);
        TAVFileInfo OpenedInfo;
        Probe->GetFileInfo(OpenedInfo);
        const int64_t OpenedSize = Probe->GetFileSize();
        const std::string OpenedReport = Probe->GetInfoText();
        const int64_t OpenedStep = Window->TimeStep();
        const int OpenedUnits = Window->trcPreview->maximum(), OpenedVideo = Window->VideoStream();
        Probe->Close();

        // With the cut range cleared, this input record is the one the job opens its input with.
        // AddJob returns the job's index, or a negative value with LastError explaining why.
        Window->ClearCutRange();
        TInputOptions In;
        Window->BuildInputOptions(In);
        const int Index = C.AddJob(File, &In);
        ASSERT_GE(Index, 0) << C.LastError();
        TAVProbe& JobProbe = *C.Jobs()[Index]->Probe();
        // The same window now shows the probe the job holds for its open input, and every value
        // kept above must come out the same.
        Window->ShowMediaFile(&JobProbe, false);
        TOutputOptions Out;
        Window->BuildOutputOptions(Out);
        EXPECT_EQ(Differences(Fields(Out), Fields(OpenedOut)), "");
        EXPECT_EQ(In.FileName, OpenedIn.FileName);
        EXPECT_EQ(In.FormatName, OpenedIn.FormatName);
        EXPECT_EQ(In.StartTimeMs, OpenedIn.StartTimeMs);
        EXPECT_EQ(In.ProgramId, OpenedIn.ProgramId);
        EXPECT_EQ(In.ExtOptions, OpenedIn.ExtOptions);
        TAVFileInfo Info;
        JobProbe.GetFileInfo(Info);
        EXPECT_EQ(Info.Duration, OpenedInfo.Duration);
        EXPECT_EQ(JobProbe.GetFileSize(), OpenedSize);
        EXPECT_EQ(JobProbe.GetInfoText(), OpenedReport);
        EXPECT_EQ(Window->TimeStep(), OpenedStep);
        EXPECT_EQ(Window->trcPreview->maximum(), OpenedUnits);
        EXPECT_EQ(Window->VideoStream(), OpenedVideo);
        // The window lets go of the job's probe before ClearJobs removes the jobs, so the next
        // case starts with neither.
        Window->ForgetProbe();
        C.ClearJobs();
    }
}
