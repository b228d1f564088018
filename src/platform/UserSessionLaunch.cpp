#include "platform/UserSessionLaunch.h"
#include "platform/ProcessStarts.h"

#include "platform/Paths.h"
#include "platform/Processes.h"

#include <QFileInfo>
#include <QMutex>
#include <QProcess>

namespace UserSessionLaunch {

namespace {

QMutex &lock()
{
    static QMutex m;
    return m;
}

Launcher &testLauncher()
{
    static Launcher l;
    return l;
}

constexpr int kTakenWithinMs = 10000;

} // namespace

void setLauncherForTests(Launcher launcher)
{
    QMutexLocker locker(&lock());
    testLauncher() = std::move(launcher);
}

bool launch(const QString &user, const QString &program, QString *why)
{
    auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (user.isEmpty() || !Paths::isSafeName(user) || !Processes::identityOfUser(user))
        return fail(QStringLiteral("\"%1\" is not a local user").arg(user));
    const QFileInfo info(program);
    if (!info.isAbsolute() || !info.isFile() || !info.isExecutable())
        return fail(QStringLiteral("%1 is not an executable program").arg(program));
    {
        QMutexLocker locker(&lock());
        if (testLauncher())
            return testLauncher()(user, program) || fail(QStringLiteral("the test launcher refused"));
    }
    QProcess run;
    run.setProgram(QStringLiteral("systemd-run"));
    run.setArguments({QStringLiteral("--user"), QStringLiteral("--machine=%1@.host").arg(user), QStringLiteral("--quiet"),
                      QStringLiteral("--collect"), QStringLiteral("--no-block"), QStringLiteral("--"), program});
    QString refused;
    if (!ProcessStarts::start(QStringLiteral("program in a user's session"), run, false, &refused))
        return fail(refused);
    if (!run.waitForStarted(kTakenWithinMs))
        return fail(QStringLiteral("systemd-run could not be started"));
    if (!run.waitForFinished(kTakenWithinMs)) {
        run.kill();
        run.waitForFinished(1000);
        return fail(QStringLiteral("the user's service manager did not answer"));
    }
    if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        return fail(QStringLiteral("the user's service manager refused: %1")
                        .arg(QString::fromLocal8Bit(run.readAllStandardError()).trimmed().left(300)));
    return true;
}

} // namespace UserSessionLaunch
