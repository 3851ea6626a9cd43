// The main window's commands without a run: Open File, Remove, Clear, Start on lists that build no
// job, the profile a job is built for, the destination, help and the about box.
#include "AppTestSupport.h"
#include "ComponentSupport.h"
#include "OptionFrm.h"
#include "ufrmAbout.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>

TEST_F(WindowTest, OpenFileQueuesAndBuildsOneRow) {
    TfrmMain& M = NewWindow();
    const std::string File = CopyOf(AppFixture("short"), Desktop.Dir, "walk.avi");
    OpenFile(File);
    EXPECT_EQ(Desktop.FilePicks, 1);
    EXPECT_EQ(Desktop.LastFilter, OpenDialogFilter());
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(M.InputFiles(), QStringList({QString::fromStdString(File)}));
    EXPECT_EQ(M.Zelka->Jobs().Count(), 1);
    EXPECT_EQ(Cell(0, TfrmMain::colName), "walk.avi");
    EXPECT_EQ(Cell(0, TfrmMain::colTotalTime), "1");
    EXPECT_EQ(Cell(0, TfrmMain::colFileSize), QString::number(std::filesystem::file_size(File)));
    EXPECT_EQ(Cell(0, TfrmMain::colOutput), "walk_(new).mp4");
    EXPECT_EQ(M.Rows().InputFile(0), QString::fromStdString(File));
    // The component's probe holds no file between builds.
    EXPECT_EQ(M.Zelka->Probe()->GetFileName(), "");

    // Cancelled: nothing.
    M.btnOpenClick();
    EXPECT_EQ(Desktop.FilePicks, 2);
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(M.InputFiles().size(), 1);

    // A file the probe cannot open stays queued with a row that says it was left out, and the box
    // says why; the menu item does the same.
    Desktop.Files << QString::fromStdString(CopyOf(AppFixture("text"), Desktop.Dir, "notes.avi"));
    M.OpenDVD1->trigger();
    EXPECT_EQ(Column(TfrmMain::colName), QStringList({"walk.avi", "notes.avi"}));
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"", "Left out"}));
    EXPECT_EQ(Cell(1, TfrmMain::colOutput), "");
    EXPECT_EQ(M.Rows().InputFile(1), QString::fromStdString(Desktop.Dir.File("notes.avi")));
    EXPECT_EQ(M.Zelka->Jobs().Count(), 1);
    EXPECT_EQ(M.InputFiles().size(), 2);
    EXPECT_EQ(Desktop.Errors, QStringList({"notes.avi: Invalid data found when processing input"}));
    EXPECT_TRUE(Desktop.Warnings.isEmpty());
}

TEST_F(WindowTest, NoJobWhenTheOutputCannotBeMade) {
    TfrmMain& M = NewWindow();
    const QString Missing = QString::fromStdString(Desktop.Dir.File("missing/"));
    M.edtOutPutFolder->setText(Missing);
    const std::string Clip = CopyOf(AppFixture("short"), Desktop.Dir, "clip.avi");
    OpenFile(Clip);
    EXPECT_EQ(Column(TfrmMain::colName), QStringList({"clip.avi"}));
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"Left out"}));
    // What is known of the file stays in its row.
    EXPECT_EQ(Column(TfrmMain::colTotalTime), QStringList({"1"}));
    EXPECT_EQ(Column(TfrmMain::colFileSize),
              QStringList({QString::number(std::filesystem::file_size(Clip))}));
    EXPECT_EQ(Column(TfrmMain::colOutput), QStringList({"clip_(new).mp4"}));
    EXPECT_EQ(M.Zelka->Jobs().Count(), 0);
    EXPECT_EQ(M.InputFiles().size(), 1);
    // The engine's word, so a warning: the output it could not make and why.
    EXPECT_EQ(Desktop.Warnings, QStringList({"clip.avi: Could not open '" + Missing +
                                             "clip_(new).mp4': No such file or directory"}));
    EXPECT_TRUE(Desktop.Errors.isEmpty());
}

namespace {

struct TRefusedCase {
    const char* Name;
    const char* Fixture;
    const char* Destination; // "" the window's own, "missing" a folder that is not there,
                             // "unwritable" one in which nothing can be made
    const char* Why;         // after "<name>: "; "<out>" stands for the output's full name
    bool Warning;            // the engine refused it
};

void PrintTo(const TRefusedCase& C, std::ostream* Os) {
    *Os << C.Name << " (" << C.Fixture << ") into " << (*C.Destination ? C.Destination : "the destination");
}

class RefusedFileTest : public WindowTest, public ::testing::WithParamInterface<TRefusedCase> {};

} // namespace

