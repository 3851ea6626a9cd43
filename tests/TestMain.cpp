// Every suite runs headless with a GUI application (fonts for bitmaps) and the engine unit set up.
#include "FFmpeg.h"
#include "SysUtils.h"

#include <QGuiApplication>
#include <clocale>
#include <gtest/gtest.h>
#include <sched.h>

int main(int argc, char** argv) {
#ifdef __SANITIZE_THREAD__
    // The media libraries' codec threads hand their buffers on through atomics of uninstrumented code,
    // which ThreadSanitizer cannot see. On one processor the converter gives its jobs none.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
    sched_setaffinity(0, sizeof(one), &one);
#endif
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    InitDecimalSeparatorFromSystem();
    ::testing::InitGoogleTest(&argc, argv);
    InitializeEngineUnit();
    int rc = RUN_ALL_TESTS();
    FinalizeEngineUnit();
    return rc;
}
