// The main window's commands: the menu bar and the buttons, adding one file or the MP4 files of a
// folder tree, removing and clearing jobs, the destination folder, the profile menu, help and about.
#include "MainFrm.h"

#include "ufrmAbout.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>

#include <functional>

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

// One search of a folder tree. Each folder is searched once, by its canonical path, so a link back
// up the tree cannot make the search endless; a folder reached through a link is still searched.
struct TFolderSearch {
    QString Extension;
    // Runs before each entry; False ends the whole search.
    std::function<bool()> KeepGoing;
    QStringList Found;
    QSet<QString> Searched;
    bool Ended = false;

    void Search(const QString& Folder) {
        QDirIterator Entries(Folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (!Ended && Entries.hasNext()) {
            Entries.next();
            if (!KeepGoing()) {
                Ended = true;
                return;
            }
            const QString FullName = Folder + Entries.fileName();
            const QFileInfo Entry(FullName);
            if (Entry.isDir()) {
                if (Enter(FullName)) Search(FullName + "/");
            } else if (Extension == ".*" ||
                       UpperAscii(NameExtension(Entries.fileName())) == UpperAscii(Extension)) {
                Found << FullName;
            }
        }
    }

    // True the first time a folder is reached.
    bool Enter(const QString& Folder) {
        const QString Canonical = QFileInfo(Folder).canonicalFilePath();
        if (Canonical.isEmpty() || Searched.contains(Canonical)) return false;
        Searched.insert(Canonical);
        return true;
    }
};

} // namespace

void TfrmMain::CreateMenus() {
    auto Item = [this](QMenu* Menu, const char* Caption, const char* Name, void (TfrmMain::*Handler)()) {
        QAction* A = Menu->addAction(Caption);
        A->setObjectName(Name);
        Bind(A, &QAction::triggered, Handler);
        return A;
    };
    QMenu* File = menuBar()->addMenu("&File");
    OpenDVD1 = Item(File, "OpenFile", "OpenDVD1", &TfrmMain::OpenDVD1Click);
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
    if (File.isEmpty() || !LoadMediaLibraries()) return;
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
    const QStringList Found = CollectFiles(Folder, ".MP4");
    if (FClosing) return;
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
        if (FClosing || !BuildJob(File)) return;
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
    if (QFileInfo(Top).isDir() && Search.Enter(Top)) Search.Search(Top);
    return Search.Found;
}

// ---- removing jobs ----

void TfrmMain::Btn_RemoveClick() {
    if (!Idle()) return;
    const QModelIndexList Selected = lvFiles->selectionModel()->selectedRows();
    if (Selected.isEmpty()) return;
    const int Row = Selected.first().row();
    // A file left out has no job, and after the all-done reset no row has one.
    const int Job = static_cast<int>(FJobRows.indexOf(Row));
    if (Job >= 0 && Job < Zelka->Jobs().Count()) Zelka->RemoveJob(Job);
    if (Job >= 0) FJobRows.removeAt(Job);
    for (int& Later : FJobRows)
        if (Later > Row) --Later;
    FInputFiles.removeOne(RowInputFile(Row));
    lvFiles->removeRow(Row);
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
    lvFiles->setRowCount(0);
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
    if (!Folder.isEmpty() && QFileInfo(Folder).isDir())
        OpenOrSay(QUrl::fromLocalFile(Folder), "The folder could not be opened:\n" + Folder);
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
    Btn_Profile->setEnabled(ToOtherProfiles);
    Btn_OpenFolder->setEnabled(ToOtherProfiles);
}

void TfrmMain::Help2Click() {
    const QString Help = FServices->ProgramDir + "Help.html";
    if (QFileInfo(Help).isFile())
        OpenOrSay(QUrl::fromLocalFile(Help), "The help page could not be opened:\n" + Help);
}

void TfrmMain::OpenOrSay(const QUrl& Url, const QString& Failure) {
    // Without an opener the desktop only writes a line on standard error, which a user never sees.
    if (!FServices->OpenUrl(Url)) FServices->ShowError(this, Failure);
}

void TfrmMain::N111Click() {
    TfrmAbout About(FServices);
    FServices->RunModal(About);
}
