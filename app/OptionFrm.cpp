/*
 * Builds a fixed-size dialog of output options for a media conversion, with a left column of
 * format, audio and video choices and a right column holding a seekable preview with a cut range,
 * video hook switches, filters and the output folder. ShowMediaFile takes a probe, resets the
 * slider and cut range, and either draws the first frame and file report at once or stores both in
 * FPreviewOwed and FOwedReport for FormShow to apply when the window appears. FUpdating, set
 * through TUpdating, stops ShowPreviewFrame from seeking while the slider's range is being
 * changed. Every signal handler and form event runs through RunGuarded on the shared services, and
 * an accepted close is refused while the output folder resolves to a CD-ROM.
 */
#include "OptionFrm.h"

#include "AVProbe.h"
#include "Bitmap.h"
#include "PreviewControls.h"
#include "RadioGroup.h"
#include "SysUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>

namespace {

// Fill colour of the preview while it has no frame, set by ShowMediaFile.
const QColor kSkyBlue(0xA6, 0xCA, 0xF0);
// Marker text in the output-folder field; wherever it appears, the folder of the probed input file
// is used instead.
const char* const kSameAsInput = "<same as input>";

// Builds T from Args with the parent appended as the last constructor argument, so T's constructor
// must take its parent last; the object name is set for every widget made this way.
template <class T, class... A> T* Make(QWidget* Parent, const char* Name, A&&... Args) {
    auto* W = new T(std::forward<A>(Args)..., Parent);
    W->setObjectName(Name);
    return W;
}

// Sets the columns, then the items, then selects Index; Index counts from 0 into Items.
TRadioGroup* MakeRadioGroup(QWidget* Parent, const char* Name, const QString& Caption,
                            const QStringList& Items, int Columns, int Index) {
    auto* G = Make<TRadioGroup>(Parent, Name, Caption);
    G->SetColumns(Columns);
    G->SetItems(Items);
    G->SetItemIndex(Index);
    return G;
}

// A Width of 0 or less leaves the edit at its layout-given width.
QLineEdit* MakeEdit(QWidget* Parent, const char* Name, const QString& Text, bool Enabled, int Width = 0) {
    auto* E = Make<QLineEdit>(Parent, Name, Text);
    E->setEnabled(Enabled);
    if (Width > 0) E->setFixedWidth(Width);
    return E;
}

// The trailing stretch packs the widgets to the left of the row.
QHBoxLayout* Row(std::initializer_list<QWidget*> Widgets) {
    auto* L = new QHBoxLayout;
    L->setSpacing(4);
    for (QWidget* W : Widgets) L->addWidget(W);
    L->addStretch(1);
    return L;
}

// Both widgets get stretch 1, so they share the row's spare width evenly.
QHBoxLayout* Pair(QWidget* A, QWidget* B) {
    auto* L = new QHBoxLayout;
    L->setSpacing(6);
    L->addWidget(A, 1);
    L->addWidget(B, 1);
    return L;
}

// A read-only text field in the colour of the window's face.
void FaceColoured(QWidget* W) {
    QPalette P = W->palette();
    // Base is the background of text fields, so the field takes the button face colour.
    P.setColor(QPalette::Base, P.color(QPalette::Button));
    W->setPalette(P);
}

// Narrow margins and spacing shared by most group boxes in the dialog.
void Tight(QLayout* L) {
    L->setContentsMargins(6, 2, 6, 4);
    L->setSpacing(2);
}

// Sets a flag for its lifetime; cleared on every way out.
class TUpdating {
  public:
    // The destructor writes false, not the earlier value, so a guard nested inside another would
    // end the outer one early.
    explicit TUpdating(bool& Flag) : FFlag(Flag) { FFlag = true; }
    ~TUpdating() { FFlag = false; }
    TUpdating(const TUpdating&) = delete;
    TUpdating& operator=(const TUpdating&) = delete;

  private:
    bool& FFlag;
};

} // namespace

// Reads Time as microseconds: whole seconds, then milliseconds padded to three digits, e.g.
// 12345678 gives "12.345" and 5000 gives "0.005".
QString PtsToSecondsText(int64_t Time) {
    char Text[48];
    std::snprintf(Text, sizeof Text, "%lld.%.3lld", static_cast<long long>(Time / 1000000),
                  static_cast<long long>((Time / 1000) % 1000));
    return QString::fromLatin1(Text);
}

// A start outside [0, Total) becomes 0, then an end not after the start or past Total becomes
// Total; e.g. Total 100, Start 120, End 0 gives 0 and 100, and Start 30, End 30 gives 30 and 100.
void ClampCutRange(int64_t Total, int64_t& Start, int64_t& End) {
    if (Start < 0 || Start >= Total) Start = 0;
    if (End <= Start || End > Total) End = Total;
}

// ---- the window ----

