// gtest main of the monitor's tests: a widget application on the offscreen
// platform (or the one SOLVANE_TEST_PLATFORM names, for a child that must
// show on a display), English C locale, the monitor's settings table.
#include "settingskeys/Program.h"

#include <QApplication>
#include <QLocale>

#include <gmock/gmock.h>
#include "TestExit.h"

int main(int argc, char **argv)
{
    const QByteArray platform = qgetenv("SOLVANE_TEST_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    QLocale::setDefault(QLocale::c());
    Program::setKind(ProgramKind::Monitor);
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    endTestRun(RUN_ALL_TESTS());
}
