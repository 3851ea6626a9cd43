#pragma once
// The main window: the job list, the user's conversion choices, the converter component and the
// handlers of its five events, the commands of the menus and buttons, and the profile menu.
//
// Threads: everything here runs on the main thread except the component's handlers. The progress,
// terminate and log handlers are raised under the component's lock, on the job's thread; they copy
// their values and hand them to the main thread with a queued call, never waiting (the main thread
// may be waiting for that lock or for a job's thread). The two hook handlers run on the job's thread
// and touch nothing but their arguments and, read-only, the icon picture made at start-up.
#include "AppServices.h"
#include "JobRows.h"
#include "ZelkConverter.h"

#include <QImage>
#include <QMainWindow>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QShortcut;
class QTableWidget;
class TRadioGroup;
class TfrmOption;
// The job build's own types (MainFrmBuild.h).
struct TRefusal;
struct TBuildState;

// The profile button's caption before any choice: 72 blanks and the down-pointing triangle.
QString InitialProfileCaption();
// After a choice: the item's caption, blanks up to 53 characters, the triangle.
QString ProfileButtonCaption(const QString& ItemCaption);
// A message as the exception box shows it: a "." is added when the last character sorts above ".".
QString MessageWithPeriod(const QString& Text);
// The open dialog's filter: five entries in the dialog's own "Name (patterns)" form.
QString OpenDialogFilter();

// A file name's bytes as the window holds them: UTF-8 as text, and each byte that is not UTF-8 as one
// of the characters U+DC80 to U+DCFF, so that a name read from a folder reaches the open unchanged.
QString PathText(const std::string& Bytes);
// The bytes PathText took the name from.
std::string PathBytes(const QString& Text);
// The name as it is shown: each byte that is not UTF-8 as the replacement character.
QString ShownPath(const QString& Text);

class TfrmMain : public QMainWindow {
    Q_OBJECT

  public:
    explicit TfrmMain(std::shared_ptr<AppServices> Services, QWidget* Parent = nullptr);
    // Detaches the component's handlers and destroys it before anything of the window goes.
    ~TfrmMain() override;

    // Columns of the job list.
    using TColumn = TJobRows::TColumn;
    using enum TJobRows::TColumn;

    // ---- controls, named as the window names them ----
    QPushButton* Btn_Profile;
    QLineEdit* edtOutPutFolder;
    QPushButton* btnOutPut;
    QPushButton* btnBrowse;
    QComboBox* Combo_Function;
    QComboBox* cmbSize;
    QComboBox* cmbVideo;
    QComboBox* cmbAudio;
    QTableWidget* lvFiles;
    QPushButton* Btn_OpenFolder;
    QPushButton* btnOpen;
    QPushButton* Btn_Remove;
    QPushButton* Btn_Clear;
    QPushButton* btnOK;
    QPushButton* Btn_Stop;
    QPushButton* btnStart; // hidden; Start ends by clicking it

    // The hidden settings page: never shown, so these act with their defaults unless a test sets them.
    QWidget* SettingsPage;
    TRadioGroup* grpLogLevel;
    TRadioGroup* grpPriority;
    QCheckBox* chkThreadMode;
    QLineEdit* edtThreadCount;
    QCheckBox* chkVerNum;

    // Menu items.
    QAction* OpenDVD1;  // "OpenFile"
    QAction* IFOFiles1; // "OpenFolder"
    QAction* Exit1;
    QAction* Remove1;
    QAction* Clear1;
    QAction* StartRipping1;
    QAction* PauseRipping1;
    QAction* StopRipping1;
    QAction* Resume1;
    QAction* NoAction1;
    QAction* ExitProgram1;
    QAction* ShutDown1;
    QAction* Help2;
    QAction* N111; // "About..."
    // The profile menu behind the profile button, and its items in menu order.
    QMenu* PopupMenu2;
    QList<QAction*> ProfileItems;

    // The converter component; the window's handlers are bound to its events.
    std::unique_ptr<TZelkConverter> Zelka;
    // The hidden options window, made at the first job build. A child of this window, deleted before
    // the component goes (it refers to this window's held files and, during a build, a job's probe);
    // deleting a child first takes it off its parent's children.
    std::unique_ptr<TfrmOption> frmOption;

    // ---- state ----
    const QStringList& InputFiles() const { return FInputFiles; }
    int ProfileIndex() const { return FProfileIndex; }
    bool Running() const { return FRunning; }
    bool Busy() const { return FBusy; }
    bool FinishedFlag() const { return FFinished; }
    // The rows of the job list, one a queued file, and which job each has.
    TJobRows& Rows() { return *FRows; }
    const TJobRows& Rows() const { return *FRows; }
    // The filter the open dialog shows.
    QString OpenDialog1Filter;
    // A queued job holds two descriptors: its input, and the regular output file its set-up made
    // (kept by its descriptor alone, with no write buffer). The spare-descriptor check adds twice
    // that for each job kept since it last listed them, so that the count stays above the truth
    // between listings.
    static constexpr int KeptJobDescriptors = 4;

    // ---- set-up and shutdown ----
    void FormCreate();
    void FormShow();
    // Detaches the five handlers, then stops every job; closing is always allowed.
    void FormCloseQuery();
    void HandleAppException(const std::exception& E);

