// The main window's commands: the menu bar and the buttons, adding one file or the MP4 files of a
// folder tree, removing and clearing jobs, the destination folder, the profile menu, help and about.
#include "MainFrm.h"

#include "ufrmAbout.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QTableWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

namespace {

struct TProfileItem {
    const char* Name;
    const char* Caption;
    int ProfileIndex;
};

const TProfileItem VideoProfiles[] = {
    {"N21", "AVI-Audio-Video Interleaved(*.avi)", 4},
    {"n41", "MP4-MPEG-4 Video(*.mp4)", 9},
    {"N51", "MKV-MKV Video(*.mkv)", 7},
    {"N61", "RM-Real Video(*.rm)", 13},
    {"n71", "WMV-Windows Media Video(*.wmv)", 15},
    {"N81", "MOV-Quick Time(*.mov)", 8},
    {"N91", "FLV-Flash Video Format(*.flv)", 5},
    {"N101", "SWF-SWF Format(*.swf)", 14},
};
const TProfileItem AudioProfiles[] = {
    {"N01", "AAC-Advanced Audio Coding(*.aac)", 18}, {"N02", "AC3-Dolby Dingtal AC-3(*.ac3)", 19},
    {"N03", "MP3-MPEG Layer-3Audio(*.mp3)", 21},     {"N04", "OGG-Ogg Vorbis Audio(*.ogg)", 10},
    {"N06", "WAV-Waveform Audio(*.wav)", 22},        {"N07", "WMA-Windows Media Audio(*.wma)", 23},
    {"N10", "MP2-MPEG Layer-2 Audio(*.mp2)", 20},
};

// Upper-cases the letters a to z only, as the file names' extensions are compared.
QString UpperAscii(QString Text) {
    for (QChar& C : Text)
        if (C >= 'a' && C <= 'z') C = QChar(C.unicode() - 'a' + 'A');
    return Text;
}

// The part of a name from its last "." on; "" without one.
QString NameExtension(const QString& Name) {
    const qsizetype Dot = Name.lastIndexOf('.');
    return Dot < 0 ? QString() : Name.mid(Dot);
}

bool IsDigit(QChar C) {
    return C >= '0' && C <= '9';
}

// Names in the order a file manager lists them: letters regardless of case and a run of digits by its
// value (clip2 before clip10); names that this order finds equal by their characters.
bool ListedBefore(const QString& A, const QString& B) {
    qsizetype I = 0, J = 0;
    while (I < A.size() && J < B.size()) {
        if (IsDigit(A[I]) && IsDigit(B[J])) {
            qsizetype EndA = I, EndB = J;
            while (EndA < A.size() && IsDigit(A[EndA])) ++EndA;
            while (EndB < B.size() && IsDigit(B[EndB])) ++EndB;
            while (I < EndA - 1 && A[I] == '0') ++I;
            while (J < EndB - 1 && B[J] == '0') ++J;
            if (EndA - I != EndB - J) return EndA - I < EndB - J;
            if (const int Order =
                    QStringView(A).sliced(I, EndA - I).compare(QStringView(B).sliced(J, EndB - J)))
                return Order < 0;
            I = EndA;
            J = EndB;
            continue;
        }
        const char32_t CA = A[I].toCaseFolded().unicode(), CB = B[J].toCaseFolded().unicode();
        if (CA != CB) return CA < CB;
        ++I;
        ++J;
    }
    if (A.size() - I != B.size() - J) return A.size() - I < B.size() - J;
    return A < B;
}

// One search of a folder tree, on the names' own bytes. Each folder is listed sorted and searched
// once, by its canonical path, so a link back up the tree cannot make the search endless; a folder
// reached through a link is still searched.
struct TFolderSearch {
    QString Extension;
    // Runs before each entry; False ends the whole search.
    std::function<bool()> KeepGoing;
    QStringList Found;
    std::set<std::string> Searched;
    bool Ended = false;

