// A classic account signed in while the preferred language is another
// than English, end to end: the program Solvane as "nobody" with the real
// daemon and stand-ins shows the relaunch notice, writes English first,
// ends and starts again by its own path.
#include "AppProgramEndToEnd.h"

#include <QDirIterator>

#include <signal.h>

namespace {

// The program's processes of this test's root other than `except`.
QList<qint64> programsOfRoot(const QString &root, qint64 except)
{
    QList<qint64> out;
    const QString exe = QFileInfo(QStringLiteral(SOLVANE_APP_BINARY)).canonicalFilePath();
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 id = pid.toLongLong(&ok);
        if (!ok || id == except)
            continue;
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != exe)
            continue;
        QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
        if (env.open(QIODevice::ReadOnly) && env.readAll().split('\0').contains("SOLVANE_ROOT=" + root.toUtf8()))
            out << id;
    }
    return out;
}

} // namespace

class LanguageRelaunchEndToEnd : public SolvaneProgramFixture {
protected:
    void TearDown() override
    {
        for (qint64 pid : programsOfRoot(mRoot->path(), mProgram.processId()))
            ::kill(pid_t(pid), SIGKILL);
        SolvaneProgramFixture::TearDown();
    }
};

TEST_F(LanguageRelaunchEndToEnd, AClassicAccountInFrenchRestartsInEnglish)
{
    addAccount(QStringLiteral("carl"), QStringLiteral("pw carl"),
               {{QStringLiteral("acctype"), QStringLiteral("SOLVANE")},
                {QStringLiteral("mappedusername"), QStringLiteral("carl")},
                {QStringLiteral("mappedpassword"), QStringLiteral("pw carl")},
                {QStringLiteral("server1"), QStringLiteral("classic1")},
                {QStringLiteral("server2"), QStringLiteral("127.0.0.1")},
                {QStringLiteral("server5"), QStringLiteral("127.0.0.1")}});
    const QString prefs = mHome + QStringLiteral("/.local/share/Solvane/Languages.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(prefs).path()));
    ASSERT_TRUE(PropertyList::writeFile(prefs, QVariantMap{{QStringLiteral("AppleLanguages"),
                                                            QStringList{"fr", "en", "de", "es"}}}));
    chownAll(mHome, kNobody, mGid);

    startProgram(QStringLiteral("carl"), QStringLiteral("pw carl"));
    const QString notice = waitForLine(QStringLiteral("alert Relaunching"), 120000);
    ASSERT_EQ(notice, QStringLiteral("alert Relaunching the application as localization is not supported for this account."))
        << qPrintable(driverLines().join(u'\n')) << qPrintable(programTrace().right(3000));
    // The driver answers "OK"; two seconds later the program ends by itself
    // and another starts.
    ASSERT_TRUE(mProgram.waitForFinished(60000))
        << qPrintable(driverLines().join(u'\n')) << qPrintable(programTrace().right(3000))
        << qPrintable(PropertyList::readDictionary(prefs).value(QStringLiteral("AppleLanguages")).toStringList().join(u','));
    EXPECT_EQ(mProgram.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(mProgram.exitCode(), 0);
    EXPECT_EQ(PropertyList::readDictionary(prefs).value(QStringLiteral("AppleLanguages")).toStringList(),
              (QStringList{"en", "fr", "de", "es"}));
    EXPECT_TRUE(waitFor([&] { return !programsOfRoot(mRoot->path(), mProgram.processId()).isEmpty(); }, 30000))
        << "the program started again";
}
