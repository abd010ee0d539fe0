#include <QGuiApplication>
#include <gtest/gtest.h>

// The scanner posts its work to the Qt event loop, so every test runs inside an application.
// Without a display the tests run offscreen.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
