// The options window: its controls as laid out, the enablers, the hook boxes, the preview with its
// slider and cut range, and the dialogs it opens through the desktop services.
#include "OptionWindowSupport.h"
#include "PreviewControls.h"
#include "ProbeFixtures.h"
#include "RadioGroup.h"
#include "SysUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>

namespace {

// Collects the group's item captions in index order, for comparison with an expected list.
QStringList Items(const TRadioGroup* G) {
    QStringList L;
    for (int I = 0; I < G->Count(); ++I) L << G->ItemText(I);
    return L;
}

// Every pixel of the canvas in the rectangle has the colour.
bool AllOf(const QImage& Image, const QRect& R, QRgb Colour) {
    // The bounds are inclusive, because QRect right() and bottom() are left+width-1, so QRect(0,
    // 0, 220, 145) covers x 0..219 and y 0..144. Only the low 24 bits are compared, so alpha is
    // ignored.
    for (int Y = R.top(); Y <= R.bottom(); ++Y)
        for (int X = R.left(); X <= R.right(); ++X)
            if ((Image.pixel(X, Y) & 0xFFFFFF) != (Colour & 0xFFFFFF)) return false;
    return true;
}

// Every control of the external hooks, the boxes and what depends on them.
std::vector<QWidget*> HookControls(const TfrmOption& W) {
    // The first five are the plug-in boxes and the rest follow them, so every entry must be
    // disabled whenever no plug-in box can be used.
    return {W.chkImlib2Img,    W.chkImlib2Txt,  W.chkWaterMark,    W.chkVelmarHookImg, W.chkVelmarHookTxt,
            W.chkImgDancing,   W.edtImlib2Txt,  W.chkTxtScrolling, W.chkWaterMarkMode, W.edtVelmarHookTxt,
            W.rdoStandardHook, W.rdoBeforeHook, W.rdoPTSs,         W.edtPTSs};
}

} // namespace

