#include "LocalSetFiles.h"

#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "registries/SVSupportFileManager.h"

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
    if (!ensureFolder(list) || !PropertyList::writeFile(list, QVariant(paths)))
        return false;
    const QVariantMap oldSizes = readSizes();
    const QVariantMap oldStatuses = PropertyList::readDictionary(statuses);
    QVariantMap newSizes;
    QVariantMap newStatuses;
    for (const QString &p : paths) {
        newSizes.insert(p, oldSizes.value(p, QStringLiteral("--")));
        newStatuses.insert(p, oldStatuses.value(p, QVariantMap{}));
    }
    PropertyList::writeFile(sizes, newSizes);
    PropertyList::writeFile(statuses, newStatuses);
    AtomicFile::write(sizeFlag, userName.toUtf8(), AtomicFile::Options{});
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
