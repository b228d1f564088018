#include "remote/ConsoleTreeView.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/ProfileScope.h"
#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Volumes.h"
#include "foundation/ProfileUserRights.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kDefaultFolders[] = {"Documents", "Music", "Pictures", "Desktop", "Library"};

bool isDefaultFolder(const QString &name)
{
    for (const char *folder : kDefaultFolders)
        if (name == QLatin1String(folder))
            return true;
    return false;
}

QString itemLine(const QString &type, const QString &name)
{
    return QStringLiteral("<item type=\"%1\" name=\"%2\"/>\r\n").arg(type, name);
}

QString lastComponent(const QString &path)
{
    return path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
}

} // namespace

ConsoleTreeView::ConsoleTreeView(const QString &profile, const QString &userName, bool polling)
    : mProfile(profile), mUserName(userName), mHome(Paths::homeFolder(profile)), mPolling(polling)
{
}

QString ConsoleTreeView::xmlEscape(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    out.replace(QLatin1Char('\''), QLatin1String("&#39;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    return out;
}

bool ConsoleTreeView::isPlainAbsolute(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return false;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

QVariant ConsoleTreeView::emptyTree() const
{
    if (mPolling)
        return itemLine(QString(), QString());
    return QVariantMap{{QStringLiteral("type"), QString()},
                       {QStringLiteral("path"), QString()},
                       {QStringLiteral("children"), QString()},
                       {QStringLiteral("parent"), QString()}};
}

QVariant ConsoleTreeView::defaultRoots() const
{
    if (mHome.isEmpty())
        return mPolling ? QVariant(QString()) : QVariant(QVariantList());
    QString text;
    QVariantList list;
    for (const char *folder : kDefaultFolders) {
        const QString path = mHome + QLatin1Char('/') + QLatin1String(folder) + QLatin1Char('/');
        if (mPolling) {
            text += itemLine(QStringLiteral("d"), xmlEscape(path));
            continue;
        }
        list << QVariantMap{{QStringLiteral("children"), true},
                            {QStringLiteral("path"), xmlEscape(path)},
                            {QStringLiteral("parent"), QStringLiteral("root")},
                            {QStringLiteral("type"), QStringLiteral("folder")},
                            {QStringLiteral("displayname"), QLatin1String(folder)},
                            {QStringLiteral("isDefault"), true}};
    }
    return mPolling ? QVariant(text) : QVariant(list);
}

QStringList ConsoleTreeView::mountedVolumes(bool withNetwork) const
{
    const QList<Mounts::Mount> mounts = Volumes::mountTable();
    const ProfileScope scope(mProfile, mounts);
    QStringList out;
    for (const Mounts::Mount &mount : mounts) {
        const QString point = QDir::cleanPath(mount.mountPoint);
        if (out.contains(point) || !scope.admits(point))
            continue;
        // The home's own file system is no drive of its own.
        if (!scope.home().isEmpty() && (scope.home() == point || scope.home().startsWith(point + QLatin1Char('/'))))
            continue;
        if (!withNetwork && Volumes::describe(mount).isNetwork)
            continue;
        out << point;
    }
    return out;
}

bool ConsoleTreeView::showsHidden() const
{
    if (mHome.isEmpty())
        return false;
    const QString path = Paths::expandTilde(HVLocalizedString(QStringLiteral("AppDefaultSettings")), mProfile);
    const QVariant flag = ProfileFileReads::readDictionaryAt(path).value(mUserName).toMap().value(QStringLiteral("ShowHiddenFilesKey "));
    return flag.toBool() || flag.toString() == QLatin1String("YES");
}

bool ConsoleTreeView::listFolder(const QString &folder, QList<Entry> *entries, QString *canonical) const
{
    if (!isPlainAbsolute(folder))
        return false;
    const std::optional<Processes::Identity> identity = Processes::identityOfUser(mProfile);
    if (!identity)
        return false;
    const ProfileScope scope(mProfile);
    const bool hidden = showsHidden();
    bool listed = false;
    const bool ran = ProfileUserRights::run(*identity, [&] {
        const QByteArray wanted = QFile::encodeName(folder);
        char *resolved = ::realpath(wanted.constData(), nullptr);
        if (!resolved)
            return;
        *canonical = QFile::decodeName(resolved);
        ::free(resolved);
        if (!scope.admits(*canonical))
            return;
        const bool isHome = *canonical == scope.home();
        DIR *dir = ::opendir(QFile::encodeName(*canonical).constData());
        if (!dir)
            return;
        int counted = 0;
        while (const dirent *entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (name == QLatin1String(".") || name == QLatin1String(".."))
                continue;
            if (!hidden && name.startsWith(QLatin1Char('.')))
                continue;
            struct stat st {};
            const bool isFolder = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            if (isHome && isFolder && isDefaultFolder(name))
                continue;
            entries->append(Entry{name, isFolder});
            if (++counted > kMaxEntries)
                break;
        }
        ::closedir(dir);
        listed = true;
    });
    return ran && listed;
}

QVariant ConsoleTreeView::tree(const QString &requested) const
{
    QString name = requested;
    if (mPolling) {
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        name.replace(QLatin1String("//"), QLatin1String("/"));
    }
    if (name == QLatin1String("root")) {
        QString text = defaultRoots().toString();
        QVariantList list = mPolling ? QVariantList() : defaultRoots().toList();
        int counted = 0;
        for (const QString &point : mountedVolumes(false)) {
            if (++counted > kMaxEntries + 1)
                break;
            const QString display = xmlEscape(lastComponent(point));
            if (mPolling) {
                text += itemLine(QStringLiteral("drive"), xmlEscape(point) + QLatin1Char('/'));
                continue;
            }
            list << QVariantMap{{QStringLiteral("type"), QStringLiteral("drive")},
                                {QStringLiteral("path"), xmlEscape(point) + QLatin1Char('/')},
                                {QStringLiteral("children"), true},
                                {QStringLiteral("parent"), requested},
                                {QStringLiteral("displayname"), display},
                                {QStringLiteral("isDefault"), false}};
        }
        if (mPolling)
            return text.isEmpty() ? emptyTree() : QVariant(text);
        return list.isEmpty() ? emptyTree() : QVariant(list);
    }
    QList<Entry> entries;
    QString canonical;
    if (!listFolder(name, &entries, &canonical) || entries.isEmpty())
        return emptyTree();
    QString text;
    QVariantList list;
    for (const Entry &entry : entries) {
        const QString escaped = xmlEscape(entry.name) + (entry.folder ? QStringLiteral("/") : QString());
        if (mPolling) {
            text += itemLine(entry.folder ? QStringLiteral("d") : QStringLiteral("f"), escaped);
            continue;
        }
        list << QVariantMap{{QStringLiteral("type"), entry.folder ? QStringLiteral("folder") : QStringLiteral("file")},
                            {QStringLiteral("path"), escaped},
                            {QStringLiteral("children"), entry.folder},
                            {QStringLiteral("parent"), requested}};
    }
    return mPolling ? QVariant(text) : QVariant(list);
}

QVariant ConsoleTreeView::drives() const
{
    QString text;
    QVariantList list;
    for (const QString &point : mountedVolumes(true)) {
        const QString name = lastComponent(point);
        if (name.startsWith(QLatin1Char('.')))
            continue;
        if (mPolling)
            text += itemLine(QStringLiteral("d"), xmlEscape(name));
        else
            list << QVariantMap{{QStringLiteral("parent"), QStringLiteral("root")},
                                {QStringLiteral("type"), QStringLiteral("drive")},
                                {QStringLiteral("path"), xmlEscape(name)},
                                {QStringLiteral("isDefault"), false}};
    }
    return mPolling ? QVariant(text) : QVariant(list);
}