TEST_F(OptionWindowTest, LaidOutAsDesigned) {
    EXPECT_EQ(Window->windowTitle(), "Output Options");
    EXPECT_EQ(Window->size(), QSize(701, 667));
    EXPECT_EQ(Window->font().pixelSize(), 11);
    EXPECT_TRUE(Window->font().families().startsWith("Tahoma"));

    struct Group {
        const char* Name;
        const char* Caption;
        QStringList Items;
        int Index;
    };
    // Each radio group's caption, its items in order and its first selection. The formats start at
    // index 9, which in this list is "MP4" (VCD is 0).
    const Group Groups[] = {
        {"grpFormats",
         "Output Formats",
         {"VCD",  "SVCD", "DVD", "3GP", "AVI", "FLV", "iPod", "MKV", "MOV", "MP4", "OGG", "PSP",
          "RM10", "RM20", "SWF", "WMV", "M1V", "M2V", "AAC",  "AC3", "MP2", "MP3", "WAV", "WMA"},
         9},
        {"grpNorm", "Norm(VCD/SVCD/DVD)", {"Auto", "PAL", "NTSC"}, 0},
        {"grpAudioChannels", "Audio Channel", {"Auto", "Mono", "Stereo"}, 0},
        {"grpAudioSampleRate", "Audio Sample Rate (Hz)", {"Auto", "8000", "11025", "22050", "44100"}, 0},
        {"grpFrameRate", "Video Frame Rate (FPS)", {"Auto", "10", "15", "25", "30"}, 0},
        {"grpAspectRatio", "Aspect Ratio", {"Auto", "4:3", "16:9", "37:20", "47:20"}, 0},
        {"grpAudioCodec", "Audio Encoder", {"Auto", "AAC", "AC3", "FLAC", "MP3"}, 0},
        {"grpVideoCodec", "Video Encoder", {"Auto", "DivX", "XviD", "X264"}, 0},
    };
    for (const Group& G : Groups) {
        auto* R = Window->findChild<TRadioGroup*>(G.Name);
        ASSERT_NE(R, nullptr) << G.Name;
        EXPECT_EQ(R->title(), G.Caption);
        EXPECT_EQ(Items(R), G.Items) << G.Name;
        EXPECT_EQ(R->ItemIndex(), G.Index) << G.Name;
    }
    // 24 format items in 6 columns make 4 rows.
    EXPECT_EQ(Window->grpFormats->Columns(), 6);

    const std::pair<const char*, const char*> Boxes[] = {{"grpAVFileInfo", "Source Media File Info"},
                                                         {"grpAudioVolume", "Audio Volume"},
                                                         {"grpFrameSize", "Video Frame Size"},
                                                         {"grpBitRate", "Bit Rate (Kbps)"},
                                                         {"grpPadCrop", "Crop and Pad"},
                                                         {"grpCutClip", "Cut a piece clip (seconds)"},
                                                         {"grpVideoHook", "Video Hook"},
                                                         {"grpVideoFilter", "Video Filter"}};
    for (const auto& [Name, Caption] : Boxes) {
        auto* B = Window->findChild<QGroupBox*>(Name);
        ASSERT_NE(B, nullptr) << Name;
        EXPECT_EQ(B->title(), Caption);
    }

    // Edits: text and enabled state.
    struct Edit {
        const char* Name;
        const char* Text;
        bool Enabled;
    };
    // The cut times and the output folder are enabled but read-only, as checked below; the other
    // edits wait for their boxes. edtImlib2Txt starts enabled until the window is shown.
    const Edit Edits[] = {{"edtAudioVolume", "256", false},
                          {"edtVideoBitRate", "200", false},
                          {"edtAudioBitRate", "64", false},
                          {"edtCropTop", "0", false},
                          {"edtCropBottom", "0", false},
                          {"edtCropLeft", "0", false},
                          {"edtCropRight", "0", false},
                          {"edtPadTop", "0", false},
                          {"edtPadBottom", "0", false},
                          {"edtPadLeft", "0", false},
                          {"edtPadRight", "0", false},
                          {"edtStartTime", "0", true},
                          {"edtEndTime", "0", true},
                          {"edtImlib2Txt", "Zelka", true},
                          {"edtVelmarHookTxt", "Zelka", false},
                          {"edtPTSs", "0-5000,10000-15000", false},
                          {"edtScale", "320:240", false},
                          {"edtRotate", "45", false},
                          {"edtSetPTS", "0.5*PTS", false},
                          {"edtOutPath", "<same as input>", true}};
    for (const Edit& E : Edits) {
        auto* L = Window->findChild<QLineEdit*>(E.Name);
        ASSERT_NE(L, nullptr) << E.Name;
        EXPECT_EQ(L->text(), E.Text) << E.Name;
        EXPECT_EQ(L->isEnabled(), E.Enabled) << E.Name;
    }
    EXPECT_EQ(Window->edtAudioVolume->toolTip(), "256=normal");
    EXPECT_TRUE(Window->edtStartTime->isReadOnly());
    EXPECT_TRUE(Window->edtEndTime->isReadOnly());
    EXPECT_TRUE(Window->edtOutPath->isReadOnly());
    EXPECT_TRUE(Window->mmoAVFileInfo->isReadOnly());
    EXPECT_EQ(Window->mmoAVFileInfo->focusPolicy(), Qt::NoFocus);

    // Check boxes and radio buttons: caption, checked, enabled.
    struct Button {
        const char* Name;
        const char* Caption;
        bool Checked, Enabled;
    };
    // External hook and standard behaviour start checked in their two radio sets; Dancing,
    // Scrolling and Mode 0/1 start disabled until their boxes are checked.
    const Button Buttons[] = {
        {"chkAudioVolume", "Adjust Volume", false, true},
        {"chkVideoBitRate", "Video Bit Rate", false, true},
        {"chkAudioBitRate", "Audio Bit Rate", false, true},
        {"chkCrop", "Crop", false, true},
        {"chkPad", "Pad", false, true},
        {"chkCutClip", "Cut Clip", false, true},
        {"rdoExternalHook", "External Standard Hook (please read code of option unit)", true, true},
        {"rdoCustomHook", "Internal Custom Hook (please read code of main unit)", false, true},
        {"chkImlib2Img", "Imlib2 - Image", false, true},
        {"chkImgDancing", "Dancing", false, false},
        {"chkImlib2Txt", "Imlib2 - Text", false, true},
        {"chkTxtScrolling", "Scrolling", false, false},
        {"chkWaterMark", "WaterMark", false, true},
        {"chkWaterMarkMode", "Mode 0/1", false, false},
        {"chkVelmarHookImg", "DemoHook - Image", false, true},
        {"chkVelmarHookTxt", "DemoHook - Text", false, true},
        {"rdoStandardHook", "Standard Hook Behavior", true, true},
        {"rdoBeforeHook", "Enable BeforeHook Event", false, true},
        {"rdoPTSs", "PTS Periods", false, true},
        {"chkVertFlip", "Vertically Flip", false, true},
        {"chkHoriFlip", "Horizontally Flip", false, true},
        {"chkNegate", "Negate", false, true},
        {"chkScale", "Scale", false, true},
        {"chkRotate", "Rotate", false, true},
        {"chkSetPTS", "SetPTS", false, true},
        {"chkCopyTimestamp", "Copy Timestamp (decoding rm/rmvb maybe need this)", false, true},
        {"chkOverwrite", "Overwrite Existing File", false, true},
        {"btnStartTime", "Set Start", false, true},
        {"btnEndTime", "Set End", false, true},
        {"btnPTSs", "?", false, true},
        {"btnOutPath", "...", false, true},
        {"btnOk", "OK", false, true},
        {"btnCancel", "Cancel", false, true},
    };
    for (const Button& B : Buttons) {
        auto* A = Window->findChild<QAbstractButton*>(B.Name);
        ASSERT_NE(A, nullptr) << B.Name;
        EXPECT_EQ(A->text(), B.Caption) << B.Name;
        EXPECT_EQ(A->isChecked(), B.Checked) << B.Name;
        EXPECT_EQ(A->isEnabled(), B.Enabled) << B.Name;
    }
    EXPECT_TRUE(Window->btnOk->isDefault());
    EXPECT_EQ(Window->lblOutPath->text(), "Output Folder");
    // Only the presence of these labels is checked, not their text.
    for (const char* Name : {"lblTop", "lblBottom", "lblLeft", "lblRight", "lblPTS"})
        EXPECT_NE(Window->findChild<QLabel*>(Name), nullptr) << Name;

    // 29 entries: "Auto - Original" at 0 and 28 sizes, from sqcif at 1 to hd1080 at 28.
    ASSERT_EQ(Window->cboFrameSize->count(), 29);
    EXPECT_EQ(Window->cboFrameSize->currentText(), "Auto - Original");
    EXPECT_EQ(Window->cboFrameSize->itemText(1), "128x96 - sqcif");
    EXPECT_EQ(Window->cboFrameSize->itemText(15), "852x480 - wvga");
    EXPECT_EQ(Window->cboFrameSize->itemText(28), "1920x1080 - hd1080");

    // The preview: a 220 x 145 picture with its hint, the slider 220 wide with ticks above.
    EXPECT_EQ(Window->imgPreview->size(), QSize(220, 145));
    // The canvas matches the widget's size, so canvas pixels map one to one onto the preview.
    EXPECT_EQ(Window->imgPreview->Canvas().size(), QSize(220, 145));
    EXPECT_EQ(Window->imgPreview->toolTip(), "Click to view current picture in actual size");
    EXPECT_EQ(Window->trcPreview->width(), 220);
    EXPECT_EQ(Window->trcPreview->tickPosition(), QSlider::TicksAbove);
    // With no file shown there is no time step and no frame.
    EXPECT_EQ(Window->TimeStep(), 0);
    EXPECT_EQ(Window->FrameBitmap().Width(), 0);
}