TfrmOption::TfrmOption(QWidget* AOwner, std::shared_ptr<AppServices> Services)
    : QDialog(AOwner), FServices(std::move(Services)) {
    setObjectName("frmOption");
    setWindowTitle("Output Options");
    // Only title bar, system menu and close button: no minimise, maximise or resize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(701, 667);
    QFont F;
    F.setFamilies({"Tahoma", "DejaVu Sans"});
    F.setPixelSize(11);
    // The fallback face is wider than the window's own; narrowed, the captions fit as designed.
    F.setStretch(88);
    setFont(F);
    QPalette Pal = palette();
    // The window background takes the button face colour, matching the face-coloured text fields.
    Pal.setColor(QPalette::Window, Pal.color(QPalette::Button));
    setPalette(Pal);
    setAutoFillBackground(true);

    auto* Left = new QWidget(this);
    Left->setFixedWidth(328);
    auto* Right = new QWidget(this);
    Right->setFixedWidth(328);
    auto* LeftCol = new QVBoxLayout(Left);
    auto* RightCol = new QVBoxLayout(Right);
    for (QVBoxLayout* L : {LeftCol, RightCol}) {
        L->setContentsMargins(0, 0, 0, 0);
        L->setSpacing(4);
    }
    auto* Top = new QHBoxLayout(this);
    Top->setContentsMargins(10, 8, 10, 8);
    Top->setSpacing(14);
    Top->addWidget(Left);
    Top->addWidget(Right);
    Top->addStretch(1);

    // The right column is built in three steps, and CreateRightColumn must come last because it
    // adds grpCutClip and grpVideoHook, which the two calls before it create.
    CreateLeftColumn(Left, LeftCol);
    CreateCutClip(Right);
    CreateVideoHook(Right);
    CreateRightColumn(Right, RightCol);
    // Handlers are connected after every widget exists; FormCreate then sets the default texts and
    // allocates FFrameBitmap, which ShowMediaFile and imgPreviewClick dereference.
    ConnectHandlers();
    FormCreate();
}

TfrmOption::~TfrmOption() = default;

