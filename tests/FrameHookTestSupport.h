#pragma once
// Helpers of the frame-hook suites: the project's plug-ins and their call records, the
// argument array, the library log, and small hand-made pictures.
#include "FFmpeg.h"
#include "FrameHook.h"
#include "LibAVHeaders.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

// A plug-in built into the vhook folder beside the test programs.
std::string PluginPath(const std::string& Name);
// The call record of the plug-in loaded from Path ("" when it is not loaded).
std::string PluginTrace(const std::string& Path);
void ResetPluginTrace(const std::string& Path);
// The records of every plug-in of the vhook folder: a loaded plug-in stays loaded for the process.
void ResetPluginTraces();
bool PluginLoaded(const std::string& Path);

// The argument array of the plug-in interface: the words, then a nil.
class THookArgs {
  public:
    explicit THookArgs(std::vector<std::string> Words);
    int Argc() const { return static_cast<int>(FWords.size()); }
    char** Argv() { return FArgv.data(); }

  private:
    std::vector<std::string> FWords;
    std::vector<char*> FArgv;
};

struct TLogLine {
    int Level;
    std::string Text;
};
// Routes the media libraries' messages into LibraryLog(), emptied first.
void CaptureLibraryLog();
std::vector<TLogLine>& LibraryLog();
// The captured messages of error level and worse.
std::vector<std::string> ErrorLines();

// A gray picture with a known pattern.
class TPlanes {
  public:
    TPlanes(int Width, int Height);
    static uint8_t Initial(int X, int Y) { return static_cast<uint8_t>(X * 7 + Y * 29); }
    uint8_t At(int X, int Y) const { return FData[static_cast<size_t>(Y * FWidth + X)]; }
    TFrameHookPicture Record();

  private:
    int FWidth;
    std::vector<uint8_t> FData;
};

// A frame with its own buffer; every sample of plane P at (x, y) is Sample(P, x, y).
FramePtr MakeFrame(AVPixelFormat Format, int Width, int Height);
uint8_t Sample(int Plane, int X, int Y);
// A new reference to the same buffers.
FramePtr RefFrame(const AVFrame* F);
// Width and height of plane P of F, in samples (bytes for packed formats).
int PlaneWidth(const AVFrame* F, int P);
int PlaneHeight(const AVFrame* F, int P);
int PlaneCount(const AVFrame* F);
// Same format, size and samples.
bool SamePicture(const AVFrame* A, const AVFrame* B);
