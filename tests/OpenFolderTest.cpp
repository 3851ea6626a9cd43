// Open Folder and its folder search: which files are found and in what order, the search of each
// folder once, and the window kept responsive but busy while it searches and builds.
#include "AppTestSupport.h"
#include "ComponentSupport.h"
#include "RemuxSupport.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <filesystem>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>

namespace fs = std::filesystem;

// Counts the listings of this process's descriptors: the window's check makes them, and each costs
// in proportion to the descriptors open. Defined here, it stands in for the C library's for the
// whole suite.
static std::atomic<int> DescriptorListings{0};

extern "C" DIR* opendir(const char* Name) {
    using TOpenDir = DIR* (*)(const char*);
    static const auto Real = reinterpret_cast<TOpenDir>(dlsym(RTLD_NEXT, "opendir"));
    if (std::strcmp(Name, "/proc/self/fd") == 0) ++DescriptorListings;
    return Real(Name);
}

namespace {

class OpenFolderTest : public WindowTest {
  protected:
    // top: a.mp4, s/{b.MP4, c.txt, .hidden.mp4, up -> top}, d.Mp4, x.mp4/e.mp4, c.mp4.bak, mp4,
    // .top.mp4, alias -> s, and empty.MP4/ (a folder).
    std::string MakeTree() {
        const fs::path Top = Desktop.Dir.File("top");
        fs::create_directories(Top / "s");
        fs::create_directories(Top / "x.mp4");
        fs::create_directories(Top / "empty.MP4");
        for (const char* F : {"a.mp4", "s/b.MP4", "s/c.txt", "s/.hidden.mp4", "d.Mp4", "x.mp4/e.mp4",
                              "c.mp4.bak", "mp4", ".top.mp4"})
            WriteTextFile((Top / F).string(), "x");
        fs::create_directory_symlink("..", Top / "s" / "up");
        fs::create_directory_symlink("s", Top / "alias");
        return Top.string();
    }

    // Count copies of one tiny clip, in two folders.
    std::string MakeTinyFolder(int Count) {
        const fs::path Folder = Desktop.Dir.File("many");
        const std::string Tiny = AppFixture("tiny");
        for (const char* Sub : {"a", "b"}) fs::create_directories(Folder / Sub);
        for (int I = 0; I < Count; ++I)
            fs::copy_file(Tiny, Folder / (I % 2 ? "a" : "b") / ("clip" + std::to_string(I) + ".mp4"));
        return Folder.string();
    }

    // A folder with two real MP4 files.
    std::string MakeMediaFolder() {
        const fs::path Folder = Desktop.Dir.File("clips");
        fs::create_directories(Folder / "inner");
        fs::copy_file(Fixture("mp4"), Folder / "one.mp4");
        fs::copy_file(Fixture("mp4"), Folder / "inner" / "two.MP4");
        return Folder.string();
    }
};

} // namespace

// Depth first, each folder's entries in the order a file manager lists them, every folder (also one
// reached through a link) searched once: the link "alias" sorts before the folder "s" it leads to.
TEST_F(OpenFolderTest, SearchFindsEachMp4OnceSortedByPath) {
    TfrmMain& M = NewWindow();
    const QString Top = QString::fromStdString(MakeTree());
    QStringList Expected;
    for (const char* Name : {".top.mp4", "a.mp4", "alias/.hidden.mp4", "alias/b.MP4", "d.Mp4", "x.mp4/e.mp4"})
        Expected << Top + "/" + Name;
    EXPECT_EQ(M.CollectFiles(Top, ".MP4"), Expected);
}

