#pragma once
// The output options window: every setting of one output as a control, the source file's report
// and a preview on a slider on which a cut range is marked. The main window keeps it hidden and
// uses its controls as the settings store of the output options builder, which turns them into the
// two option records of one job.
#include "AppServices.h"
#include "ZelkConverter.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class QWidget;
class TAVProbe;
class TBitmap;
class TPreviewImage;
class TPreviewSlider;
class TRadioGroup;

// File names in the hook folder: the plug-ins the window offers and the libraries the Imlib2
// plug-in needs (those may also come from the system's loader).
namespace HookFiles {
inline constexpr const char* Imlib2 = "imlib2.so";
inline constexpr const char* Imlib2Library = "libImlib2.so.1";
inline constexpr const char* FreeType = "libfreetype.so.6";
inline constexpr const char* WaterMark = "watermark.so";
inline constexpr const char* Velmar = "VelmarHook.so";
// Pictures the plug-ins read.
inline constexpr const char* Imlib2Picture = "imlib2.jpg";
inline constexpr const char* WaterMarkPicture = "watermark.gif";
inline constexpr const char* VelmarPicture = "VelmarHook.bmp";
} // namespace HookFiles

// Whole seconds, a point and three digits of milliseconds: 1234567 µs gives "1.234".
QString PtsToSecondsText(int64_t Time);
// A start below 0 or not below Total becomes 0; then an end not above the start, or above Total,
// becomes Total (all in milliseconds).
void ClampCutRange(int64_t Total, int64_t& Start, int64_t& End);

class TfrmOption : public QDialog {
    Q_OBJECT
  public:
    TfrmOption(QWidget* AOwner, std::shared_ptr<AppServices> Services);
    ~TfrmOption() override;

    // The probe of the next input (opened): resets the preview, scales the slider to the file,
    // shows its first picture and its report. Without Preview, for a build that no one looks at,
    // the picture is decoded and drawn, and the report put into its memo, only when the window is
    // shown (the probe may then be one attached to a job's input, which cannot seek).
    void ShowMediaFile(TAVProbe* AProbe, bool Preview = true);
    // The probe given last goes with its job: the window refers to none, as to a probe without a
    // file, and keeps what it shows.
    void ForgetProbe() { FProbe = nullptr; }
    // Fill the whole record from the controls and the probe; the caller's record is written only at
    // the end, so an exception leaves it as it was.
    void BuildOutputOptions(TOutputOptions& Options);
    void BuildInputOptions(TInputOptions& Options);
    // The marked cut range in milliseconds.
    int32_t CutStartMs();
    int32_t CutDurationMs();
    // Whether another job of the caller's list holds a file of this name (as its input or output): an
    // output name then takes the next number, also where overwriting is chosen. None: no other job.
    std::function<bool(const std::string& Name)> NameHeld;

    // Handlers, reachable from the controls and callable directly.
    void FormShow();
    void FormHide();
    // True when the window may close with this result.
    bool FormCloseQuery(int Result);
    void trcPreviewChange();
    void btnStartTimeClick();
    void btnEndTimeClick();
    void imgPreviewClick();
    void btnOutPathClick();
    void btnPTSsClick();
    void DoUpdateHook();
    // The boxes whose edits follow their checked state.
    void chkAudioVolumeClick();
    void chkCropClick();
    void chkPadClick();
    void chkRotateClick();
    void chkScaleClick();
    void chkSetPTSClick();
    void chkAudioBitRateClick();
    void chkVideoBitRateClick();
    void ScalePreviewSlider();
    // No cut range marked, as for a new file; the slider stays as it is.
    void ClearCutRange();
    void ShowPreviewFrame();
    void EnableHookControls();

    // The state the builder reads besides the controls.
    TAVProbe* Probe() const { return FProbe; }
    int64_t TimeStep() const { return FTimeStep; }
    int VideoStream() const { return FVideoStream; }
    const TBitmap& FrameBitmap() const { return *FFrameBitmap; }
    // The folder of the frame-hook plug-ins, ending in "/".
    QString HookFolder() const;

