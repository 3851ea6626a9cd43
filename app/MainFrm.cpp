// The main window: layout, set-up and shut-down, Start, Stop, Pause and Resume, the component's events
// and the after-done action. The job build is in MainFrmBuild.cpp, the commands in MainFrmCommands.cpp.
#include "MainFrm.h"

#include "MainFrmBuild.h"
#include "OptionFrm.h"
#include "RadioGroup.h"
#include "SysUtils.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace {

const QChar DownTriangle(0x25BC);

struct TFilterEntry {
    const char* Name;
    const char* Patterns;
};

const char* const VideoPatterns =
    "*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;"
    "*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;";
const char* const AudioPatterns =
    "*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;"
    "*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS;";
const char* const PicturePatterns = "*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;";

// "*.A;*.B;" as the dialog wants it: "*.A *.B"; "*.*" also matches names without a dot.
QString DialogPatterns(const QString& List) {
    QStringList Patterns = List.split(';', Qt::SkipEmptyParts);
    for (QString& P : Patterns)
        if (P == "*.*") P = "*";
    return Patterns.join(' ');
}

} // namespace

QString InitialProfileCaption() {
    return QString(72, ' ') + DownTriangle;
}

QString ProfileButtonCaption(const QString& ItemCaption) {
    const int Blanks = 53 - static_cast<int>(ItemCaption.size());
    return ItemCaption + QString(std::max(Blanks, 0), ' ') + DownTriangle;
}

QString MessageWithPeriod(const QString& Text) {
    if (!Text.isEmpty() && Text.back().unicode() > '.') return Text + '.';
    return Text;
}

QString OpenDialogFilter() {
    const QString All = QString(VideoPatterns) + AudioPatterns + PicturePatterns;
    const TFilterEntry Entries[] = {{"Video/Audio/Picture Files", nullptr},
                                    {"Video Files", VideoPatterns},
                                    {"Audio Files", AudioPatterns},
                                    {"Picture Files", PicturePatterns},
                                    {"All Files", "*.*"}};
    QStringList Filter;
    for (const TFilterEntry& E : Entries)
        Filter << QString("%1 (%2)").arg(E.Name, DialogPatterns(E.Patterns ? QString(E.Patterns) : All));
    return Filter.join(";;");
}

TfrmMain::TfrmMain(std::shared_ptr<AppServices> Services, QWidget* Parent)
    : QMainWindow(Parent), Zelka(std::make_unique<TZelkConverter>()), FServices(std::move(Services)),
      FBuild(std::make_unique<TBuildState>()) {
    InitConverterResources();
    setObjectName("frmMain");
    FIconImage = QImage(":/icons/Converter.png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    CreateControls();
    CreateMenus();
    CreateProfileMenu();
    CreateSettingsPage();
    BindHandlers();
    FormCreate();
}

TfrmMain::~TfrmMain() {
    // A job finishing now must find no window behind the handlers, so the component goes first.
    DetachHandlers();
    // Before the component and the build's held files, which it refers to.
    frmOption.reset();
    Zelka.reset();
    if (FServices) FServices->HandleException = nullptr;
}

// ---- the window's controls ----

namespace {

template <typename T> T* Named(T* Control, const char* Name) {
    Control->setObjectName(Name);
    return Control;
}

// The profile button's caption pads the chosen profile with blanks so that the triangle sits at the
// right edge; the desktop's fonts are wider than those blanks were meant for, so the button draws the
// text and the triangle at the two edges and leaves the padding out.
class TProfileButton : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter P(this);
        QStyleOptionButton Option;
        initStyleOption(&Option);
        QString Label = Option.text;
        Option.text.clear();
        P.drawControl(QStyle::CE_PushButton, Option);
        const bool Triangle = Label.endsWith(DownTriangle);
        if (Triangle) Label.chop(1);
        const QRect Area =
            style()->subElementRect(QStyle::SE_PushButtonContents, &Option, this).adjusted(4, 0, -4, 0);
        P.drawItemText(Area, Qt::AlignLeft | Qt::AlignVCenter, palette(), isEnabled(), Label.trimmed(),
                       QPalette::ButtonText);
        if (Triangle)
            P.drawItemText(Area, Qt::AlignRight | Qt::AlignVCenter, palette(), isEnabled(), DownTriangle,
                           QPalette::ButtonText);
    }
};

