// The window suites run headless with a widget application and the engine unit set up.
#include "FFmpeg.h"
#include "SysUtils.h"

#include <QApplication>
#include <QThreadPool>
#include <chrono>
#include <clocale>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

int ThreadCount() {
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);)
        if (Line.rfind("Threads:", 0) == 0) return std::stoi(Line.substr(8));
    return 0;
}

// Painting large areas runs on Qt's shared thread pool. Its threads are detached: after the pool
// has let them go they still tear down their thread data, which the leak check, run at exit, would
// otherwise catch half done. So the pool is emptied and its threads are given time to be gone.
void EndQtThreads(int Before) {
    QThreadPool::globalInstance()->waitForDone();
    for (int I = 0; I < 200 && ThreadCount() > Before; ++I)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

int main(int argc, char** argv) {
    // Unloading the media libraries (a change of "Load VerNum DLL") also unloads the drawing library
    // that libavfilter pulls in, and its start-up tables would count as leaked: keep it resident.
    dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_NODELETE);
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // A test closes windows; that must not end event loops a later case runs.
    app.setQuitOnLastWindowClosed(false);
    const int Threads = ThreadCount();
    setlocale(LC_NUMERIC, "C");
    InitDecimalSeparatorFromSystem();
    ::testing::InitGoogleTest(&argc, argv);
    InitializeEngineUnit();
    int rc = RUN_ALL_TESTS();
    EndQtThreads(Threads);
    FinalizeEngineUnit();
    return rc;
}
