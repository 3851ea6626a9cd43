// Runs of the main window from end to end: real component, probe and libraries on small test-made
// files, scripted pickers, and the rows, boxes and after-done actions that result.
#include "AppTestSupport.h"
#include "ComponentSupport.h"
#include "OptionFrm.h"
#include "RemuxSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QTableWidget>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

struct TRunMode {
    const char* Name;
    bool ThreadMode;
};

class RunTest : public WindowTest {
  protected:
    // Queues copies of a fixture as a.avi, b.avi, ... through Open File.
    void QueueCopies(const std::string& Fixture, int Count) {
        for (int I = 0; I < Count; ++I)
            OpenFile(CopyOf(Fixture, Desktop.Dir, std::string(1, char('a' + I)) + ".avi"));
    }
    // Every text each cell of a column took, per row, in order.
    void RecordColumn(int Col) {
        QObject::connect(W->lvFiles, &QTableWidget::itemChanged, [this, Col](QTableWidgetItem* Item) {
            // A new row's cells start empty; what a run writes is never empty.
            if (Item->column() == Col && !Item->text().isEmpty()) Seen[Item->row()] << Item->text();
        });
    }
    // Starts the queued jobs and runs the event loop until a row shows progress.
    bool StartUntilProgress() {
        W->Zelka->SetProgressInterval(100);
        W->btnOKClick();
        return RunEventsUntil([this] { return AnyProgress(); }, 60000);
    }
    bool AllJobsEnded() const {
        for (int I = 0; I < W->Zelka->Jobs().Count(); ++I)
            if (!W->Zelka->Jobs()[I]->Terminated()) return false;
        return true;
    }
    bool AnyProgress() const {
        for (int Row = 0; Row < Rows(); ++Row)
            if (!Cell(Row, TfrmMain::colProgress).isEmpty()) return true;
        return false;
    }
    QMap<int, QStringList> Seen;
};

class RunModeTest : public RunTest, public ::testing::WithParamInterface<TRunMode> {};

} // namespace

TEST_P(RunModeTest, ThreeFilesConvertWithProgressInTheirRows) {
    TfrmMain& M = NewWindow();
    M.chkThreadMode->setChecked(GetParam().ThreadMode);
    M.ShutDown1->trigger();
    QueueCopies(AppFixture("short"), 3);
    ASSERT_EQ(Rows(), 3);
    ASSERT_EQ(M.InputFiles().size(), 3);
    M.Zelka->SetProgressInterval(100);
    RecordColumn(TfrmMain::colProgress);

    M.btnOKClick();
    EXPECT_TRUE(M.Running());
    EXPECT_EQ(M.Btn_Stop->isEnabled(), GetParam().ThreadMode);
    EXPECT_EQ(M.Zelka->LogLevel(), llInfo);
    EXPECT_EQ(M.Zelka->ThreadPriority(), tpLower);
    ASSERT_TRUE(RunEventsUntil([&] { return !M.Running(); }, 120000));
    RunEventsFor(100);

    const QRegularExpression Percent("^\\d+%$"), Number("^\\d+$"), NumberOrNone("^\\d*$");
    for (int Row = 0; Row < 3; ++Row) {
        // While it ran, the row showed percentages; "100%" at the end.
        ASSERT_FALSE(Seen[Row].isEmpty()) << Row;
        for (const QString& P : Seen[Row])
            EXPECT_TRUE(Percent.match(P).hasMatch()) << Seen[Row].join("|").toStdString();
        EXPECT_EQ(Seen[Row].last(), "100%");
        // A job shorter than a second may report no rate at all.
        EXPECT_TRUE(NumberOrNone.match(Cell(Row, TfrmMain::colFPS)).hasMatch())
            << Cell(Row, TfrmMain::colFPS).toStdString();
        EXPECT_TRUE(Number.match(Cell(Row, TfrmMain::colCurrentTime)).hasMatch());
        EXPECT_GT(Cell(Row, TfrmMain::colOutSize).toLongLong(), 0);
        const std::string Output =
            Desktop.Destination.toStdString() + Cell(Row, TfrmMain::colOutput).toStdString();
        const TProbe Out = ProbeMedia(Output);
        ASSERT_TRUE(Out.Ok) << Output;
        EXPECT_GE(Out.StreamOfType("video"), 0);
        EXPECT_GE(Out.StreamOfType("audio"), 0);
    }
    EXPECT_EQ(M.Zelka->Jobs().Count(), 0) << "the all-done step frees the jobs";
    EXPECT_EQ(M.InputFiles().size(), 3);
    EXPECT_EQ(Desktop.PowerOffs, 1);
    EXPECT_TRUE(Desktop.Warnings.isEmpty() && Desktop.Errors.isEmpty());

    // Start again: every job is rebuilt from the queue, now under new names beside the old outputs.
    ASSERT_TRUE(StartAndWait());
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"100%", "100%", "100%"}));
    EXPECT_EQ(Cell(0, TfrmMain::colOutput), "a_(new_1).mp4");
    EXPECT_EQ(Desktop.PowerOffs, 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, RunModeTest,
                         ::testing::Values(TRunMode{"ThreeWorkerThreads", true},
                                           TRunMode{"MainThread", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A Stop ends every job: each row says so, the running ones and the one that had yet to start.
TEST_F(RunTest, StopMidRunSaysStoppedInEachRow) {
    TfrmMain& M = NewWindow();
    M.ShutDown1->trigger();
    QueueCopies(AppFixture("long"), 4);
    ASSERT_EQ(Rows(), 4);
    M.Zelka->SetProgressInterval(100);
    M.btnOKClick();
    ASSERT_TRUE(RunEventsUntil([&] { return AnyProgress(); }, 60000));
    M.Btn_Stop->click();
    EXPECT_FALSE(M.Btn_Stop->isEnabled());
    ASSERT_TRUE(RunEventsUntil([&] { return !M.Running(); }, 60000));
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList(4, "Stopped"));
    EXPECT_FALSE(M.FinishedFlag());
    EXPECT_EQ(Desktop.PowerOffs, 0) << "no job finished";
    EXPECT_TRUE(Desktop.Warnings.isEmpty());
}

// While the run is paused each running row says so, and shows its figures again at Resume; the frames
// per second count only the time the jobs ran, not the time they were held.
TEST_F(RunTest, PausedRowsSayPausedAndTheRateLeavesThePauseOut) {
    TfrmMain& M = NewWindow();
    M.cmbSize->setCurrentIndex(3); // 640x480: the jobs run for seconds
    QueueCopies(AppFixture("long"), 2);
    const auto Each = [&](const std::function<bool(int)>& Holds) {
        for (int Row = 0; Row < Rows(); ++Row)
            if (!Holds(Row)) return false;
        return true;
    };
    // Every rate each job reports, and where the first report after the pause begins.
    struct TRates {
        std::mutex Lock;
        QList<int> Reported[2];
        qsizetype AtResume[2] = {-1, -1};
    };
    auto Rates = std::make_shared<TRates>();
    M.Zelka->SetOnProgress([&M, Rates](int I, int N, int F, int D, float Q, float B, int64_t S, int T) {
        {
            std::lock_guard<std::mutex> G(Rates->Lock);
            if (I >= 0 && I < 2) Rates->Reported[I] << F;
        }
        M.ZelkaProgress(I, N, F, D, Q, B, S, T);
    });
    const auto Reported = [&](int Job) {
        std::lock_guard<std::mutex> G(Rates->Lock);
        return Rates->Reported[Job];
    };
    QElapsedTimer Ran;
    Ran.start();
    M.Zelka->SetProgressInterval(100);
    M.btnOKClick();
    // A job's rate shows once it has run for a second.
    ASSERT_TRUE(RunEventsUntil(
        [&] { return Each([&](int Row) { return !Cell(Row, TfrmMain::colFPS).isEmpty(); }); }, 60000));
    M.PauseRipping1->trigger();
    ASSERT_TRUE(RunEventsUntil(
        [&] { return Each([&](int Job) { return M.Zelka->Jobs()[Job]->HeldByPause(); }); }, 10000));
    // What they reported before they were held.
    QCoreApplication::processEvents();
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList(2, "Paused"));
    const QStringList Sizes = Column(TfrmMain::colOutSize);
    // Held as long as they have run: a rate that counted the pause would halve.
    const qint64 RunFor = Ran.elapsed();
    QElapsedTimer Held;
    Held.start();
    ASSERT_TRUE(RunEventsUntil([&] { return Held.elapsed() >= RunFor; }, int(RunFor) + 10000));
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList(2, "Paused"));
    EXPECT_EQ(Column(TfrmMain::colOutSize), Sizes) << "nothing ran during the pause";

    {
        std::lock_guard<std::mutex> G(Rates->Lock);
        for (int Job = 0; Job < 2; ++Job) Rates->AtResume[Job] = Rates->Reported[Job].size();
    }
    M.Resume1->trigger();
    const QRegularExpression Percent("^\\d+%$");
    for (int Row = 0; Row < 2; ++Row)
        EXPECT_TRUE(Percent.match(Cell(Row, TfrmMain::colProgress)).hasMatch())
            << Cell(Row, TfrmMain::colProgress).toStdString();
    // The first report of each job after the pause gives about the rate of its last before it.
    ASSERT_TRUE(RunEventsUntil(
        [&] { return Each([&](int Job) { return Reported(Job).size() > Rates->AtResume[Job]; }); }, 60000));
    for (int Job = 0; Job < 2; ++Job) {
        const QList<int> All = Reported(Job);
        const qsizetype At = Rates->AtResume[Job];
        ASSERT_GT(At, 0);
        const double Before = All[At - 1], After = All[At];
        EXPECT_GT(Before, 0) << Job;
        EXPECT_NEAR(After, Before, Before * 0.2) << Job;
    }

    M.Btn_Stop->click();
    ASSERT_TRUE(RunEventsUntil([&] { return !M.Running(); }, 60000));
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList(2, "Stopped"));
    // A stopped row keeps the last rate its job reported.
    for (int Row = 0; Row < 2; ++Row)
        EXPECT_EQ(Cell(Row, TfrmMain::colFPS), QString::number(Reported(Row).last()));
    EXPECT_TRUE(Desktop.Warnings.isEmpty() && Desktop.Errors.isEmpty());
}