// The job list shows that it has the focus also without a current row: the style's item views show
// it only on that row, so an empty list took a Tab stop with nothing to see.
class TJobList : public QTableWidget {
  public:
    using QTableWidget::QTableWidget;

  protected:
    void paintEvent(QPaintEvent* Event) override {
        QTableWidget::paintEvent(Event);
        if (!hasFocus() || currentIndex().isValid()) return;
        QStylePainter P(viewport());
        QStyleOptionFocusRect Option;
        Option.initFrom(this);
        Option.rect = viewport()->rect().adjusted(1, 1, -1, -1);
        Option.backgroundColor = palette().color(QPalette::Base);
        P.drawPrimitive(QStyle::PE_FrameFocusRect, Option);
    }
    void focusInEvent(QFocusEvent* Event) override {
        QTableWidget::focusInEvent(Event);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent* Event) override {
        QTableWidget::focusOutEvent(Event);
        viewport()->update();
    }
};

QComboBox* DropDown(const char* Name, const QStringList& Items) {
    auto* Box = Named(new QComboBox, Name);
    Box->addItems(Items);
    Box->setCurrentIndex(0);
    return Box;
}

} // namespace

void TfrmMain::CreateControls() {
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(712, 476);
    auto* Client = new QWidget(this);
    setCentralWidget(Client);

    // The look of the classic desktop: its 8-point face, which the columns' widths were made for.
    QFont Face = font();
    Face.setFamilies({"Tahoma", "DejaVu Sans"});
    Face.setPixelSize(11);
    setFont(Face);

    Btn_Profile = Named(new TProfileButton, "Btn_Profile");
    Btn_Profile->setFixedWidth(249);
    edtOutPutFolder = Named(new QLineEdit, "edtOutPutFolder");
    btnOutPut = Named(new QPushButton("Open"), "btnOutPut");
    btnBrowse = Named(new QPushButton("Browse..."), "btnBrowse");
    auto* Top = new QHBoxLayout;
    Top->addWidget(new QLabel("Profile"));
    Top->addWidget(Btn_Profile);
    Top->addSpacing(8);
    Top->addWidget(new QLabel("Destination"));
    Top->addWidget(edtOutPutFolder, 1);
    Top->addWidget(btnOutPut);
    Top->addWidget(btnBrowse);

    lvFiles = Named(new TJobList(0, 8), "lvFiles");
    FRows = std::make_unique<TJobRows>(*lvFiles);
    lvFiles->setHorizontalHeaderLabels(
        {"Name", "Total Time", "File Size", "Output", "Progress", "FPS", "Current Time", "File Size"});
    const int Widths[] = {100, 65, 55, 150, 80, 50, 80, 55};
    for (int Column = 0; Column < 8; ++Column) lvFiles->setColumnWidth(Column, Widths[Column]);
    lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab goes on to the next control; the arrow keys move within the list.
    lvFiles->setTabKeyNavigation(false);
    lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    lvFiles->setShowGrid(true);
    lvFiles->setWordWrap(false);
    lvFiles->verticalHeader()->hide();
    lvFiles->verticalHeader()->setDefaultSectionSize(20);
    lvFiles->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lvFiles->horizontalHeader()->setHighlightSections(false);
    // The selection stays visible when the list loses the focus.
    QPalette ListColours = lvFiles->palette();
    for (QPalette::ColorRole Role : {QPalette::Highlight, QPalette::HighlightedText})
        ListColours.setColor(QPalette::Inactive, Role, ListColours.color(QPalette::Active, Role));
    lvFiles->setPalette(ListColours);

    const QStringList Qualities = {"Highest", "Higher", "Normal", "Lower", "Lowest"};
    Combo_Function = DropDown("Combo_Function", {"Convert Video To Mp4", "Convert Mp4 To Others"});
    cmbSize =
        DropDown("cmbSize", {"320x240", "480x368", "512x384", "640x480", "The Original Width And Height"});
    cmbVideo = DropDown("cmbVideo", Qualities);
    cmbAudio = DropDown("cmbAudio", Qualities);
    auto* Choices = new QVBoxLayout;
    const std::pair<const char*, QComboBox*> Rows[] = {{"Function", Combo_Function},
                                                       {"Video Size", cmbSize},
                                                       {"Video Quality", cmbVideo},
                                                       {"Audio Quality", cmbAudio}};
    for (const auto& [Caption, Box] : Rows) {
        Box->setFixedWidth(175);
        Choices->addWidget(new QLabel(Caption));
        Choices->addWidget(Box);
        Choices->addSpacing(6);
    }
    Choices->addStretch(1);
    auto* Middle = new QHBoxLayout;
    Middle->addWidget(lvFiles, 1);
    Middle->addLayout(Choices);

    Btn_OpenFolder = Named(new QPushButton("OpenFolder"), "Btn_OpenFolder");
    Btn_OpenFolder->setEnabled(false);
    btnOpen = Named(new QPushButton("OpenFile"), "btnOpen");
    Btn_Remove = Named(new QPushButton("Remove"), "Btn_Remove");
    Btn_Clear = Named(new QPushButton("Clear"), "Btn_Clear");
    btnOK = Named(new QPushButton("Start"), "btnOK");
    Btn_Stop = Named(new QPushButton("Stop"), "Btn_Stop");
    auto* Bottom = new QHBoxLayout;
    for (QPushButton* B : {Btn_OpenFolder, btnOpen, Btn_Remove, Btn_Clear, btnOK, Btn_Stop}) {
        B->setMinimumWidth(90);
        Bottom->addWidget(B);
    }
    Bottom->addStretch(1);
    btnStart = Named(new QPushButton("Start", Client), "btnStart");
    btnStart->hide();

    auto* Main = new QVBoxLayout(Client);
    Main->setContentsMargins(8, 8, 8, 8);
    Main->addLayout(Top);
    Main->addLayout(Middle, 1);
    Main->addLayout(Bottom);
    // Enter and Return click the focused button, as Space does; outside a dialog Qt's buttons take
    // them only when asked to.
    for (QPushButton* B : Client->findChildren<QPushButton*>()) B->setAutoDefault(true);

    Bind(btnOpen, &QPushButton::clicked, &TfrmMain::btnOpenClick);
    Bind(Btn_OpenFolder, &QPushButton::clicked, &TfrmMain::Btn_OpenFolderClick);
    Bind(Btn_Remove, &QPushButton::clicked, &TfrmMain::Btn_RemoveClick);
    Bind(Btn_Clear, &QPushButton::clicked, &TfrmMain::Btn_ClearClick);
    Bind(btnOK, &QPushButton::clicked, &TfrmMain::btnOKClick);
    Bind(btnStart, &QPushButton::clicked, &TfrmMain::btnStartClick);
    Bind(Btn_Stop, &QPushButton::clicked, &TfrmMain::Btn_StopClick);
    Bind(btnBrowse, &QPushButton::clicked, &TfrmMain::btnBrowseClick);
    Bind(btnOutPut, &QPushButton::clicked, &TfrmMain::btnOutPutClick);
    Bind(Btn_Profile, &QPushButton::clicked, &TfrmMain::Btn_ProfileClick);
    Bind(Combo_Function, &QComboBox::currentIndexChanged, &TfrmMain::Combo_FunctionChange);
}