void TfrmOption::CreateLeftColumn(QWidget* Left, QVBoxLayout* LeftCol) {
    grpAVFileInfo = Make<QGroupBox>(Left, "grpAVFileInfo", "Source Media File Info");
    mmoAVFileInfo = Make<QPlainTextEdit>(grpAVFileInfo, "mmoAVFileInfo");
    // The report memo is display only: no wrapping, no focus, both scroll bars always shown.
    mmoAVFileInfo->setReadOnly(true);
    mmoAVFileInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmoAVFileInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoAVFileInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoAVFileInfo->setFocusPolicy(Qt::NoFocus);
    FaceColoured(mmoAVFileInfo);
    mmoAVFileInfo->setFixedHeight(92);
    auto* InfoLayout = new QVBoxLayout(grpAVFileInfo);
    Tight(InfoLayout);
    InfoLayout->addWidget(mmoAVFileInfo);

    // 24 formats in 6 columns make four rows; index 9 selects "MP4" by default.
    grpFormats = MakeRadioGroup(Left, "grpFormats", "Output Formats",
                                {"VCD", "SVCD", "DVD", "3GP", "AVI",  "FLV",  "iPod", "MKV",
                                 "MOV", "MP4",  "OGG", "PSP", "RM10", "RM20", "SWF",  "WMV",
                                 "M1V", "M2V",  "AAC", "AC3", "MP2",  "MP3",  "WAV",  "WMA"},
                                6, 9);
    grpNorm = MakeRadioGroup(Left, "grpNorm", "Norm(VCD/SVCD/DVD)", {"Auto", "PAL", "NTSC"}, 3, 0);
    grpAudioChannels =
        MakeRadioGroup(Left, "grpAudioChannels", "Audio Channel", {"Auto", "Mono", "Stereo"}, 3, 0);
    grpAudioSampleRate = MakeRadioGroup(Left, "grpAudioSampleRate", "Audio Sample Rate (Hz)",
                                        {"Auto", "8000", "11025", "22050", "44100"}, 5, 0);

    grpAudioVolume = Make<QGroupBox>(Left, "grpAudioVolume", "Audio Volume");
    chkAudioVolume = Make<QCheckBox>(grpAudioVolume, "chkAudioVolume", "Adjust Volume");
    // The volume edit starts disabled; chkAudioVolumeClick enables it while its checkbox is
    // ticked.
    edtAudioVolume = MakeEdit(grpAudioVolume, "edtAudioVolume", "256", false, 48);
    edtAudioVolume->setToolTip("256=normal");
    auto* VolumeLayout = new QVBoxLayout(grpAudioVolume);
    Tight(VolumeLayout);
    VolumeLayout->addLayout(Row({chkAudioVolume, edtAudioVolume}));

    grpFrameSize = Make<QGroupBox>(Left, "grpFrameSize", "Video Frame Size");
    cboFrameSize = Make<QComboBox>(grpFrameSize, "cboFrameSize");
    cboFrameSize->addItems(
        {"Auto - Original",    "128x96 - sqcif",     "176x144 - qcif",     "352x288 - cif",
         "704x576 - 4cif",     "160x120 - qqvga",    "320x240 - qvga",     "640x480 - vga",
         "800x600 - svga",     "1024x768 - xga",     "1600x1200 - uxga",   "2048x1536 - qxga",
         "1280x1024 - sxga",   "2560x2048 - qsxga",  "5120x4096 - hsxga",  "852x480 - wvga",
         "1366x768 - wxga",    "1600x1024 - wsxga",  "1920x1200 - wuxga",  "2560x1600 - woxga",
         "3200x2048 - wqsxga", "3840x2400 - wquxga", "6400x4096 - whsxga", "7680x4800 - whuxga",
         "320x200 - cga",      "640x350 - ega",      "852x480 - hd480",    "1280x720 - hd720",
         "1920x1080 - hd1080"});
    // 29 matches the number of sizes listed, so the drop-down shows them all without scrolling.
    cboFrameSize->setMaxVisibleItems(29);
    cboFrameSize->setCurrentIndex(0);
    auto* SizeLayout = new QVBoxLayout(grpFrameSize);
    Tight(SizeLayout);
    SizeLayout->addWidget(cboFrameSize);

    grpFrameRate = MakeRadioGroup(Left, "grpFrameRate", "Video Frame Rate (FPS)",
                                  {"Auto", "10", "15", "25", "30"}, 3, 0);
    grpAspectRatio = MakeRadioGroup(Left, "grpAspectRatio", "Aspect Ratio",
                                    {"Auto", "4:3", "16:9", "37:20", "47:20"}, 3, 0);

    grpBitRate = Make<QGroupBox>(Left, "grpBitRate", "Bit Rate (Kbps)");
    chkVideoBitRate = Make<QCheckBox>(grpBitRate, "chkVideoBitRate", "Video Bit Rate");
    // Both bit-rate edits start disabled and follow their checkboxes through the Enablers table in
    // ConnectHandlers.
    edtVideoBitRate = MakeEdit(grpBitRate, "edtVideoBitRate", "200", false, 52);
    chkAudioBitRate = Make<QCheckBox>(grpBitRate, "chkAudioBitRate", "Audio Bit Rate");
    edtAudioBitRate = MakeEdit(grpBitRate, "edtAudioBitRate", "64", false, 52);
    auto* BitRateLayout = new QVBoxLayout(grpBitRate);
    Tight(BitRateLayout);
    BitRateLayout->addLayout(Row({chkVideoBitRate, edtVideoBitRate, chkAudioBitRate, edtAudioBitRate}));

    grpAudioCodec =
        MakeRadioGroup(Left, "grpAudioCodec", "Audio Encoder", {"Auto", "AAC", "AC3", "FLAC", "MP3"}, 5, 0);
    grpVideoCodec =
        MakeRadioGroup(Left, "grpVideoCodec", "Video Encoder", {"Auto", "DivX", "XviD", "X264"}, 4, 0);

    grpPadCrop = Make<QGroupBox>(Left, "grpPadCrop", "Crop and Pad");
    lblTop = Make<QLabel>(grpPadCrop, "lblTop", "Top");
    lblBottom = Make<QLabel>(grpPadCrop, "lblBottom", "Bottom");
    lblLeft = Make<QLabel>(grpPadCrop, "lblLeft", "Left");
    lblRight = Make<QLabel>(grpPadCrop, "lblRight", "Right");
    chkCrop = Make<QCheckBox>(grpPadCrop, "chkCrop", "Crop");
    edtCropTop = MakeEdit(grpPadCrop, "edtCropTop", "0", false);
    edtCropBottom = MakeEdit(grpPadCrop, "edtCropBottom", "0", false);
    edtCropLeft = MakeEdit(grpPadCrop, "edtCropLeft", "0", false);
    edtCropRight = MakeEdit(grpPadCrop, "edtCropRight", "0", false);
    chkPad = Make<QCheckBox>(grpPadCrop, "chkPad", "Pad");
    edtPadTop = MakeEdit(grpPadCrop, "edtPadTop", "0", false);
    edtPadBottom = MakeEdit(grpPadCrop, "edtPadBottom", "0", false);
    edtPadLeft = MakeEdit(grpPadCrop, "edtPadLeft", "0", false);
    edtPadRight = MakeEdit(grpPadCrop, "edtPadRight", "0", false);
    auto* PadCropGrid = new QGridLayout(grpPadCrop);
    PadCropGrid->setContentsMargins(6, 2, 6, 4);
    PadCropGrid->setHorizontalSpacing(6);
    PadCropGrid->setVerticalSpacing(2);
    // Rows are the header labels, crop and pad; the top-left cell is null and left empty, and
    // const_cast undoes the const the table holds its pointers as.
    const QWidget* const Cells[3][5] = {{nullptr, lblTop, lblBottom, lblLeft, lblRight},
                                        {chkCrop, edtCropTop, edtCropBottom, edtCropLeft, edtCropRight},
                                        {chkPad, edtPadTop, edtPadBottom, edtPadLeft, edtPadRight}};
    for (int R = 0; R < 3; ++R)
        for (int C = 0; C < 5; ++C)
            if (Cells[R][C]) PadCropGrid->addWidget(const_cast<QWidget*>(Cells[R][C]), R, C);

    LeftCol->addWidget(grpAVFileInfo);
    LeftCol->addWidget(grpFormats);
    // Both need nearly all of their half: narrow margins.
    for (TRadioGroup* G : {grpNorm, grpAudioChannels}) G->layout()->setContentsMargins(3, 2, 1, 2);
    // The norm group keeps 150 pixels; the audio-channel group beside it takes the rest of the
    // row.
    grpNorm->setFixedWidth(150);
    LeftCol->addLayout(Pair(grpNorm, grpAudioChannels));
    LeftCol->addWidget(grpAudioSampleRate);
    LeftCol->addLayout(Pair(grpAudioVolume, grpFrameSize));
    LeftCol->addLayout(Pair(grpFrameRate, grpAspectRatio));
    LeftCol->addWidget(grpBitRate);
    LeftCol->addWidget(grpAudioCodec);
    LeftCol->addWidget(grpVideoCodec);
    LeftCol->addWidget(grpPadCrop);
    LeftCol->addStretch(1);
}