// Whatever order the file system lists them in, the files found are queued and get their rows sorted
// by path: letters regardless of case, numbers by their value.
TEST_F(OpenFolderTest, QueuesWhatItFindsSortedByPath) {
    TfrmMain& M = NewWindow();
    const fs::path Folder = Desktop.Dir.File("sorted");
    fs::create_directories(Folder / "sub");
    for (const char* Name : {"clip12.mp4", "clip04.mp4", "sub/a.mp4", "clip2.mp4", "Clip03.mp4", "clip10.mp4",
                             "aa.mp4", "sub/B.mp4"})
        fs::copy_file(AppFixture("tiny"), Folder / Name);
    Desktop.Folders << QString::fromStdString(Folder.string());
    M.IFOFiles1Click();
    const QStringList Sorted = {"aa.mp4",     "clip2.mp4",  "Clip03.mp4", "clip04.mp4",
                                "clip10.mp4", "clip12.mp4", "sub/a.mp4",  "sub/B.mp4"};
    QStringList Queued, Names;
    for (const QString& Name : Sorted) {
        Queued << QString::fromStdString(Folder.string()) + "/" + Name;
        Names << Name.mid(Name.lastIndexOf('/') + 1);
    }
    EXPECT_EQ(M.InputFiles(), Queued);
    EXPECT_EQ(Column(TfrmMain::colName), Names);
    EXPECT_EQ(M.Zelka->Jobs().Count(), 8);
    EXPECT_EQ(M.Zelka->Jobs()[1]->InputOptions.FileName, Queued[1].toStdString());
}

// A name that is not UTF-8 keeps its bytes from the folder's listing to the open, and converts. A
// picker that could not read such a name hands it on with replacement characters: the box says that
// the name cannot be read, not that the file is missing.
TEST_F(OpenFolderTest, ANameThatIsNotUtf8ConvertsWithItsBytes) {
    TfrmMain& M = NewWindow();
    const fs::path Folder = Desktop.Dir.File("odd names");
    fs::create_directories(Folder);
    const std::string Bad = "bad\xff\xfe";
    const QString Shown = QString("bad") + QString(2, QChar::ReplacementCharacter);
    const fs::path Input = Folder / (Bad + ".mp4");
    fs::copy_file(AppFixture("tiny"), Input);
    Desktop.Folders << QString::fromStdString(Folder.string());
    M.IFOFiles1Click();
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, TfrmMain::colName), Shown + ".mp4");
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "");
    EXPECT_EQ(Cell(0, TfrmMain::colOutput), Shown + "_(new).mp4");
    ASSERT_EQ(M.Zelka->Jobs().Count(), 1);
    EXPECT_EQ(M.Zelka->Jobs()[0]->InputOptions.FileName, Input.string());
    EXPECT_EQ(PathBytes(M.Rows().InputFile(0)), Input.string());
    ASSERT_TRUE(StartAndWait());
    EXPECT_EQ(Cell(0, TfrmMain::colProgress), "100%");
    const TProbe Out = ProbeMedia(Desktop.Destination.toStdString() + Bad + "_(new).mp4");
    EXPECT_TRUE(Out.Ok);
    EXPECT_TRUE(Desktop.Errors.isEmpty() && Desktop.Warnings.isEmpty());
    // Remove takes its row and its queue entry.
    M.lvFiles->selectRow(0);
    M.Btn_RemoveClick();
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(M.InputFiles().isEmpty());

    Desktop.Files << QString::fromStdString(Folder.string()) + "/" + Shown + ".mp4";
    M.btnOpenClick();
    EXPECT_EQ(Column(TfrmMain::colProgress), QStringList({"Left out"}));
    EXPECT_EQ(Desktop.Errors,
              QStringList({Shown + ".mp4: The file's name cannot be read: it is not UTF-8 text"}));
}

TEST_F(OpenFolderTest, SearchFolderTextAndMissingFolders) {
    TfrmMain& M = NewWindow();
    const std::string Top = MakeTree();
    const QStringList Plain = M.CollectFiles(QString::fromStdString(Top), ".MP4");
    EXPECT_EQ(M.CollectFiles(QString::fromStdString("  " + Top + "/ "), ".MP4"), Plain);
    for (const QString& F : Plain) EXPECT_FALSE(F.contains("//")) << F.toStdString();
    EXPECT_TRUE(M.CollectFiles(QString::fromStdString(Desktop.Dir.File("none")), ".MP4").isEmpty());
    EXPECT_TRUE(M.CollectFiles(QString::fromStdString(Top + "/a.mp4"), ".MP4").isEmpty());
    // ".*" takes every file, "mp4" and "c.mp4.bak" too.
    const QStringList All = M.CollectFiles(QString::fromStdString(Top), ".*");
    EXPECT_EQ(All.size(), 9);
    EXPECT_TRUE(All.contains(QString::fromStdString(Top + "/mp4")));
    EXPECT_TRUE(M.CollectFiles(QString::fromStdString(Top), ".bak")
                    .contains(QString::fromStdString(Top + "/c.mp4.bak")));
}