TEST_F(OptionWindowTest, RadioSetsAreIndependent) {
    // The hook-behaviour radios and the external/custom radios are separate sets: clicking rdoPTSs
    // unchecks only rdoStandardHook, and rdoCustomHook unchecks only rdoExternalHook.
    Window->rdoPTSs->click();
    EXPECT_TRUE(Window->rdoPTSs->isChecked());
    EXPECT_FALSE(Window->rdoStandardHook->isChecked());
    EXPECT_TRUE(Window->rdoExternalHook->isChecked());
    Window->rdoCustomHook->click();
    EXPECT_FALSE(Window->rdoExternalHook->isChecked());
    EXPECT_TRUE(Window->rdoPTSs->isChecked());
}

TEST_F(OptionWindowTest, BoxesEnableTheirEdits) {
    // Each check box paired with the edits it enables.
    const std::pair<QCheckBox*, std::vector<QLineEdit*>> Cases[] = {
        {Window->chkAudioVolume, {Window->edtAudioVolume}},
        {Window->chkCrop,
         {Window->edtCropLeft, Window->edtCropRight, Window->edtCropTop, Window->edtCropBottom}},
        {Window->chkPad, {Window->edtPadLeft, Window->edtPadRight, Window->edtPadTop, Window->edtPadBottom}},
        {Window->chkRotate, {Window->edtRotate}},
        {Window->chkScale, {Window->edtScale}},
        {Window->chkSetPTS, {Window->edtSetPTS}},
        {Window->chkAudioBitRate, {Window->edtAudioBitRate}},
        {Window->chkVideoBitRate, {Window->edtVideoBitRate}},
    };
    for (const auto& [Box, Edits] : Cases) {
        // Clicking twice tests both directions. The later setChecked without a click must enable
        // the edits too, so the enabling has to follow the checked state itself.
        Box->click();
        for (QLineEdit* E : Edits) EXPECT_TRUE(E->isEnabled()) << E->objectName().toStdString();
        Box->click();
        for (QLineEdit* E : Edits) EXPECT_FALSE(E->isEnabled()) << E->objectName().toStdString();
        // The main window sets the boxes without a click.
        Box->setChecked(true);
        for (QLineEdit* E : Edits) EXPECT_TRUE(E->isEnabled()) << E->objectName().toStdString();
    }
}

TEST_F(OptionWindowTest, HookBoxesNeedTheirPlugins) {
    // None present: shown, every hook control is disabled.
    Window->show();
    // HookControls includes edtImlib2Txt, which was enabled as laid out; showing the window with
    // no plug-ins disables it.
    for (QWidget* W : HookControls(*Window)) EXPECT_FALSE(W->isEnabled()) << W->objectName().toStdString();
    Window->hide();

    // Empty files named like the plug-ins; Imlib2's own libraries from the folder or the loader.
    struct Case {
        std::vector<std::string> Files;
        bool SystemLoads;
        bool Imlib2, WaterMark, Velmar;
    };
    // imlib2.so alone is not enough: its libraries must also be in the folder, or the system
    // loader must report them loadable. watermark.so and VelmarHook.so need only their own file.
    const Case Cases[] = {
        {{"imlib2.so"}, false, false, false, false},
        {{"imlib2.so", "libImlib2.so.1", "libfreetype.so.6"}, false, true, false, false},
        {{"imlib2.so"}, true, true, false, false},
        {{"watermark.so"}, false, false, true, false},
        {{"VelmarHook.so"}, false, false, false, true},
        {{"imlib2.so", "watermark.so", "VelmarHook.so"}, true, true, true, true},
        // Windows names are not the plug-ins here.
        {{"imlib2.dll", "watermark.dll", "VelmarHook.dll"}, true, false, false, false},
    };
    for (const Case& C : Cases) {
        // Each case gets its own services, program folder and window, so files from one case never
        // reach the next. This Fake shadows the fixture's.
        TScriptedServices Fake;
        Fake.Loadable = [&](const QString&) { return C.SystemLoads; };
        const std::string Folder = Fake.ProgramFolder.File("vhook");
        std::filesystem::create_directories(Folder);
        for (const std::string& N : C.Files) WriteTextFile(Folder + "/" + N, "");
        TfrmOption W(nullptr, Fake.Services);
        // FormShow is called directly, so the checks run without putting the window on screen.
        W.FormShow();
        // Failures are labelled with the case's first file and " +system" when the loader answers
        // true.
        const std::string Name = C.Files.front() + (C.SystemLoads ? " +system" : "");
        EXPECT_EQ(W.chkImlib2Img->isEnabled(), C.Imlib2) << Name;
        EXPECT_EQ(W.chkImlib2Txt->isEnabled(), C.Imlib2) << Name;
        EXPECT_EQ(W.chkWaterMark->isEnabled(), C.WaterMark) << Name;
        EXPECT_EQ(W.chkVelmarHookImg->isEnabled(), C.Velmar) << Name;
        EXPECT_EQ(W.chkVelmarHookTxt->isEnabled(), C.Velmar) << Name;
        // Finding a plug-in is not enough for the behaviour radios: they stay off until a hook box
        // is checked.
        EXPECT_FALSE(W.rdoStandardHook->isEnabled()) << Name;
    }
}

