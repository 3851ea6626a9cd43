/*
 * Builds the inputs and fakes that the window suites use. Media fixtures come from MakeFixture
 * with lavfi sources, and some are then byte-patched into broken files. Special paths are a FIFO
 * with a guard thread, a listening local socket, and a folder in which nothing can be created.
 * TScriptedDesktop fills an AppServices whose callbacks record each call into its public lists and
 * counters and answer the pickers from queued lists. WindowTest loads the media libraries in
 * SetUp, builds a TfrmMain on those services, drives it through its button handlers and reads
 * results from the lvFiles table.
 */
#include "AppTestSupport.h"

#include "ComponentSupport.h"
#include "RemuxSupport.h"
#include "SysUtils.h"

#include <QDialog>
#include <QTableWidget>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A copy of Source named Name beside it, with the bytes at Offset from the first Tag after the first
// Anchor replaced by Bytes.
std::string Patched(const std::string& Source, const std::string& Name, const char* Anchor, const char* Tag,
                    size_t Offset, const std::string& Bytes) {
    // The patched copy sits in the source's folder, and if it already exists it is reused as it
    // stands, so the patch is written at most once there.
    const std::string Path = Source.substr(0, Source.rfind('/')) + "/" + Name;
    if (FileExists(Path)) return Path;
    std::ifstream In(Source, std::ios::binary);
    std::string Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // Searching from the anchor skips any earlier occurrence of Tag. If Anchor is missing, the
    // search starts at npos and also yields npos, which fails the check.
    const size_t At = Data.find(Tag, Data.find(Anchor));
    EXPECT_NE(At, std::string::npos) << Tag << " in " << Source;
    // replace with a count of Bytes.size() overwrites in place, so the file keeps its length; for
    // "no-memory" the offset 8 is the four tag bytes plus four bytes of version and flags.
    if (At != std::string::npos) Data.replace(At + Offset, Bytes.size(), Bytes);
    WriteSharedTextFile(Path, Data);
    return Path;
}

} // namespace

std::string AppFixture(const std::string& Name) {
    // These are the shared lavfi inputs (a 96x64 test pattern at 25 fps and a 440 Hz sine),
    // prefixed to fixtures that need both a video and an audio stream.
    const std::string Av = "-f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=f=440:r=44100 ";
    if (Name == "short") return ComponentFixture("short");
    // With -g 25 at 25 fps, there is a keyframe every second across the 60 s.
    if (Name == "long") return MakeFixture("app-long60.avi", Av + "-t 60 -c:v mpeg4 -g 25 -c:a mp2 -b:a 64k");
    if (Name == "odd")
        return MakeFixture("app-odd.mkv",
                           "-f lavfi -i testsrc=size=97x65:rate=25 -t 1 -pix_fmt yuv420p -c:v ffv1");
    // -frames:v 5 stops encoding after five frames regardless of duration.
    if (Name == "tiny")
        return MakeFixture("app-tiny.mp4", "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v mpeg4");
    if (Name == "unknown-codec")
        // The sample entry's tag, not the brand of the same name before it.
        return Patched(MakeFixture("app-h264.mp4", Av + "-t 1 -c:v libx264 -preset ultrafast -c:a aac"),
                       "app-unknown-codec.mp4", "stsd", "avc1", 0, "ZZZZ");
    // This builds on "tiny" through a recursive call, so the tiny MP4 is made first if needed.
    if (Name == "no-memory")
        // The chunk offset table's entry count, after the box's version and flags.
        return Patched(AppFixture("tiny"), "app-no-memory.mp4", "stco", "stco", 8, "\x7f\xff\xff\xff");
    if (Name == "empty") {
        // The empty file's name is the short AVI's path with a suffix, so it lands in the fixture
        // folder; it is written only when absent.
        const std::string Path =
            MakeFixture("app-short-copy.avi", Av + "-t 1 -c:v mpeg4 -c:a mp2") + ".empty.mp4";
        if (!FileExists(Path)) WriteTextFile(Path, "");
        return Path;
    }
    if (Name == "text") {
        const std::string Path = MakeFixture("app-short-copy.avi", Av + "-t 1 -c:v mpeg4 -c:a mp2") + ".txt";
        if (!FileExists(Path)) WriteTextFile(Path, "not a media file\n");
        return Path;
    }
    // An unknown name fails the current test but still returns "", so the caller keeps running.
    ADD_FAILURE() << "no fixture " << Name;
    return "";
}

std::string UnwritableFolder(const TTempDir& Dir) {
    const std::string ReadOnly = Dir.File("read-only");
    std::filesystem::create_directory(ReadOnly);
    // Removing the write bit stops a normal user from creating files here, but root ignores the
    // bit, so /sys is the second candidate.
    std::filesystem::permissions(ReadOnly,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    for (const std::string& Folder : {ReadOnly, std::string("/sys")}) {
        const std::string Probe = Folder + "/probe-" + std::to_string(getpid());
        // O_EXCL makes the probe fail on an existing name instead of reusing it. Only EACCES
        // counts as unwritable; any other error moves on to the next folder.
        const int Fd = open(Probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (Fd < 0 && errno == EACCES) return Folder;
        // The open succeeded, so the folder is writable: the probe is removed before the next
        // candidate is tried.
        if (Fd >= 0) {
            close(Fd);
            unlink(Probe.c_str());
        }
    }
    return "";
}

// Counts the entries of /proc/self/fd, which makes this Linux-only.
int OpenDescriptors() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator()));
}

