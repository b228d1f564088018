// The program's composition: Solvane itself, run as "nobody" with the real
// daemon and the stand-ins, checks once every tab is made and tied that
// each hook its tabs call out through is installed, and traces the census.
// A hook left out of the wiring shows here as "Hook not installed: ...",
// whatever the tests of each tab (which install their own fakes) say.
#include "AppProgramEndToEnd.h"

#include <QRegularExpression>

namespace {

class CompositionEndToEnd : public SolvaneProgramFixture {};

TEST_F(CompositionEndToEnd, EveryHookOfTheTabsIsInstalledAndTheAccountSignsIn)
{
    startProgram(QStringLiteral("alice"), QStringLiteral("pa55 w&rd"));
    ASSERT_TRUE(waitFor([&] { return programTrace().contains(QLatin1String("Hook census: ")); }, 60000))
        << programTrace().toStdString();
    const QString trace = programTrace();

    QStringList missing;
    for (const QString &line : trace.split(u'\n'))
        if (line.contains(QLatin1String("Hook not installed: ")))
            missing << line;
    EXPECT_TRUE(missing.isEmpty()) << missing.join(u'\n').toStdString();

    const QRegularExpression all(QStringLiteral("All application hooks are installed \\((\\d+)\\)"));
    const QRegularExpressionMatch counted = all.match(trace);
    ASSERT_TRUE(counted.hasMatch()) << trace.toStdString();
    const QRegularExpressionMatch census =
        QRegularExpression(QStringLiteral("Hook census: (\\d+) of (\\d+) installed")).match(trace);
    ASSERT_TRUE(census.hasMatch());
    EXPECT_EQ(census.captured(1), census.captured(2));
    EXPECT_EQ(census.captured(2), counted.captured(1));
    // The census covers the tabs' hooks, not a handful.
    EXPECT_GT(counted.captured(1).toInt(), 150);

    // The composed program works: the account signs in through it.
    EXPECT_TRUE(waitForSignIn()) << driverLines().join(u'\n').toStdString();
}

} // namespace
