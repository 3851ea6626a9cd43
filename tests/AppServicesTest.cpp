#include "AppServices.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

struct BrowseCase {
    const char* Chosen;   // what the picker answers; "" = cancelled
    const char* Expected; // folder afterwards
    bool Result;
};

} // namespace

TEST(BrowseForFolder, ResultEndsInExactlyOneDelimiter) {
    const BrowseCase Cases[] = {
        {"", "unchanged", false},
        {"/srv/media", "/srv/media/", true},
        {"/srv/media//", "/srv/media/", true},
        {"/", "/", true},
    };
    for (const BrowseCase& C : Cases) {
        AppServices S;
        S.PickFolder = [&](QWidget*, const QString&, const QString&) { return QString(C.Chosen); };
        QString Folder = "unchanged";
        EXPECT_EQ(BrowseForFolder(S, nullptr, "Pick", Folder), C.Result) << C.Chosen;
        EXPECT_EQ(Folder.toStdString(), C.Expected) << C.Chosen;
    }
}

TEST(BrowseForFolder, StartsAtAnExistingFolderOnly) {
    TTempDir Dir;
    AppServices S;
    QString SeenStart = "none";
    QString SeenCaption;
    S.PickFolder = [&](QWidget*, const QString& Caption, const QString& Start) {
        SeenCaption = Caption;
        SeenStart = Start;
        return QString();
    };
    QString Folder = QString::fromStdString(Dir.Path());
    BrowseForFolder(S, nullptr, "Select Output Folder", Folder);
    EXPECT_EQ(SeenStart.toStdString(), Dir.Path());
    EXPECT_EQ(SeenCaption, "Select Output Folder");
    Folder = QString::fromStdString(Dir.File("missing"));
    BrowseForFolder(S, nullptr, "x", Folder);
    EXPECT_EQ(SeenStart, "");
}

TEST(RunGuarded, ExceptionReachesTheHandlerAndStopsThere) {
    AppServices S;
    std::string Seen;
    S.HandleException = [&](const std::exception& E) { Seen = E.what(); };
    RunGuarded(S, [] { throw std::runtime_error("Cannot open"); });
    EXPECT_EQ(Seen, "Cannot open");
}