// Tab reaches Start and Enter starts the run.
TEST_F(RunTest, EnterOnStartStartsTheRun) {
    TfrmMain& M = NewWindow();
    QueueCopies(AppFixture("short"), 1);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&M));
    for (int Step = 0; Step < 30 && QApplication::focusWidget() != M.btnOK; ++Step)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), M.btnOK);
    QTest::keyClick(M.btnOK, Qt::Key_Return);
    EXPECT_TRUE(M.Running());
    // Start is disabled now; a repeated Enter lands on the list, never on Stop.
    EXPECT_EQ(QApplication::focusWidget(), M.lvFiles);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(M.Running());
    ASSERT_TRUE(RunEventsUntil([&] { return !M.Running(); }, 120000));
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "100%");
}

// Jobs that fail alike are told apart: each box names its job's file before the library's words, and
// each failed row says so; the other jobs go on.
TEST_F(RunTest, EachFailedJobIsNamedAndMarkedAndTheOthersGoOn) {
    TfrmMain& M = NewWindow();
    M.ExitProgram1->trigger();
    M.cmbSize->setCurrentIndex(4); // the odd size reaches the encoder as it is
    OpenFile(CopyOf(AppFixture("short"), Desktop.Dir, "a.avi"));
    OpenFile(CopyOf(AppFixture("odd"), Desktop.Dir, "first.mkv"));
    OpenFile(CopyOf(AppFixture("short"), Desktop.Dir, "c.avi"));
    OpenFile(CopyOf(AppFixture("odd"), Desktop.Dir, "second.mkv"));
    ASSERT_EQ(Rows(), 4);
    ASSERT_TRUE(StartAndWait());
    RunEventsFor(100);
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"100%", "Failed", "100%", "Failed"}));
    QStringList Boxes = Desktop.Warnings;
    ASSERT_EQ(Boxes.size(), 2);
    Boxes.sort();
    ASSERT_TRUE(Boxes[0].startsWith("first.mkv: ")) << Boxes[0].toStdString();
    ASSERT_TRUE(Boxes[1].startsWith("second.mkv: ")) << Boxes[1].toStdString();
    const QString Words = Boxes[0].mid(11);
    EXPECT_EQ(Boxes[1].mid(12), Words);
    EXPECT_TRUE(Words.contains("opening")) << Words.toStdString();
    EXPECT_FALSE(Words.endsWith("..")) << "shown as the job gave it";
    EXPECT_EQ(Desktop.Quits, 1);
}