TEST_F(OptionWindowTest, HookDependantsFollowTheirBoxes) {
    // Every plug-in is present, Imlib2's libraries included, so all five boxes can be used.
    PutHookFiles({"imlib2.so", "libImlib2.so.1", "libfreetype.so.6", "watermark.so", "VelmarHook.so"});
    Window->FormShow();
    EXPECT_FALSE(Window->rdoStandardHook->isEnabled());
    EXPECT_FALSE(Window->edtImlib2Txt->isEnabled());

    // Checking one image box enables its dependant and all three behaviour radios. edtPTSs waits
    // until rdoPTSs itself is chosen.
    Window->chkImlib2Img->click();
    EXPECT_TRUE(Window->chkImgDancing->isEnabled());
    EXPECT_TRUE(Window->rdoStandardHook->isEnabled());
    EXPECT_TRUE(Window->rdoBeforeHook->isEnabled());
    EXPECT_TRUE(Window->rdoPTSs->isEnabled());
    EXPECT_FALSE(Window->edtPTSs->isEnabled());
    Window->rdoPTSs->click();
    EXPECT_TRUE(Window->edtPTSs->isEnabled());

    Window->chkImlib2Txt->click();
    EXPECT_TRUE(Window->edtImlib2Txt->isEnabled());
    EXPECT_TRUE(Window->chkTxtScrolling->isEnabled());
    Window->chkWaterMark->click();
    EXPECT_TRUE(Window->chkWaterMarkMode->isEnabled());
    Window->chkVelmarHookTxt->click();
    EXPECT_TRUE(Window->edtVelmarHookTxt->isEnabled());

    // The custom hook switches every external hook control off, checked or not.
    Window->rdoCustomHook->click();
    for (QWidget* W : HookControls(*Window)) EXPECT_FALSE(W->isEnabled()) << W->objectName().toStdString();
    // Returning to the external hook restores what the boxes and rdoPTSs call for, so the period
    // edit comes back enabled.
    Window->rdoExternalHook->click();
    EXPECT_TRUE(Window->edtPTSs->isEnabled());
}

TEST_F(OptionWindowTest, SliderScaledToTheFile) {
    struct Case {
        const char* Fixture;
        int64_t TimeStep;
        int Maximum, Line, Page, Ticks;
    };
    // The slider value times TimeStep is the time in microseconds (compare the 40 ms = 40000
    // frames below). For ten.mkv, 10000 steps × 1000 µs = 10 s; for three.mkv, 30000 × 100 µs = 3
    // s; for long.mkv, 7200 × 1 s = 2 h. Ticks come every twentieth of the range (10000/500,
    // 30000/1500, 7200/360), and each page is five lines.
    const Case Cases[] = {
        {"ten.mkv", 1000, 10000, 100, 500, 500},
        {"three.mkv", 100, 30000, 1000, 5000, 1500},
        {"long.mkv", 1000000, 7200, 100, 500, 360},
    };
    for (const Case& C : Cases) {
        Show(ProbeFixture(C.Fixture));
        EXPECT_EQ(Window->TimeStep(), C.TimeStep) << C.Fixture;
        EXPECT_EQ(Window->trcPreview->minimum(), 0);
        EXPECT_EQ(Window->trcPreview->maximum(), C.Maximum) << C.Fixture;
        EXPECT_EQ(Window->trcPreview->LineSize(), C.Line) << C.Fixture;
        EXPECT_EQ(Window->trcPreview->PageSize(), C.Page) << C.Fixture;
        EXPECT_EQ(Window->trcPreview->Frequency(), C.Ticks) << C.Fixture;
        // After a new file the slider is at 0, neither cut end is marked, the cut box is unusable
        // and the label shows zero.
        EXPECT_EQ(Window->trcPreview->value(), 0);
        EXPECT_TRUE(Window->trcPreview->SliderVisible());
        EXPECT_EQ(Window->edtStartTime->text(), "N/A");
        EXPECT_EQ(Window->edtEndTime->text(), "N/A");
        EXPECT_FALSE(Window->chkCutClip->isEnabled());
        EXPECT_EQ(Window->lblPTS->text(), "PTS: 0.000");
        // The probe's report uses "\r\n" while the memo holds "\n", so the line ends are converted
        // and both sides trimmed before comparing.
        EXPECT_EQ(Window->mmoAVFileInfo->toPlainText().trimmed(),
                  QString::fromStdString(Probe->GetInfoText()).replace("\r\n", "\n").trimmed());
    }
}

TEST_F(OptionWindowTest, NewFileClearsTheCutRange) {
    Show(ProbeFixture("ten.mkv"));
    // A 2 s to 5 s cut with the box checked, all of which the next file must undo.
    Window->trcPreview->setValue(2000);
    Window->btnStartTimeClick();
    Window->trcPreview->setValue(5000);
    Window->btnEndTimeClick();
    Window->chkCutClip->setChecked(true);
    Show(ProbeFixture("av.avi"));
    EXPECT_EQ(Window->trcPreview->SelStart(), 0);
    EXPECT_EQ(Window->trcPreview->SelEnd(), 0);
    EXPECT_FALSE(Window->chkCutClip->isChecked());
    EXPECT_FALSE(Window->chkCutClip->isEnabled());
}

