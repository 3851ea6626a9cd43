// The program's own entry, run as a child process: what it does before its window is up.
#include "AppTestSupport.h"
#include "ComponentSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <fstream>

#include <sys/resource.h>

namespace {

// The most descriptors the entry can raise this process's soft limit to.
uint64_t Ceiling(uint64_t Hard) {
    if (Hard != RLIM_INFINITY) return Hard;
    std::ifstream NrOpen("/proc/sys/fs/nr_open");
    uint64_t Value = 0;
    NrOpen >> Value;
    return Value;
}

} // namespace

TEST(ProgramEntry, RaisesTheOpenFileLimitBeforeItsWindow) {
    TOpenFileLimit Limit;
    if (Ceiling(Limit.OriginalHard()) <= 256) GTEST_SKIP() << "the hard limit of open files is 256 or below";
    // The program inherits a low soft limit; its queue of jobs needs the hard one.
    ASSERT_TRUE(Limit.Set(256, Limit.OriginalHard()));
    TTempDir Home;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert("HOME", QString::fromStdString(Home.Path()));
    Environment.insert("XDG_CONFIG_HOME", QString::fromStdString(Home.File(".config")));
    Environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess Program;
    Program.setProcessEnvironment(Environment);
    Program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Program.start(QString::fromStdString(ProgramDir() + "Converter"), {});
    ASSERT_TRUE(Program.waitForStarted(30000)) << Program.errorString().toStdString();
    Limit.Set(Limit.OriginalHard(), Limit.OriginalHard());

    // The main window makes its destination (~/Videos) as it is created, after the entry's start.
    const std::filesystem::path Destination = Home.File("Videos");
    const bool Up = RunEventsUntil(
        [&] { return std::filesystem::is_directory(Destination) || Program.state() == QProcess::NotRunning; },
        30000);
    rlimit Child{};
    const bool Read = prlimit(static_cast<pid_t>(Program.processId()), RLIMIT_NOFILE, nullptr, &Child) == 0;
    const bool Running = Program.state() == QProcess::Running;
    Program.kill();
    Program.waitForFinished(30000);
    ASSERT_TRUE(Up && Running) << "the program did not get its window up";
    ASSERT_TRUE(Read);
    EXPECT_EQ(Child.rlim_cur, Ceiling(Limit.OriginalHard()));
    EXPECT_EQ(Child.rlim_max, Limit.OriginalHard());
}