namespace {

struct TOpenerCase {
    const char* Name;
    const char* Script; // what the xdg-open on the search path does; nullptr: there is none
    const char* Url;    // "" the case's folder
    bool Opened;
    const char* Why; // "<arg>" stands for what the opener was given; a prefix where it ends in "…"
};

void PrintTo(const TOpenerCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class OpenerTest : public ::testing::TestWithParam<TOpenerCase> {};

// What xdg-open writes where it finds no program for a file: the shell's lines for each program it
// looks for, the warnings of one it tries, another's; then its own reason, one line of twenty.
const std::string OtherLines =
    "for P in www-browser links2 elinks links lynx w3m; do\n"
    "    echo \"/usr/bin/xdg-open: 882: $P: not found\" >&2\n"
    "done\n"
    "for I in 1 2 3 4 5 6 7 8 9 10 11 12; do echo \"gio: $1: Warning $I: no application\" >&2; done\n"
    "echo 'kde-open5: command not found' >&2\n";
const std::string OtherLinesThenExit3 = OtherLines + "exit 3";
const std::string TwentyLines =
    OtherLines + "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3";

// Puts a stand-in for xdg-open first on the search path while it lives.
class TOpenerOnPath {
  public:
    TOpenerOnPath(const TTempDir& Dir, const std::string& Script) : FPath(qgetenv("PATH")) {
        const std::string Opener = Dir.File("xdg-open");
        WriteTextFile(Opener, "#!/bin/sh\n" + Script + "\n");
        std::filesystem::permissions(Opener, std::filesystem::perms::owner_all);
        qputenv("PATH", QByteArray::fromStdString(Dir.Path()) + ":" + FPath);
    }
    ~TOpenerOnPath() { qputenv("PATH", FPath); }
    TOpenerOnPath(const TOpenerOnPath&) = delete;
    TOpenerOnPath& operator=(const TOpenerOnPath&) = delete;

  private:
    QByteArray FPath;
};

// The lines logged at the debug level while this lives.
class TDebugLines {
  public:
    TDebugLines() {
        Seen = this;
        QLoggingCategory::setFilterRules("vidorna.opener.debug=true");
        FOld =
            qInstallMessageHandler([](QtMsgType Type, const QMessageLogContext& Where, const QString& Text) {
                if (Type == QtDebugMsg && QByteArray(Where.category) == "vidorna.opener") Seen->Lines << Text;
            });
    }
    ~TDebugLines() {
        qInstallMessageHandler(FOld);
        QLoggingCategory::setFilterRules(QString());
        Seen = nullptr;
    }
    TDebugLines(const TDebugLines&) = delete;
    TDebugLines& operator=(const TDebugLines&) = delete;
    QStringList Lines;

  private:
    static inline TDebugLines* Seen = nullptr;
    QtMessageHandler FOld = nullptr;
};

} // namespace

// The desktop's opener is asked without waiting for it, and its own answer, read when it ends,
// says whether it opened and why not: an opener that starts but finds nothing to open with counts.
TEST_P(OpenerTest, ItsOwnAnswerCounts) {
    const TOpenerCase& C = GetParam();
    TTempDir Dir;
    const std::string Given = Dir.File("given");
    if (C.Script) {
        const std::string Opener = Dir.File("xdg-open");
        WriteTextFile(Opener,
                      std::string("#!/bin/sh\nprintf '%s' \"$1\" > '") + Given + "'\n" + C.Script + "\n");
        std::filesystem::permissions(Opener, std::filesystem::perms::owner_all);
    }
    const QString Folder = QString::fromStdString(Dir.Path());
    const QUrl Url = *C.Url ? QUrl(C.Url) : QUrl::fromLocalFile(Folder);
    const QString Argument = *C.Url ? QString(C.Url) : Folder;
    const QByteArray Path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(Dir.Path()));
    bool Answered = false;
    TOpened Outcome;
    MakeDesktopServices()->OpenUrl(Url, [&](const TOpened& O) {
        EXPECT_FALSE(Answered) << "answered twice";
        Answered = true;
        Outcome = O;
    });
    qputenv("PATH", Path);
    if (C.Script) {
        EXPECT_FALSE(Answered) << "the window waited for the opener";
    }
    QDeadlineTimer Watchdog(20000);
    while (!Answered && !Watchdog.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(Answered);
    EXPECT_EQ(Outcome.Opened, C.Opened);
    const QString Why = QString(C.Why).replace("<arg>", Argument);
    if (Why.endsWith("…")) {
        EXPECT_TRUE(Outcome.Why.startsWith(Why.chopped(1))) << Outcome.Why.toStdString();
    } else {
        EXPECT_EQ(Outcome.Why, Why);
    }
    if (C.Script) {
        std::ifstream Read(Given);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Read), {}), Argument.toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(
    DesktopServices, OpenerTest,
    ::testing::Values(TOpenerCase{"Opens", "exit 0", "", true, ""},
                      TOpenerCase{"OpensAnAddress", "exit 0", "https://vidorna.example/a%20b", true, ""},
                      TOpenerCase{"NothingToOpenWith",
                                  "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3", "",
                                  false, "xdg-open: no method available for opening '<arg>'"},
                      // Only the opener's own last reason; what the programs it tried wrote is left out.
                      TOpenerCase{"ItsReasonAmongOtherLines", TwentyLines.c_str(), "", false,
                                  "xdg-open: no method available for opening '<arg>'"},
                      TOpenerCase{"OtherLinesWithoutAReason", OtherLinesThenExit3.c_str(), "", false,
                                  "No program to open it with was found."},
                      TOpenerCase{"FailsWithoutAWord", "exit 4", "", false,
                                  "The program that should open it failed."},
                      TOpenerCase{"NoSuchFile", "exit 2", "", false, "No such file or directory."},
                      TOpenerCase{"NoOpener", nullptr, "", false, "xdg-open: …"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// An opener that fills its output with twenty lines: the box names what could not be opened and the
// opener's reason, three lines in all, and the other nineteen go to the log at the debug level.
TEST(OpenOrSay, TheBoxHoldsTheOpenersReasonAndTheLogTheRest) {
    TTempDir Dir;
    const QString Help = QString::fromStdString(Dir.File("Help.html"));
    auto Services = MakeDesktopServices();
    QStringList Boxes;
    Services->ShowError = [&](QWidget*, const QString& Text) { Boxes << Text; };
    TDebugLines Log;
    {
        TOpenerOnPath Opener(Dir, TwentyLines);
        OpenOrSay(Services, nullptr, QUrl::fromLocalFile(Help),
                  "The help page could not be opened:\n" + Help);
    }
    QDeadlineTimer Watchdog(20000);
    while (Boxes.isEmpty() && !Watchdog.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(Boxes.size(), 1);
    EXPECT_EQ(Boxes[0], "The help page could not be opened:\n" + Help +
                            "\nxdg-open: no method available for opening '" + Help + "'");
    EXPECT_LE(Boxes[0].count('\n'), 2);
    ASSERT_EQ(Log.Lines.size(), 19) << Log.Lines.join('\n').toStdString();
    EXPECT_EQ(Log.Lines[0], "/usr/bin/xdg-open: 882: www-browser: not found");
    EXPECT_EQ(Log.Lines[18], "kde-open5: command not found");
}
