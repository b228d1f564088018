#include "ClassicListingFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace ClassicListingFile {

namespace {

QString moduleOf(const QString &store)
{
    QFile f(store + QStringLiteral("/listing-module"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
}

void listFolder(const QString &module, const QString &relative, const QString &user, QByteArray &out)
{
    const QDir dir(module + relative);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    if (!out.isEmpty())
        out += "\n";
    out += QStringLiteral("/srv/havrel/accounts/%1%2:\n").arg(user, relative).toUtf8();
    out += "total " + QByteArray::number(entries.size()) + "\n";
    QStringList folders;
    for (const QFileInfo &entry : entries) {
        const QDateTime when = entry.lastModified().toUTC();
        out += QStringLiteral("%1 1 havrel havrel %2 %3 %4 +0000 %5\n")
                   .arg(entry.isDir() ? QStringLiteral("drwxr-xr-x") : QStringLiteral("-rw-r--r--"))
                   .arg(entry.isDir() ? 4096 : entry.size())
                   .arg(when.toString(QStringLiteral("yyyy-MM-dd")), when.toString(QStringLiteral("HH:mm")), entry.fileName())
                   .toUtf8();
        if (entry.isDir())
            folders << entry.fileName();
    }
    for (const QString &folder : folders)
        listFolder(module, relative + u'/' + folder, user, out);
}

} // namespace

bool write(const QString &store, const QString &user)
{
    const QString module = moduleOf(store);
    if (module.isEmpty() || user.contains(u'/') || !QFileInfo(module).isDir())
        return false;
    remove(store);
    // The file is there, empty, while the server lists the account.
    QFile placeholder(module + QStringLiteral("/filelist_final.ldb"));
    if (!placeholder.open(QIODevice::WriteOnly))
        return false;
    placeholder.close();
    QByteArray text;
    listFolder(module, QString(), user, text);
    QSaveFile file(module + QStringLiteral("/filelist_final.ldb"));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    if (!file.commit())
        return false;
    return QFile::setPermissions(module + QStringLiteral("/filelist_final.ldb"),
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

void remove(const QString &store)
{
    const QString module = moduleOf(store);
    if (module.isEmpty())
        return;
    QFile::remove(module + QStringLiteral("/filelist_final.ldb"));
    QFile::remove(module + QStringLiteral("/filelist.ldb"));
}

} // namespace ClassicListingFile