void TfrmOption::CreateCutClip(QWidget* Right) {
    grpCutClip = Make<QGroupBox>(Right, "grpCutClip", "Cut a piece clip (seconds)");
    // The picture and the slider under it share PreviewWidth, so slider positions line up with the
    // picture's width.
    imgPreview = Make<TPreviewImage>(grpCutClip, "imgPreview", PreviewWidth, PreviewHeight);
    imgPreview->setToolTip("Click to view current picture in actual size");
    lblPTS = Make<QLabel>(grpCutClip, "lblPTS", "PTS:");
    btnStartTime = Make<QPushButton>(grpCutClip, "btnStartTime", "Set Start");
    edtStartTime = MakeEdit(grpCutClip, "edtStartTime", "0", true);
    // Enabled but read-only, so the times read normally yet change only through the Set Start and
    // Set End buttons.
    edtStartTime->setReadOnly(true);
    btnEndTime = Make<QPushButton>(grpCutClip, "btnEndTime", "Set End");
    edtEndTime = MakeEdit(grpCutClip, "edtEndTime", "0", true);
    edtEndTime->setReadOnly(true);
    chkCutClip = Make<QCheckBox>(grpCutClip, "chkCutClip", "Cut Clip");
    trcPreview = Make<TPreviewSlider>(grpCutClip, "trcPreview");
    trcPreview->setFixedWidth(PreviewWidth);
    auto* CutGrid = new QGridLayout(grpCutClip);
    CutGrid->setContentsMargins(6, 2, 6, 4);
    CutGrid->setSpacing(3);
    auto* CutSide = new QVBoxLayout;
    CutSide->setSpacing(3);
    for (QWidget* W : std::initializer_list<QWidget*>{lblPTS, btnStartTime, edtStartTime, btnEndTime,
                                                      edtEndTime, chkCutClip})
        CutSide->addWidget(W);
    CutSide->addStretch(1);
    CutGrid->addWidget(imgPreview, 0, 0);
    // The side controls span both grid rows, sitting beside the picture and the slider together.
    CutGrid->addLayout(CutSide, 0, 1, 2, 1);
    CutGrid->addWidget(trcPreview, 1, 0);
}

// Two sets of radio buttons, each exclusive among its own parent's children.
void TfrmOption::CreateVideoHook(QWidget* Right) {
    grpVideoHook = Make<QGroupBox>(Right, "grpVideoHook", "Video Hook");
    rdoExternalHook = Make<QRadioButton>(grpVideoHook, "rdoExternalHook",
                                         "External Standard Hook (please read code of option unit)");
    rdoCustomHook = Make<QRadioButton>(grpVideoHook, "rdoCustomHook",
                                       "Internal Custom Hook (please read code of main unit)");
    // External hook is the default, which EnableHookControls needs before any hook checkbox can be
    // enabled.
    rdoExternalHook->setChecked(true);
    pnlHook = Make<QFrame>(grpVideoHook, "pnlHook");
    static_cast<QFrame*>(pnlHook)->setFrameShape(QFrame::StyledPanel);
    chkImlib2Img = Make<QCheckBox>(pnlHook, "chkImlib2Img", "Imlib2 - Image");
    chkImgDancing = Make<QCheckBox>(pnlHook, "chkImgDancing", "Dancing");
    chkImlib2Txt = Make<QCheckBox>(pnlHook, "chkImlib2Txt", "Imlib2 - Text");
    edtImlib2Txt = MakeEdit(pnlHook, "edtImlib2Txt", "", true, 72);
    chkTxtScrolling = Make<QCheckBox>(pnlHook, "chkTxtScrolling", "Scrolling");
    chkWaterMark = Make<QCheckBox>(pnlHook, "chkWaterMark", "WaterMark");
    chkWaterMarkMode = Make<QCheckBox>(pnlHook, "chkWaterMarkMode", "Mode 0/1");
    chkVelmarHookImg = Make<QCheckBox>(pnlHook, "chkVelmarHookImg", "DemoHook - Image");
    chkVelmarHookTxt = Make<QCheckBox>(pnlHook, "chkVelmarHookTxt", "DemoHook - Text");
    edtVelmarHookTxt = MakeEdit(pnlHook, "edtVelmarHookTxt", "", false, 72);
    rdoStandardHook = Make<QRadioButton>(pnlHook, "rdoStandardHook", "Standard Hook Behavior");
    rdoBeforeHook = Make<QRadioButton>(pnlHook, "rdoBeforeHook", "Enable BeforeHook Event");
    rdoPTSs = Make<QRadioButton>(pnlHook, "rdoPTSs", "PTS Periods");
    edtPTSs = MakeEdit(pnlHook, "edtPTSs", "0-5000,10000-15000", false, 120);
    btnPTSs = Make<QPushButton>(pnlHook, "btnPTSs", "?");
    btnPTSs->setFixedWidth(24);
    rdoStandardHook->setChecked(true);
    // These options start disabled; EnableHookControls enables each only while its hook checkbox
    // is on.
    chkImgDancing->setEnabled(false);
    chkTxtScrolling->setEnabled(false);
    chkWaterMarkMode->setEnabled(false);
    // Column 0 holds each hook's checkbox and column 1 its options; the standard and before-hook
    // choice spans both columns.
    auto* HookGrid = new QGridLayout(pnlHook);
    HookGrid->setContentsMargins(6, 3, 6, 3);
    HookGrid->setHorizontalSpacing(6);
    HookGrid->setVerticalSpacing(1);
    HookGrid->addWidget(chkImlib2Img, 0, 0);
    HookGrid->addLayout(Row({chkImgDancing}), 0, 1);
    HookGrid->addWidget(chkImlib2Txt, 1, 0);
    HookGrid->addLayout(Row({edtImlib2Txt, chkTxtScrolling}), 1, 1);
    HookGrid->addWidget(chkWaterMark, 2, 0);
    HookGrid->addLayout(Row({chkWaterMarkMode}), 2, 1);
    HookGrid->addWidget(chkVelmarHookImg, 3, 0);
    HookGrid->addWidget(chkVelmarHookTxt, 4, 0);
    HookGrid->addLayout(Row({edtVelmarHookTxt}), 4, 1);
    HookGrid->addLayout(Row({rdoStandardHook, rdoBeforeHook}), 5, 0, 1, 2);
    HookGrid->addWidget(rdoPTSs, 6, 0);
    HookGrid->addLayout(Row({edtPTSs, btnPTSs}), 6, 1);
    auto* HookLayout = new QVBoxLayout(grpVideoHook);
    Tight(HookLayout);
    HookLayout->addWidget(rdoExternalHook);
    HookLayout->addWidget(pnlHook);
    HookLayout->addWidget(rdoCustomHook);
}

