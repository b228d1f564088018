#include "LocalSetFiles.h"

#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "registries/SVSupportFileManager.h"
#include "utility/BackupSetSizeFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

bool ensureFolder(const QString &path)
{
    return QDir().mkpath(QFileInfo(path).path());
}

} // namespace

LocalSetFiles LocalSetFiles::forSignedInUser()
{
    const SVSupportFileManager *m = SVSupportFileManager::svFileManager();
    if (m->solvaneUserName().isEmpty()) {
        LocalSetFiles none;
        none.followsSignedInUser = true;
        return none;
    }
    LocalSetFiles files{m->pathForApplicationFile(AppFileCode::LocalBackupsetPath),
                        m->pathForApplicationFile(AppFileCode::TempLocalBackupsetPath),
                        m->pathForApplicationFile(AppFileCode::LocalBackupsetSizePath),
                        m->pathForApplicationFile(AppFileCode::NewLocalBackupsetSizePath),
                        m->pathForApplicationFile(AppFileCode::LocalBackupsetSizeFlagPath)};
    files.followsSignedInUser = true;
    return files;
}

QStringList LocalSetFiles::readList() const
{
    QStringList out;
    for (const QVariant &v : PropertyList::readFile(list).toList())
        out << v.toString();
    return out;
}

QVariantMap LocalSetFiles::readSizes() const
{
    return PropertyList::readDictionary(sizes);
}

bool LocalSetFiles::saveSelection(const QStringList &paths, const QString &userName) const
{
    return saveSelection(paths, userName, BackupSetSizeFiles());
}

bool LocalSetFiles::saveSelection(const QStringList &paths, const QString &userName,
                                  const BackupSetSizeFiles &writer) const
{
    if (!ensureFolder(list) || !PropertyList::writeFile(list, QVariant(paths)))
        return false;
    // The same rules as the online set's table: a volume root shows its
    // used space at once, a size found earlier is kept, the status table
    // is seeded from the size table and keeps what the daemon wrote; the
    // flag asks for the calculation whatever the writes did.
    writer.writeSizeTable(paths, BackupSetSizeFiles::SizeTable{sizes, statuses, sizeFlag}, userName);
    return true;
}

bool LocalSetFiles::keepCopy() const
{
    QFile source(list);
    if (!source.open(QIODevice::ReadOnly)) {
        QFile::remove(tempList);
        return !source.exists();
    }
    return ensureFolder(tempList) && AtomicFile::write(tempList, source.readAll(), AtomicFile::Options{});
}

bool LocalSetFiles::restoreCopy() const
{
    if (!QFileInfo::exists(tempList))
        return QFile::remove(list) || !QFileInfo::exists(list);
    // One rename: there is never a moment without a list, and a failure
    // leaves both files as they were.
    return std::rename(QFile::encodeName(tempList).constData(), QFile::encodeName(list).constData()) == 0;
}

void LocalSetFiles::dropCopy() const
{
    QFile::remove(tempList);
}