TEST_F(OptionWindowTest, SetStartAndEndMarkTheCut) {
    Show(ProbeFixture("ten.mkv"));
    struct Step {
        bool Start;
        int Position;
        const char* Text;
        bool CutEnabled;
    };
    // Each step is consistent with the cut box being enabled only while a start is marked strictly
    // before the end. The text is the position in milliseconds shown as seconds: 4999 gives
    // "4.999".
    const Step Steps[] = {
        {false, 0, "0.000", false},    // an end at 0 marks nothing
        {true, 2000, "2.000", false},  // start alone
        {false, 5000, "5.000", true},  // 2 s to 5 s
        {true, 6000, "6.000", false},  // a start after the end
        {true, 4999, "4.999", true},   // back before the end
        {false, 4999, "4.999", false}, // an end on the start
    };
    for (const Step& S : Steps) {
        Window->trcPreview->setValue(S.Position);
        (S.Start ? Window->btnStartTime : Window->btnEndTime)->click();
        EXPECT_EQ((S.Start ? Window->edtStartTime : Window->edtEndTime)->text(), S.Text) << S.Position;
        EXPECT_EQ(S.Start ? Window->trcPreview->SelStart() : Window->trcPreview->SelEnd(), S.Position);
        EXPECT_EQ(Window->chkCutClip->isEnabled(), S.CutEnabled) << S.Start << " " << S.Position;
    }
}

TEST_F(OptionWindowTest, PreviewShowsTheFrameAtTheSliderPosition) {
    // With every frame a key frame, a seek lands exactly on the asked frame, so an off-by-one
    // shows in the comparison.
    const std::string File = ProbeFixture("intra.mp4"); // 25 fps, 4 s, every frame a key frame
    Show(File);
    ASSERT_EQ(Window->TimeStep(), 1000);
    for (int Frame : {0, 37, 50, 99}) {
        Window->trcPreview->setValue(Frame * 40); // 40 ms a frame
        // The frame must match its reference (mean difference below 2) and differ from its
        // neighbour (above 4), so landing one frame off fails. Frame 99 is the last, so its
        // neighbour is 98.
        EXPECT_LT(MeanAbsDiff(Window->FrameBitmap(), ReferenceFrame(File, Frame)), 2.0) << "frame " << Frame;
        const int Neighbour = Frame == 99 ? 98 : Frame + 1;
        EXPECT_GT(MeanAbsDiff(Window->FrameBitmap(), ReferenceFrame(File, Neighbour)), 4.0)
            << "frame " << Frame;
        // For example, frame 37 puts the slider at 1480, and 1480 × 1000 gives a PTS of 1480000.
        EXPECT_EQ(Window->lblPTS->text(), "PTS: " + PtsToSecondsText(Frame * 40000)) << Frame;
        // The canvas shows that frame, fitted, and the bands beside it keep the background.
        QImage Expected(220, 145, QImage::Format_RGB32);
        Expected.fill(PreviewBackground());
        StretchDrawKeepAspect(Expected, Window->FrameBitmap().Image());
        EXPECT_EQ(Window->imgPreview->Canvas(), Expected) << Frame;
    }
    // At the end of the slider the probe seeks to the file's duration: the last picture.
    Window->trcPreview->setValue(Window->trcPreview->maximum());
    // 25 fps over 4 s gives frames 0 to 99, so the maximum must show frame 99.
    EXPECT_LT(MeanAbsDiff(Window->FrameBitmap(), ReferenceFrame(File, 99)), 2.0);
}

// A build that no one looks at leaves the picture and the report to the window's showing: nothing is
// decoded or drawn before, and shown the window has what it would have had at once.
TEST_F(OptionWindowTest, PreviewOfABuildIsDrawnWhenTheWindowIsShown) {
    const std::string File = ProbeFixture("intra.mp4");
    ASSERT_TRUE(Probe->LoadFile(File, "")) << Probe->LastError();
    // false holds the drawing back, so the checks below see nothing decoded yet.
    Window->ShowMediaFile(Probe.get(), false);
    EXPECT_EQ(Window->FrameBitmap().Width(), 0);
    EXPECT_EQ(Probe->Bitmap()->Width(), 0) << "the probe decoded a picture";
    EXPECT_TRUE(AllOf(Window->imgPreview->Canvas(), QRect(0, 0, 220, 145), PreviewBackground()));
    EXPECT_EQ(Window->mmoAVFileInfo->toPlainText(), "");
    // The slider and its label are set at once.
    EXPECT_EQ(Window->TimeStep(), 1000);
    // The range already reaches past frame 99's 3960 steps before anything is drawn.
    EXPECT_GT(Window->trcPreview->maximum(), 99 * 40);
    EXPECT_EQ(Window->lblPTS->text(), "PTS: 0.000");

    // Showing the window is what decodes frame 0 and fills the report.
    Window->show();
    EXPECT_LT(MeanAbsDiff(Window->FrameBitmap(), ReferenceFrame(File, 0)), 2.0);
    QImage Expected(220, 145, QImage::Format_RGB32);
    Expected.fill(PreviewBackground());
    StretchDrawKeepAspect(Expected, Window->FrameBitmap().Image());
    EXPECT_EQ(Window->imgPreview->Canvas(), Expected);
    EXPECT_EQ(Window->mmoAVFileInfo->toPlainText().trimmed(),
              QString::fromStdString(Probe->GetInfoText()).replace("\r\n", "\n").trimmed());
    Window->hide();

    // The slider moved before the window is shown draws at once, as ever.
    Window->ShowMediaFile(Probe.get(), false);
    Window->trcPreview->setValue(37 * 40);
    EXPECT_LT(MeanAbsDiff(Window->FrameBitmap(), ReferenceFrame(File, 37)), 2.0);
}