// Each refused file is named in one box with the library's own word for why, stays queued with a row
// that says it was left out, and is tried again by the next Start.
TEST_P(RefusedFileTest, IsNamedWithWhyAndTriedAgainAtStart) {
    const TRefusedCase& C = GetParam();
    TfrmMain& M = NewWindow();
    QString Destination = Desktop.Destination;
    if (std::string(C.Destination) == "missing")
        Destination = QString::fromStdString(Desktop.Dir.File("gone/"));
    if (std::string(C.Destination) == "unwritable") {
        const std::string Folder = UnwritableFolder(Desktop.Dir);
        if (Folder.empty()) GTEST_SKIP() << "no folder here refuses to make a file";
        Destination = QString::fromStdString(Folder) + "/";
    }
    M.edtOutPutFolder->setText(Destination);
    OpenFile(CopyOf(AppFixture(C.Fixture), Desktop.Dir, C.Name));
    const QString Line =
        QString(C.Name) + ": " +
        QString(C.Why).replace("<out>", Destination + QFileInfo(C.Name).completeBaseName() + "_(new).mp4");
    EXPECT_EQ(Column(TfrmMain::colName), QStringList({C.Name}));
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"Left out"}));
    EXPECT_EQ(M.Zelka->Jobs().Count(), 0);
    EXPECT_EQ(M.InputFiles().size(), 1);
    EXPECT_EQ(C.Warning ? Desktop.Warnings : Desktop.Errors, QStringList({Line}));
    EXPECT_TRUE((C.Warning ? Desktop.Errors : Desktop.Warnings).isEmpty());

    // Start tries the file again (into the window's own destination, where a refused output now
    // converts) and names it again when it is refused again.
    M.edtOutPutFolder->setText(Desktop.Destination);
    OpenFile(CopyOf(AppFixture("short"), Desktop.Dir, "good.avi"));
    ASSERT_EQ(Rows(), 2);
    ASSERT_TRUE(StartAndWait());
    EXPECT_EQ(M.InputFiles().size(), 2);
    const bool FileRefused = !*C.Destination;
    EXPECT_EQ(Column(TfrmMain::colName), QStringList({C.Name, "good.avi"}));
    EXPECT_EQ(Column(TfrmMain::colProgress),
              FileRefused ? QStringList({"Left out", "100%"}) : QStringList({"100%", "100%"}));
    EXPECT_EQ(Desktop.Warnings + Desktop.Errors, QStringList(FileRefused ? 2 : 1, Line));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileTest,
    ::testing::Values(
        TRefusedCase{"empty.mp4", "empty", "", "Invalid data found when processing input", false},
        TRefusedCase{"notes.avi", "text", "", "Invalid data found when processing input", false},
        // What the library answers for a damaged table is no shortage of this process's memory.
        TRefusedCase{"table.mp4", "no-memory", "", "Cannot allocate memory", false},
        TRefusedCase{"clip.avi", "short", "missing", "Could not open '<out>': No such file or directory",
                     true},
        TRefusedCase{"clip.avi", "short", "unwritable", "Could not open '<out>': Permission denied", true}),
    [](const auto& Info) {
        std::string Name =
            std::string(Info.param.Fixture) + (*Info.param.Destination ? "_" : "") + Info.param.Destination;
        std::replace(Name.begin(), Name.end(), '-', '_');
        return Name;
    });

