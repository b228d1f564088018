#include "utility/HVUtility.h"
#include "platform/ProcessStarts.h"

#include "platform/Processes.h"
#include "utility/ShellTask.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>

QStringList HVUtility::getBSDProcessList()
{
    QStringList names;
    for (const auto &p : Processes::all())
        if (!p.exe.isEmpty())
            names << QFileInfo(p.exe).fileName();
    return names;
}

QVariantMap HVUtility::infoForPID(qint64 pid)
{
    const auto p = Processes::info(pid);
    if (!p)
        return {};
    return QVariantMap{
        {QStringLiteral("pid"), p->pid},
        {QStringLiteral("name"), p->exe.isEmpty() ? p->comm : QFileInfo(p->exe).fileName()},
        {QStringLiteral("path"), p->exe},
        {QStringLiteral("arguments"), p->arguments},
        {QStringLiteral("uid"), qint64(p->euid)},
        {QStringLiteral("user"), Processes::userNameForUid(p->euid)},
    };
}

int HVUtility::killProcess(qint64 pid)
{
    if (pid <= 0)
        return 0;
    return ::kill(pid_t(pid), SIGKILL);
}

int HVUtility::killProcess(qint64 pid, const QString &expectedExecutable)
{
    if (pid <= 0)
        return 0;
    return Processes::signalChecked(pid, expectedExecutable, SIGKILL) ? 0 : -1;
}

bool HVUtility::isApplicationRunningForUser(const QString &applicationName, const QString &userName)
{
    return processIDsForUserName(applicationName, userName) > 0;
}

bool HVUtility::executeShellCommandAsynchronously(const QString &command)
{
    return ShellTask::executeShellCommandAsynchronously(command);
}

QString HVUtility::executCommand(const QString &outputPath, const QString &command)
{
    if (command.isEmpty())
        return QString(QLatin1String(""));
    auto task = ShellTask::taskForShellCommand(command);
    if (!ProcessStarts::start(QStringLiteral("shell command"), *task, false))
        return QString(QLatin1String(""));
    if (!task->waitForStarted())
        return QString(QLatin1String(""));
    task->waitForFinished(-1);
    QFile f(outputPath);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

bool HVUtility::runEmbeddedScriptSource(const QString &)
{
    return false;
}
