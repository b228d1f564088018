// The sign-in tests need a QApplication (the login view) on the offscreen
// platform, in the English C locale.
#include <QApplication>
#include <QLocale>

#include <gmock/gmock.h>
#include "TestExit.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    endTestRun(RUN_ALL_TESTS());
}
