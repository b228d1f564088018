#pragma once
// The set-up the window tests share where a window program runs as an
// ordinary user beside the real daemon: the user nobody (uid 65534) and
// its home under the test root, the stand-in account's stage (the utility
// stand-in, the account in its store, the backup set, the schedules and the
// account service), the sign-in that account leaves in the home, the home
// handed to its user, the daemon as root, and on failure (with
// SOLVANE_TEST_SHOW_TRACE set) the daemon's traces and the window
// program's own. A test may instead run the window program's controller in
// the test process itself, as root (runInTestProcess).
#include "DaemonEndToEnd.h"

#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <iostream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The stand-in account's scheduled-backup stage of profile under root, its
// files owned by owner, on the stand-in server "store1.example".
inline void setStandinStage(ScheduledBackupStage &stage, const QString &root, const QString &profile, const QString &user,
                            uid_t owner)
{
    stage.root = root;
    stage.profile = profile;
    stage.user = user;
    stage.server = QStringLiteral("store1.example");
    stage.owner = owner;
}

// The sign-in of the stand-in account (its password "secret-pw") as the
// application leaves it under home: the last sign-in and the account's own
// login details, which the daemon reads before it registers a monitor.
// Like the application's, they name no profile: whose they are is the
// home's user, profile.
inline bool writeStandinLoginDetails(const QString &home, const QString &account, const QString &profile,
                                     const QString &server)
{
    Q_UNUSED(profile);
    const QVariantMap details{{"Username", account},
                              {"SolvaneUsername", account},
                              {"UserAtServer", account + QLatin1Char('@') + server},
                              {"serverName", server},
                              {"EPassword", HavrelExtension::encryptedString(QStringLiteral("secret-pw"))},
                              {"SolvanePassword", HavrelExtension::encryptedString(QStringLiteral("secret-pw"))},
                              {"isVorn", true},
                              {"isZOZ", true}};
    const QString solvane = home + QStringLiteral("/.local/share/Solvane");
    const QString own = solvane + QStringLiteral("/Accounts/") + account + QStringLiteral("/LoginDetails.plist");
    return QDir().mkpath(QFileInfo(own).path())
           && PropertyList::writeFile(solvane + QStringLiteral("/LastUserLoginDetails.plist"), details)
           && PropertyList::writeFile(own, details);
}

// Hands home to nobody: its files theirs, home and its parent readable,
// the user's folder 0700. "" or what failed.
inline QString handHomeToNobody(const QString &root, const QString &home)
{
    QProcess chown;
    chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), home});
    if (!chown.waitForFinished(10000) || chown.exitCode() != 0)
        return QStringLiteral("chown failed");
    for (const QString &p : {root + QStringLiteral("/home"), home})
        ::chmod(QFile::encodeName(p).constData(), 0755);
    ::chmod(QFile::encodeName(home + QStringLiteral("/.local/share/Solvane")).constData(), 0700);
    return QString();
}

#if defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)
class WindowEndToEndFixture : public DaemonEndToEndFixture {
protected:
    WindowEndToEndFixture() : DaemonEndToEndFixture(QStringLiteral("nobody"), 65534) {}

    void TearDown() override
    {
        if (HasFailure() && qEnvironmentVariableIsSet("SOLVANE_TEST_SHOW_TRACE")) {
            const QString logs = home + QStringLiteral("/.local/share/Solvane/Logs");
            for (const QString &name : QDir(logs).entryList(QDir::Files)) {
                QFile trace(logs + u'/' + name);
                if (trace.open(QIODevice::ReadOnly))
                    std::cerr << name.toStdString() << ":\n" << trace.readAll().right(traceTail).constData() << '\n';
            }
        }
        DaemonEndToEndFixture::TearDown();
        if (mInTestProcess) {
            qunsetenv("SOLVANE_CONSOLE_USER");
            SettingsKeyTable::reset();
        }
    }

    // The window program's controller run in this test process (as root)
    // rather than as nobody in a child: the profile and the console user
    // become the running user, whose home under the root holds the
    // program's folder (0700), and the settings table is read afresh for
    // the program's kind. Called first in a test; the daemon started after
    // it serves the running user.
    void runInTestProcess(ProgramKind kind)
    {
        const passwd *pw = ::getpwuid(::getuid());
        profile = pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
        profileUid.reset();
        home = root.file(QStringLiteral("/home/") + profile);
        Program::setKind(kind);
        SettingsKeyTable::reset();
        qputenv("SOLVANE_CONSOLE_USER", profile.toLocal8Bit());
        const QString share = home + QStringLiteral("/.local/share/Solvane");
        QDir().mkpath(share);
        ::chmod(QFile::encodeName(share).constData(), 0700);
        mInTestProcess = true;
    }

    // The stand-in account user's stage with its backup set and schedules,
    // and the sign-in it leaves in the home. "" or what failed.
    QString stageWindowAccount(const QString &user, const QStringList &backupSet,
                               const QList<SolvaneScheduleItem> &schedules = {})
    {
        const QString staged = prepareStage(stage, user, backupSet, schedules);
        if (!staged.isEmpty())
            return staged;
        if (!writeStandinLoginDetails(home, user, profile, stage.server))
            return QStringLiteral("the login details were not written");
        return QString();
    }
    // The home handed to the user ("" or what failed).
    QString handHomeToUser() const { return handHomeToNobody(root.path(), home); }

    ScheduledBackupStage stage;

private:
    bool mInTestProcess = false;
};
#endif