void TfrmOption::CreateRightColumn(QWidget* Right, QVBoxLayout* RightCol) {
    grpVideoFilter = Make<QGroupBox>(Right, "grpVideoFilter", "Video Filter");
    chkVertFlip = Make<QCheckBox>(grpVideoFilter, "chkVertFlip", "Vertically Flip");
    chkHoriFlip = Make<QCheckBox>(grpVideoFilter, "chkHoriFlip", "Horizontally Flip");
    chkNegate = Make<QCheckBox>(grpVideoFilter, "chkNegate", "Negate");
    chkScale = Make<QCheckBox>(grpVideoFilter, "chkScale", "Scale");
    edtScale = MakeEdit(grpVideoFilter, "edtScale", "320:240", false, 50);
    chkRotate = Make<QCheckBox>(grpVideoFilter, "chkRotate", "Rotate");
    edtRotate = MakeEdit(grpVideoFilter, "edtRotate", "45", false, 30);
    chkSetPTS = Make<QCheckBox>(grpVideoFilter, "chkSetPTS", "SetPTS");
    edtSetPTS = MakeEdit(grpVideoFilter, "edtSetPTS", "0.5*PTS", false, 50);
    auto* FilterLayout = new QVBoxLayout(grpVideoFilter);
    Tight(FilterLayout);
    FilterLayout->addLayout(Row({chkVertFlip, chkHoriFlip, chkNegate}));
    FilterLayout->addLayout(Row({chkScale, edtScale, chkRotate, edtRotate, chkSetPTS, edtSetPTS}));

    chkCopyTimestamp =
        Make<QCheckBox>(Right, "chkCopyTimestamp", "Copy Timestamp (decoding rm/rmvb maybe need this)");
    chkOverwrite = Make<QCheckBox>(Right, "chkOverwrite", "Overwrite Existing File");
    lblOutPath = Make<QLabel>(Right, "lblOutPath", "Output Folder");
    edtOutPath = Make<QLineEdit>(Right, "edtOutPath");
    edtOutPath->setReadOnly(true);
    FaceColoured(edtOutPath);
    btnOutPath = Make<QPushButton>(Right, "btnOutPath", "...");
    btnOutPath->setFixedWidth(28);
    btnOk = Make<QPushButton>(Right, "btnOk", "OK");
    // Default button, so Enter accepts the dialog and reaches done and FormCloseQuery.
    btnOk->setDefault(true);
    btnCancel = Make<QPushButton>(Right, "btnCancel", "Cancel");
    auto* OutRow = new QHBoxLayout;
    OutRow->setSpacing(4);
    OutRow->addWidget(lblOutPath);
    OutRow->addWidget(edtOutPath, 1);
    OutRow->addWidget(btnOutPath);
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    Buttons->addWidget(btnOk);
    Buttons->addWidget(btnCancel);

    RightCol->addWidget(grpCutClip);
    RightCol->addWidget(grpVideoHook);
    RightCol->addWidget(grpVideoFilter);
    RightCol->addWidget(chkCopyTimestamp);
    RightCol->addWidget(chkOverwrite);
    RightCol->addLayout(OutRow);
    // The stretch pushes OK and Cancel to the bottom of the right column.
    RightCol->addStretch(1);
    RightCol->addLayout(Buttons);
}

// Each handler runs guarded, so an exception reaches the program's handler, not Qt's loop.
void TfrmOption::ConnectHandlers() {
    // Takes a member-function pointer and returns a slot that calls it inside RunGuarded.
    auto Guard = [this](void (TfrmOption::*Handler)()) {
        return [this, Handler] { RunGuarded(*FServices, [this, Handler] { (this->*Handler)(); }); };
    };
    connect(trcPreview, &QSlider::valueChanged, this, Guard(&TfrmOption::trcPreviewChange));
    connect(btnStartTime, &QPushButton::clicked, this, Guard(&TfrmOption::btnStartTimeClick));
    connect(btnEndTime, &QPushButton::clicked, this, Guard(&TfrmOption::btnEndTimeClick));
    connect(imgPreview, &TPreviewImage::Clicked, this, Guard(&TfrmOption::imgPreviewClick));
    connect(btnOutPath, &QPushButton::clicked, this, Guard(&TfrmOption::btnOutPathClick));
    connect(btnPTSs, &QPushButton::clicked, this, Guard(&TfrmOption::btnPTSsClick));
    // OK and Cancel go straight to accept and reject, which end in the overridden done.
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // toggled fires on both checking and unchecking, so any change in these ten buttons recomputes
    // which hook controls are enabled.
    for (QAbstractButton* B : std::initializer_list<QAbstractButton*>{
             chkImlib2Img, chkImlib2Txt, chkWaterMark, chkVelmarHookImg, chkVelmarHookTxt, rdoExternalHook,
             rdoCustomHook, rdoStandardHook, rdoBeforeHook, rdoPTSs})
        connect(B, &QAbstractButton::toggled, this, Guard(&TfrmOption::DoUpdateHook));
    // Each checkbox enables or disables its own edits; toggled also fires on setChecked from code,
    // so edits track the box however it changes.
    const std::pair<QCheckBox*, void (TfrmOption::*)()> Enablers[] = {
        {chkAudioVolume, &TfrmOption::chkAudioVolumeClick},
        {chkCrop, &TfrmOption::chkCropClick},
        {chkPad, &TfrmOption::chkPadClick},
        {chkRotate, &TfrmOption::chkRotateClick},
        {chkScale, &TfrmOption::chkScaleClick},
        {chkSetPTS, &TfrmOption::chkSetPTSClick},
        {chkAudioBitRate, &TfrmOption::chkAudioBitRateClick},
        {chkVideoBitRate, &TfrmOption::chkVideoBitRateClick}};
    for (const auto& [Box, Handler] : Enablers) connect(Box, &QCheckBox::toggled, this, Guard(Handler));
}

