// Every suite runs headless with a GUI application (fonts for bitmaps) and the engine unit set up.
#include "FFmpeg.h"
#include "SysUtils.h"

#include <QGuiApplication>
#include <clocale>
#include <gtest/gtest.h>

// The sanitizer runtime of GCC 12 misreads the dynamic TLS ranges of glibc 2.36 and crashes in its
// leak scan at exit; without intercepting __tls_get_addr the scan is sound.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    InitDecimalSeparatorFromSystem();
    ::testing::InitGoogleTest(&argc, argv);
    InitializeEngineUnit();
    int rc = RUN_ALL_TESTS();
    FinalizeEngineUnit();
    return rc;
}