TEST_F(OpenFolderTest, SearchKeepsTheWindowResponsive) {
    TfrmMain& M = NewWindow();
    const std::string Top = MakeTree();
    int Fired = 0;
    QTimer::singleShot(0, &M, [&] { ++Fired; });
    M.CollectFiles(QString::fromStdString(Top), ".MP4");
    EXPECT_EQ(Fired, 1);
}

TEST_F(OpenFolderTest, QueuesAndBuildsEveryFoundFile) {
    TfrmMain& M = NewWindow();
    const std::string Folder = MakeMediaFolder();
    // The button follows the function; the menu item works in both.
    ASSERT_FALSE(M.Btn_OpenFolder->isEnabled());
    Desktop.Folders << QString::fromStdString(Folder);
    M.IFOFiles1->trigger();
    EXPECT_EQ(Desktop.FolderPicks, 1);
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(M.InputFiles().size(), 2);
    EXPECT_EQ(M.Zelka->Jobs().Count(), 2);
    EXPECT_FALSE(M.Busy());

    // The same folder again: queued twice, two rows each.
    M.Combo_Function->setCurrentIndex(1);
    Desktop.Folders << QString::fromStdString(Folder);
    M.Btn_OpenFolder->click();
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(M.InputFiles().size(), 4);
    EXPECT_EQ(M.InputFiles().mid(0, 2), M.InputFiles().mid(2, 2));

    // Cancelled: nothing.
    M.Btn_OpenFolderClick();
    EXPECT_EQ(Desktop.FolderPicks, 3);
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(M.InputFiles().size(), 4);
    // A folder without MP4 files: nothing is queued.
    const std::string NoClips = Desktop.Dir.File("no-clips");
    fs::create_directory(NoClips);
    WriteTextFile(NoClips + "/notes.txt", "x");
    Desktop.Folders << QString::fromStdString(NoClips);
    M.Btn_OpenFolderClick();
    EXPECT_EQ(Rows(), 4);
    EXPECT_EQ(M.InputFiles().size(), 4);
}

// A search that finds no MP4 file says so in an information box that names the folder, and queues
// nothing: a folder of music, an empty one. A cancelled picker and a folder with a clip show no box.
TEST_F(OpenFolderTest, AFolderWithoutMp4FilesSaysSo) {
    TfrmMain& M = NewWindow();
    const fs::path Music = Desktop.Dir.File("Music"), Empty = Desktop.Dir.File("Empty");
    fs::create_directories(Music / "Album");
    fs::create_directories(Empty);
    const std::string Song =
        MakeFixture("app-song.mp3", "-f lavfi -i sine=r=22050 -t 1 -c:a libmp3lame -b:a 32k");
    for (const char* Name : {"a.mp3", "b.MP3", "Album/c.mp3"}) fs::copy_file(Song, Music / Name);
    const struct {
        const char* Name;
        QString Chosen;
        QStringList Boxes;
    } Cases[] = {
        {"music",
         QString::fromStdString(Music.string()),
         {"No MP4 file was found in " + QString::fromStdString(Music.string()) + "."}},
        {"empty",
         QString::fromStdString(Empty.string()) + "/",
         {"No MP4 file was found in " + QString::fromStdString(Empty.string()) + "."}},
        {"cancelled", QString(), {}},
        {"a clip", QString::fromStdString(MakeMediaFolder()), {}},
    };
    int Queued = 0;
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Desktop.Informations.clear();
        if (!C.Chosen.isEmpty()) Desktop.Folders << C.Chosen;
        M.IFOFiles1->trigger();
        EXPECT_EQ(Desktop.Informations, C.Boxes);
        if (C.Boxes.isEmpty() && !C.Chosen.isEmpty()) Queued = 2;
        EXPECT_EQ(M.InputFiles().size(), Queued);
        EXPECT_EQ(Rows(), Queued);
        EXPECT_EQ(M.Zelka->Jobs().Count(), Queued);
        EXPECT_TRUE(Desktop.Warnings.isEmpty() && Desktop.Errors.isEmpty());
        EXPECT_FALSE(M.Busy());
    }
}