void TfrmMain::CreateSettingsPage() {
    SettingsPage = Named(new QWidget(this), "SettingsPage");
    SettingsPage->hide();
    grpLogLevel = Named(new TRadioGroup("Log Level", SettingsPage), "grpLogLevel");
    grpLogLevel->SetItems({"None", "Error", "Info", "Debug", "All"});
    grpLogLevel->SetItemIndex(llInfo);
    grpPriority = Named(new TRadioGroup("Thread Priority", SettingsPage), "grpPriority");
    grpPriority->SetItems({"Idle", "Lowest", "Lower", "Normal"});
    grpPriority->SetItemIndex(tpLower);
    chkThreadMode = Named(new QCheckBox("Thread Mode", SettingsPage), "chkThreadMode");
    chkThreadMode->setChecked(true);
    edtThreadCount = Named(new QLineEdit("3", SettingsPage), "edtThreadCount");
    chkVerNum = Named(new QCheckBox("Load VerNum DLL", SettingsPage), "chkVerNum");
    chkVerNum->setChecked(true);
    auto* Page = new QVBoxLayout(SettingsPage);
    Page->addWidget(grpLogLevel);
    Page->addWidget(grpPriority);
    Page->addWidget(chkThreadMode);
    Page->addWidget(new QLabel("Thread Count", SettingsPage));
    Page->addWidget(edtThreadCount);
    Page->addWidget(chkVerNum);
    Bind(chkVerNum, &QCheckBox::toggled, &TfrmMain::chkVerNumClick);
}