void TfrmOption::FormCreate() {
    edtImlib2Txt->setText("Zelka");
    edtVelmarHookTxt->setText("Zelka");
    edtOutPath->setText(kSameAsInput);
    // Starts empty; imgPreviewClick refuses to open the viewer until a frame has been copied in.
    FFrameBitmap = std::make_unique<TBitmap>();
}

QString TfrmOption::InputFolder() const {
    // Empty when no probe is set, which makes FormCloseQuery skip its CD-ROM check.
    return FProbe ? QString::fromStdString(ExtractFilePath(FProbe->GetFileName())) : QString();
}

QString TfrmOption::HookFolder() const {
    // The folder in which EnableHookControls looks for hook files and their dependencies.
    return FServices->ProgramDir + "vhook/";
}

void TfrmOption::showEvent(QShowEvent* Event) {
    // Centred on the available area of its current screen before the base class shows it.
    if (const QScreen* S = screen()) move(S->availableGeometry().center() - rect().center());
    QDialog::showEvent(Event);
    RunGuarded(*FServices, [this] { FormShow(); });
}

void TfrmOption::hideEvent(QHideEvent* Event) {
    QDialog::hideEvent(Event);
    RunGuarded(*FServices, [this] { FormHide(); });
}

void TfrmOption::FormShow() {
    EnableHookControls();
    // std::exchange empties the owed report while taking it, so it is applied only once.
    if (FOwedReport) mmoAVFileInfo->document()->setPlainText(*std::exchange(FOwedReport, std::nullopt));
    if (FPreviewOwed) ShowPreviewFrame();
    const int I = grpFormats->ItemIndex();
    // Focuses the selected format button only when one is selected and the group can take focus.
    if (grpFormats->isVisible() && grpFormats->isEnabled() && I >= 0) grpFormats->Button(I)->setFocus();
}

void TfrmOption::FormHide() {
    // Setting the maximum to 0 pulls the slider value to 0; the flag keeps that change from
    // seeking the probe.
    TUpdating Updating(FUpdating);
    trcPreview->setMaximum(0);
}

void TfrmOption::done(int Result) {
    bool Close = false;
    // An exception caught by RunGuarded leaves Close false, so the dialog stays open.
    RunGuarded(*FServices, [&] { Close = FormCloseQuery(Result); });
    if (Close) QDialog::done(Result);
}

bool TfrmOption::FormCloseQuery(int Result) {
    // Every close other than Accepted is allowed without checks.
    if (Result != QDialog::Accepted) return true;
    const QString Out = edtOutPath->text();
    const QString Folder = Out == kSameAsInput ? InputFolder() : Out;
    // The check runs only when the services provide IsCdrom and the folder is known; e.g. with no
    // probe and the marker text the folder is empty and the dialog closes.
    if (FServices->IsCdrom && !Folder.isEmpty() && FServices->IsCdrom(Folder)) {
        FServices->ShowInformation(this, FServices->ApplicationTitle,
                                   "Input folder is located in CD-ROM, please select output folder.");
        btnOutPath->setFocus();
        return false;
    }
    return true;
}

// ---- the preview ----

void TfrmOption::ShowMediaFile(TAVProbe* AProbe, bool Preview) {
    // A 0x0 frame makes imgPreviewClick refuse until a new frame is read.
    FFrameBitmap->SetSize(0, 0);
    imgPreview->Fill(kSkyBlue);
    imgPreview->Refresh();
    FProbe = AProbe;
    // -1 stands for no video stream when there is no probe.
    FVideoStream = FProbe ? FProbe->FirstVideoStream() : -1;
    ScalePreviewSlider();
    // Report lines are converted from CRLF to LF before reaching the memo.
    QString Report = FProbe ? QString::fromStdString(FProbe->GetInfoText()).replace("\r\n", "\n") : QString();
    if (Preview) {
        ShowPreviewFrame();
        // Drops any report still owed from an earlier unshown call, so FormShow cannot overwrite
        // this one.
        FOwedReport.reset();
        // Straight into the document: the memo's own setter would lay the text out at once to show
        // its cursor, which a hidden window never needs; shown, the memo lays it out when it paints.
        mmoAVFileInfo->document()->setPlainText(Report);
        return;
    }
    // A video stream that no decoder reads is refused as its picture would refuse it.
    if (FProbe && FProbe->VideoStreamCount() > 0) FProbe->CheckVideoDecoder(FVideoStream);
    // Hidden-window path: the frame and report wait for FormShow, and only the PTS label is set
    // now.
    FPreviewOwed = true;
    FOwedReport = std::move(Report);
    lblPTS->setText("PTS: " + PtsToSecondsText(trcPreview->value() * FTimeStep));
}

