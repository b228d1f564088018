#include "operations/ClassicTunnel.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/DaemonSupportFileManager.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFileInfo>

namespace ClassicTunnel {

namespace {

QString setting(const char *key)
{
    return HVLocalizedString(QString::fromLatin1(key));
}

QString preferencesPath()
{
    return Daemon::DaemonSupportFileManager().pathForApplicationFile(DaemonFileCode::DeamonPreferencePath);
}

} // namespace

StunnelLauncher::Files files(Kind kind)
{
    const Daemon::DaemonSupportFileManager registry;
    StunnelLauncher::Files f;
    f.program = registry.pathForApplicationFile(DaemonFileCode::SchedulerSTunnelPath);
    if (kind == Kind::Restore) {
        f.confPath = registry.pathForApplicationFile(DaemonFileCode::SchedulerSTunnelConfName);
        f.pidPath = registry.pathForApplicationFile(DaemonFileCode::SchedulerSTunnelPIDName);
        f.acceptPort = setting("STunnelAcceptPort");
    } else {
        f.confPath = Paths::standardize(setting("SchedulerSTunnelBackupConfName"));
        f.pidPath = Paths::standardize(setting("SchedulerSTunnelBackupPIDName"));
        f.acceptPort = setting("STunnelBackupAcceptPort");
    }
    return f;
}

QString portArgument(Kind kind, bool ssl)
{
    return QStringLiteral("--port=%1").arg(ssl ? files(kind).acceptPort : setting("RsyncDirectPort"));
}

bool shouldEnableSSL(double toolkitVersion, const std::function<void(const QString &)> &interactiveTrace)
{
    if (toolkitVersion >= 1504.83 && interactiveTrace)
        interactiveTrace(QStringLiteral("App kit version greater than 10.12.5"));
    if (toolkitVersion >= 1343 && toolkitVersion <= 1349)
        return false;
    const QVariantMap preferences = ProfileFileReads::readDictionaryAt(preferencesPath());
    const QVariant value = preferences.value(QStringLiteral("SKeyL"));
    return !value.isValid() || value.toBool();
}

bool recordSSLPreference(bool ssl, QString *error)
{
    const QString path = preferencesPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QVariantMap preferences = ProfileFileReads::readDictionaryAt(path);
    preferences.insert(QStringLiteral("SKeyL"), ssl);
    // Daemon state: root's, readable by the programs.
    AtomicFile::Options options;
    options.mode = 0644;
    return PropertyList::writeFile(path, preferences, PropertyList::Format::Xml, options, error);
}

bool launch(Kind kind, const QString &server, QString *error)
{
    return StunnelLauncher::launch(server, files(kind), error);
}

bool stop(Kind kind, QString *error)
{
    return StunnelLauncher::stop(files(kind), error);
}

namespace {

const char *tunnelName(Kind kind)
{
    return kind == Kind::Backup ? "backup" : "restore";
}

} // namespace

bool chooseConnection(Kind kind, SolvaneUserData &user, const Trace &trace, QString *failure)
{
    const bool ssl = shouldEnableSSL(kToolkitVersion, trace);
    user.setIsSSL(ssl);
    user.setPort(portArgument(kind, ssl));
    // Whatever was chosen, no tunnel of this kind stays from before.
    QString error;
    if (!stop(kind, &error))
        trace(QStringLiteral("The %1 tunnel did not stop: %2").arg(QLatin1String(tunnelName(kind)), error));
    return keepHoldingItsPort(kind, user, trace, failure);
}

bool keepHoldingItsPort(Kind kind, const SolvaneUserData &user, const Trace &trace, QString *failure)
{
    if (!user.isSSL())
        return true;
    const StunnelLauncher::Files tunnel = files(kind);
    QString error;
    bool taken = false;
    bool replaced = false;
    const bool ours = StunnelLauncher::keepHoldingItsPort(user.vornServerIP(), tunnel, &error, &taken, &replaced);
    if (ours && replaced && StunnelLauncher::runningPid(tunnel) != 0)
        trace(QStringLiteral("The %1 tunnel holds its port %2 (process %3)")
                  .arg(QLatin1String(tunnelName(kind)), tunnel.acceptPort)
                  .arg(StunnelLauncher::runningPid(tunnel)));
    if (ours)
        return true;
    trace(QStringLiteral("The %1 tunnel did not start: %2").arg(QLatin1String(tunnelName(kind)), error));
    *failure = StunnelLauncher::unusableText(tunnel, taken);
    return false;
}

void stopWhenUsed(Kind kind, const SolvaneUserData &user, const Trace &trace)
{
    if (!user.isSSL())
        return;
    QString error;
    if (!stop(kind, &error))
        trace(QStringLiteral("The %1 tunnel did not stop: %2").arg(QLatin1String(tunnelName(kind)), error));
}

void switchToDirect(Kind kind, SolvaneUserData &user, const Trace &trace)
{
    // The switch holds for this operation only: stored, one blocked
    // tunnel port would send every later run of the machine unencrypted,
    // a downgrade anyone on the way to the server could force.
    user.setIsSSL(false);
    user.setPort(portArgument(kind, false));
    QString error;
    if (!stop(kind, &error))
        trace(QStringLiteral("The %1 tunnel did not stop: %2").arg(QLatin1String(tunnelName(kind)), error));
}

} // namespace ClassicTunnel