// ---- set-up and shutdown ----

void TfrmMain::FormCreate() {
    setWindowTitle("Marquent Vidorna");
    edtOutPutFolder->setText(FServices->DefaultDestination);
    const std::filesystem::path Destination = FServices->DefaultDestination.toStdString();
    std::error_code Failure;
    if (!std::filesystem::is_directory(Destination, Failure) &&
        !std::filesystem::create_directory(Destination, Failure))
        HandleAppException(Exception(
            Format("Cannot create the folder %s: %s", Destination.c_str(), Failure.message().c_str())));
    FInputFiles.clear();
    OpenDialog1Filter = OpenDialogFilter();
    FServices->HandleException = [this](const std::exception& E) { HandleAppException(E); };
    Zelka->SetExceptionHook([this](std::exception_ptr E) {
        try {
            std::rethrow_exception(E);
        } catch (const std::exception& X) {
            HandleAppException(X);
        }
    });
}

void TfrmMain::FormShow() {
    Btn_Profile->setText(InitialProfileCaption());
}

void TfrmMain::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    if (FShown) return;
    FShown = true;
    if (const QScreen* S = screen()) move(S->availableGeometry().center() - rect().center());
    RunGuarded(*FServices, [this] { FormShow(); });
    FocusFirstControl(*this);
}

void TfrmMain::FormCloseQuery() {
    FClosing = true;
    DetachHandlers();
    Zelka->Stop();
}

void TfrmMain::closeEvent(QCloseEvent* Event) {
    RunGuarded(*FServices, [this] { FormCloseQuery(); });
    Event->accept();
}

void TfrmMain::HandleAppException(const std::exception& E) {
    ShowException(MessageWithPeriod(QString::fromUtf8(E.what())), dynamic_cast<const FFMpegException*>(&E));
}

void TfrmMain::ShowException(const QString& Text, bool FromEngine) {
    if (FromEngine)
        FServices->ShowWarning(this, Text);
    else
        FServices->ShowError(this, Text);
}

void TfrmMain::BindHandlers() {
    Zelka->SetOnBeforeHook([this](int I, int64_t P, THookAction& A) { ZelkaBeforeHook(I, P, A); });
    Zelka->SetOnCustomHook(
        [this](int I, TBitmap* B, int N, int64_t P, bool& U, bool& S) { ZelkaCustomHook(I, B, N, P, U, S); });
    Zelka->SetOnLog([this](int I, TLogLevel L, const std::string& M) { ZelkaLog(I, L, M); });
    Zelka->SetOnProgress([this](int I, int N, int F, int D, float Q, float B, int64_t S, int T) {
        ZelkaProgress(I, N, F, D, Q, B, S, T);
    });
    Zelka->SetOnTerminate(
        [this](int I, bool F, bool E, const std::string& M) { ZelkaTerminate(I, F, E, M); });
}

void TfrmMain::DetachHandlers() {
    if (!Zelka) return;
    Zelka->SetOnBeforeHook(nullptr);
    Zelka->SetOnCustomHook(nullptr);
    Zelka->SetOnLog(nullptr);
    Zelka->SetOnProgress(nullptr);
    Zelka->SetOnTerminate(nullptr);
}

// ---- runs ----

void TfrmMain::btnOKClick() {
    if (!Idle() || lvFiles->rowCount() == 0) return;
    ClearJobs();
    // Libraries that cannot be loaded end Start with their error, the rows left as after a run.
    if (!LoadOrSay()) return;
    SetComponentLogLevel();
    FRows->Clear();
    const QStringList Queue = FInputFiles;
    {
        // The report's box is shown and closed before the run starts: it runs an event loop of its
        // own, in which jobs on the main thread would run and the after-done action could fire.
        TBuildCommand Command(*this, static_cast<int>(Queue.size()));
        for (const QString& File : Queue) BuildLoadedJob(File);
    }
    if (!FClosing && Zelka->Jobs().Count() > 0) btnStart->click();
}

void TfrmMain::btnStartClick() {
    SetComponentLogLevel();
    Zelka->SetThreadPriority(
        static_cast<TConvertPriority>(std::clamp(grpPriority->ItemIndex(), 0, int(tpNormal))));
    const bool ThreadMode = chkThreadMode->isChecked();
    Btn_Stop->setEnabled(ThreadMode);
    FFinished = false;
    FRunning = true;
    EnableCommands();
    Zelka->Start(ThreadMode ? StrToIntDef(edtThreadCount->text().toStdString(), 1) : 0);
}