// Libraries that cannot be loaded: each command that needs them queues and builds nothing, and a box
// shows why they could not be loaded.
TEST_F(WindowTest, NothingIsQueuedWhenTheLibrariesCannotBeLoaded) {
    const std::string Folder = Desktop.Dir.File("clips");
    std::filesystem::create_directory(Folder);
    CopyOf(AppFixture("short"), Desktop.Dir, "clips/a.mp4");
    CopyOf(AppFixture("short"), Desktop.Dir, "clips/b.mp4");
    const QString Programs = Desktop.Services->ProgramDir;
    const struct {
        const char* Name;
        std::function<void(TfrmMain&)> Command;
        int Rows; // the row a Start finds stays
    } Cases[] = {{"OpenFile", [&](TfrmMain&) { OpenFile(AppFixture("short")); }, 0},
                 {"OpenFolder",
                  [&](TfrmMain& M) {
                      Desktop.Folders << QString::fromStdString(Folder);
                      M.IFOFiles1Click();
                  },
                  0},
                 {"Start", [&](TfrmMain& M) { M.btnOKClick(); }, 1}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Desktop.Services->ProgramDir = Programs;
        TfrmMain& M = NewWindow();
        if (C.Rows) OpenFile(CopyOf(AppFixture("text"), Desktop.Dir, "notes.avi"));
        const QStringList Queued = M.InputFiles();
        Desktop.Errors.clear();
        // A folder without LibAV beside the program, and nothing loaded before.
        Desktop.Services->ProgramDir = QString::fromStdString(Desktop.Dir.Path()) + "/";
        M.Zelka->UnloadLibraries();
        C.Command(M);
        EXPECT_EQ(M.InputFiles(), Queued);
        EXPECT_EQ(Rows(), C.Rows);
        EXPECT_FALSE(M.Running());
        EXPECT_EQ(M.Zelka->Jobs().Count(), 0);
        ASSERT_FALSE(M.Zelka->LastError().empty());
        EXPECT_EQ(Desktop.Errors,
                  QStringList({MessageWithPeriod(QString::fromStdString(M.Zelka->LastError()))}));
        EXPECT_TRUE(Desktop.Warnings.isEmpty());
    }
    EXPECT_EQ(Desktop.FilePicks, 2);
    EXPECT_EQ(Desktop.FolderPicks, 1);
}

TEST_F(WindowTest, RemoveTakesTheRowItsJobAndOneQueueEntry) {
    TfrmMain& M = NewWindow();
    const std::string A = CopyOf(AppFixture("short"), Desktop.Dir, "a.avi");
    const std::string B = CopyOf(AppFixture("short"), Desktop.Dir, "b.avi");
    OpenFile(A);
    OpenFile(B);
    OpenFile(A);
    ASSERT_EQ(Rows(), 3);

    // Without a selection: nothing.
    M.lvFiles->clearSelection();
    M.Btn_RemoveClick();
    EXPECT_EQ(Rows(), 3);

    M.lvFiles->selectRow(2);
    M.Remove1->trigger();
    EXPECT_EQ(Column(TfrmMain::colName), QStringList({"a.avi", "b.avi"}));
    EXPECT_EQ(M.Zelka->Jobs().Count(), 2);
    // The other entry of the file queued twice stays.
    EXPECT_EQ(M.InputFiles(), QStringList({QString::fromStdString(B), QString::fromStdString(A)}));

    M.lvFiles->selectRow(0);
    M.btnRemoveClick();
    EXPECT_EQ(Column(TfrmMain::colName), QStringList({"b.avi"}));
    EXPECT_EQ(M.InputFiles(), QStringList({QString::fromStdString(B)}));
    // The job behind the row that moved up is the one of its file.
    EXPECT_EQ(M.Zelka->Jobs()[0]->InputOptions.FileName, B);
}

TEST_F(WindowTest, ClearEmptiesListJobsAndQueue) {
    TfrmMain& M = NewWindow();
    OpenFile(AppFixture("short"));
    OpenFile(AppFixture("text"));
    ASSERT_EQ(M.InputFiles().size(), 2);
    M.Clear1->trigger();
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(M.Zelka->Jobs().Count(), 0);
    EXPECT_TRUE(M.InputFiles().isEmpty());
    OpenFile(AppFixture("short"));
    M.Btn_ClearClick();
    EXPECT_EQ(Rows(), 0);
}

TEST_F(WindowTest, StartThatBuildsNoJobStartsNothing) {
    TfrmMain& M = NewWindow();
    // An empty list: nothing, and no box either.
    M.btnOKClick();
    EXPECT_FALSE(M.Running());
    EXPECT_TRUE(Desktop.Errors.isEmpty() && Desktop.Warnings.isEmpty());

    // A file never opened, and rows whose files have gone since: the rows stay, each marked as left
    // out, and no run starts.
    OpenFile(CopyOf(AppFixture("text"), Desktop.Dir, "notes.avi"));
    ASSERT_EQ(Desktop.Errors.size(), 1);
    const std::string A = CopyOf(AppFixture("short"), Desktop.Dir, "gone-a.avi");
    const std::string B = CopyOf(AppFixture("short"), Desktop.Dir, "gone-b.avi");
    OpenFile(A);
    OpenFile(B);
    ASSERT_EQ(Rows(), 3);
    std::filesystem::remove(A);
    std::filesystem::remove(B);
    M.btnOKClick();
    EXPECT_EQ(Column(TfrmMain::colName), QStringList({"notes.avi", "gone-a.avi", "gone-b.avi"}));
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList(3, "Left out"));
    EXPECT_FALSE(M.Running());
    EXPECT_EQ(M.Zelka->Jobs().Count(), 0);
    EXPECT_EQ(M.InputFiles().size(), 3);
    RunEventsFor(300);
    // The rebuild's one box names every file it left out, in queue order.
    EXPECT_EQ(Desktop.Errors.mid(1), QStringList({"notes.avi: Invalid data found when processing input\n"
                                                  "gone-a.avi: No such file or directory\n"
                                                  "gone-b.avi: No such file or directory"}));
    EXPECT_TRUE(Desktop.Warnings.isEmpty());
}

