// How the main window's event loop keeps up while three jobs run on worker threads: a 10 ms timer
// on the main thread over the whole run, and how often progress reaches the rows.
//
//   bench_window [seconds] [size]    (default: three 60 s clips of 640x480, made beside the program)
//
// Prints the timer's lateness (median, 99th percentile, maximum) and, per row, the median time
// between progress updates against the component's progress interval.
#include "MainFrm.h"
#include "ToolSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double Percentile(std::vector<double> V, double P) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    return V[std::min(V.size() - 1, static_cast<size_t>(P * static_cast<double>(V.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv) {
    TToolStartUp StartUp(argc, argv);
    const QString Seconds = argc > 1 ? argv[1] : "60", Size = argc > 2 ? argv[2] : "640x480";
    const QString Dir = QCoreApplication::applicationDirPath() + "/bench-window";
    QDir().mkpath(Dir);
    QStringList Files;
    const char* const Pictures[] = {"testsrc", "smptebars", "testsrc2"};
    for (const char* Picture : Pictures) {
        const QString File = QString("%1/%2-%3-%4.avi").arg(Dir, Picture, Seconds, Size);
        if (!QFile::exists(File) &&
            !MakeClip(File, QString("-f lavfi -i %1=size=%2:rate=25:duration=%3 -f lavfi -i sine=duration=%3 "
                                    "-c:v mpeg4 -q:v 3 -c:a mp2")
                                .arg(Picture, Size, Seconds)))
            return 1;
        Files << File;
    }
    QDir(Dir + "/out").removeRecursively();
    QStringList Folders;
    auto Services = MakeScriptedServices(Dir + "/out/", Files, Folders);

    TfrmMain Main(Services);
    Main.show();
    for (int I = 0; I < 3; ++I) Main.btnOpenClick();
    if (Main.Zelka->Jobs().Count() != 3) {
        std::fprintf(stderr, "could not queue the three clips\n");
        return 1;
    }

    QElapsedTimer Clock;
    std::vector<double> Lateness;
    std::vector<std::vector<double>> Updates(3);
    QObject::connect(Main.lvFiles, &QTableWidget::itemChanged, [&](QTableWidgetItem* Item) {
        if (Item->column() == TfrmMain::colProgress && !Item->text().isEmpty() && Item->row() < 3)
            Updates[Item->row()].push_back(Clock.nsecsElapsed() / 1e6);
    });
    QTimer Tick;
    Tick.setTimerType(Qt::PreciseTimer);
    Tick.setInterval(10);
    double Last = 0;
    QObject::connect(&Tick, &QTimer::timeout, [&] {
        const double Now = Clock.nsecsElapsed() / 1e6;
        Lateness.push_back(std::max(0.0, Now - Last - 10.0));
        Last = Now;
    });

    Clock.start();
    Main.btnOKClick();
    Tick.start();
    Last = Clock.nsecsElapsed() / 1e6;
    QObject::connect(&Tick, &QTimer::timeout, [&] {
        if (!Main.Running()) QCoreApplication::quit();
    });
    QCoreApplication::exec();
    const double RunMs = Clock.nsecsElapsed() / 1e6;

    std::printf("three jobs on worker threads: %.0f ms, %zu timer ticks of 10 ms\n", RunMs, Lateness.size());
    std::printf("timer lateness: median %.2f ms, 99th percentile %.2f ms (goal < 20), maximum %.2f ms\n",
                Percentile(Lateness, 0.5), Percentile(Lateness, 0.99), Percentile(Lateness, 1.0));
    for (int Row = 0; Row < 3; ++Row) {
        // The last change is the end of the job ("100%"), which follows the final report at once.
        std::vector<double> Gaps;
        for (size_t I = 1; I + 1 < Updates[Row].size(); ++I)
            Gaps.push_back(Updates[Row][I] - Updates[Row][I - 1]);
        std::printf("row %d: %zu progress updates, median gap %.0f ms (interval %d ms), last \"%s\"\n", Row,
                    Updates[Row].size(), Percentile(Gaps, 0.5), Main.Zelka->ProgressInterval(),
                    qPrintable(Main.lvFiles->item(Row, TfrmMain::colProgress)->text()));
    }
    return 0;
}