TEST_F(OpenFolderTest, CommandsHaveNoEffectWhileItIsBusy) {
    TfrmMain& M = NewWindow();
    OpenFile(AppFixture("short"));
    ASSERT_EQ(Rows(), 1);
    const std::string Folder = MakeMediaFolder();
    int Checks = 0;
    auto TryCommands = [&] {
        ++Checks;
        EXPECT_TRUE(M.Busy());
        Desktop.Files << QString::fromStdString(AppFixture("short"));
        M.btnOpenClick();
        M.Btn_OpenFolderClick();
        M.lvFiles->selectRow(0);
        M.Btn_RemoveClick();
        M.Btn_ClearClick();
        M.btnOKClick();
        EXPECT_EQ(Desktop.FilePicks, 1);
        EXPECT_EQ(Desktop.FolderPicks, 1);
        EXPECT_GE(Rows(), 1);
        EXPECT_FALSE(M.Running());
        Desktop.Files.clear();
    };
    // While the picker shows, and again during the search.
    Desktop.WhilePickingFolder = [&] {
        TryCommands();
        QTimer::singleShot(0, &M, TryCommands);
    };
    Desktop.Folders << QString::fromStdString(Folder);
    M.IFOFiles1Click();
    EXPECT_EQ(Checks, 2);
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(M.InputFiles().size(), 3);
    // Idle again: the commands act.
    M.lvFiles->selectRow(0);
    M.Btn_RemoveClick();
    EXPECT_EQ(Rows(), 2);
}

TEST_F(OpenFolderTest, ClosingTheWindowEndsTheSearch) {
    TfrmMain& M = NewWindow();
    const std::string Folder = MakeMediaFolder();
    Desktop.WhilePickingFolder = [&] { QTimer::singleShot(0, &M, [&] { M.close(); }); };
    Desktop.Folders << QString::fromStdString(Folder);
    M.IFOFiles1Click();
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(M.InputFiles().isEmpty());
    EXPECT_EQ(M.Zelka->Jobs().Count(), 0);
}

TEST_F(OpenFolderTest, FilesThatCannotBeBuiltLeaveTheOthersBuilt) {
    TfrmMain& M = NewWindow();
    const fs::path Folder = MakeMediaFolder();
    // Two files whose preview raises the same text, and a FIFO named like a clip.
    fs::copy_file(AppFixture("unknown-codec"), Folder / "bad1.mp4");
    fs::copy_file(AppFixture("unknown-codec"), Folder / "inner" / "bad2.mp4");
    TFifo Fifo((Folder / "pipe.mp4").string());
    Desktop.Folders << QString::fromStdString(Folder.string());
    M.IFOFiles1Click();
    EXPECT_EQ(M.InputFiles().size(), 5);
    // Every file found has a row; those without a job say that they were left out.
    QStringList Built, LeftOut;
    for (int Row = 0; Row < Rows(); ++Row)
        (Cell(Row, TfrmMain::colProgress) == "Left out" ? LeftOut : Built) << Cell(Row, TfrmMain::colName);
    Built.sort();
    LeftOut.sort();
    EXPECT_EQ(Built, QStringList({"one.mp4", "two.MP4"}));
    EXPECT_EQ(LeftOut, QStringList({"bad1.mp4", "bad2.mp4", "pipe.mp4"}));
    EXPECT_EQ(M.Zelka->Jobs().Count(), 2);
    // One box for the command, each file named with its own reason.
    ASSERT_EQ(Desktop.Errors.size(), 1);
    QStringList Lines = Desktop.Errors[0].split('\n');
    Lines.sort();
    EXPECT_EQ(Lines, QStringList({"bad1.mp4: Unsupported codec (id=0) for input file stream #0",
                                  "bad2.mp4: Unsupported codec (id=0) for input file stream #0",
                                  "pipe.mp4: Not a regular file"}));
    EXPECT_TRUE(Desktop.Warnings.isEmpty());
    EXPECT_FALSE(Fifo.WasOpened()) << "the build opened the FIFO";
    EXPECT_FALSE(M.Busy());
}

TEST_F(OpenFolderTest, DescriptorsAreListedOnceACommand) {
    TfrmMain& M = NewWindow();
    const std::string Folder = MakeTinyFolder(40);
    // The first build also makes what stays for every later one (the options window, the codecs').
    OpenFile(AppFixture("tiny"));
    ASSERT_EQ(Rows(), 1);
    const int Open = OpenDescriptors(), Listings = DescriptorListings;
    Desktop.Folders << QString::fromStdString(Folder);
    M.IFOFiles1Click();
    ASSERT_EQ(Rows(), 41);
    EXPECT_EQ(DescriptorListings - Listings, 1);
    // What the check adds for each job kept is no less than what the job keeps open.
    EXPECT_LE(OpenDescriptors() - Open, 40 * TfrmMain::KeptJobDescriptors);
    EXPECT_TRUE(Desktop.Errors.isEmpty() && Desktop.Warnings.isEmpty());
}