TEST_F(WindowTest, FirstFunctionAlwaysBuildsMp4) {
    TfrmMain& M = NewWindow();
    M.ProfileItemClick(M.ProfileItems[3]); // "RM-Real Video(*.rm)"
    EXPECT_EQ(M.ProfileIndex(), 13);
    OpenFile(AppFixture("short"));
    ASSERT_EQ(Rows(), 1);
    EXPECT_TRUE(Cell(0, TfrmMain::colOutput).endsWith("_(new).mp4"))
        << Cell(0, TfrmMain::colOutput).toStdString();

    // The second function converts to the chosen profile.
    M.Combo_Function->setCurrentIndex(1);
    OpenFile(CopyOf(AppFixture("short"), Desktop.Dir, "rm.avi"));
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(1, TfrmMain::colOutput), "rm_(new)_rv20.rm");
}

TEST_F(WindowTest, SecondFunctionWithoutAChoiceBuildsVcd) {
    TfrmMain& M = NewWindow();
    M.Combo_Function->setCurrentIndex(1);
    OpenFile(CopyOf(AppFixture("short"), Desktop.Dir, "disc.avi"));
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, TfrmMain::colOutput), "disc_(new)_vcd_auto.mpg");
}

TEST_F(WindowTest, ChoicesAreCopiedIntoTheOptionsWindow) {
    TfrmMain& M = NewWindow();
    struct Case {
        int Size, Video, Audio;
        bool Scale;
        const char *ScaleText, *VideoRate, *AudioRate;
    };
    const Case Cases[] = {{0, 0, 0, true, "320:240", "2000", "160"},
                          {1, 1, 1, true, "480:368", "1500", "128"},
                          {2, 2, 2, true, "512:384", "1200", "80"},
                          {3, 3, 3, true, "640:480", "1000", "64"},
                          {4, 4, 4, false, "640:480", "768", "48"}};
    for (const Case& C : Cases) {
        M.cmbSize->setCurrentIndex(C.Size);
        M.cmbVideo->setCurrentIndex(C.Video);
        M.cmbAudio->setCurrentIndex(C.Audio);
        M.edtOutPutFolder->setText(Desktop.Destination);
        OpenFile(AppFixture("short"));
        ASSERT_TRUE(M.frmOption);
        EXPECT_EQ(M.frmOption->chkScale->isChecked(), C.Scale) << C.Size;
        EXPECT_EQ(M.frmOption->edtScale->text(), C.ScaleText) << C.Size;
        EXPECT_TRUE(M.frmOption->chkVideoBitRate->isChecked());
        EXPECT_TRUE(M.frmOption->chkAudioBitRate->isChecked());
        EXPECT_EQ(M.frmOption->edtVideoBitRate->text(), C.VideoRate);
        EXPECT_EQ(M.frmOption->edtAudioBitRate->text(), C.AudioRate);
        EXPECT_EQ(M.frmOption->edtOutPath->text(), Desktop.Destination);
        EXPECT_FALSE(M.frmOption->isVisible());
    }
    // One options window for the window's whole life.
    EXPECT_EQ(M.findChildren<TfrmOption*>().size(), 1);
}

TEST_F(WindowTest, BrowseSetsTheDestinationWithOneFinalDelimiter) {
    TfrmMain& M = NewWindow();
    QString Caption;
    Desktop.Services->PickFolder = [&](QWidget*, const QString& C, const QString& Start) {
        Caption = C;
        EXPECT_EQ(Start, "");
        return QString("/srv/media//");
    };
    M.btnBrowse->click();
    EXPECT_EQ(Caption, "Please select output folder.");
    EXPECT_EQ(M.edtOutPutFolder->text(), "/srv/media/");
    Desktop.Services->PickFolder = [](QWidget*, const QString&, const QString&) { return QString("/"); };
    M.btnBrowseClick();
    EXPECT_EQ(M.edtOutPutFolder->text(), "/");
    Desktop.Services->PickFolder = [](QWidget*, const QString&, const QString&) { return QString(); };
    M.btnBrowseClick();
    EXPECT_EQ(M.edtOutPutFolder->text(), "/");
}