    // ---- controls, named as the window names them ----
    QGroupBox* grpAVFileInfo;
    QPlainTextEdit* mmoAVFileInfo;
    TRadioGroup* grpFormats;
    TRadioGroup* grpNorm;
    TRadioGroup* grpAudioChannels;
    TRadioGroup* grpAudioSampleRate;
    QGroupBox* grpAudioVolume;
    QCheckBox* chkAudioVolume;
    QLineEdit* edtAudioVolume;
    QGroupBox* grpFrameSize;
    QComboBox* cboFrameSize;
    TRadioGroup* grpFrameRate;
    TRadioGroup* grpAspectRatio;
    QGroupBox* grpBitRate;
    QCheckBox* chkVideoBitRate;
    QLineEdit* edtVideoBitRate;
    QCheckBox* chkAudioBitRate;
    QLineEdit* edtAudioBitRate;
    TRadioGroup* grpAudioCodec;
    TRadioGroup* grpVideoCodec;
    QGroupBox* grpPadCrop;
    QLabel* lblTop;
    QLabel* lblBottom;
    QLabel* lblLeft;
    QLabel* lblRight;
    QCheckBox* chkCrop;
    QLineEdit* edtCropTop;
    QLineEdit* edtCropBottom;
    QLineEdit* edtCropLeft;
    QLineEdit* edtCropRight;
    QCheckBox* chkPad;
    QLineEdit* edtPadTop;
    QLineEdit* edtPadBottom;
    QLineEdit* edtPadLeft;
    QLineEdit* edtPadRight;
    QGroupBox* grpCutClip;
    TPreviewImage* imgPreview;
    QLabel* lblPTS;
    QPushButton* btnStartTime;
    QLineEdit* edtStartTime;
    QPushButton* btnEndTime;
    QLineEdit* edtEndTime;
    QCheckBox* chkCutClip;
    TPreviewSlider* trcPreview;
    QGroupBox* grpVideoHook;
    QRadioButton* rdoExternalHook;
    QRadioButton* rdoCustomHook;
    QWidget* pnlHook;
    QCheckBox* chkImlib2Img;
    QCheckBox* chkImgDancing;
    QCheckBox* chkImlib2Txt;
    QLineEdit* edtImlib2Txt;
    QCheckBox* chkTxtScrolling;
    QCheckBox* chkWaterMark;
    QCheckBox* chkWaterMarkMode;
    QCheckBox* chkVelmarHookImg;
    QCheckBox* chkVelmarHookTxt;
    QLineEdit* edtVelmarHookTxt;
    QRadioButton* rdoStandardHook;
    QRadioButton* rdoBeforeHook;
    QRadioButton* rdoPTSs;
    QLineEdit* edtPTSs;
    QPushButton* btnPTSs;
    QGroupBox* grpVideoFilter;
    QCheckBox* chkVertFlip;
    QCheckBox* chkHoriFlip;
    QCheckBox* chkNegate;
    QCheckBox* chkScale;
    QLineEdit* edtScale;
    QCheckBox* chkRotate;
    QLineEdit* edtRotate;
    QCheckBox* chkSetPTS;
    QLineEdit* edtSetPTS;
    QCheckBox* chkCopyTimestamp;
    QCheckBox* chkOverwrite;
    QLabel* lblOutPath;
    QLineEdit* edtOutPath;
    QPushButton* btnOutPath;
    QPushButton* btnOk;
    QPushButton* btnCancel;

  public slots:
    void done(int Result) override;

  protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

  private:
    void CreateLeftColumn(QWidget* Left, QVBoxLayout* LeftCol);
    void CreateCutClip(QWidget* Right);
    void CreateVideoHook(QWidget* Right);
    void CreateRightColumn(QWidget* Right, QVBoxLayout* RightCol);
    void ConnectHandlers();
    void FormCreate();
    // The folder of the current input, ending in "/"; "" without one.
    QString InputFolder() const;
    // The cut box is on and the slider holds a selection.
    bool CutRangeChosen() const;
    void CutRange(int64_t& Start, int64_t& End);
    // The external hooks' engine lines, in their fixed order.
    void AppendHookLines(std::string& Lines);
    // Base, "_(new)" and the extension; numbered when that file exists and may not be overwritten.
    std::string OutputFileName(const std::string& Extension) const;

    std::shared_ptr<AppServices> FServices;
    TAVProbe* FProbe = nullptr;
    bool FUpdating = false;
    // The picture of the current slider position and the report of the file, still to be shown,
    // when the window is shown.
    bool FPreviewOwed = false;
    std::optional<QString> FOwedReport;
    std::unique_ptr<TBitmap> FFrameBitmap;
    int64_t FTimeStep = 0;
    int FVideoStream = -1;
};