TEST_F(OptionWindowTest, PreviewBandsAreNeverCleared) {
    Show(ProbeFixture("wide.mkv")); // 16:9 into 220 x 145: bands above and below
    // A 128x72 frame scaled to width 220 is about 124 rows high, leaving bands of about 10 rows
    // above and below.
    const TRect Fit = AspectFitRect({0, 0, 128, 72}, {0, 0, 220, 145});
    ASSERT_GT(Fit.Top, 0);
    // Paint into a band: later frames draw only over the fitted part.
    Window->imgPreview->Canvas().setPixel(5, 2, qRgb(1, 2, 3));
    Window->trcPreview->setValue(1000);
    const QImage& Canvas = Window->imgPreview->Canvas();
    EXPECT_EQ(Canvas.pixel(5, 2) & 0xFFFFFF, 0x010203u);
    EXPECT_TRUE(AllOf(Canvas, QRect(0, Fit.Bottom, 220, 145 - Fit.Bottom), PreviewBackground()));
    EXPECT_FALSE(AllOf(Canvas, QRect(Fit.Left, Fit.Top, Fit.Width(), Fit.Height()), PreviewBackground()));
    // A new file starts from the background again.
    Show(ProbeFixture("wide.mkv"));
    // Loading again refills the canvas with the background, which covers the painted pixel.
    EXPECT_NE(Window->imgPreview->Canvas().pixel(5, 2) & 0xFFFFFF, 0x010203u);
}

// The preview draws when its canvas is looked at or painted: a hidden form that shows file after file
// draws none that no one sees, and what is painted is every step asked, in order.
TEST(PreviewImage, DrawsItsStepsInOrderWhenLookedAtOrPainted) {
    TPreviewImage Image(4, 2);
    int Drawn = 0;
    // Mark makes a step that counts its runs and sets pixel (X, 0), so the test can see both
    // whether a step ran and which one ran last.
    const auto Mark = [&Drawn](int X, QRgb Color) {
        return [&Drawn, X, Color](QImage& Canvas) {
            ++Drawn;
            Canvas.setPixel(X, 0, Color);
        };
    };
    Image.Draw(Mark(0, qRgb(1, 1, 1)));
    Image.Fill(Qt::blue); // covers the step before it, which is then never drawn
    Image.Draw(Mark(1, qRgb(2, 2, 2)));
    Image.Draw(Mark(1, qRgb(3, 3, 3)));
    // Draw and Fill only queue; nothing has run yet.
    EXPECT_EQ(Drawn, 0);
    // Reading Canvas runs the queued steps in order. The second step at x 1 wins with 3,3,3, and x
    // 0 holds the fill's blue. Only two steps ran, because the step queued before the fill was
    // dropped.
    EXPECT_EQ(Image.Canvas().pixel(1, 0) & 0xFFFFFF, 0x030303u);
    EXPECT_EQ(Image.Canvas().pixel(0, 0), QColor(Qt::blue).rgb());
    EXPECT_EQ(Drawn, 2);
    Image.Draw(Mark(2, qRgb(4, 4, 4)));
    // Painting the widget through grab runs the pending step, and the earlier pixels stay.
    const QImage Painted = Image.grab().toImage();
    EXPECT_EQ(Painted.pixel(2, 0) & 0xFFFFFF, 0x040404u);
    EXPECT_EQ(Painted.pixel(1, 0) & 0xFFFFFF, 0x030303u);
    EXPECT_EQ(Drawn, 3);
    // Steps that no one looks at do not pile up: each may hold a picture.
    for (int I = 0; I < 100; ++I) Image.Draw(Mark(3, qRgb(5, 5, 5)));
    // At least 92 of the 100 new steps must have run without any look, so no more than 8 may be
    // waiting at once.
    EXPECT_GE(Drawn, 3 + 100 - 8);
}

TEST_F(OptionWindowTest, PictureInputsHideTheThumbAndShowThePicture) {
    // A video is shown first so the pictures follow a file with a 1000 time step, which they keep.
    Show(ProbeFixture("ten.mkv"));
    for (const char* Picture : {"picture.png", "picture.bmp", "picture.jpg"}) {
        const std::string File = ProbeFixture(Picture);
        Show(File);
        EXPECT_FALSE(Window->trcPreview->SliderVisible()) << Picture;
        EXPECT_EQ(Window->trcPreview->minimum(), 0);
        EXPECT_EQ(Window->trcPreview->maximum(), 0);
        EXPECT_EQ(Window->TimeStep(), 1000) << "kept from the last video";
        EXPECT_EQ(Window->lblPTS->text(), "PTS: 0.000");
        ASSERT_EQ(Window->FrameBitmap().Width(), 160) << Picture;
        EXPECT_LT(MeanAbsDiff(Window->FrameBitmap(), ReferenceFrame(File, 0)), 2.0) << Picture;
        // A 160x120 picture fitted into 220x145 is 145 high and about 193 wide, leaving a band of
        // about 13 columns on each side.
        const TRect Fit = AspectFitRect({0, 0, 160, 120}, {0, 0, 220, 145});
        EXPECT_FALSE(AllOf(Window->imgPreview->Canvas(), QRect(Fit.Left, Fit.Top, Fit.Width(), Fit.Height()),
                           PreviewBackground()))
            << Picture;
        EXPECT_TRUE(AllOf(Window->imgPreview->Canvas(), QRect(0, 0, Fit.Left, 145), PreviewBackground()))
            << Picture;
    }
    // Returning to a video makes the thumb visible again.
    Show(ProbeFixture("ten.mkv"));
    EXPECT_TRUE(Window->trcPreview->SliderVisible());
}