TEST_F(WindowTest, OpenDestinationOnlyWhenItExists) {
    TfrmMain& M = NewWindow();
    const std::pair<QString, bool> Cases[] = {{Desktop.Destination, true},
                                              {QString::fromStdString(Desktop.Dir.File("missing/")), false},
                                              {"", false}};
    for (const auto& [Folder, Opens] : Cases) {
        Desktop.Opened.clear();
        M.edtOutPutFolder->setText(Folder);
        M.btnOutPut->click();
        ASSERT_EQ(Desktop.Opened.size(), Opens ? 1 : 0) << Folder.toStdString();
        if (Opens) {
            EXPECT_EQ(Desktop.Opened[0], QUrl::fromLocalFile(Folder));
        }
    }
}

TEST_F(WindowTest, HelpOpensThePageBesideTheProgram) {
    TfrmMain& M = NewWindow();
    ASSERT_TRUE(std::filesystem::is_regular_file(ProgramDir() + "Help.html"))
        << "the build installs the page";
    M.Help2->trigger();
    EXPECT_EQ(Desktop.Opened,
              QList<QUrl>({QUrl::fromLocalFile(QString::fromStdString(ProgramDir()) + "Help.html")}));
    // Without the page: nothing visible.
    Desktop.Opened.clear();
    Desktop.Services->ProgramDir = QString::fromStdString(Desktop.Dir.Path()) + "/";
    M.Help2Click();
    EXPECT_TRUE(Desktop.Opened.isEmpty());
}

// What the desktop's opener cannot open is named in a box, with the opener's reason where it gives
// one: F1, the destination's "Open" (a folder that is not there is not handed to the opener at all)
// and the about box's two addresses.
TEST_F(WindowTest, WhatTheOpenerCannotOpenIsNamedInABox) {
    TfrmMain& M = NewWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&M));
    TfrmAbout About(Desktop.Services);
    About.show();
    const QString Help = QString::fromStdString(ProgramDir()) + "Help.html";
    const QString Missing = QString::fromStdString(Desktop.Dir.File("gone/"));
    const QString Mail = Desktop.Services->ContactAddress, Home = Desktop.Services->Homepage;
    const auto OpenFolder = [&](const QString& Folder) {
        M.edtOutPutFolder->setText(Folder);
        M.btnOutPut->click();
        M.edtOutPutFolder->setText(Desktop.Destination);
    };
    const struct {
        const char* Name;
        std::function<void()> Command;
        QUrl Url; // none: the opener is not asked
        QString Box;
    } Cases[] = {{"F1", [&] { QTest::keyClick(&M, Qt::Key_F1); }, QUrl::fromLocalFile(Help),
                  "The help page could not be opened:\n" + Help},
                 {"Open", [&] { OpenFolder(Desktop.Destination); }, QUrl::fromLocalFile(Desktop.Destination),
                  "The folder could not be opened:\n" + Desktop.Destination},
                 {"OpenMissing", [&] { OpenFolder(Missing); }, QUrl(),
                  "The folder could not be opened:\n" + Missing + "\nNo such file or directory"},
                 {"E-mail", [&] { QTest::mouseClick(About.lbl5, Qt::LeftButton); }, QUrl("mailto:" + Mail),
                  "The e-mail address could not be opened:\n" + Mail},
                 {"Homepage", [&] { QTest::mouseClick(About.lbl6, Qt::LeftButton); }, QUrl(Home),
                  "The homepage could not be opened:\n" + Home}};
    for (const auto& C : Cases)
        for (const bool Opens : {true, false})
            for (const QString& Why : {QString(), QString("xdg-open: no method available for opening it")}) {
                SCOPED_TRACE(std::string(C.Name) + (Opens ? ", opened" : ", not opened") + ", " +
                             Why.toStdString());
                Desktop.Opened.clear();
                Desktop.Errors.clear();
                Desktop.OpenerOpens = Opens;
                Desktop.OpenerWhy = Why;
                C.Command();
                EXPECT_EQ(Desktop.Opened, C.Url.isEmpty() ? QList<QUrl>() : QList<QUrl>({C.Url}));
                const QString Box = C.Url.isEmpty() || Why.isEmpty() ? C.Box : C.Box + "\n" + Why;
                EXPECT_EQ(Desktop.Errors, Opens && !C.Url.isEmpty() ? QStringList() : QStringList({Box}));
                EXPECT_TRUE(Desktop.Warnings.isEmpty() && Desktop.Informations.isEmpty());
            }
}