void TfrmOption::ScalePreviewSlider() {
    // A still image hides the slider, leaving the range at 0..0 and no cut range to set.
    const bool Picture = FProbe && FProbe->IsImageInput();
    trcPreview->SetSliderVisible(!Picture);
    // Guarded so that setMaximum and setValue below do not seek through valueChanged before
    // FTimeStep matches the new range.
    TUpdating Updating(FUpdating);
    ClearCutRange();
    if (!trcPreview->SliderVisible()) {
        trcPreview->setMinimum(0);
        trcPreview->setMaximum(0);
        return;
    }
    TAVFileInfo Info;
    if (FProbe)
        FProbe->GetFileInfo(Info);
    else
        Info.Duration = -1;
    const TSliderScale Scale = PreviewSliderScale(Info.Duration);
    // Each slider unit stands for FTimeStep of time; value times FTimeStep is what
    // PtsToSecondsText formats.
    FTimeStep = Scale.TimeStep;
    trcPreview->SetFrequency(Scale.Frequency);
    trcPreview->setMinimum(0);
    trcPreview->setMaximum(Scale.Units);
    trcPreview->SetLineSize(Scale.LineSize);
    trcPreview->SetPageSize(Scale.PageSize);
    trcPreview->setValue(0);
}

void TfrmOption::ClearCutRange() {
    // Empties the selection and disables the cut checkbox until both ends are set again.
    trcPreview->SetSelStart(0);
    trcPreview->SetSelEnd(0);
    chkCutClip->setEnabled(false);
    chkCutClip->setChecked(false);
    edtStartTime->setText("N/A");
    edtEndTime->setText("N/A");
}

void TfrmOption::ShowPreviewFrame() {
    // Skipped while a range change is in progress; FPreviewOwed stays set so FormShow still draws
    // it.
    if (FUpdating) return;
    FPreviewOwed = false;
    const int64_t Time = trcPreview->value() * FTimeStep;
    if (FProbe && FProbe->VideoStreamCount() > 0) {
        int64_t SeekTime = Time;
        // At the slider's last position the seek goes to the file's full duration instead of value
        // times step.
        if (trcPreview->value() == trcPreview->maximum()) {
            TAVFileInfo Info;
            FProbe->GetFileInfo(Info);
            SeekTime = Info.Duration;
        }
        FProbe->Seek(FVideoStream, SeekTime);
        if (const TBitmap* Frame = FProbe->ReadVideoFrame(FVideoStream)) {
            // The picture is shared, not copied: the probe's next picture goes into a buffer of its own.
            imgPreview->Draw(
                [Picture = Frame->Image()](QImage& Canvas) { StretchDrawKeepAspect(Canvas, Picture); });
            imgPreview->Refresh();
        }
        // Shared until one side draws on it.
        FFrameBitmap->Image() = FProbe->Bitmap()->Image();
    }
    // The label shows value times step, not the duration used for the seek at the end position.
    lblPTS->setText("PTS: " + PtsToSecondsText(Time));
}

void TfrmOption::trcPreviewChange() {
    ShowPreviewFrame();
}

void TfrmOption::btnStartTimeClick() {
    // Stores the slider position in units; the edit shows it as seconds via FTimeStep.
    trcPreview->SetSelStart(trcPreview->value());
    edtStartTime->setText(PtsToSecondsText(trcPreview->value() * FTimeStep));
    // Cutting is allowed only when the end is set and after the start; e.g. start 40 with end 0
    // stays disabled, and end 90 then enables it.
    chkCutClip->setEnabled(trcPreview->SelEnd() > 0 && trcPreview->SelEnd() > trcPreview->SelStart());
}

void TfrmOption::btnEndTimeClick() {
    trcPreview->SetSelEnd(trcPreview->value());
    edtEndTime->setText(PtsToSecondsText(trcPreview->value() * FTimeStep));
    // Setting an end at or before the start disables cutting again.
    chkCutClip->setEnabled(trcPreview->SelEnd() > 0 && trcPreview->SelEnd() > trcPreview->SelStart());
}

void TfrmOption::imgPreviewClick() {
    // The product is taken in 64 bits; a zero width or height means no frame is held.
    if (static_cast<int64_t>(FFrameBitmap->Width()) * FFrameBitmap->Height() == 0) return;
    QDialog Viewer(this);
    Viewer.setObjectName("frmActualSize");
    Viewer.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // A button no one sees, default and cancel at once: Enter and Esc both close the viewer.
    auto* Close = new QPushButton(&Viewer);
    Close->setObjectName("btnClose");
    Close->setGeometry(0, 0, 0, 0);
    Close->setDefault(true);
    QObject::connect(Close, &QPushButton::clicked, &Viewer, &QDialog::reject);
    // The viewer is exactly the frame's size with the image at its corner.
    auto* Image = new TPreviewImage(FFrameBitmap->Width(), FFrameBitmap->Height(), &Viewer);
    Image->setObjectName("imgActualSize");
    Image->move(0, 0);
    // The frame is converted to 32-bit RGB for the viewer's canvas.
    Image->Canvas() = FFrameBitmap->Image().convertToFormat(QImage::Format_RGB32);
    Image->Refresh();
    // Clicking the picture rejects its parent dialog, closing the viewer.
    QObject::connect(Image, &TPreviewImage::Clicked, &Viewer, [Image] {
        if (auto* Form = qobject_cast<QDialog*>(Image->parentWidget())) Form->reject();
    });
    // e.g. "640x480 PTS: 12.345", the time read from the slider position.
    Viewer.setWindowTitle(QString::asprintf("%dx%d PTS: ", FFrameBitmap->Width(), FFrameBitmap->Height()) +
                          PtsToSecondsText(trcPreview->value() * FTimeStep));
    Viewer.setFixedSize(FFrameBitmap->Width(), FFrameBitmap->Height());
    if (const QScreen* S = screen()) Viewer.move(S->availableGeometry().center() - Viewer.rect().center());
    FServices->RunModal(Viewer);
}