TEST_F(OptionWindowTest, NoVideoDrawsNoPreview) {
    Show(ProbeFixture("audio.wav"));
    EXPECT_TRUE(AllOf(Window->imgPreview->Canvas(), QRect(0, 0, 220, 145), PreviewBackground()));
    EXPECT_EQ(Window->FrameBitmap().Width(), 0);
    // -1 marks that the file has no video stream, which is why nothing is decoded or drawn.
    EXPECT_EQ(Window->VideoStream(), -1);
    // The label still follows the slider.
    Window->trcPreview->setValue(1500);
    // For example, 1500 steps × TimeStep gives the PTS the label shows, even with nothing drawn.
    EXPECT_EQ(Window->lblPTS->text(), "PTS: " + PtsToSecondsText(1500 * Window->TimeStep()));
    EXPECT_TRUE(AllOf(Window->imgPreview->Canvas(), QRect(0, 0, 220, 145), PreviewBackground()));

    // A closed probe, as between two builds, reports no video either.
    Probe->Close();
    // Moving the slider after Close must decode nothing.
    Window->trcPreview->setValue(10);
    EXPECT_EQ(Window->FrameBitmap().Width(), 0);
}

TEST_F(OptionWindowTest, ActualSizeViewer) {
    // No frame yet: no viewer.
    Window->imgPreviewClick();
    QTest::mouseClick(Window->imgPreview, Qt::LeftButton);
    EXPECT_EQ(Fake.ModalCount, 0);

    Show(ProbeFixture("ten.mkv"));
    Window->trcPreview->setValue(2500);
    QString Caption;
    QSize Size;
    bool ImageMatches = false, ImageShown = false;
    // The script checks the viewer from inside the modal run. The negative results name which
    // check failed: a missing picture, a wrong close button, or a viewer still open after the
    // click. The images are compared as RGB888 so that a difference in pixel format alone does not
    // count.
    Fake.Modal = [&](QDialog& D) {
        Caption = D.windowTitle();
        Size = D.size();
        auto* Image = D.findChild<TPreviewImage*>("imgActualSize");
        if (!Image) return -1;
        ImageMatches = Image->Canvas().convertToFormat(QImage::Format_RGB888) ==
                       Window->FrameBitmap().Image().convertToFormat(QImage::Format_RGB888);
        auto* Close = D.findChild<QPushButton*>("btnClose");
        // The close button must be the default and have zero size.
        if (!Close || !Close->isDefault() || Close->size() != QSize(0, 0)) return -2;
        D.show();
        ImageShown = Image->grab().toImage().convertToFormat(QImage::Format_RGB888) ==
                     Image->Canvas().convertToFormat(QImage::Format_RGB888);
        // Clicking the picture closes the viewer.
        QTest::mouseClick(Image, Qt::LeftButton);
        return D.isVisible() ? -3 : D.result();
    };
    QTest::mouseClick(Window->imgPreview, Qt::LeftButton);
    ASSERT_EQ(Fake.ModalCount, 1);
    // ten.mkv frames are 64x48, and slider 2500 × 1000 µs is 2.5 s. The viewer is sized to the
    // frame itself.
    EXPECT_EQ(Caption, "64x48 PTS: 2.500");
    EXPECT_EQ(Size, QSize(64, 48));
    EXPECT_TRUE(ImageMatches);
    EXPECT_TRUE(ImageShown);

    // Esc closes it too.
    int Result = 1;
    Fake.Modal = [&](QDialog& D) {
        D.show();
        QTest::keyClick(&D, Qt::Key_Escape);
        Result = D.isVisible() ? -1 : D.result();
        return Result;
    };
    Window->imgPreviewClick();
    // Esc leaves the dialog with the rejected result.
    EXPECT_EQ(Result, QDialog::Rejected);
}

TEST_F(OptionWindowTest, OutputFolderPicker) {
    Show(ProbeFixture("ten.mkv"));
    TTempDir Out;
    const QString OutFolder = QString::fromStdString(Out.Path());

    // Cancelled: nothing changes; "<same as input>" starts at the input's folder.
    Window->btnOutPath->click();
    EXPECT_EQ(Fake.PickCaption, "Select Output Folder");
    // With "<same as input>" the picker starts at the input's folder, passed without the trailing
    // "/" that ExtractFilePath keeps.
    EXPECT_EQ(Fake.PickStart + "/", QString::fromStdString(ExtractFilePath(Probe->GetFileName())));
    EXPECT_EQ(Window->edtOutPath->text(), "<same as input>");

    Fake.PickAnswer = OutFolder;
    Window->btnOutPath->click();
    // The chosen folder is stored with a trailing "/".
    EXPECT_EQ(Window->edtOutPath->text(), OutFolder + "/");
    EXPECT_TRUE(Fake.Boxes.empty());

    // A folder on a CD-ROM is refused and the text stays.
    Fake.Cdrom = [](const QString&) { return true; };
    Fake.PickAnswer = "/media/cdrom";
    Window->btnOutPath->click();
    // The next pick starts at the folder stored before, again without its trailing "/".
    EXPECT_EQ(Fake.PickStart, OutFolder) << "starts at the folder chosen before";
    ASSERT_EQ(Fake.Boxes.size(), 1u);
    // The caption is the application title, so the refusal went through ShowInformation; warnings
    // and errors would have recorded fixed captions.
    EXPECT_EQ(Fake.Boxes[0].Caption, Fake.Services->ApplicationTitle);
    EXPECT_EQ(Fake.Boxes[0].Text, "Output folder cannot be located in CD-ROM.");
    EXPECT_EQ(Window->edtOutPath->text(), OutFolder + "/");
}

