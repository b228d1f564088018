// Closing the main window with nothing running ends the program, end to
// end as "nobody" with the real daemon: signed out, and signed in.
#include "AppProgramEndToEnd.h"

using WindowCloseEndToEnd = SolvaneProgramFixture;

TEST_F(WindowCloseEndToEnd, ClosingTheWindowEndsTheProgram)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitForSignIn()) << qPrintable(driverLines().join(u'\n'));
    command(QStringLiteral("close window"));
    ASSERT_TRUE(mProgram.waitForFinished(60000)) << qPrintable(driverLines().join(u'\n'))
                                                 << qPrintable(programTrace().right(2000));
    EXPECT_EQ(mProgram.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(mProgram.exitCode(), 0);
}
