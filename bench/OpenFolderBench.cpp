// Open Folder on a tree of small MP4 files: the time the main window takes to queue and build every
// row, against the least work a folder needs, in the same run: each file opened and analysed once
// (avformat_open_input and avformat_find_stream_info) in this process, each kept open until the
// round ends as a queued job keeps its input. The first click of the fresh process comes first and is
// told apart: the window loads the libraries then, makes its options window and meets every cache
// cold; it is set against the median of the least work's rounds. The open-file limit is raised as
// the program raises it, and the tree is made in a temporary folder, removed at the end.
//
//   bench_open_folder [files] [rounds]    (default: 200 files; after the first click 5 rounds of
//                                          each side, alternating)
#include "AVFormatHlpr.h"
#include "LoadFacade.h"
#include "MainFrm.h"
#include "SysUtils.h"
#include "ToolSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Page faults of the process so far: a fresh page costs a fault and its clearing.
long MinorFaults() {
    rusage Usage{};
    getrusage(RUSAGE_SELF, &Usage);
    return Usage.ru_minflt;
}

// Resident memory of the process, in KB.
long ResidentKb() {
    long Pages = 0, Resident = 0;
    if (FILE* F = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(F, "%ld %ld", &Pages, &Resident) != 2) Resident = 0;
        std::fclose(F);
    }
    return Resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Each side starts from the same heap: without this the side that runs second reuses the pages the
// first one freed, and the first pays every fault.
void StartClean() {
    malloc_trim(0);
}

double Median(std::vector<double> V) {
    std::sort(V.begin(), V.end());
    return V.empty() ? 0 : V[V.size() / 2];
}

// Files spread over ten folders, each a copy of one small clip.
QStringList MakeTree(const QString& Dir, const QString& Top, int Count) {
    QDir().mkpath(Dir);
    const QString Clip = Dir + "/clip.mp4";
    if (!QFile::exists(Clip))
        MakeClip(Clip, "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i sine=duration=1 "
                       "-c:v libx264 -preset ultrafast -c:a aac");
    QDir(Top).removeRecursively();
    QStringList Made;
    for (int I = 0; I < Count; ++I) {
        const QString Folder = QString("%1/folder%2").arg(Top).arg(I % 10);
        QDir().mkpath(Folder);
        const QString File = QString("%1/clip%2.mp4").arg(Folder).arg(I, 3, 10, QChar('0'));
        QFile::copy(Clip, File);
        Made << File;
    }
    return Made;
}

// The least work a folder needs: each file opened and analysed once. The files stay open until the
// clock stops, as the window's jobs hold theirs.
double LeastWorkRound(const QStringList& Inputs) {
    std::vector<AVFormatContext*> Opened;
    Opened.reserve(static_cast<size_t>(Inputs.size()));
    QElapsedTimer Clock;
    Clock.start();
    for (const QString& Input : Inputs) {
        AVFormatContext* Context = nullptr;
        if (lav::avformat_open_input(&Context, QFile::encodeName(Input).constData(), nullptr, nullptr) < 0)
            continue;
        Opened.push_back(Context);
        if (lav::avformat_find_stream_info(Context, nullptr) < 0)
            std::printf("least work: %s not analysed\n", qPrintable(Input));
    }
    const double Ms = Clock.nsecsElapsed() / 1e6;
    if (static_cast<int>(Opened.size()) != Inputs.size())
        std::printf("least work: only %zu opened\n", Opened.size());
    for (AVFormatContext*& Context : Opened) lav::avformat_close_input(&Context);
    return Ms;
}

} // namespace

int main(int argc, char** argv) {
    // As the program does first. A queued job holds two descriptors (its input and the output file
    // its set-up made); the window's check counts KeptJobDescriptors (4), twice that, for each job
    // kept, so that its count stays above the truth between listings.
    RaiseOpenFileLimit();
    TToolStartUp StartUp(argc, argv);
    const int Count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int Rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const QTemporaryDir Work(QDir::tempPath() + "/bench-open-folder-XXXXXX");
    if (!Work.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder: %s\n", qPrintable(Work.errorString()));
        return 1;
    }
    const QString Dir = Work.path();
    const QStringList Inputs = MakeTree(Dir, Dir + "/tree", Count);
    QStringList Files, Folders;
    auto Services = MakeScriptedServices(Dir + "/out/", Files, Folders);
    QDir(Dir + "/out").removeRecursively();
    TfrmMain Main(Services);
    Main.show();

    // One Open Folder of the whole tree: its time, page faults and the resident memory it added a file.
    struct TClick {
        double Ms, Faults, HeldKb;
    };
    const auto Click = [&] {
        Main.Btn_ClearClick();
        QDir(Dir + "/out").removeRecursively();
        QDir().mkpath(Dir + "/out");
        Folders << Dir + "/tree";
        StartClean();
        const long Resident = ResidentKb();
        const long Faults = MinorFaults();
        QElapsedTimer Clock;
        Clock.start();
        Main.IFOFiles1Click();
        const TClick C{Clock.nsecsElapsed() / 1e6, static_cast<double>(MinorFaults() - Faults),
                       static_cast<double>(ResidentKb() - Resident) / Count};
        if (Main.Zelka->Jobs().Count() != Count)
            std::printf("window: %d jobs of %d\n", Main.Zelka->Jobs().Count(), Count);
        return C;
    };

    // The libraries are loaded by the window's first build, as in the program.
    const TClick First = Click();
    if (!LibrariesLoaded()) {
        std::fprintf(stderr, "%s\n", GetLoadError().c_str());
        return 1;
    }
    std::printf("first click: window %.0f ms (%.0f page faults, %.0f KB held a file, the libraries' load "
                "and the options window included)\n",
                First.Ms, First.Faults, First.HeldKb);

    std::vector<double> Window, Least, WindowFaults, LeastFaults, HeldKb;
    for (int Round = 0; Round < Rounds; ++Round) {
        const TClick C = Click();
        Window.push_back(C.Ms);
        WindowFaults.push_back(C.Faults);
        HeldKb.push_back(C.HeldKb);
        Main.Btn_ClearClick();
        StartClean();
        const long Faults = MinorFaults();
        Least.push_back(LeastWorkRound(Inputs));
        LeastFaults.push_back(static_cast<double>(MinorFaults() - Faults));
        std::printf(
            "round %d: window %.0f ms (%.0f page faults, %.0f KB held a file), least work %.0f ms (%.0f "
            "page faults)\n",
            Round + 1, Window.back(), WindowFaults.back(), HeldKb.back(), Least.back(), LeastFaults.back());
    }
    const double W = Median(Window), L = Median(Least);
    std::printf("%d files, median of %d rounds: window %.0f ms (%.2f ms a file, %.0f KB held a file), least "
                "work %.0f ms (%.2f ms a file)\n",
                Count, Rounds, W, W / Count, Median(HeldKb), L, L / Count);
    std::printf("first click / least work %.2f (goal <= 2), window / least work %.2f\n",
                L > 0 ? First.Ms / L : 0.0, L > 0 ? W / L : 0.0);
    return 0;
}