TEST_F(RunTest, CommandsHaveNoEffectDuringARun) {
    TfrmMain& M = NewWindow();
    M.cmbSize->setCurrentIndex(4);
    QueueCopies(AppFixture("long"), 2);
    M.Zelka->SetProgressInterval(100);
    M.btnOKClick();
    ASSERT_TRUE(M.Running());
    Desktop.Files << QString::fromStdString(AppFixture("short"));
    Desktop.Folders << QString::fromStdString(Desktop.Dir.Path());
    M.btnOpenClick();
    M.Btn_OpenFolderClick();
    M.IFOFiles1->trigger();
    M.lvFiles->selectRow(0);
    M.Btn_RemoveClick();
    QTest::keyClick(M.lvFiles, Qt::Key_Delete);
    M.Btn_ClearClick();
    M.btnOKClick();
    EXPECT_EQ(Desktop.FilePicks, 2);
    EXPECT_EQ(Desktop.FolderPicks, 0);
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(M.InputFiles().size(), 2);
    EXPECT_EQ(M.Zelka->Jobs().Count(), 2);
    // Stop and Pause act.
    M.PauseRipping1->trigger();
    M.Resume1->trigger();
    M.StopRipping1->trigger();
    ASSERT_TRUE(RunEventsUntil([&] { return !M.Running(); }, 60000));
    // After the all-done call they act again; the component holds no job for the rows now.
    M.lvFiles->selectRow(0);
    M.Btn_RemoveClick();
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(M.InputFiles().size(), 1);
    EXPECT_TRUE(Desktop.Errors.isEmpty());
}

namespace {

struct TRunControls {
    const char* Name;
    QList<int> Functions; // chosen in turn before the run
    bool ThreadMode;
    bool ProfileAfter, OpenFolderAfter; // as the function leaves the two buttons
};

void PrintTo(const TRunControls& C, std::ostream* Os) {
    *Os << C.Name;
}

class RunControlsTest : public RunTest, public ::testing::WithParamInterface<TRunControls> {};

} // namespace

// What does nothing during a run is disabled while it lasts and enabled again at its end; Stop, Pause,
// Resume and what still acts (the destination's Open, help, the after-done choice) stay as they are.
TEST_P(RunControlsTest, CommandsWithoutEffectAreDisabledDuringTheRun) {
    const TRunControls& C = GetParam();
    TfrmMain& M = NewWindow();
    for (int F : C.Functions) M.Combo_Function->setCurrentIndex(F);
    M.chkThreadMode->setChecked(C.ThreadMode);
    QueueCopies(AppFixture("short"), 2);
    const char* const Idle[] = {"btnOpen",        "Btn_Remove",      "Btn_Clear", "btnOK",
                                "Combo_Function", "cmbSize",         "cmbVideo",  "cmbAudio",
                                "btnBrowse",      "edtOutPutFolder", "OpenDVD1",  "IFOFiles1",
                                "StartRipping1",  "Remove1",         "Clear1",    "DeleteRows"};
    const char* const Always[] = {"btnOutPut", "lvFiles",   "PauseRipping1", "StopRipping1",
                                  "Resume1",   "NoAction1", "ExitProgram1",  "ShutDown1",
                                  "Help2",     "N111",      "Exit1"};
    const auto Enabled = [&](const char* Name) {
        QObject* Control = M.findChild<QObject*>(Name);
        EXPECT_TRUE(Control) << Name;
        if (auto* W = qobject_cast<QWidget*>(Control)) return W->isEnabled();
        if (auto* A = qobject_cast<QAction*>(Control)) return A->isEnabled();
        if (auto* S = qobject_cast<QShortcut*>(Control)) return S->isEnabled();
        return false;
    };
    for (const char* Name : Idle) EXPECT_TRUE(Enabled(Name)) << Name << " before the run";
    M.btnOKClick();
    ASSERT_TRUE(M.Running());
    for (const char* Name : Idle) EXPECT_FALSE(Enabled(Name)) << Name << " during the run";
    EXPECT_FALSE(M.Btn_Profile->isEnabled());
    EXPECT_FALSE(M.Btn_OpenFolder->isEnabled());
    for (const char* Name : Always) EXPECT_TRUE(Enabled(Name)) << Name << " during the run";
    EXPECT_EQ(M.Btn_Stop->isEnabled(), C.ThreadMode);

    ASSERT_TRUE(RunEventsUntil([&] { return !M.Running(); }, 120000));
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList(2, "100%"));
    for (const char* Name : Idle) EXPECT_TRUE(Enabled(Name)) << Name << " after the run";
    for (const char* Name : Always) EXPECT_TRUE(Enabled(Name)) << Name << " after the run";
    EXPECT_EQ(M.Btn_Profile->isEnabled(), C.ProfileAfter);
    EXPECT_EQ(M.Btn_OpenFolder->isEnabled(), C.OpenFolderAfter);
}

