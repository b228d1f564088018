#include "DefaultBackupSet.h"

#include "logging/HVBackupProgressLogger.h"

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
        // A later sign-in ends an earlier wait and ticks nothing: a tree
        // without a list stays empty, as the user left it.
        mTimer.stop();
        mUser = currentUser ? currentUser() : QString();
    } else if (step == QLatin1String("didLoginForFirstTime")) {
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
    if (mUser.isEmpty() || !currentUser || currentUser() != mUser || !tickOnline)
        return;
    const QStringList items = DefaultBackupSet::itemsIn(homeFolder ? homeFolder() : QString());
    tickOnline(items);
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("Default backup set ticked (online: YES, local: NO): %1").arg(items.join(QStringLiteral(", "))),
        true);
    emit ticked();
}