    // ---- jobs and runs ----
    void CopyChoicesToOptions();
    // Gives job Index, which AddJob made from AInput, its output and adds its row: True with the job
    // and its row kept; False when the component refused the output (the job is removed), with why
    // in Refusal when one is given.
    bool SubmitJob(int Index, const TInputOptions& AInput, TOutputOptions& AOutput, int64_t DurationUs,
                   int64_t FileSize, TRefusal* Refusal);
    void btnOKClick();
    void btnStartClick();
    void btnStopClick();
    void Btn_StopClick();
    void btnPauseClick();
    void btnResumeClick();
    void NoAction1Click();
    void ExitProgram1Click();
    void ShutDown1Click();
    void PowerOffMachine();
    void chkVerNumClick();

    // ---- the component's events ----
    void ZelkaProgress(int AIndex, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                       float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration);
    void ZelkaTerminate(int AIndex, bool AFinished, bool AException, const std::string& AMessage);
    void ZelkaLog(int AIndex, TLogLevel ALogLevel, const std::string& AMsg);
    void ZelkaBeforeHook(int AIndex, int64_t APTS, THookAction& AHookAction);
    void ZelkaCustomHook(int AIndex, TBitmap* ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                         bool& AStopHook);

    // ---- commands of the menus and buttons ----
    void btnOpenClick();
    void OpenDVD1Click();
    void Btn_OpenFolderClick();
    void IFOFiles1Click();
    // Full names of the files below Folder whose extension is Extension (".*" for all), depth first in
    // each folder's own order; every folder is searched once.
    QStringList CollectFiles(const QString& Folder, const QString& Extension);
    void Btn_RemoveClick();
    void btnRemoveClick();
    void Remove1Click();
    void Btn_ClearClick();
    void btnClearClick();
    void Clear1Click();
    void Exit1Click();
    void PauseRipping1Click();
    void StopRipping1Click();
    void Resume1Click();
    void btnBrowseClick();
    void btnOutPutClick();
    void Btn_ProfileClick();
    // Any of the fifteen profile items.
    void ProfileItemClick(QAction* Item);
    void Combo_FunctionChange();
    void Help2Click();
    void N111Click();

  protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

  private:
    void CreateControls();
    void CreateMenus();
    void CreateProfileMenu();
    void CreateSettingsPage();
    void BindHandlers();
    void DetachHandlers();
    // Connects a control's signal to a handler that runs guarded.
    template <typename Sender, typename Signal>
    void Bind(Sender* S, Signal Sig, void (TfrmMain::*Handler)()) {
        connect(S, Sig, this, [this, Handler] { RunGuarded(*FServices, [&] { (this->*Handler)(); }); });
    }

    // Loads the media libraries from the LibAV folder: False ends the command.
    bool LoadMediaLibraries();
    // The same, and when they cannot be loaded an error box says why.
    bool LoadOrSay();
    void SetComponentLogLevel();
    // The build of one file with the libraries loaded and the level set: a row with the file's job,
    // or a row that says it was left out.
    void BuildLoadedJob(const QString& FileName);
    // True with the job and its row kept; else whatever the build added (the job, its row) is gone
    // again, the file goes into the command's report, with its reason or as one of the shortages,
    // and Facts holds what was learnt for the row that says it was left out.
    bool BuildOrReport(const QString& FileName, TFileFacts& Facts);

    // The regular-file check, the options window's input record, the job's open of its input, the
    // output record from the job's probe, the job's output and its row, unguarded: True with the job
    // kept, else False and why, and Facts holds what was learnt of the file.
    bool ProbeAndSubmit(const QString& FileName, TRefusal& Refusal, TFileFacts& Facts);
    // A shortage counts in the command's report; any other refusal names the file with why.
    void SortOut(const QString& FileName, const TRefusal& Refusal);

    // Starts an empty report of what the command's builds leave out and shows it in one box when the
    // command ends, however it ends.
    class TBuildCommand {
      public:
        TBuildCommand(TfrmMain& Window, int Files);
        ~TBuildCommand();
        TBuildCommand(const TBuildCommand&) = delete;
        TBuildCommand& operator=(const TBuildCommand&) = delete;

      private:
        TfrmMain& W;
    };
    void LeaveOut(const QString& FileName, const QString& Why, bool FromEngine);
    void ReportBuilds();
    void ShowException(const QString& Text, bool FromEngine);
    // What the list holds when a command begins its builds, by device and inode.
    void HoldListedFiles();
    // Commands that change the job list act only when the window is idle.
    bool Idle() const { return !FRunning && !FBusy; }
    // The controls and menu items whose commands do nothing during a run are disabled while it
    // lasts; the profile and Open Folder buttons otherwise follow the function.
    void EnableCommands();
    void ClearJobs();
    void UnloadWhenNoJobs();
    void ApplyTerminate(int AIndex, bool AFinished, bool AException, const QString& AMessage);

    std::shared_ptr<AppServices> FServices;
    QStringList FInputFiles;
    std::unique_ptr<TJobRows> FRows;
    int FProfileIndex = 0;
    bool FRunning = false;
    bool FFinished = false;
    // Open Folder is searching or building.
    bool FBusy = false;
    // The window has closed: handed-over events and searches in progress end.
    bool FClosing = false;
    bool FShown = false;
    // A change of the library names waits until the component holds no job.
    bool FUnloadPending = false;
    // What the function chose for the profile and Open Folder buttons, which a run disables.
    bool FProfileOn = true;
    bool FOpenFolderOn = false;
    // Delete in the job list.
    QShortcut* FDeleteRows = nullptr;
    // The report, the descriptor count and the held files of the job build.
    std::unique_ptr<TBuildState> FBuild;
    // Drawn by the sample custom hook on the jobs' threads; made here, read-only there.
    QImage FIconImage;
};