TEST_F(OpenFolderTest, TheBoxNamesTenFilesThenHowManyMore) {
    TfrmMain& M = NewWindow();
    const std::string Folder = MakeTinyFolder(1);
    for (int I = 0; I < 13; ++I) WriteTextFile(Folder + "/a/empty" + std::to_string(I) + ".mp4", "");
    Desktop.Folders << QString::fromStdString(Folder);
    M.IFOFiles1Click();
    EXPECT_EQ(Rows(), 14);
    EXPECT_EQ(Column(TfrmMain::colProgress).count("Left out"), 13);
    EXPECT_EQ(M.InputFiles().size(), 14);
    ASSERT_EQ(Desktop.Errors.size(), 1);
    const QStringList Lines = Desktop.Errors[0].split('\n');
    ASSERT_EQ(Lines.size(), 11);
    const QRegularExpression Named("^empty\\d+\\.mp4: Invalid data found when processing input$");
    for (int I = 0; I < 10; ++I) EXPECT_TRUE(Named.match(Lines[I]).hasMatch()) << Lines[I].toStdString();
    EXPECT_EQ(Lines[10], "and 3 more");
    EXPECT_TRUE(Desktop.Warnings.isEmpty());
}

TEST_F(OpenFolderTest, TheRaisedOpenFileLimitQueuesAHundredFiles) {
    TOpenFileLimit Limit;
    if (Limit.OriginalHard() < 400) GTEST_SKIP() << "the hard limit of open files is below 400";
    TfrmMain& M = NewWindow();
    const std::string Folder = MakeTinyFolder(100);
    ASSERT_TRUE(Limit.Set(64, Limit.OriginalHard()));
    // As the program does at start: each queued job keeps two files open.
    EXPECT_TRUE(RaiseOpenFileLimit());
    EXPECT_GE(Limit.Soft(), 400u);
    if (Limit.OriginalHard() != RLIM_INFINITY) {
        EXPECT_EQ(Limit.Soft(), Limit.OriginalHard());
    }
    Desktop.Folders << QString::fromStdString(Folder);
    M.IFOFiles1Click();
    EXPECT_EQ(Rows(), 100);
    EXPECT_EQ(M.Zelka->Jobs().Count(), 100);
    EXPECT_TRUE(Desktop.Errors.isEmpty() && Desktop.Warnings.isEmpty());
}

TEST_F(OpenFolderTest, AtTheHardLimitTheMessageNamesTheFilesLeftOut) {
    TOpenFileLimit Limit;
    TfrmMain& M = NewWindow();
    const std::string Folder = MakeTinyFolder(100);
    ASSERT_TRUE(Limit.Set(64, 64));
    EXPECT_FALSE(RaiseOpenFileLimit());
    Desktop.Folders << QString::fromStdString(Folder);
    M.IFOFiles1Click();
    const int Queued = M.Zelka->Jobs().Count();
    EXPECT_GT(Queued, 0);
    EXPECT_LT(Queued, 100);
    EXPECT_EQ(Rows(), 100);
    EXPECT_EQ(Column(TfrmMain::colProgress).count("Left out"), 100 - Queued);
    EXPECT_EQ(M.InputFiles().size(), 100);
    EXPECT_EQ(
        Desktop.Errors,
        QStringList({QString("Too many open files: %1 of 100 files were left out.").arg(100 - Queued)}));
    // Start meets the same limit with its own count.
    M.btnOKClick();
    EXPECT_EQ(Desktop.Errors.size(), 2);
    if (Desktop.Errors.size() == 2) {
        EXPECT_EQ(Desktop.Errors[1], QString("Too many open files: %1 of 100 files were left out.")
                                         .arg(100 - M.Zelka->Jobs().Count()));
    }
    EXPECT_EQ(Column(TfrmMain::colProgress).count("Left out"), 100 - M.Zelka->Jobs().Count());
    ASSERT_TRUE(RunEventsUntil([&] { return !M.Running(); }, 120000));
}