// ---- folder, help, hooks ----

void TfrmOption::btnOutPathClick() {
    // Browsing starts from the chosen folder, or the input file's folder while the marker text is
    // shown.
    QString Folder = edtOutPath->text() == kSameAsInput ? InputFolder() : edtOutPath->text();
    if (!BrowseForFolder(*FServices, this, "Select Output Folder", Folder)) return;
    // A CD-ROM choice is refused with a message and the field keeps its old text.
    if (FServices->IsCdrom && FServices->IsCdrom(Folder)) {
        FServices->ShowInformation(this, FServices->ApplicationTitle,
                                   "Output folder cannot be located in CD-ROM.");
        return;
    }
    edtOutPath->setText(Folder);
}

void TfrmOption::btnPTSsClick() {
    // Help text only; the periods in edtPTSs are read in milliseconds.
    FServices->ShowInformation(
        this, "Video Hook PTS Periods",
        "Enable Video Hook only in special periods, empty means whole duration enabled.\r\n"
        "format: [<pts1>-<pts2>[,pts3-pts4[,...]]]\r\n"
        "example: to process video hook only in pts periods 0-5,10-15 (seconds)\r\n"
        "         PTS Periosd(millisecond!!!) -> \"0-5000,10000-15000\"");
}

void TfrmOption::DoUpdateHook() {
    // Slot for every hook button's toggled signal.
    EnableHookControls();
}

namespace {

void EditsFollow(const QCheckBox* Box, std::initializer_list<QLineEdit*> Edits) {
    // Each edit is enabled exactly while the box is checked.
    for (QLineEdit* E : Edits) E->setEnabled(Box->isChecked());
}

} // namespace

void TfrmOption::chkAudioVolumeClick() {
    EditsFollow(chkAudioVolume, {edtAudioVolume});
}

void TfrmOption::chkCropClick() {
    EditsFollow(chkCrop, {edtCropLeft, edtCropRight, edtCropTop, edtCropBottom});
}

void TfrmOption::chkPadClick() {
    EditsFollow(chkPad, {edtPadLeft, edtPadRight, edtPadTop, edtPadBottom});
}

void TfrmOption::chkRotateClick() {
    EditsFollow(chkRotate, {edtRotate});
}

void TfrmOption::chkScaleClick() {
    EditsFollow(chkScale, {edtScale});
}

void TfrmOption::chkSetPTSClick() {
    EditsFollow(chkSetPTS, {edtSetPTS});
}

void TfrmOption::chkAudioBitRateClick() {
    EditsFollow(chkAudioBitRate, {edtAudioBitRate});
}

void TfrmOption::chkVideoBitRateClick() {
    EditsFollow(chkVideoBitRate, {edtVideoBitRate});
}

void TfrmOption::EnableHookControls() {
    const QString Folder = HookFolder();
    // A hook counts as present only as a regular file in the hook folder.
    auto Present = [&](const char* Name) { return QFileInfo(Folder + Name).isFile(); };
    auto Dependency = [&](const char* Name) {
        // A dependency is met by a file in the hook folder, or by the services reporting the
        // library loadable when that check is provided.
        return Present(Name) || (FServices->LibraryLoadable && FServices->LibraryLoadable(Name));
    };
    // A control counts as on only when enabled and checked, so a checked box that was disabled
    // still turns its options off.
    auto On = [](const QAbstractButton* B) { return B->isEnabled() && B->isChecked(); };
    const bool External = rdoExternalHook->isChecked();
    // Each hook needs external mode and its file; the image hook also needs both its dependencies,
    // and the text hook follows it.
    chkImlib2Img->setEnabled(External && Present(HookFiles::Imlib2) && Dependency(HookFiles::Imlib2Library) &&
                             Dependency(HookFiles::FreeType));
    chkImlib2Txt->setEnabled(chkImlib2Img->isEnabled());
    chkWaterMark->setEnabled(External && Present(HookFiles::WaterMark));
    chkVelmarHookImg->setEnabled(External && Present(HookFiles::Velmar));
    chkVelmarHookTxt->setEnabled(chkVelmarHookImg->isEnabled());
    // Parents are set above before these read On; e.g. choosing the custom hook disables all five
    // hook boxes, which disables every option below while keeping their checked states.
    chkImgDancing->setEnabled(On(chkImlib2Img));
    edtImlib2Txt->setEnabled(On(chkImlib2Txt));
    chkTxtScrolling->setEnabled(On(chkImlib2Txt));
    chkWaterMarkMode->setEnabled(On(chkWaterMark));
    edtVelmarHookTxt->setEnabled(On(chkVelmarHookTxt));
    // The hook-behaviour choice is offered only while at least one hook is on.
    rdoStandardHook->setEnabled(On(chkImlib2Img) || On(chkImlib2Txt) || On(chkWaterMark) ||
                                On(chkVelmarHookImg) || On(chkVelmarHookTxt));
    rdoBeforeHook->setEnabled(rdoStandardHook->isEnabled());
    rdoPTSs->setEnabled(rdoStandardHook->isEnabled());
    // The periods edit is enabled only while the PTS periods choice is on.
    edtPTSs->setEnabled(On(rdoPTSs));
}
