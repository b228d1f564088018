/*
 * Rebuilds the dictionaries that show a backup set beside its sizes, from the current paths, the
 * disk and what the files held before. The writers first read the old dictionary, then build a new
 * one from the paths alone, so old values carry over and dropped paths fall out. Disk access for
 * the files goes through the storage functions, which the constructor fills with direct access and
 * a caller may replace before calling a writer.
 */
#include "utility/BackupSetSizeFiles.h"

#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

// The folder of a per-user file, made 0700 when it is missing.
bool ensureFolder(const QString &file)
{
    // An existing folder keeps its permissions. When several levels are missing, mkpath makes them
    // all, but only the innermost is set to 0700.
    const QString folder = QFileInfo(file).path();
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    return ::chmod(QFile::encodeName(folder).constData(), 0700) == 0;
}

} // namespace

BackupSetSizeFiles::BackupSetSizeFiles()
{
    storage.readDictionary = [](const QString &path) { return PropertyList::readDictionary(path); };
    storage.writePlist = writeOwnPlist;
    storage.writeBytes = [](const QString &path, const QByteArray &bytes) {
        return ensureFolder(path) && AtomicFile::write(path, bytes, AtomicFile::Options{});
    };
    storage.exists = [](const QString &path) { return QFileInfo::exists(path); };
    storage.remove = [](const QString &path) { QFile::remove(path); };
    volumeRoots = [] { return HVUtility::listMountedVolumesPaths(); };
    volumeUsedSpace = usedSpace;
    sleepMs = [](int ms) { Timing::sleepMs(ms); };
}

bool BackupSetSizeFiles::writeOwnPlist(const QString &path, const QVariant &value)
{
    return ensureFolder(path) && PropertyList::writeFile(path, value, PropertyList::Format::Xml, 0600);
}

QString BackupSetSizeFiles::usedSpace(const QString &path)
{
    struct statvfs s;
    if (::statvfs(QFile::encodeName(path).constData(), &s) != 0)
        return QStringLiteral("0");
    // Counts in f_frsize units: 1000 blocks with 400 free at 4096 bytes give 600 * 4096 = 2457600.
    // f_bfree includes the blocks reserved for root, so those count as free.
    return QString::number(quint64(s.f_blocks - s.f_bfree) * quint64(s.f_frsize));
}

bool BackupSetSizeFiles::writeWithRetries(const QString &path, const QVariant &value) const
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (storage.writePlist(path, value))
            return true;
        // No wait follows the last attempt, so a complete failure costs two delays, 2 seconds by
        // default.
        if (attempt < 2)
            sleepMs(retryDelayMs);
    }
    return false;
}

bool BackupSetSizeFiles::writeSizeTable(const QStringList &paths, const SizeTable &files, const QString &accountName) const
{
    // Read before the table is written, since the same file is about to be replaced and its sizes
    // would be lost.
    const QVariantMap old = storage.readDictionary(files.table);
    const QStringList volumes = volumeRoots();
    QVariantMap table;
    for (const QString &p : paths) {
        const QFileInfo info(p);
        // A listed mount point that is not a directory at the moment falls through and keeps its
        // old size or "--".
        if ((p == QLatin1String("/") || volumes.contains(p)) && info.isDir())
            table.insert(p, volumeUsedSpace(p));
        else if (files.fileSizes && info.isFile())
            table.insert(p, QString::number(info.size()));
        else
            table.insert(p, old.contains(p) ? old.value(p) : QVariant(QStringLiteral("--")));
    }
    bool ok = false;
    // Table and mirror succeed or are retried together: a failed mirror write repeats the table
    // write too, and the mirror is read afresh on each attempt.
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        ok = storage.writePlist(files.table, table);
        if (ok && !files.mirror.isEmpty()) {
            QVariantMap mirror = storage.readDictionary(files.mirror);
            bool changed = false;
            for (auto it = mirror.begin(); it != mirror.end();) {
                if (!table.contains(it.key())) {
                    it = mirror.erase(it);
                    changed = true;
                } else {
                    ++it;
                }
            }
            for (auto it = table.begin(); it != table.end(); ++it) {
                // Sizes already in the mirror are left alone. With a mirror of A "10" and B "5"
                // and a table of A "--" and C "--", the result is A "10" and C "--".
                if (!mirror.contains(it.key())) {
                    mirror.insert(it.key(), it.value());
                    changed = true;
                }
            }
            // An unchanged mirror is not rewritten unless the file is missing; an empty set
            // changes nothing, yet its mirror still has to be created.
            if (changed || !storage.exists(files.mirror))
                ok = storage.writePlist(files.mirror, mirror);
        }
        if (!ok && attempt < 2)
            sleepMs(retryDelayMs);
    }
    // The daemon is asked to compute sizes whatever the outcome.
    if (!files.flag.isEmpty())
        storage.writeBytes(files.flag, accountName.toUtf8());
    return ok;
}