    void Search(const std::string& Folder) {
        namespace fs = std::filesystem;
        std::vector<QString> Names;
        std::error_code Failure;
        for (fs::directory_iterator Entry(Folder, fs::directory_options::skip_permission_denied, Failure),
             End;
             !Failure && Entry != End; Entry.increment(Failure))
            Names.push_back(PathText(Entry->path().filename().string()));
        std::sort(Names.begin(), Names.end(), ListedBefore);
        for (const QString& Name : Names) {
            if (Ended) return;
            if (!KeepGoing()) {
                Ended = true;
                return;
            }
            const std::string FullName = Folder + PathBytes(Name);
            std::error_code Unused;
            if (fs::is_directory(FullName, Unused)) {
                if (Enter(FullName)) Search(FullName + "/");
            } else if (Extension == ".*" || UpperAscii(NameExtension(Name)) == UpperAscii(Extension)) {
                Found << PathText(FullName);
            }
        }
    }

    // True the first time a folder is reached.
    bool Enter(const std::string& Folder) {
        std::error_code Failure;
        const std::string Canonical = std::filesystem::canonical(Folder, Failure).string();
        if (Failure || Canonical.empty()) return false;
        return Searched.insert(Canonical).second;
    }
};

// The character that stands for a byte of a name that is not UTF-8.
constexpr char16_t KeptByte = 0xDC00;

void AppendUtf8(std::string& Out, char32_t Code) {
    if (Code < 0x80) {
        Out += char(Code);
    } else if (Code < 0x800) {
        Out += char(0xC0 | (Code >> 6));
        Out += char(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
        Out += char(0xE0 | (Code >> 12));
        Out += char(0x80 | ((Code >> 6) & 0x3F));
        Out += char(0x80 | (Code & 0x3F));
    } else {
        Out += char(0xF0 | (Code >> 18));
        Out += char(0x80 | ((Code >> 12) & 0x3F));
        Out += char(0x80 | ((Code >> 6) & 0x3F));
        Out += char(0x80 | (Code & 0x3F));
    }
}

// The length of the UTF-8 sequence at Bytes[At] with its code in Code; 0 when it is none.
size_t Utf8Sequence(const std::string& Bytes, size_t At, char32_t& Code) {
    const auto Byte = [&](size_t I) { return static_cast<unsigned char>(Bytes[I]); };
    const unsigned char Lead = Byte(At);
    const size_t Length = Lead >= 0xC2 && Lead <= 0xDF   ? 2
                          : Lead >= 0xE0 && Lead <= 0xEF ? 3
                          : Lead >= 0xF0 && Lead <= 0xF4 ? 4
                                                         : 0;
    if (Length == 0 || At + Length > Bytes.size()) return 0;
    Code = Lead & (0x7F >> Length);
    for (size_t I = 1; I < Length; ++I) {
        if ((Byte(At + I) & 0xC0) != 0x80) return 0;
        Code = (Code << 6) | (Byte(At + I) & 0x3F);
    }
    const char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (Code < Least[Length] || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return 0;
    return Length;
}

} // namespace

QString PathText(const std::string& Bytes) {
    QString Text;
    Text.reserve(static_cast<qsizetype>(Bytes.size()));
    for (size_t At = 0; At < Bytes.size();) {
        const auto Byte = static_cast<unsigned char>(Bytes[At]);
        char32_t Code = Byte;
        const size_t Length = Byte < 0x80 ? 1 : Utf8Sequence(Bytes, At, Code);
        if (Length == 0) {
            Text += QChar(char16_t(KeptByte + Byte));
            ++At;
            continue;
        }
        Text += QString::fromUcs4(&Code, 1);
        At += Length;
    }
    return Text;
}

std::string PathBytes(const QString& Text) {
    std::string Bytes;
    Bytes.reserve(static_cast<size_t>(Text.size()));
    for (qsizetype I = 0; I < Text.size(); ++I) {
        const char16_t Unit = Text[I].unicode();
        if (QChar::isHighSurrogate(Unit) && I + 1 < Text.size() && Text[I + 1].isLowSurrogate()) {
            AppendUtf8(Bytes, QChar::surrogateToUcs4(Unit, Text[I + 1].unicode()));
            ++I;
        } else if (Unit >= KeptByte + 0x80 && Unit <= KeptByte + 0xFF) {
            Bytes += char(Unit - KeptByte);
        } else {
            AppendUtf8(Bytes,
                       QChar::isSurrogate(Unit) ? char32_t(QChar::ReplacementCharacter) : char32_t(Unit));
        }
    }
    return Bytes;
}

QString ShownPath(const QString& Text) {
    QString Shown = Text;
    for (QChar& C : Shown)
        if (C.unicode() >= KeptByte + 0x80 && C.unicode() <= KeptByte + 0xFF) C = QChar::ReplacementCharacter;
    return Shown;
}

void TfrmMain::CreateMenus() {
    auto Item = [this](QMenu* Menu, const char* Caption, const char* Name, void (TfrmMain::*Handler)()) {
        QAction* A = Menu->addAction(Caption);
        A->setObjectName(Name);
        Bind(A, &QAction::triggered, Handler);
        return A;
    };
    QMenu* File = menuBar()->addMenu("&File");
    OpenDVD1 = Item(File, "OpenFile", "OpenDVD1", &TfrmMain::OpenDVD1Click);
    OpenDVD1->setShortcut(QKeySequence::Open);
    IFOFiles1 = Item(File, "OpenFolder", "IFOFiles1", &TfrmMain::IFOFiles1Click);
    File->addSeparator();
    Exit1 = Item(File, "Exit", "Exit1", &TfrmMain::Exit1Click);
    QMenu* Edit = menuBar()->addMenu("&Edit");
    Remove1 = Item(Edit, "Remove", "Remove1", &TfrmMain::Remove1Click);
    Clear1 = Item(Edit, "Clear", "Clear1", &TfrmMain::Clear1Click);
    QMenu* Action = menuBar()->addMenu("&Action");
    // "Start Ripping" starts as the Start button does, as a user reading it expects.
    StartRipping1 = Item(Action, "Start Ripping", "StartRipping1", &TfrmMain::btnOKClick);
    PauseRipping1 = Item(Action, "Pause Ripping", "PauseRipping1", &TfrmMain::PauseRipping1Click);
    StopRipping1 = Item(Action, "Stop Ripping", "StopRipping1", &TfrmMain::StopRipping1Click);
    Resume1 = Item(Action, "Resume", "Resume1", &TfrmMain::Resume1Click);
    Action->addSeparator();
    QMenu* AfterDone = Action->addMenu("After Ripping Done");
    AfterDone->setObjectName("AfterRippingDone1");
    NoAction1 = Item(AfterDone, "No Action", "NoAction1", &TfrmMain::NoAction1Click);
    ExitProgram1 = Item(AfterDone, "Exit Program", "ExitProgram1", &TfrmMain::ExitProgram1Click);
    ShutDown1 = Item(AfterDone, "Shut Down", "ShutDown1", &TfrmMain::ShutDown1Click);
    auto* Choice = new QActionGroup(this);
    for (QAction* A : {NoAction1, ExitProgram1, ShutDown1}) {
        A->setCheckable(true);
        Choice->addAction(A);
    }
    NoAction1->setChecked(true);
    QMenu* HelpMenu = menuBar()->addMenu("&Help");
    Help2 = Item(HelpMenu, "Help", "Help2", &TfrmMain::Help2Click);
    Help2->setShortcut(Qt::Key_F1);
    N111 = Item(HelpMenu, "About...", "N111", &TfrmMain::N111Click);
    // Delete in the list removes as Remove does; in the destination's edit it stays the edit's own.
    FDeleteRows = new QShortcut(QKeySequence::Delete, lvFiles, nullptr, nullptr, Qt::WidgetShortcut);
    FDeleteRows->setObjectName("DeleteRows");
    Bind(FDeleteRows, &QShortcut::activated, &TfrmMain::Btn_RemoveClick);
}

void TfrmMain::CreateProfileMenu() {
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName("PopupMenu2");
    auto Submenu = [this](const char* Caption, const char* Icon, const auto& Items) {
        QMenu* Menu = PopupMenu2->addMenu(QIcon(Icon), Caption);
        for (const TProfileItem& P : Items) {
            QAction* A = Menu->addAction(P.Caption);
            A->setObjectName(P.Name);
            A->setData(P.ProfileIndex);
            connect(A, &QAction::triggered, this,
                    [this, A] { RunGuarded(*FServices, [&] { ProfileItemClick(A); }); });
            ProfileItems << A;
        }
    };
    Submenu("General Video", ":/icons/video.png", VideoProfiles);
    Submenu("General Audio", ":/icons/audio.png", AudioProfiles);
}

// ---- adding files ----

void TfrmMain::btnOpenClick() {
    if (!Idle()) return;
    const QString File = FServices->PickFile(this, "Open", OpenDialog1Filter);
    if (File.isEmpty() || !LoadOrSay()) return;
    SetComponentLogLevel();
    // Queued before it is opened: a file that cannot be opened stays queued for the next Start.
    FInputFiles << File;
    TBuildCommand Command(*this, 1);
    BuildLoadedJob(File);
}

void TfrmMain::OpenDVD1Click() {
    btnOpenClick();
}

void TfrmMain::Btn_OpenFolderClick() {
    if (!Idle()) return;
    FBusy = true;
    struct TIdleAgain {
        bool& Busy;
        ~TIdleAgain() { Busy = false; }
    } IdleAgain{FBusy};
    QString Folder;
    if (!BrowseForFolder(*FServices, this, "Please select a Video drive or a Video folder", Folder)) return;
    // Nothing is queued that could get no row.
    if (!LoadOrSay()) return;
    SetComponentLogLevel();
    const QStringList Found = CollectFiles(Folder, ".MP4");
    if (FClosing) return;
    if (Found.isEmpty()) {
        // Music and other files are not searched for: say so rather than seem to do nothing.
        const QString Shown = Folder.size() > 1 && Folder.endsWith('/') ? Folder.chopped(1) : Folder;
        FServices->ShowInformation(this, FServices->ApplicationTitle,
                                   QString("No MP4 file was found in %1.").arg(ShownPath(Shown)));
        return;
    }
    FInputFiles << Found;
    TBuildCommand Command(*this, static_cast<int>(Found.size()));
    QElapsedTimer SinceEvents;
    SinceEvents.start();
    for (const QString& File : Found) {
        // The window answers between builds too, ten times a second: a repaint of the growing list
        // takes about as long as a build, so more often would slow the command without looking smoother.
        if (SinceEvents.elapsed() >= 100) {
            QCoreApplication::processEvents();
            SinceEvents.restart();
        }
        if (FClosing) return;
        BuildLoadedJob(File);
    }
}

void TfrmMain::IFOFiles1Click() {
    // The handler itself: a click on the button would do nothing while the button is disabled.
    Btn_OpenFolderClick();
}

QStringList TfrmMain::CollectFiles(const QString& Folder, const QString& Extension) {
    QString Top = Folder.trimmed();
    if (!Top.endsWith('/')) Top += '/';
    TFolderSearch Search;
    Search.Extension = Extension;
    Search.KeepGoing = [this] {
        // The window stays responsive during long searches; closing it ends the search.
        QCoreApplication::processEvents();
        return !FClosing;
    };
    const std::string TopBytes = PathBytes(Top);
    std::error_code Unused;
    if (std::filesystem::is_directory(TopBytes, Unused) && Search.Enter(TopBytes)) Search.Search(TopBytes);
    return Search.Found;
}

// ---- removing jobs ----

void TfrmMain::Btn_RemoveClick() {
    if (!Idle()) return;
    const QModelIndexList Selected = lvFiles->selectionModel()->selectedRows();
    if (Selected.isEmpty()) return;
    const int Row = Selected.first().row();
    // A file left out has no job, and after the all-done reset no row has one.
    const int Job = FRows->JobOf(Row);
    if (Job >= 0 && Job < Zelka->Jobs().Count()) Zelka->RemoveJob(Job);
    FInputFiles.removeOne(FRows->InputFile(Row));
    FRows->Remove(Row);
    UnloadWhenNoJobs();
}

void TfrmMain::btnRemoveClick() {
    Btn_RemoveClick();
}

void TfrmMain::Remove1Click() {
    btnRemoveClick();
}

void TfrmMain::Btn_ClearClick() {
    if (!Idle()) return;
    ClearJobs();
    FRows->Clear();
    FInputFiles.clear();
}

void TfrmMain::btnClearClick() {
    Btn_ClearClick();
}

void TfrmMain::Clear1Click() {
    btnClearClick();
}

// ---- the other commands ----

void TfrmMain::Exit1Click() {
    close();
}

void TfrmMain::PauseRipping1Click() {
    btnPauseClick();
}

void TfrmMain::StopRipping1Click() {
    btnStopClick();
}

void TfrmMain::Resume1Click() {
    btnResumeClick();
}

void TfrmMain::btnBrowseClick() {
    QString Folder;
    if (BrowseForFolder(*FServices, this, "Please select output folder.", Folder))
        edtOutPutFolder->setText(Folder);
}

void TfrmMain::btnOutPutClick() {
    const QString Folder = edtOutPutFolder->text();
    if (Folder.isEmpty()) return;
    const QString Failure = "The folder could not be opened:\n" + Folder;
    std::error_code Why;
    const std::filesystem::file_status Status = std::filesystem::status(PathBytes(Folder), Why);
    if (!Why && Status.type() != std::filesystem::file_type::directory)
        Why = std::make_error_code(std::errc::not_a_directory);
    if (Why)
        FServices->ShowError(this, Failure + "\n" + QString::fromStdString(Why.message()));
    else
        OpenOrSay(FServices, this, QUrl::fromLocalFile(Folder), Failure);
}

void TfrmMain::Btn_ProfileClick() {
    PopupMenu2->popup(Btn_Profile->mapToGlobal(QPoint(0, Btn_Profile->height())));
}

void TfrmMain::ProfileItemClick(QAction* Item) {
    Btn_Profile->setText(ProfileButtonCaption(Item->text()));
    FProfileIndex = Item->data().toInt();
}

void TfrmMain::Combo_FunctionChange() {
    const bool ToOtherProfiles = Combo_Function->currentIndex() == 1;
    FProfileOn = ToOtherProfiles;
    FOpenFolderOn = ToOtherProfiles;
    EnableCommands();
}

void TfrmMain::EnableCommands() {
    const bool Idle = !FRunning;
    const std::initializer_list<QWidget*> IdleOnly{btnOpen,         Btn_Remove, Btn_Clear,      btnOK,
                                                   edtOutPutFolder, btnBrowse,  Combo_Function, cmbSize,
                                                   cmbVideo,        cmbAudio};
    // A disabled control hands the focus to the next one, which may be Stop, where a held or repeated
    // Enter would end the run it just started: the list takes it instead.
    if (QWidget* Focused = QApplication::focusWidget();
        !Idle && Focused &&
        (Focused == Btn_Profile || Focused == Btn_OpenFolder ||
         std::find(IdleOnly.begin(), IdleOnly.end(), Focused) != IdleOnly.end()))
        lvFiles->setFocus(Qt::OtherFocusReason);
    for (QWidget* Control : IdleOnly) Control->setEnabled(Idle);
    Btn_Profile->setEnabled(Idle && FProfileOn);
    Btn_OpenFolder->setEnabled(Idle && FOpenFolderOn);
    for (QAction* Item : {OpenDVD1, IFOFiles1, Remove1, Clear1, StartRipping1}) Item->setEnabled(Idle);
    FDeleteRows->setEnabled(Idle);
}

void TfrmMain::Help2Click() {
    const QString Help = FServices->ProgramDir + "Help.html";
    if (QFileInfo(Help).isFile())
        OpenOrSay(FServices, this, QUrl::fromLocalFile(Help), "The help page could not be opened:\n" + Help);
}

void TfrmMain::N111Click() {
    TfrmAbout About(FServices);
    FServices->RunModal(About);
}
