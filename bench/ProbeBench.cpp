// The probe against the programs a user would otherwise run: open, information and one frame at the
// middle, against ffprobe plus an ffmpeg single-frame grab of the same file, in the same run.
//
//   bench_probe [file] [rounds]    (without a file, a 10 s 320x240 H.264/AAC file is made beside it)
#include "AVProbe.h"
#include "BenchSupport.h"
#include "FFmpeg.h"
#include "LoadFacade.h"
#include "SysUtils.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point T) {
    return std::chrono::duration<double, std::milli>(Clock::now() - T).count();
}

int Run(const std::string& Command) {
    return std::system(Command.c_str());
}

// The clip is made in Dir, which must end with a separator, only when no file of that name is
// there, so later runs reuse it.
std::string MakeBenchFile(const std::string& Dir) {
    std::string file = Dir + "bench-probe.mp4";
    if (!FileExists(file))
        Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=10 "
            "-f lavfi -i sine=duration=10 -c:v libx264 -pix_fmt yuv420p -c:a aac '" +
            file + "'");
    return file;
}

} // namespace

int main(int argc, char** argv) {
    // Set before QGuiApplication is made, so the probe runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    InitDecimalSeparatorFromSystem();
    InitializeEngineUnit();
    std::string dir = QCoreApplication::applicationDirPath().toStdString() + "/";
    if (!LoadLibraries(dir + "LibAV", true)) {
        std::fprintf(stderr, "%s\n", GetLoadError().c_str());
        return 1;
    }
    std::string file = argc > 1 ? argv[1] : MakeBenchFile(dir);
    // A zero, negative or non-numeric count (atoi gives 0) falls back to 20.
    int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
    if (rounds <= 0) rounds = 20;

    int64_t middle = 0;
    size_t textBytes = 0;
    int frameWidth = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        // A fresh probe each round, so every round pays the open and the analysis; only the last
        // round's size, middle and width are kept for the report.
        TAVProbe probe;
        if (!probe.LoadFile(file, "")) {
            std::fprintf(stderr, "%s\n", probe.LastError().c_str());
            return 1;
        }
        TAVFileInfo info;
        TVideoStreamInfo video;
        probe.GetFileInfo(info);
        probe.GetVideoStreamInfo(-1, video);
        textBytes = probe.GetInfoText().size();
        // The duration is halved in the same units the code later divides by 1e6 for seconds: a 10
        // s file gives 5000000, printed as "5.000"; without a known duration the frame is read at
        // 0.
        middle = info.Duration > 0 ? info.Duration / 2 : 0;
        probe.Seek(-1, middle);
        frameWidth = probe.ReadVideoFrame(-1)->Width();
    }
    double probeMs = MsSince(t0) / rounds;

    // The programs read "." whatever the user's separator.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(middle) / 1e6);
    t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        // Both programs start through the shell each round, so their time includes process
        // start-up; the file name is passed in single quotes.
        Run("ffprobe -v error -show_format -show_streams '" + file + "' > /dev/null");
        Run("ffmpeg -nostdin -v error -ss " + std::string(seconds) + " -i '" + file +
            "' -frames:v 1 -pix_fmt bgr24 -f rawvideo -y /dev/null");
    }
    double programsMs = MsSince(t0) / rounds;

    std::printf("file %s, %d rounds (report %zu bytes, frame %d wide at %s s)\n", file.c_str(), rounds,
                textBytes, frameWidth, seconds);
    std::printf("probe: open, information, one frame   %8.2f ms a round\n", probeMs);
    std::printf("ffprobe + ffmpeg single-frame grab    %8.2f ms a round\n", programsMs);
    std::printf("probe / programs                      %8.3f\n", probeMs / programsMs);
    UnloadMediaLibraries();
    FinalizeEngineUnit();
    // Exits 0 when the probe is no slower than the programs and 2 otherwise, so a script can use
    // it as a pass or fail check.
    return probeMs <= programsMs ? 0 : 2;
}
