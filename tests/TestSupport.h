#pragma once
// Shared helpers of the suites: the program folder, the LibAV folder, temporary folders, fixtures, the
// process's time zone and open-file limits for a while.
#include <cstdint>
#include <optional>
#include <string>

#include <linux/capability.h>

// Folder of the test binaries, with a trailing '/'.
std::string ProgramDir();
// The LibAV folder the build lays out beside the binaries.
std::string LibAVDir();
// Loads the media libraries from the LibAV folder once; fails the test when that is not possible.
bool LoadMediaLibraries();
// libpixman (libavcodec needs it through librsvg and cairo) allocates in its constructor and keeps
// the blocks in its own globals only, so every unload of the set would count as a leak in the
// sanitizer build. Keeping that one system library mapped is all it takes; it is no media object.
bool KeepPixmanMapped();
// Unloads the set, pixman kept mapped.
void UnloadMediaLibraries();

// A fresh folder removed when the object goes.
class TTempDir {
  public:
    TTempDir();
    ~TTempDir();
    const std::string& Path() const { return FPath; }
    std::string File(const std::string& Name) const { return FPath + "/" + Name; }

  private:
    std::string FPath;
};

// A case's description as a test name: letters and digits, "_" for anything else.
std::string TestNameOf(const std::string& Text);
// Runs a command through the shell; returns its exit status.
int RunCommand(const std::string& Command);
// Runs a command and returns what it printed on standard output.
std::string CommandOutput(const std::string& Command);
// Makes a media file with the ffmpeg program (arguments between "-y" and the output name).
bool MakeMedia(const std::string& Args, const std::string& Output);
void WriteTextFile(const std::string& Name, const std::string& Text);
// A file's bytes; "" for a file that cannot be read.
std::string FileBytes(const std::string& Name);
// A fixture shared by suites that run side by side is made under this private name (the same
// extension) and then moved in place at once, so no process reads one half made.
std::string PrivatePartName(const std::string& Path);
// Writes a shared text fixture that way, unless it is there already.
void WriteSharedTextFile(const std::string& Name, const std::string& Text);
// Writes First followed by Second as the shared fixture Name that way, unless it is there already.
bool JoinSharedFile(const std::string& Name, const std::string& First, const std::string& Second);
// An ASS script of two events (0.5 s to 1.2 s, 1.5 s to 1.9 s) for a picture of the size given.
std::string TwoLineAssScript(int Width, int Height);
// Makes a Matroska file of 2 s: 176x144 MPEG-4 video, two Vorbis tracks and an ASS subtitle of two
// events (0.5 s to 1.2 s, 1.5 s to 1.9 s), from a script written beside it for the while.
bool MakeTwoAudioAndAss(const std::string& Output);

// The time zone of the process for one scope; restored after it.
class TTimeZone {
  public:
    explicit TTimeZone(const char* Zone);
    ~TTimeZone();
    TTimeZone(const TTimeZone&) = delete;
    TTimeZone& operator=(const TTimeZone&) = delete;

  private:
    std::optional<std::string> FSaved;
};

// Nothing can be made or removed in a folder while this lives, for root too: its mode leaves writing
// out, and this thread gives up the capability that passes over modes (what the test then does on this
// thread meets the folder as a user would).
class TReadOnlyFolder {
  public:
    explicit TReadOnlyFolder(std::string Folder);
    ~TReadOnlyFolder();
    TReadOnlyFolder(const TReadOnlyFolder&) = delete;
    TReadOnlyFolder& operator=(const TReadOnlyFolder&) = delete;
    // A file cannot be made there.
    bool Refuses() const;

  private:
    std::string FFolder;
    __user_cap_header_struct FHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct FSaved[2]{};
    bool FCaps = false;
};

// The process's open-file limits, put back when the object goes (lowering the hard limit cannot be
// undone without privileges: the suites run each case in its own process).
class TOpenFileLimit {
  public:
    TOpenFileLimit();
    ~TOpenFileLimit();
    TOpenFileLimit(const TOpenFileLimit&) = delete;
    TOpenFileLimit& operator=(const TOpenFileLimit&) = delete;
    // False when the system refuses.
    bool Set(uint64_t Soft, uint64_t Hard);
    uint64_t Soft() const;
    uint64_t Hard() const;
    uint64_t OriginalHard() const { return FHard; }

  private:
    uint64_t FSoft = 0, FHard = 0;
};
