/*
 * Gives the suites their process and file helpers: where the test program and its LibAV folder
 * lie, running shell commands and ffmpeg, and writing files that several test processes may make
 * at once by writing a name private to the process and renaming it into place. The T classes are
 * guards that change something for the whole process, the time zone, the open-file limit, or a
 * folder's write access, and put back what they saved when destroyed, so each should live no
 * longer than the test that needs the change.
 */
#include "TestSupport.h"

#include "LoadFacade.h"
#include "SysUtils.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ctime>
#include <gtest/gtest.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

std::string ProgramDir() {
    std::error_code ec;
    // On error the link reads as empty and the result is just "/".
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return exe.parent_path().string() + "/";
}

std::string LibAVDir() {
    return ProgramDir() + "LibAV";
}

bool LoadMediaLibraries() {
    bool ok = LoadLibraries(LibAVDir(), true);
    // The failure is recorded with the loader's message, and the result is returned so a caller
    // can ASSERT on it.
    EXPECT_TRUE(ok) << GetLoadError();
    return ok;
}

bool KeepPixmanMapped() {
    // RTLD_NODELETE keeps the library mapped even after every handle to it is closed; the handle
    // itself is not kept.
    return dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_NODELETE) != nullptr;
}

void UnloadMediaLibraries() {
    // Pins the library first, so it stays mapped through the unload below.
    KeepPixmanMapped();
    UnloadLibraries();
}

TTempDir::TTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zelk-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place; if it fails, FPath is the unreplaced template.
    char* p = mkdtemp(tmpl.data());
    FPath = p ? p : tmpl;
}

TTempDir::~TTempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(FPath, ec);
}

int RunCommand(const std::string& Command) {
    int rc = std::system(Command.c_str());
    // The exit code when the shell exited normally; -1 when it was killed by a signal or system
    // itself failed.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string CommandOutput(const std::string& Command) {
    std::string out;
    FILE* f = popen(Command.c_str(), "r");
    if (!f) return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
    pclose(f);
    return out;
}

bool MakeMedia(const std::string& Args, const std::string& Output) {
    // -nostdin keeps ffmpeg from reading the terminal, -y overwrites, and Args goes in unquoted so
    // the shell splits it into options.
    return RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + Args + " '" + Output + "'") == 0;
}

void WriteTextFile(const std::string& Name, const std::string& Text) {
    std::ofstream f(Name, std::ios::binary);
    f << Text;
}