TEST_F(OptionWindowTest, OkRefusedOnACdrom) {
    Show(ProbeFixture("ten.mkv"));
    const QString InputFolder = QString::fromStdString(ExtractFilePath(Probe->GetFileName()));
    struct Case {
        const char* OutPath; // "" keeps "<same as input>"
        bool OnCdrom;
        bool Ok; // OK or Cancel
        bool Closes;
    };
    // Cases: OK with the output on a CD-ROM keeps the window open, whether the output is the
    // input's folder or a chosen one. OK elsewhere and Cancel always close.
    const Case Cases[] = {
        {"", false, true, true},          {"", true, true, false}, {"/srv/out/", true, true, false},
        {"/srv/out/", false, true, true}, {"", true, false, true}, {"/srv/out/", true, false, true},
    };
    for (const Case& C : Cases) {
        Fake.Boxes.clear();
        Fake.CdromAsked.clear();
        Fake.Cdrom = [&](const QString&) { return C.OnCdrom; };
        // An empty OutPath keeps "<same as input>", and then the CD-ROM check is asked about the
        // input's folder.
        Window->edtOutPath->setText(*C.OutPath ? C.OutPath : "<same as input>");
        // The result is reset before each case, so a window that stays open must not have set one.
        Window->setResult(0);
        Window->show();
        QApplication::setActiveWindow(Window.get());
        (C.Ok ? Window->btnOk : Window->btnCancel)->click();
        const std::string Name =
            std::string(C.OutPath) + (C.OnCdrom ? " cdrom" : "") + (C.Ok ? " OK" : " Cancel");
        EXPECT_EQ(!Window->isVisible(), C.Closes) << Name;
        if (C.Ok) {
            // OK asks the CD-ROM check exactly once, for the folder output will go to.
            ASSERT_EQ(Fake.CdromAsked.size(), 1u) << Name;
            EXPECT_EQ(Fake.CdromAsked[0], *C.OutPath ? QString(C.OutPath) : InputFolder) << Name;
        }
        if (!C.Closes) {
            ASSERT_EQ(Fake.Boxes.size(), 1u) << Name;
            EXPECT_EQ(Fake.Boxes[0].Text, "Input folder is located in CD-ROM, please select output folder.");
            EXPECT_EQ(Fake.Boxes[0].Caption, Fake.Services->ApplicationTitle);
            EXPECT_EQ(Window->result(), 0) << "no result while it stays open";
            // Focus moves to the folder button, so the user can pick another folder at once.
            EXPECT_TRUE(Window->btnOutPath->hasFocus()) << Name;
        } else {
            EXPECT_TRUE(Fake.Boxes.empty()) << Name;
            EXPECT_EQ(Window->result(), C.Ok ? QDialog::Accepted : QDialog::Rejected) << Name;
        }
        Window->hide();
    }
}

TEST_F(OptionWindowTest, PeriodsHelp) {
    Window->btnPTSs->setEnabled(true);
    Window->btnPTSs->click();
    ASSERT_EQ(Fake.Boxes.size(), 1u);
    // The help box goes through ShowInformation with its own caption.
    EXPECT_EQ(Fake.Boxes[0].Caption, "Video Hook PTS Periods");
    EXPECT_EQ(Fake.Boxes[0].Text.toStdString(),
              "Enable Video Hook only in special periods, empty means whole duration enabled.\r\n"
              "format: [<pts1>-<pts2>[,pts3-pts4[,...]]]\r\n"
              "example: to process video hook only in pts periods 0-5,10-15 (seconds)\r\n"
              "         PTS Periosd(millisecond!!!) -> \"0-5000,10000-15000\"");
}

TEST_F(OptionWindowTest, HidingEmptiesTheSlider) {
    Show(ProbeFixture("ten.mkv"));
    Window->trcPreview->setValue(3000);
    Window->show();
    const QImage Before = Window->imgPreview->Canvas();
    Window->hide();
    // Hiding empties the slider's range.
    EXPECT_EQ(Window->trcPreview->maximum(), 0);
    // Not redrawn while hiding: the slider's move to 0 shows no frame.
    EXPECT_EQ(Window->imgPreview->Canvas(), Before);
    // The label keeps the last position, 3000 steps × 1000 µs = 3 s, because the move to 0 while
    // hiding is not shown.
    EXPECT_EQ(Window->lblPTS->text(), "PTS: 3.000");
}

TEST_F(OptionWindowTest, ShownWindowFocusesTheChosenFormat) {
    // Index 4 is "AVI"; on showing, focus goes to that format's button.
    Window->grpFormats->SetItemIndex(4);
    Window->show();
    QApplication::setActiveWindow(Window.get());
    EXPECT_TRUE(Window->grpFormats->Button(4)->hasFocus());
}

// Enter and Return click the focused button, as in the main window.
TEST_F(OptionWindowTest, EnterAndReturnClickTheFocusedButton) {
    Show(ProbeFixture("ten.mkv"));
    Window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    int Tried = 0;
    // Only buttons visible in the window and enabled are tried.
    for (QPushButton* B : Window->findChildren<QPushButton*>()) {
        if (!B->isVisibleTo(Window.get()) || !B->isEnabled()) continue;
        for (const Qt::Key Key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(B->objectName().toStdString() + " " + QKeySequence(Key).toString().toStdString());
            // "OK" and "Cancel" close the window.
            Window->show();
            QApplication::setActiveWindow(Window.get());
            // The window is shown again for each key, because OK and Cancel hide it.
            B->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(B->hasFocus());
            QSignalSpy Clicked(B, &QPushButton::clicked);
            // Enter is sent with the keypad modifier, as the numeric keypad sends it.
            QTest::keyClick(B, Key, Key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_EQ(Clicked.count(), 1);
        }
        ++Tried;
    }
    // At least five buttons must have been tried.
    EXPECT_GE(Tried, 5) << "Set Start, Set End, the periods' help, the folder, OK and Cancel";
}