INSTANTIATE_TEST_SUITE_P(Functions, RunControlsTest,
                         ::testing::Values(TRunControls{"AsItStarts", {}, true, true, false},
                                           TRunControls{"ToOtherProfiles", {1}, true, true, true},
                                           TRunControls{"BackToMp4", {1, 0}, true, false, false},
                                           TRunControls{"OnTheMainThread", {1}, false, true, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(RunTest, RemoveAfterAFinishedRun) {
    TfrmMain& M = NewWindow();
    QueueCopies(AppFixture("short"), 2);
    ASSERT_TRUE(StartAndWait());
    ASSERT_EQ(M.Zelka->Jobs().Count(), 0);
    M.lvFiles->selectRow(1);
    M.Btn_RemoveClick();
    EXPECT_EQ(Column(TfrmMain::colName), QStringList({"a.avi"}));
    EXPECT_EQ(M.InputFiles().size(), 1);
    EXPECT_TRUE(M.InputFiles()[0].endsWith("a.avi"));
    EXPECT_TRUE(Desktop.Errors.isEmpty());
}

TEST_F(RunTest, ClosingDuringARunTouchesNothingAfterwards) {
    TfrmMain& M = NewWindow();
    M.ShutDown1->trigger();
    QueueCopies(AppFixture("long"), 3);
    ASSERT_TRUE(StartUntilProgress());
    M.close();
    QStringList Cells;
    for (int Col = 0; Col < 8; ++Col) Cells << Column(Col);
    bool Changed = false;
    QObject::connect(M.lvFiles, &QTableWidget::itemChanged, [&] { Changed = true; });
    // Every job ends, and nothing of it reaches the window.
    ASSERT_TRUE(RunEventsUntil([&] { return AllJobsEnded(); }, 60000));
    RunEventsFor(300);
    EXPECT_FALSE(Changed);
    QStringList After;
    for (int Col = 0; Col < 8; ++Col) After << Column(Col);
    EXPECT_EQ(After, Cells);
    EXPECT_TRUE(Desktop.Warnings.isEmpty() && Desktop.Errors.isEmpty());
    EXPECT_EQ(Desktop.PowerOffs, 0);
    // Destroying the window now waits for nothing that could reach it.
    W.reset();
}

TEST_F(RunTest, ClosingTheWindowStopsItsJobs) {
    TfrmMain& M = NewWindow();
    QueueCopies(AppFixture("long"), 4);
    ASSERT_TRUE(StartUntilProgress());
    // Paused, the three running jobs cannot end by themselves and the fourth does not start: only
    // the close can end them.
    M.PauseRipping1->trigger();
    M.close();
    ASSERT_TRUE(RunEventsUntil([&] { return AllJobsEnded(); }, 60000)) << "the jobs were not stopped";
    ASSERT_EQ(M.Zelka->Jobs().Count(), 4);
    for (int I = 0; I < 4; ++I) EXPECT_FALSE(M.Zelka->Jobs()[I]->Finished()) << I;
    EXPECT_TRUE(Desktop.Warnings.isEmpty() && Desktop.Errors.isEmpty());
}

TEST_F(RunTest, ASecondRunWithoutAFinishedJobDoesNotPowerOff) {
    TfrmMain& M = NewWindow();
    M.ShutDown1->trigger();
    // Scaled, the odd size converts; kept, the encoder refuses it.
    OpenFile(AppFixture("odd"));
    ASSERT_EQ(Rows(), 1);
    ASSERT_TRUE(StartAndWait());
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "100%");
    EXPECT_EQ(Desktop.PowerOffs, 1);
    M.cmbSize->setCurrentIndex(4);
    ASSERT_TRUE(StartAndWait());
    EXPECT_NE(Cell(0, TfrmMain::colProgress), "100%");
    EXPECT_EQ(Desktop.Warnings.size(), 1);
    EXPECT_FALSE(M.FinishedFlag());
    EXPECT_EQ(Desktop.PowerOffs, 1) << "the first run's finished job counted for the second";
}

TEST_F(RunTest, DestroyingTheWindowDuringARunStopsTheJobs) {
    NewWindow();
    QueueCopies(AppFixture("long"), 2);
    ASSERT_TRUE(StartUntilProgress());
    W.reset();
    RunEventsFor(200);
    EXPECT_TRUE(Desktop.Warnings.isEmpty() && Desktop.Errors.isEmpty());
}

TEST_F(RunTest, OnlyRegularFilesAndLinksToThemAreBuilt) {
    TfrmMain& M = NewWindow();
    namespace fs = std::filesystem;
    const std::string Clip = CopyOf(AppFixture("short"), Desktop.Dir, "clip.avi");
    TFifo Fifo(Desktop.Dir.File("pipe.mp4"));
    TSocketFile Socket(Desktop.Dir.File("socket.mp4"));
    fs::create_directory(Desktop.Dir.File("folder.mp4"));
    fs::create_symlink(Clip, Desktop.Dir.File("link.avi"));
    fs::create_symlink(Desktop.Dir.File("pipe.mp4"), Desktop.Dir.File("pipelink.mp4"));
    const struct {
        const char* Name;
        bool Built;
        const char* Why;
    } Cases[] = {{"pipe.mp4", false, "Not a regular file"},
                 {"socket.mp4", false, "Not a regular file"},
                 {"folder.mp4", false, "Is a directory"},
                 {"pipelink.mp4", false, "Not a regular file"},
                 {"clip.avi", true, ""},
                 {"link.avi", true, ""}};
    int Built = 0;
    QStringList Refused, Names, Progress, AfterRun;
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        OpenFile(Desktop.Dir.File(C.Name));
        Built += C.Built;
        EXPECT_EQ(M.Zelka->Jobs().Count(), Built);
        Names << C.Name;
        Progress << (C.Built ? "" : "Left out");
        AfterRun << (C.Built ? "100%" : "Left out");
        EXPECT_EQ(Column(TfrmMain::colProgress), Progress);
        if (!C.Built) Refused << QString(C.Name) + ": " + C.Why;
        EXPECT_EQ(Desktop.Errors, Refused);
    }
    // Queued like files that cannot be opened: Start tries them again and names them again.
    EXPECT_EQ(M.InputFiles().size(), 6);
    ASSERT_TRUE(StartAndWait());
    EXPECT_EQ(Column(TfrmMain::colName), Names);
    EXPECT_EQ(Column(TfrmMain::colProgress), AfterRun);
    EXPECT_FALSE(Fifo.WasOpened()) << "a build opened the FIFO";
    EXPECT_EQ(Desktop.Errors.mid(Refused.size()), QStringList({Refused.join('\n')}));
    EXPECT_TRUE(Desktop.Warnings.isEmpty());
}

namespace {

struct TRefusingDestination {
    const char* Name;
    bool Missing; // a folder that is not there, else one in which nothing can be made
};

void PrintTo(const TRefusingDestination& C, std::ostream* Os) {
    *Os << C.Name;
}

class RefusingDestinationTest : public RunTest, public ::testing::WithParamInterface<TRefusingDestination> {};

// Files sorted by name in a folder.
QStringList FilesIn(const std::string& Folder) {
    QStringList Names;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        Names << QString::fromStdString(Entry.path().filename().string());
    Names.sort();
    return Names;
}

} // namespace

// The destination turns read-only between queueing and Start: Start cannot remove the empty file the
// build made. Once the folder is writable again nothing empty is left, and the file converts under its
// first name.
TEST_F(RunTest, AnEmptyOutputAReadOnlyFolderKeptGoesOnceItIsWritable) {
    TfrmMain& M = NewWindow();
    const std::string Folder = Desktop.Dir.File("dest");
    std::filesystem::create_directory(Folder);
    M.edtOutPutFolder->setText(QString::fromStdString(Folder) + "/");
    OpenFile(CopyOf(AppFixture("short"), Desktop.Dir, "clip.avi"));
    ASSERT_EQ(FilesIn(Folder), QStringList({"clip_(new).mp4"}));
    {
        TReadOnlyFolder ReadOnly(Folder);
        ASSERT_TRUE(ReadOnly.Refuses());
        M.btnOKClick();
        EXPECT_FALSE(M.Running());
        EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"Left out"}));
    }
    EXPECT_EQ(Desktop.Warnings.size() + Desktop.Errors.size(), 1);
    ASSERT_TRUE(StartAndWait());
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"100%"}));
    EXPECT_EQ(Column(TfrmMain::colOutput), QStringList({"clip_(new).mp4"}));
    EXPECT_EQ(FilesIn(Folder), QStringList({"clip_(new).mp4"}));
    EXPECT_GT(std::filesystem::file_size(Folder + "/clip_(new).mp4"), 0u);
}