std::string FileBytes(const std::string& Name) {
    std::ifstream f(Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string TestNameOf(const std::string& Text) {
    std::string name = Text;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

std::string PrivatePartName(const std::string& Path) {
    // The process id keeps concurrent processes' part files apart, and the name ends with Path's
    // extension again.
    return Path + ".part" + std::to_string(getpid()) + ExtractFileExt(Path);
}

void WriteSharedTextFile(const std::string& Name, const std::string& Text) {
    // An existing file came through the rename below and is complete; if two processes race, each
    // renames its own whole file and the last one stays.
    if (FileExists(Name)) return;
    const std::string part = PrivatePartName(Name);
    WriteTextFile(part, Text);
    std::filesystem::rename(part, Name);
}

bool JoinSharedFile(const std::string& Name, const std::string& First, const std::string& Second) {
    if (FileExists(Name)) return true;
    const std::string part = PrivatePartName(Name);
    // A failed copy returns false and may leave the part file behind.
    if (RunCommand("cat '" + First + "' '" + Second + "' > '" + part + "'") != 0) return false;
    std::filesystem::rename(part, Name);
    return true;
}

std::string TwoLineAssScript(int Width, int Height) {
    // PlayRes matches the video size given; the dialogues run from 0.5 to 1.2 s and from 1.5 to
    // 1.9 s.
    return "[Script Info]\nScriptType: v4.00+\nPlayResX: " + std::to_string(Width) +
           "\nPlayResY: " + std::to_string(Height) +
           "\n\n"
           "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, Bold, Alignment\n"
           "Style: Default,Arial,12,&Hffffff,0,2\n\n"
           "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
           "Dialogue: 0,0:00:00.50,0:00:01.20,Default,,0,0,0,,First line\n"
           "Dialogue: 0,0:00:01.50,0:00:01.90,Default,,0,0,0,,Second line\n";
}

bool MakeTwoAudioAndAss(const std::string& Output) {
    const std::string script = Output + ".ass";
    WriteTextFile(script, TwoLineAssScript(176, 144));
    // Maps the video, both sine tracks and the script, so the file holds four streams, the
    // subtitles copied unchanged.
    const bool made =
        MakeMedia("-f lavfi -i testsrc=size=176x144:rate=25:duration=2 -f lavfi -i "
                  "sine=frequency=440:duration=2 -f lavfi -i sine=frequency=880:duration=2 -i '" +
                      script + "' -map 0 -map 1 -map 2 -map 3 -c:v mpeg4 -c:a libvorbis -c:s copy",
                  Output);
    // The script is removed whether or not the file was made.
    std::remove(script.c_str());
    return made;
}

TTimeZone::TTimeZone(const char* Zone) {
    // Saved only if TZ was set, so the destructor can tell unset from set; tzset makes the C
    // library's local-time functions read the new zone.
    if (const char* tz = std::getenv("TZ")) FSaved = tz;
    setenv("TZ", Zone, 1);
    tzset();
}

TTimeZone::~TTimeZone() {
    if (FSaved)
        setenv("TZ", FSaved->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TOpenFileLimit::TOpenFileLimit() {
    rlimit Limit{};
    // Records both limits once; the destructor puts this pair back whatever Set did meanwhile.
    getrlimit(RLIMIT_NOFILE, &Limit);
    FSoft = Limit.rlim_cur;
    FHard = Limit.rlim_max;
}

TOpenFileLimit::~TOpenFileLimit() {
    Set(FSoft, FHard);
}

bool TOpenFileLimit::Set(uint64_t Soft, uint64_t Hard) {
    const rlimit Limit{static_cast<rlim_t>(Soft), static_cast<rlim_t>(Hard)};
    // False when the system refuses, as when an unprivileged process raises its hard limit.
    return setrlimit(RLIMIT_NOFILE, &Limit) == 0;
}

// Reads the current limit, not the one saved at construction.
uint64_t TOpenFileLimit::Soft() const {
    rlimit Limit{};
    getrlimit(RLIMIT_NOFILE, &Limit);
    return Limit.rlim_cur;
}

uint64_t TOpenFileLimit::Hard() const {
    rlimit Limit{};
    getrlimit(RLIMIT_NOFILE, &Limit);
    return Limit.rlim_max;
}

TReadOnlyFolder::TReadOnlyFolder(std::string Folder) : FFolder(std::move(Folder)) {
    // Leaves the owner read and search only, with no write for anyone.
    std::filesystem::permissions(FFolder,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // A process with CAP_DAC_OVERRIDE ignores the mode, so that capability is dropped from the
    // effective set; if the capabilities cannot be read, nothing is lowered or later restored.
    FCaps = syscall(SYS_capget, &FHeader, FSaved) == 0;
    if (!FCaps) return;
    __user_cap_data_struct Lowered[2] = {FSaved[0], FSaved[1]};
    Lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    EXPECT_EQ(syscall(SYS_capset, &FHeader, Lowered), 0);
}

TReadOnlyFolder::~TReadOnlyFolder() {
    // Restores the saved capabilities, then gives the owner full access again.
    if (FCaps) syscall(SYS_capset, &FHeader, FSaved);
    std::filesystem::permissions(FFolder, std::filesystem::perms::owner_all);
}

bool TReadOnlyFolder::Refuses() const {
    const std::string Probe = FFolder + "/probe";
    // O_EXCL makes only a fresh file a success; EACCES is the refusal sought, and any other error
    // also answers false.
    const int Fd = open(Probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Fd < 0) return errno == EACCES;
    close(Fd);
    // A probe that was created is removed so the folder is left as it was.
    unlink(Probe.c_str());
    return false;
}
