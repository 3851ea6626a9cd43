// The window suites run headless with a widget application and the engine unit set up.
#include "FFmpeg.h"
#include "SysUtils.h"

#include <QApplication>
#include <clocale>
#include <dlfcn.h>
#include <gtest/gtest.h>

// Same reason as in the engine suites' main: GCC 12's leak scan misreads glibc 2.36's TLS ranges.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

int main(int argc, char** argv) {
    // Unloading the media libraries (a change of "Load VerNum DLL") also unloads the drawing library
    // that libavfilter pulls in, and its start-up tables would count as leaked: keep it resident.
    dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_NODELETE);
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // A test closes windows; that must not end event loops a later case runs.
    app.setQuitOnLastWindowClosed(false);
    setlocale(LC_NUMERIC, "C");
    InitDecimalSeparatorFromSystem();
    ::testing::InitGoogleTest(&argc, argv);
    InitializeEngineUnit();
    int rc = RUN_ALL_TESTS();
    FinalizeEngineUnit();
    return rc;
}
