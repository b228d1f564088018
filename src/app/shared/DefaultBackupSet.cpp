#include "DefaultBackupSet.h"

#include "logging/HVBackupProgressLogger.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

namespace {

// The XDG names of the user's folders, from the home folder's own file.
QHash<QString, QString> userDirs(const QString &home)
{
    QHash<QString, QString> out;
    QFile file(home + QStringLiteral("/.config/user-dirs.dirs"));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    static const QRegularExpression line(QStringLiteral(R"(^\s*(XDG_[A-Z]+_DIR)\s*=\s*"([^"]*)\"\s*$)"));
    while (!file.atEnd()) {
        const QString text = QString::fromUtf8(file.readLine()).trimmed();
        const QRegularExpressionMatch m = line.match(text);
        if (!m.hasMatch())
            continue;
        QString value = m.captured(2);
        // Only "$HOME/..." and absolute paths are valid in this file.
        if (value.startsWith(QLatin1String("$HOME")))
            value = home + value.mid(5);
        else if (!value.startsWith(QLatin1Char('/')))
            continue;
        out.insert(m.captured(1), QDir::cleanPath(value));
    }
    return out;
}

} // namespace

QStringList DefaultBackupSet::itemsIn(const QString &homeFolder)
{
    if (homeFolder.isEmpty() || !homeFolder.startsWith(QLatin1Char('/')))
        return {};
    const QString home = QDir::cleanPath(homeFolder);
    const QHash<QString, QString> dirs = userDirs(home);
    static const std::pair<const char *, const char *> kItems[] = {
        {"XDG_DESKTOP_DIR", "Desktop"},
        {"XDG_MUSIC_DIR", "Music"},
        {"XDG_DOCUMENTS_DIR", "Documents"},
        {"XDG_PICTURES_DIR", "Pictures"},
    };
    QStringList out;
    for (const auto &[key, name] : kItems) {
        const QString path = dirs.value(QLatin1String(key), home + QLatin1Char('/') + QLatin1String(name));
        // A folder set to the home folder itself means "not used"; one
        // outside the home folder is not the user's default.
        if (path == home || !path.startsWith(home + QLatin1Char('/')))
            continue;
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink() && !out.contains(path))
            out << path;
    }
    return out;
}

QStringList DefaultBackupSet::merged(const QStringList &current, const QStringList &defaults)
{
    QStringList out = current;
    for (const QString &p : defaults)
        if (!out.contains(p))
            out << p;
    return out;
}

DefaultSetStarter::DefaultSetStarter(QObject *parent)
    : QObject(parent)
{
    mTimer.setSingleShot(true);
    mTimer.setInterval(kDelayMs);
    connect(&mTimer, &Timing::Timer::timeout, this, &DefaultSetStarter::fire);
}

void DefaultSetStarter::loginStep(const QString &step)
{
    if (step == QLatin1String("setTabViewControllerItems")) {
        mTimer.stop();
        mUser = currentUser ? currentUser() : QString();
        mFirst = false;
        // Noted now: the sign-in's own loading may write an empty list
        // before the delay ends.
        mMissingOnline = !mUser.isEmpty() && listMissing(true);
        mMissingLocal = !mUser.isEmpty() && listMissing(false);
        if (mMissingOnline || mMissingLocal) {
            HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                QStringLiteral("Default backup set due (no list in the %1 tree)")
                    .arg(mMissingOnline && mMissingLocal ? QStringLiteral("online and the local")
                         : mMissingOnline              ? QStringLiteral("online")
                                                       : QStringLiteral("local")),
                true);
            mTimer.start();
        }
    } else if (step == QLatin1String("didLoginForFirstTime")) {
        mFirst = true;
        mTimer.start();
    }
}

void DefaultSetStarter::cancel()
{
    mTimer.stop();
    mUser.clear();
}

void DefaultSetStarter::fire()
{
    if (mUser.isEmpty() || !currentUser || currentUser() != mUser)
        return;
    const QStringList items = DefaultBackupSet::itemsIn(homeFolder ? homeFolder() : QString());
    // A later sign-in: only the trees still without a list.
    const bool online = bool(tickOnline) && (mFirst || mMissingOnline);
    const bool local = bool(tickLocal) && (mFirst || mMissingLocal);
    if (!online && !local)
        return;
    if (online)
        tickOnline(items);
    if (local)
        tickLocal(items);
    mFirst = false;
    mMissingOnline = mMissingLocal = false;
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("Default backup set ticked (online: %1, local: %2): %3")
            .arg(online ? QStringLiteral("YES") : QStringLiteral("NO"), local ? QStringLiteral("YES") : QStringLiteral("NO"),
                 items.join(QStringLiteral(", "))),
        true);
    emit ticked(online, local);
}

bool DefaultSetStarter::listMissing(bool online)
{
    const SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    if (files->solvaneUserName().isEmpty())
        return false;
    const QString path =
        files->pathForApplicationFile(online ? AppFileCode::BackupsetPath : AppFileCode::LocalBackupsetPath);
    return !path.isEmpty() && !QFileInfo::exists(path);
}
