#pragma once
// A storage-service account's listing mirror as an earlier backup left it:
// every file is stored in the account and listed in the mirror, and some
// have gone from the computer since. For the tests of the runs that delete
// such files from the account.
#include "catalogue/SVDatabaseWrapper.h"
#include "db/Database.h"
#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"
#include "records/MirrorPathForms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace MirrorStage {

// The mirror's paths, sorted (none when it is not there).
inline QStringList mirrorPaths(const QString &path)
{
    QStringList out;
    Database db(path);
    if (!QFileInfo::exists(path) || !db.openWithOutKey())
        return out;
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT FILEPATH FROM FILE_TABLE"));
    while (rows.next())
        out << rows.stringForColumnIndex(0);
    out.sort();
    return out;
}

inline QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Writes the mirror details and the mirror ("<accounts>/LDB/<user>.hv") of
// files, each stored below serverFiles and present on the computer unless
// it is in gone. Empty, or what could not be written.
inline QString writeStaleMirror(const QString &accounts, const QString &user, const QString &computer,
                                const QString &serverFiles, const QStringList &files, const QStringList &gone)
{
    const QString ldb = accounts + QStringLiteral("/LDB");
    if (!QDir().mkpath(ldb)
        || !PropertyList::writeFile(ldb + QStringLiteral("/Details.plist"),
                                    QVariantMap{{"User Name", user},
                                                {"Password", HavrelExtension::encryptedString(QStringLiteral("secret-pw"))},
                                                {"Account Type", true},
                                                {"Login Date", "2027/01/04 10:00:00"},
                                                {"Is listing done for recalculate", true}}))
        return QStringLiteral("the mirror details were not written");
    SVDatabaseWrapper db;
    if (!db.initializeDatabaseAtPath(ldb, user, true))
        return QStringLiteral("the mirror was not made");
    auto write = [](const QString &path) {
        QFile f(path);
        return QDir().mkpath(QFileInfo(path).path()) && f.open(QIODevice::WriteOnly) && f.write("stored\n") == 7;
    };
    for (const QString &path : files) {
        if (!db.insertRecord({MirrorPathForms::mirrorForm(u'/' + computer + path, true), "d", 1, "NA", "NA", false, "older", "NA"},
                             true))
            return QStringLiteral("the mirror row of %1 was not written").arg(path);
        if (!write(serverFiles + path) || (!gone.contains(path) && !write(path)))
            return QStringLiteral("%1 was not written").arg(path);
    }
    db.unInitializeDatabase();
    return QString();
}

} // namespace MirrorStage
