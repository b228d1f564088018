// The shell's tests need a QApplication for their widgets (offscreen).
#include <QApplication>

#include <gtest/gtest.h>
#include "TestExit.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    endTestRun(RUN_ALL_TESTS());
}