// A Start that the destination refuses keeps every row and marks it; the next Start into a folder that
// takes them converts each file once.
TEST_P(RefusingDestinationTest, KeepsTheRowsAndTheNextStartConvertsEachFileOnce) {
    TfrmMain& M = NewWindow();
    std::string Refusing = Desktop.Dir.File("gone");
    if (!GetParam().Missing) {
        Refusing = UnwritableFolder(Desktop.Dir);
        if (Refusing.empty()) GTEST_SKIP() << "no folder here refuses to make a file";
    }
    QueueCopies(AppFixture("short"), 2);
    ASSERT_EQ(Rows(), 2);
    M.edtOutPutFolder->setText(QString::fromStdString(Refusing) + "/");
    M.btnOKClick();
    EXPECT_FALSE(M.Running());
    EXPECT_EQ(M.Zelka->Jobs().Count(), 0);
    EXPECT_EQ(M.InputFiles().size(), 2);
    EXPECT_EQ(Column(TfrmMain::colName), QStringList({"a.avi", "b.avi"}));
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"Left out", "Left out"}));
    // The rows keep what is known of their files.
    const QString Size = QString::number(std::filesystem::file_size(Desktop.Dir.File("a.avi")));
    EXPECT_EQ(Column(TfrmMain::colTotalTime), QStringList({"1", "1"}));
    EXPECT_EQ(Column(TfrmMain::colFileSize), QStringList({Size, Size}));
    EXPECT_EQ(Column(TfrmMain::colOutput), QStringList({"a_(new).mp4", "b_(new).mp4"}));
    // One box names both files and why.
    ASSERT_EQ(Desktop.Warnings.size(), 1);
    const QStringList Lines = Desktop.Warnings[0].split('\n');
    ASSERT_EQ(Lines.size(), 2) << Desktop.Warnings[0].toStdString();
    EXPECT_TRUE(Lines[0].startsWith("a.avi: Could not open '" + QString::fromStdString(Refusing)));
    EXPECT_TRUE(Lines[1].startsWith("b.avi: Could not open '" + QString::fromStdString(Refusing)));
    RunEventsFor(200);
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"Left out", "Left out"}));

    // The folder made, or another chosen: the next Start converts both, each into one file.
    std::string Usable = Refusing;
    if (GetParam().Missing)
        std::filesystem::create_directory(Refusing);
    else
        std::filesystem::create_directory(Usable = Desktop.Dir.File("usable"));
    M.edtOutPutFolder->setText(QString::fromStdString(Usable) + "/");
    ASSERT_TRUE(StartAndWait());
    EXPECT_EQ(Column(TfrmMain::colName), QStringList({"a.avi", "b.avi"}));
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"100%", "100%"}));
    EXPECT_EQ(Column(TfrmMain::colOutput), QStringList({"a_(new).mp4", "b_(new).mp4"}));
    EXPECT_EQ(FilesIn(Usable), QStringList({"a_(new).mp4", "b_(new).mp4"}));
    EXPECT_EQ(Desktop.Warnings.size(), 1);
    EXPECT_TRUE(Desktop.Errors.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Folders, RefusingDestinationTest,
                         ::testing::Values(TRefusingDestination{"Missing", true},
                                           TRefusingDestination{"Unwritable", false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A row without a job sits among the rows with one: each job's progress, end and removal reach its
// own row, and the file left out keeps its row until it is removed.
TEST_F(RunTest, LeftOutRowsKeepTheirPlaceAmongTheJobs) {
    for (const bool ThreadMode : {true, false}) {
        SCOPED_TRACE(ThreadMode ? "worker threads" : "main thread");
        TfrmMain& M = NewWindow();
        M.chkThreadMode->setChecked(ThreadMode);
        OpenFile(CopyOf(AppFixture("text"), Desktop.Dir, "notes.avi"));
        QueueCopies(AppFixture("short"), 3);
        EXPECT_EQ(Column(TfrmMain::colName), QStringList({"notes.avi", "a.avi", "b.avi", "c.avi"}));
        EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"Left out", "", "", ""}));
        EXPECT_EQ(M.InputFiles().size(), 4);
        // Removing b's row takes b's job.
        M.lvFiles->selectRow(2);
        M.Btn_RemoveClick();
        ASSERT_EQ(M.Zelka->Jobs().Count(), 2);
        EXPECT_EQ(M.Zelka->Jobs()[0]->InputOptions.FileName, Desktop.Dir.File("a.avi"));
        EXPECT_EQ(M.Zelka->Jobs()[1]->InputOptions.FileName, Desktop.Dir.File("c.avi"));

        M.Zelka->SetProgressInterval(100);
        RecordColumn(TfrmMain::colProgress);
        ASSERT_TRUE(StartAndWait());
        RunEventsFor(100);
        EXPECT_EQ(Column(TfrmMain::colName), QStringList({"notes.avi", "a.avi", "c.avi"}));
        EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"Left out", "100%", "100%"}));
        EXPECT_FALSE(Seen[1].isEmpty() || Seen[2].isEmpty());
        EXPECT_FALSE(Seen[0].join(' ').contains('%')) << "a job's progress reached the row left out";
        EXPECT_EQ(Desktop.Errors.size(), 2) << "Open File and Start each named the file";
        M.lvFiles->selectRow(0);
        M.Btn_RemoveClick();
        EXPECT_EQ(Column(TfrmMain::colName), QStringList({"a.avi", "c.avi"}));
        EXPECT_EQ(M.InputFiles().size(), 2);
        Seen.clear();
        Desktop.Errors.clear();
    }
}

namespace {

struct TRemovals {
    const char* Name;
    std::vector<int> Rows; // removed in turn, each index as the list then stands
    QStringList Left;
};

void PrintTo(const TRemovals& C, std::ostream* Os) {
    *Os << C.Name;
}

class RemovalsTest : public RunTest, public ::testing::WithParamInterface<TRemovals> {};

} // namespace

