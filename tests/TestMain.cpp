// Every suite runs headless with a GUI application (fonts for bitmaps) and the engine unit set up.
#include "FFmpeg.h"
#include "SysUtils.h"

#include <QGuiApplication>
#include <clocale>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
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