std::string CopyOf(const std::string& Fixture, const TTempDir& Dir, const std::string& Name) {
    const std::string Path = Dir.File(Name);
    // Because of overwrite_existing, a second call with the same Name replaces the earlier copy
    // instead of throwing.
    std::filesystem::copy_file(Fixture, Path, std::filesystem::copy_options::overwrite_existing);
    return Path;
}

TFifo::TFifo(const std::string& Path) : FPath(Path) {
    // mkfifo fails if anything already has that name, and the check reports the path.
    EXPECT_EQ(mkfifo(Path.c_str(), 0600), 0) << Path;
    // The guard polls every 20 ms until the destructor sets FDone.
    FGuard = std::thread([this] {
        while (!FDone) {
            // Succeeds only while a reader has the FIFO open or waits in its open.
            const int Fd = open(FPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (Fd >= 0) {
                // Opening and closing the write end at once lets a reader's blocked open return,
                // and the reader then sees end of file. FOpened never goes back to false.
                FOpened = true;
                close(Fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

TFifo::~TFifo() {
    // FDone must be set before the join, or the guard's loop never ends and the join waits
    // forever.
    FDone = true;
    FGuard.join();
    unlink(FPath.c_str());
}

TSocketFile::TSocketFile(const std::string& Path) : FPath(Path) {
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    EXPECT_LT(Path.size(), sizeof Address.sun_path) << Path;
    // At most sun_path minus one bytes are copied into the zeroed address, so the name stays
    // terminated; a longer path is cut, and the check above reports it.
    Path.copy(Address.sun_path, sizeof Address.sun_path - 1);
    FSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // bind creates the socket file at Path, and fails if that name already exists.
    EXPECT_EQ(bind(FSocket, reinterpret_cast<const sockaddr*>(&Address), sizeof Address), 0) << Path;
    EXPECT_EQ(listen(FSocket, 1), 0);
}

TSocketFile::~TSocketFile() {
    // FSocket stays below zero only if socket() failed.
    if (FSocket >= 0) close(FSocket);
    // Closing the socket does not remove the file bind made, so it is unlinked here.
    unlink(FPath.c_str());
}

// Every service lambda captures this, so the desktop must outlive any window built on Services; in
// WindowTest, Desktop is declared before W, so W is destroyed first.
TScriptedDesktop::TScriptedDesktop() : Services(std::make_shared<AppServices>()) {
    Destination = QString::fromStdString(Dir.Path()) + "/Videos/";
    AppServices& S = *Services;
    S.ProgramDir = QString::fromStdString(ProgramDir());
    S.DefaultDestination = Destination;
    S.PowerOff = [this] { ++PowerOffs; };
    S.Quit = [this] { ++Quits; };
    S.OpenUrl = [this](const QUrl& Url, const std::function<void(const TOpened&)>& Done) {
        Opened << Url;
        // The reason is passed only when the opener is set not to open.
        Done({OpenerOpens, OpenerOpens ? QString() : OpenerWhy});
    };
    S.ShowWarning = [this](QWidget*, const QString& Text) { Warnings << Text; };
    S.ShowError = [this](QWidget*, const QString& Text) { Errors << Text; };
    S.ShowInformation = [this](QWidget*, const QString&, const QString& Text) { Informations << Text; };
    // No dialog is shown; every modal run answers Rejected.
    S.RunModal = [this](QDialog&) {
        ++Modals;
        return int(QDialog::Rejected);
    };
    S.PickFile = [this](QWidget*, const QString&, const QString& Filter) {
        ++FilePicks;
        LastFilter = Filter;
        // takeFirst consumes the answers in order; an empty list answers an empty string, which
        // stands for cancel.
        return Files.isEmpty() ? QString() : Files.takeFirst();
    };
    S.PickFolder = [this](QWidget*, const QString&, const QString&) {
        ++FolderPicks;
        // The hook runs before an answer is taken, so it may still add to Folders.
        if (WhilePickingFolder) WhilePickingFolder();
        return Folders.isEmpty() ? QString() : Folders.takeFirst();
    };
    S.IsCdrom = [](const QString&) { return false; };
    S.LibraryLoadable = [](const QString&) { return false; };
}

// An ASSERT in SetUp ends the test before its body runs.
void WindowTest::SetUp() {
    ASSERT_TRUE(LoadMediaLibraries());
}

void WindowTest::TearDown() {
    // The window goes while Desktop, whose lambdas it calls, is still alive.
    W.reset();
}

TfrmMain& WindowTest::NewWindow() {
    // The old window is destroyed before the new one is built, so at most one exists.
    W.reset();
    W = std::make_unique<TfrmMain>(Desktop.Services);
    W->show();
    return *W;
}

void WindowTest::OpenFile(const std::string& File) {
    // The name is queued as the next answer of the file picker that the open command asks.
    Desktop.Files << QString::fromStdString(File);
    W->btnOpenClick();
}

bool WindowTest::StartAndWait(int WatchdogMs) {
    W->btnOKClick();
    // This returns RunEventsUntil's result, which is false when the watchdog ran out before
    // Running() turned false.
    return RunEventsUntil([this] { return !W->Running(); }, WatchdogMs);
}

QString WindowTest::Cell(int Row, int Column) const {
    const QTableWidgetItem* Item = W->lvFiles->item(Row, Column);
    // A missing item gives a readable placeholder instead of a null dereference, so comparisons
    // fail with text.
    return Item ? Item->text() : QString("<no cell>");
}

int WindowTest::Rows() const {
    return W->lvFiles->rowCount();
}

QStringList WindowTest::Column(int Column) const {
    QStringList Texts;
    for (int Row = 0; Row < Rows(); ++Row) Texts << Cell(Row, Column);
    return Texts;
}