// Each Remove takes its row's job, and the later rows keep theirs: after two removals before a Start
// the component holds the jobs of the rows that stay, no other, and the Start converts each once.
TEST_P(RemovalsTest, TwoRowsRemovedBeforeAStartTakeTheirJobs) {
    const TRemovals& C = GetParam();
    TfrmMain& M = NewWindow();
    OpenFile(CopyOf(AppFixture("tiny"), Desktop.Dir, "a.mp4"));
    OpenFile(CopyOf(AppFixture("text"), Desktop.Dir, "notes.mp4"));
    for (const char* Name : {"b.mp4", "c.mp4", "d.mp4"})
        OpenFile(CopyOf(AppFixture("tiny"), Desktop.Dir, Name));
    ASSERT_EQ(Column(TfrmMain::colProgress), QStringList({"", "Left out", "", "", ""}));
    for (const int Row : C.Rows) {
        M.lvFiles->selectRow(Row);
        M.Btn_RemoveClick();
    }
    ASSERT_EQ(Column(TfrmMain::colName), C.Left);
    QStringList Queued, Jobs, Progress;
    for (const QString& Name : C.Left) {
        Queued << QString::fromStdString(Desktop.Dir.File(Name.toStdString()));
        if (Name != "notes.mp4") Jobs << Queued.last();
        Progress << (Name == "notes.mp4" ? "Left out" : "100%");
    }
    EXPECT_EQ(M.InputFiles(), Queued);
    QStringList Held;
    for (int I = 0; I < M.Zelka->Jobs().Count(); ++I)
        Held << QString::fromStdString(M.Zelka->Jobs()[I]->InputOptions.FileName);
    EXPECT_EQ(Held, Jobs);

    ASSERT_TRUE(StartAndWait());
    EXPECT_EQ(Column(TfrmMain::colName), C.Left);
    EXPECT_EQ(Column(TfrmMain::colProgress), Progress);
    QStringList Made;
    for (const auto& Entry : std::filesystem::directory_iterator(Desktop.Destination.toStdString()))
        Made << QString::fromStdString(Entry.path().filename().string());
    Made.sort();
    QStringList Expected;
    for (const QString& Name : C.Left)
        if (Name != "notes.mp4") Expected << QString(Name).replace(".mp4", "_(new).mp4");
    EXPECT_EQ(Made, Expected) << "each file converted once, the removed ones not at all";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RemovalsTest,
    ::testing::Values(TRemovals{"LeftOutThenAJob", {1, 1}, {"a.mp4", "c.mp4", "d.mp4"}},
                      TRemovals{"TwoJobsInTurn", {2, 2}, {"a.mp4", "notes.mp4", "d.mp4"}},
                      TRemovals{"FirstThenLast", {0, 3}, {"notes.mp4", "b.mp4", "c.mp4"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

namespace {

struct TLongName {
    const char* Name;
    std::string Stem;          // the input is named Stem + ".avi", a legal name of up to 255 bytes
    std::string Output, Again; // the first output's name, and the next Start's beside it
};

void PrintTo(const TLongName& C, std::ostream* Os) {
    *Os << C.Name;
}

class LongNameTest : public RunTest, public ::testing::WithParamInterface<TLongName> {};

std::string Times(int Count, const std::string& Text) {
    std::string All;
    for (int I = 0; I < Count; ++I) All += Text;
    return All;
}

} // namespace

// An output's name that would pass the file system's 255 bytes has its base shortened, at the start of
// a character, and keeps its mark and extension: the file converts.
TEST_P(LongNameTest, TheOutputsBaseIsShortenedToFit) {
    const TLongName& C = GetParam();
    NewWindow();
    const std::string Input = CopyOf(AppFixture("tiny"), Desktop.Dir, C.Stem + ".avi");
    OpenFile(Input);
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "") << Desktop.Warnings.join('\n').toStdString();
    EXPECT_EQ(Cell(0, TfrmMain::colOutput).toStdString(), C.Output);
    ASSERT_TRUE(StartAndWait());
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "100%");
    EXPECT_TRUE(ProbeMedia(Desktop.Destination.toStdString() + C.Output).Ok);
    // Numbered beside the first, the mark is longer and the base shorter again.
    ASSERT_TRUE(StartAndWait());
    EXPECT_EQ(Cell(0, TfrmMain::colOutput).toStdString(), C.Again);
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "100%");
    EXPECT_TRUE(ProbeMedia(Desktop.Destination.toStdString() + C.Again).Ok);
    for (const std::string& Name : {C.Output, C.Again}) EXPECT_LE(Name.size(), 255u) << Name;
    EXPECT_TRUE(Desktop.Warnings.isEmpty() && Desktop.Errors.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, LongNameTest,
    ::testing::Values(
        TLongName{"Ascii", Times(250, "x"), Times(245, "x") + "_(new).mp4", Times(243, "x") + "_(new_1).mp4"},
        // Two bytes a character: the cut at 245 bytes would split one.
        TLongName{"TwoBytes", Times(125, "\xc3\xa9"), Times(122, "\xc3\xa9") + "_(new).mp4",
                  Times(121, "\xc3\xa9") + "_(new_1).mp4"},
        TLongName{"ThreeBytes", Times(83, "\xe4\xb8\xad"), Times(81, "\xe4\xb8\xad") + "_(new).mp4",
                  Times(81, "\xe4\xb8\xad") + "_(new_1).mp4"},
        // Legal already: nothing is cut.
        TLongName{"FitsAsItIs", Times(200, "y"), Times(200, "y") + "_(new).mp4",
                  Times(200, "y") + "_(new_1).mp4"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

namespace {

struct THeldName {
    const char* Name;
    std::vector<std::string> Files; // below the folder searched
    // The destination below the folder searched ("" for that folder itself), or none for a folder of its
    // own beside the tree.
    std::optional<std::string> Inside;
    QStringList Outputs; // per row
};

void PrintTo(const THeldName& C, std::ostream* Os) {
    *Os << C.Name;
}

class HeldNameTest : public RunTest, public ::testing::WithParamInterface<THeldName> {};

} // namespace

// With "Overwrite Existing File" on, a name that another job of the list holds, as its output or as its
// input, takes the next number as an existing file does without it, and both convert; only files from
// before the command are overwritten, so a second Start writes the same names again.
TEST_P(HeldNameTest, OverwriteNeverTakesAnotherJobsFile) {
    const THeldName& C = GetParam();
    namespace fs = std::filesystem;
    TfrmMain& M = NewWindow();
    const fs::path Folder = Desktop.Dir.File("in");
    for (const std::string& File : C.Files) {
        fs::create_directories((Folder / File).parent_path());
        fs::copy_file(AppFixture("tiny"), Folder / File);
    }
    const fs::path Destination = C.Inside ? Folder / *C.Inside : fs::path(Desktop.Dir.File("out"));
    // Inputs that lie in the destination are there beside the outputs.
    size_t Inputs = 0;
    for (const std::string& File : C.Files)
        if (fs::weakly_canonical((Folder / File).parent_path()) == fs::weakly_canonical(Destination))
            ++Inputs;
    fs::create_directories(Destination);
    M.edtOutPutFolder->setText(QString::fromStdString(Destination.string()) + "/");
    Desktop.Folders << QString::fromStdString(Folder.string());
    M.IFOFiles1Click();
    ASSERT_EQ(M.Zelka->Jobs().Count(), int(C.Files.size()));
    ASSERT_TRUE(M.frmOption);
    M.frmOption->chkOverwrite->setChecked(true);
    QStringList Before;
    for (const auto& Entry : fs::recursive_directory_iterator(Destination))
        Before << QString::fromStdString(Entry.path().string());
    for (int Run = 1; Run <= 2; ++Run) {
        SCOPED_TRACE(Run);
        ASSERT_TRUE(StartAndWait());
        EXPECT_EQ(Column(TfrmMain::colOutput), C.Outputs);
        EXPECT_EQ(Column(TfrmMain::colProgress), QStringList(C.Outputs.size(), "100%"));
        QStringList Made;
        for (const auto& Entry : fs::directory_iterator(Destination))
            if (Entry.is_regular_file()) Made << QString::fromStdString(Entry.path().filename().string());
        for (const QString& Output : C.Outputs) {
            EXPECT_TRUE(Made.contains(Output)) << Output.toStdString();
            EXPECT_TRUE(ProbeMedia((Destination / Output.toStdString()).string()).Ok) << Output.toStdString();
        }
        EXPECT_EQ(Made.size(), Inputs + C.Outputs.size()) << Made.join(' ').toStdString();
        // The inputs are as they were.
        for (const std::string& File : C.Files)
            EXPECT_EQ(fs::file_size(Folder / File), fs::file_size(AppFixture("tiny"))) << File;
    }
    EXPECT_TRUE(Desktop.Warnings.isEmpty() && Desktop.Errors.isEmpty())
        << (Desktop.Warnings + Desktop.Errors).join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Lists, HeldNameTest,
                         ::testing::Values(THeldName{"OneNameInTwoFolders",
                                                     {"a/clip.mp4", "b/clip.mp4"},
                                                     std::nullopt,
                                                     {"clip_(new).mp4", "clip_(new_1).mp4"}},
                                           THeldName{"AnOutputNamedLikeAQueuedInput",
                                                     {"a.mp4", "a_(new).mp4"},
                                                     "",
                                                     {"a_(new_1).mp4", "a_(new)_(new).mp4"}},
                                           // An earlier result in a destination within the tree searched.
                                           THeldName{"ATreeThatHoldsItsDestination",
                                                     {"a.mp4", "out/a_(new).mp4"},
                                                     "out",
                                                     {"a_(new_1).mp4", "a_(new)_(new).mp4"}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Across commands too: a file that a job queued by an earlier Open File reads or writes, or a file
// queued before with no job, takes the next number.
TEST_F(RunTest, OverwriteNeverTakesAFileQueuedBefore) {
    namespace fs = std::filesystem;
    TfrmMain& M = NewWindow();
    const fs::path Folder = Desktop.Dir.File("in");
    for (const char* File : {"a_(new).mp4", "a.mp4", "b.mp4", "one/clip.mp4", "two/clip.mp4"}) {
        fs::create_directories((Folder / File).parent_path());
        fs::copy_file(AppFixture("tiny"), Folder / File);
    }
    // Left out: its build fails, so no job reads it.
    fs::copy_file(AppFixture("unknown-codec"), Folder / "b_(new).mp4");
    M.edtOutPutFolder->setText(QString::fromStdString(Folder.string()) + "/");
    OpenFile((Folder / "a_(new).mp4").string());
    ASSERT_TRUE(M.frmOption);
    M.frmOption->chkOverwrite->setChecked(true);
    for (const char* File : {"b_(new).mp4", "a.mp4", "b.mp4", "one/clip.mp4", "two/clip.mp4"})
        OpenFile((Folder / File).string());
    EXPECT_EQ(Column(TfrmMain::colOutput),
              QStringList({"a_(new)_(new).mp4", "", "a_(new_1).mp4", "b_(new_1).mp4", "clip_(new).mp4",
                           "clip_(new_1).mp4"}));
    EXPECT_EQ(M.Zelka->Jobs().Count(), 5);
    EXPECT_EQ(Desktop.Errors.size(), 1);
    EXPECT_TRUE(Desktop.Warnings.isEmpty()) << Desktop.Warnings.join('\n').toStdString();
}

TEST_F(RunTest, AFileWhoseBuildRaisesIsShownOnceAndBlocksNoStart) {
    TfrmMain& M = NewWindow();
    const QString Text = "bad.mp4: Unsupported codec (id=0) for input file stream #0";
    OpenFile(CopyOf(AppFixture("unknown-codec"), Desktop.Dir, "bad.mp4"));
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"Left out"}));
    EXPECT_EQ(M.Zelka->Jobs().Count(), 0);
    EXPECT_EQ(Desktop.Errors, QStringList({Text}));
    QueueCopies(AppFixture("short"), 1);
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Desktop.Errors.size(), 1);
    // Each Start tries the file again, shows the text once more and runs the other file.
    for (int Run = 1; Run <= 2; ++Run) {
        SCOPED_TRACE(Run);
        ASSERT_TRUE(StartAndWait());
        EXPECT_EQ(Column(TfrmMain::colName), QStringList({"bad.mp4", "a.avi"}));
        EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"Left out", "100%"}));
        EXPECT_EQ(Desktop.Errors, QStringList(1 + Run, Text));
    }
    EXPECT_EQ(M.InputFiles().size(), 2);
    EXPECT_TRUE(Desktop.Warnings.isEmpty());
}

namespace {

struct TAfterDone {
    const char* Name;
    const char* Choice;
    bool Finished; // a job of the run finishes
    int PowerOffs, Quits;
};

void PrintTo(const TAfterDone& C, std::ostream* Os) {
    *Os << C.Name;
}

class AfterDoneTest : public RunTest, public ::testing::WithParamInterface<TAfterDone> {};

} // namespace

TEST_P(AfterDoneTest, RunsOnceAtTheEndOfARunInWhichAJobFinished) {
    const TAfterDone& C = GetParam();
    TfrmMain& M = NewWindow();
    M.findChild<QAction*>(C.Choice)->trigger();
    // Kept at their size, the odd clip fails at its encoder and the short one converts.
    M.cmbSize->setCurrentIndex(4);
    OpenFile(AppFixture("odd"));
    if (C.Finished) QueueCopies(AppFixture("short"), 1);
    // The action comes after the all-done step: the run over and its jobs freed.
    bool AfterTheEnd = true;
    const auto Check = [&] { AfterTheEnd = AfterTheEnd && !M.Running() && M.Zelka->Jobs().Count() == 0; };
    Desktop.Services->PowerOff = [&] {
        Check();
        ++Desktop.PowerOffs;
    };
    Desktop.Services->Quit = [&] {
        Check();
        ++Desktop.Quits;
    };
    ASSERT_TRUE(StartAndWait());
    RunEventsFor(100);
    EXPECT_NE(Cell(0, TfrmMain::colProgress), "100%");
    EXPECT_EQ(Desktop.PowerOffs, C.PowerOffs);
    EXPECT_EQ(Desktop.Quits, C.Quits);
    EXPECT_TRUE(AfterTheEnd);
    EXPECT_EQ(Rows(), C.Finished ? 2 : 1) << "the rows stay and show the results";
}

INSTANTIATE_TEST_SUITE_P(Choices, AfterDoneTest,
                         ::testing::Values(TAfterDone{"NoAction", "NoAction1", true, 0, 0},
                                           TAfterDone{"ExitProgram", "ExitProgram1", true, 0, 1},
                                           TAfterDone{"ShutDown", "ShutDown1", true, 1, 0},
                                           TAfterDone{"ExitProgramNoneFinished", "ExitProgram1", false, 0, 0},
                                           TAfterDone{"ShutDownNoneFinished", "ShutDown1", false, 0, 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

namespace {

struct TIdleStop {
    const char* Name;
    const char* Choice;
    bool Button; // the "Stop" button, else the menu's "Stop Ripping"
};

void PrintTo(const TIdleStop& C, std::ostream* Os) {
    *Os << C.Name;
}

class IdleStopTest : public RunTest, public ::testing::WithParamInterface<TIdleStop> {};

} // namespace

// A run that finished a job, then "Shut Down" or "Exit Program", a file queued and Stop while idle:
// nothing ends, so nothing powers off or quits, and the queued job stays for the next Start.
TEST_P(IdleStopTest, NeitherPowersOffNorQuits) {
    const TIdleStop& C = GetParam();
    TfrmMain& M = NewWindow();
    QueueCopies(AppFixture("short"), 1);
    ASSERT_TRUE(StartAndWait());
    ASSERT_EQ(Cell(0, TfrmMain::colProgress), "100%");
    M.findChild<QAction*>(C.Choice)->trigger();
    OpenFile(CopyOf(AppFixture("short"), Desktop.Dir, "b.avi"));
    ASSERT_EQ(M.Zelka->Jobs().Count(), 1);
    // Every report of the component still reaches the window; counted on the way.
    auto Reports = std::make_shared<std::atomic<int>>(0);
    M.Zelka->SetOnTerminate([&M, Reports](int I, bool F, bool E, const std::string& Message) {
        ++*Reports;
        M.ZelkaTerminate(I, F, E, Message);
    });
    if (C.Button)
        M.Btn_Stop->click();
    else
        M.StopRipping1->trigger();
    // The job that never started reports; whatever else would come follows it at once.
    ASSERT_TRUE(RunEventsUntil([&] { return *Reports >= 1; }, 10000));
    RunEventsFor(200);
    EXPECT_EQ(Desktop.PowerOffs, 0);
    EXPECT_EQ(Desktop.Quits, 0);
    EXPECT_FALSE(M.Running());
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(M.Zelka->Jobs().Count(), 1) << "the queued job was freed under its row";

    // A run the window starts ends with the action as before.
    ASSERT_TRUE(StartAndWait());
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"100%", "100%"}));
    EXPECT_EQ(Desktop.PowerOffs + Desktop.Quits, 1);
}

INSTANTIATE_TEST_SUITE_P(Commands, IdleStopTest,
                         ::testing::Values(TIdleStop{"MenuShutDown", "ShutDown1", false},
                                           TIdleStop{"MenuExitProgram", "ExitProgram1", false},
                                           TIdleStop{"ButtonShutDown", "ShutDown1", true},
                                           TIdleStop{"ButtonExitProgram", "ExitProgram1", true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The box that names what Start left out is closed before the run begins: a modal box runs an event
// loop of its own, in which jobs would run and the after-done action could fire.
TEST_F(RunTest, StartShowsWhatItLeftOutBeforeTheRunBegins) {
    for (const bool ThreadMode : {true, false}) {
        SCOPED_TRACE(ThreadMode ? "worker threads" : "main thread");
        Desktop.Quits = 0;
        TfrmMain& M = NewWindow();
        M.chkThreadMode->setChecked(ThreadMode);
        M.ExitProgram1->trigger();
        QueueCopies(AppFixture("short"), 1);
        OpenFile(CopyOf(AppFixture("text"), Desktop.Dir, "notes.avi"));
        QStringList Boxes;
        bool RunningAtTheBox = true;
        const auto Recorded = std::exchange(Desktop.Services->ShowError, [&](QWidget*, const QString& Text) {
            Boxes << Text;
            RunningAtTheBox = M.Running() || M.Zelka->Jobs()[0]->Terminated();
            // A user reads the box for a while; the event loop runs meanwhile.
            RunEventsFor(300);
        });
        M.btnOKClick();
        Desktop.Services->ShowError = Recorded;
        EXPECT_EQ(Boxes, QStringList({"notes.avi: Invalid data found when processing input"}));
        EXPECT_FALSE(RunningAtTheBox);
        EXPECT_TRUE(M.Running()) << "the run starts once the box is closed";
        ASSERT_TRUE(RunEventsUntil([&] { return !M.Running(); }, 120000));
        EXPECT_EQ(Cell(0, TfrmMain::colProgress), "100%");
        EXPECT_EQ(Desktop.Quits, 1);
    }
}
