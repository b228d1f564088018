// gtest main of the monitor's tests: a widget application on the offscreen
// platform, English C locale, the monitor's settings table.
#include "utility/Program.h"

#include <QApplication>
#include <QLocale>

#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    Program::setKind(ProgramKind::Monitor);
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
