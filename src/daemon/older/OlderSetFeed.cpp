#include "older/OlderSetFeed.h"

#include "utility/HavrelExtension.h"
#include "older/OlderEngineDriver.h"
#include "utility/OlderEngineFilter.h"
#include "utility/HVUtility.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QHash>

void OlderSetFeed::feed(OlderEngineDriver &driver, const QStringList &set, const QString &user, const QString &profile,
                        int listSize)
{
    walk(set, user, profile, 2 * listSize, [&](const QString &path, qint64 size) { driver.addFile(path, size); });
    for (const QString &line : std::as_const(skipLines))
        driver.logSkipped(line);
    driver.finishFeeding();
}

void OlderSetFeed::walk(const QStringList &set, const QString &user, const QString &profile, int batchSize,
                        const std::function<void(const QString &path, qint64 size)> &sink)
{
    QSet<QString> seen;
    QStringList batch;
    QHash<QString, qint64> sizes;
    OlderEngineFilter filter(user, profile);
    auto flush = [&] {
        for (const QString &path : filter.filter(batch))
            sink(path, sizes.value(path));
        skipLines << filter.refusals();
        batch.clear();
        sizes.clear();
    };
    auto take = [&](const QFileInfo &info) {
        const QString path = info.absoluteFilePath();
        if (info.isSymLink() || seen.contains(path))
            return;
        seen.insert(path);
        batch << path;
        sizes.insert(path, info.size());
        if (batch.size() >= batchSize)
            flush();
    };
    const QStringList roots = HavrelExtension::volumeRoots();
    for (const QString &entry : set) {
        const QFileInfo top(entry);
        if (!top.exists() && !top.isSymLink()) {
            const QString volume = HavrelExtension::volumeMountPoint(entry, roots);
            if (!volume.isNull() && (!HVUtility::isVolume(volume) || !QFileInfo(volume).isWritable()))
                ejectedVolumes.insert(volume);
            continue;
        }
        if (top.isSymLink())
            continue;
        if (top.isFile()) {
            take(top);
        } else if (top.isDir()) {
            QDirIterator it(entry, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                take(it.fileInfo());
            }
        }
    }
    flush();
    excludedItems = filter.isExcludedFromBackupSet();
}
