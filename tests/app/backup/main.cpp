// The Backup tab's tests need a QApplication for the widgets (offscreen).
#include <QApplication>
#include <QLocale>

#include "settingskeys/Program.h"

#include <gtest/gtest.h>
#include "TestExit.h"

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    Program::setKind(ProgramKind::Application);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Each test reads the application's settings table, whatever the one
    // before it left.
    struct ApplicationKind : ::testing::EmptyTestEventListener {
        void OnTestStart(const ::testing::TestInfo &) override { Program::setKind(ProgramKind::Application); }
    };
    ::testing::UnitTest::GetInstance()->listeners().Append(new ApplicationKind);
    endTestRun(RUN_ALL_TESTS());
}
