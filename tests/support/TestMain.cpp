// Test entry point: a QApplication on the offscreen platform, so widget,
// timer and socket code runs as it does in the client. The shared state reads
// no Wi-Fi and sets no sound output of this computer (null backends).
#include "NullBackends.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testsupport::useHostBackends(Platform::SessionBackends::null());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