TEST_F(WindowTest, AboutIsShownModallyAndFreed) {
    TfrmMain& M = NewWindow();
    QString Shown;
    Desktop.Services->RunModal = [&](QDialog& D) {
        Shown = D.metaObject()->className();
        EXPECT_EQ(D.parent(), nullptr);
        return int(QDialog::Accepted);
    };
    M.N111->trigger();
    EXPECT_EQ(Shown, "TfrmAbout");
    for (QWidget* Top : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<TfrmAbout*>(Top));
}

TEST_F(WindowTest, AboutBoxShowsAndOpensTheAddresses) {
    Desktop.Services->ContactAddress = "help@vidorna.example";
    Desktop.Services->Homepage = "https://vidorna.example/";
    TfrmAbout About(Desktop.Services);
    About.show();
    EXPECT_EQ(About.windowTitle(), "About");
    EXPECT_EQ(About.size(), QSize(315, 225));
    EXPECT_EQ(About.lblTitle->text(), "Marquent Vidorna");
    EXPECT_TRUE(About.lblTitle->font().bold());
    EXPECT_EQ(About.lblTitle->font().pixelSize(), 15);
    EXPECT_EQ(About.img1->size(), QSize(32, 32));
    EXPECT_FALSE(About.img1->pixmap().isNull());
    EXPECT_EQ(About.lbl5->text(), "help@vidorna.example");
    EXPECT_EQ(About.lbl6->text(), "https://vidorna.example/");
    for (const QLabel* L : {About.lbl5, About.lbl6}) {
        EXPECT_EQ(L->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(L->palette().color(QPalette::WindowText), QColor(0, 0, 0x80));
    }
    QTest::mouseClick(About.lbl5, Qt::LeftButton);
    QTest::mouseClick(About.lbl6, Qt::LeftButton);
    EXPECT_EQ(Desktop.Opened,
              QList<QUrl>({QUrl("mailto:help@vidorna.example"), QUrl("https://vidorna.example/")}));
    QSignalSpy Closed(&About, &QDialog::accepted);
    About.btn1->click();
    EXPECT_EQ(Closed.count(), 1);
    EXPECT_FALSE(About.isVisible());
}

// The box opens with "OK" focused and shown; Tab reaches the two addresses in turn, each shows the
// focus, and Enter or Space opens it through the desktop's opener; Enter on "OK" closes the box.
TEST_F(WindowTest, AboutBoxAddressesAreReachedByTab) {
    TfrmAbout About(Desktop.Services);
    About.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&About));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), About.btn1);
    const QImage Unfocused[] = {About.lbl5->grab().toImage(), About.lbl6->grab().toImage()};
    const QList<QUrl> Urls = {QUrl("mailto:" + Desktop.Services->ContactAddress),
                              QUrl(Desktop.Services->Homepage)};
    QLabel* const Addresses[] = {About.lbl5, About.lbl6};
    for (const Qt::Key Key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(QKeySequence(Key).toString().toStdString());
        Desktop.Opened.clear();
        for (int I = 0; I < 2; ++I) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_EQ(QApplication::focusWidget(), Addresses[I]);
            QApplication::processEvents();
            EXPECT_NE(Addresses[I]->grab().toImage(), Unfocused[I]) << "the focus did not show";
            QTest::keyClick(Addresses[I], Key, Key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_TRUE(About.isVisible()) << "the box stays open";
        }
        EXPECT_EQ(Desktop.Opened, Urls);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), About.btn1);
    }
    QSignalSpy Closed(&About, &QDialog::accepted);
    QTest::keyClick(About.btn1, Qt::Key_Return);
    EXPECT_EQ(Closed.count(), 1);
}

TEST(AboutDefaults, AddressesArePlaceholders) {
    const auto S = MakeDesktopServices();
    EXPECT_TRUE(S->ContactAddress.endsWith(".example"));
    EXPECT_TRUE(QUrl(S->Homepage).host().endsWith(".example"));
}