bool BackupSetSizeFiles::writeOrder(const QStringList &paths, const OrderFiles &files) const
{
    if (!files.oldSizes.isEmpty() && storage.exists(files.oldSizes)) {
        // Without a new size file, the older pair is copied as it stands and paths plays no part
        // in this call. If the new file exists already, it wins and the older pair is just
        // removed.
        if (!storage.exists(files.sizes)) {
            storage.writePlist(files.order, storage.readDictionary(files.oldOrder));
            const bool ok = writeWithRetries(files.sizes, storage.readDictionary(files.oldSizes));
            storage.remove(files.oldSizes);
            storage.remove(files.oldOrder);
            return ok;
        }
        storage.remove(files.oldSizes);
        storage.remove(files.oldOrder);
    }
    const QVariantMap old = storage.readDictionary(files.sizes);
    const QStringList volumes = volumeRoots();
    // A path gone from the disk still sorts with the folders when its old entry says "0", unless
    // goneAsEmpty sends it to the others.
    QStringList roots, folders, others;
    for (const QString &p : paths) {
        const QFileInfo info(p);
        if ((p == QLatin1String("/") || volumes.contains(p)) && info.isDir())
            roots << p;
        else if (info.isDir()
                 || (!files.goneAsEmpty && !info.exists()
                     && old.value(p).toMap().value(QStringLiteral("IsFile")) == QLatin1String("0")))
            folders << p;
        else
            others << p;
    }
    // The C locale keeps the order independent of the user's language. "Docs" and "docs" compare
    // equal, so the stable sort leaves them in the order paths had.
    QCollator collator(QLocale::c());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto byCollator = [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; };
    std::stable_sort(roots.begin(), roots.end(), byCollator);
    std::stable_sort(folders.begin(), folders.end(), byCollator);
    std::stable_sort(others.begin(), others.end(), byCollator);
    QVariantMap order, sizes;
    int i = 0;
    for (const QString &p : roots + folders + others) {
        const QFileInfo info(p);
        QVariantMap entry;
        // An item gone from the disk keeps its old kind; one never seen is
        // taken for a folder, as the tree adds paths.
        const QVariant oldKind = old.value(p).toMap().value(QStringLiteral("IsFile"), QStringLiteral("0"));
        entry.insert(QStringLiteral("IsFile"), info.exists() ? QVariant(info.isDir() ? QStringLiteral("0") : QStringLiteral("1"))
                                                             : oldKind);
        // The keys are texts, and a QVariantMap sorts "10" before "2", so a reader has to look
        // positions up by number and not rely on the map's order.
        order.insert(QString::number(i++), p);
        if (files.goneAsEmpty && !info.exists())
            entry.clear();
        // An old entry is kept whole, with any sizes in it; the entry built above serves only
        // paths that had none.
        sizes.insert(p, old.contains(p) ? old.value(p) : QVariant(entry));
    }
    storage.writePlist(files.order, order);
    return writeWithRetries(files.sizes, sizes);
}

quint64 BackupSetSizeFiles::wholeSize(const QString &text)
{
    const QString t = text.trimmed();
    // Skips one leading plus, then takes digits up to the first other character: "+12 MB" gives 12
    // and "12.5" gives 12. "--" and "-5" yield no digits, and a number too large for 64 bits fails
    // to convert, so these give 0.
    qsizetype end = t.startsWith(u'+') ? 1 : 0;
    const qsizetype start = end;
    while (end < t.size() && t.at(end).isDigit())
        ++end;
    bool ok = false;
    const quint64 n = t.mid(start, end - start).toULongLong(&ok);
    return ok ? n : 0;
}

bool BackupSetSizeFiles::writeOnlineSizeFile(const QStringList &paths, const QString &sizeFile) const
{
    // Old texts are reduced to plain numbers on the way through, "2048 bytes" becoming "2048".
    // Unlike the other writers, this one makes a single attempt.
    const QVariantMap old = storage.readDictionary(sizeFile);
    QVariantMap sizes;
    for (const QString &p : paths)
        sizes.insert(p, QString::number(wholeSize(old.value(p).toString())));
    return storage.writePlist(sizeFile, sizes);
}
