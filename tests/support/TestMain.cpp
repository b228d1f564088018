// gtest main for every test binary: a Qt core application (for event loops,
// timers and sockets), English C locale, and no display needed.
#include <QCoreApplication>
#include <QLocale>

#include <gmock/gmock.h>

#include "TestExit.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    endTestRun(RUN_ALL_TESTS());
}