void TfrmMain::btnStopClick() {
    Zelka->Stop();
    // A Stop also ends a pause; the rows say "Stopped" as their jobs report.
    FRows->EndPause();
}

void TfrmMain::Btn_StopClick() {
    Btn_Stop->setEnabled(false);
    btnStopClick();
}

void TfrmMain::btnPauseClick() {
    Zelka->Pause();
    // Only a job on a worker thread of its own is held; one on the main thread goes on.
    for (int Job = 0; Job < Zelka->Jobs().Count(); ++Job)
        if (Zelka->Jobs()[Job]->Paused()) FRows->MarkPaused(Job);
}

void TfrmMain::btnResumeClick() {
    Zelka->Resume();
    FRows->EndPause();
}

void TfrmMain::ClearJobs() {
    Zelka->ClearJobs();
    FRows->ForgetJobs();
    UnloadWhenNoJobs();
}

void TfrmMain::UnloadWhenNoJobs() {
    if (!FUnloadPending || Zelka->Jobs().Count() > 0) return;
    FUnloadPending = false;
    Zelka->UnloadLibraries();
}

void TfrmMain::chkVerNumClick() {
    // Unloading under live jobs would leave them calling freed code: wait until they are gone.
    FUnloadPending = true;
    UnloadWhenNoJobs();
}

// ---- after-done choice ----

void TfrmMain::NoAction1Click() {
    NoAction1->setChecked(true);
}

void TfrmMain::ExitProgram1Click() {
    ExitProgram1->setChecked(true);
}

void TfrmMain::ShutDown1Click() {
    ShutDown1->setChecked(true);
}

void TfrmMain::PowerOffMachine() {
    if (FServices->PowerOff) FServices->PowerOff();
}

// ---- the component's events ----

void TfrmMain::ZelkaProgress(int AIndex, int, int AFPS, int ACurrentDuration, float, float,
                             int64_t ACurrentSize, int ATotalOutputDuration) {
    if (QThread::currentThread() == thread()) {
        FRows->ShowProgress(AIndex, AFPS, ACurrentDuration, ACurrentSize, ATotalOutputDuration);
        lvFiles->viewport()->repaint();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, AIndex, AFPS, ACurrentDuration, ACurrentSize, ATotalOutputDuration] {
            if (FClosing) return;
            RunGuarded(*FServices, [&] {
                FRows->ShowProgress(AIndex, AFPS, ACurrentDuration, ACurrentSize, ATotalOutputDuration);
            });
        },
        Qt::QueuedConnection);
}

void TfrmMain::ZelkaTerminate(int AIndex, bool AFinished, bool AException, const std::string& AMessage) {
    // Also from the main thread: the box and the all-done step never run inside the component's call.
    const QString Message = QString::fromStdString(AMessage);
    QMetaObject::invokeMethod(
        this,
        [this, AIndex, AFinished, AException, Message] {
            if (FClosing) return;
            RunGuarded(*FServices, [&] { ApplyTerminate(AIndex, AFinished, AException, Message); });
        },
        Qt::QueuedConnection);
}

void TfrmMain::ApplyTerminate(int AIndex, bool AFinished, bool AException, const QString& AMessage) {
    if (AIndex >= 0) {
        if (AFinished) {
            FRows->MarkFinished(AIndex);
            FFinished = true;
        } else if (!AException) {
            // Neither finished nor failed: a Stop ended it.
            FRows->MarkStopped(AIndex);
        }
        if (AException) {
            if (!AFinished) FRows->MarkFailed(AIndex);
            // Jobs fail alike (a full disk): the box says which file it was.
            const std::optional<QString> Name = FRows->JobName(AIndex);
            FServices->ShowWarning(this, Name ? *Name + ": " + AMessage : AMessage);
        }
        return;
    }
    // Only a run this window started ends here: a Stop outside a run powers nothing off.
    if (!FRunning) return;
    FRunning = false;
    EnableCommands();
    ClearJobs();
    if (!FFinished) return;
    if (ShutDown1->isChecked())
        PowerOffMachine();
    else if (ExitProgram1->isChecked())
        FServices->Quit();
}

void TfrmMain::ZelkaLog(int, TLogLevel, const std::string&) {}
