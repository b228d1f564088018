#include "operations/MirrorEngineCommits.h"

#include "catalogue/SVDatabaseWrapper.h"
#include "platform/Timing.h"
#include "records/MirrorPathForms.h"
#include "logging/HVBackupProgressLogger.h"

#include <QFileInfo>
#include <QLocale>

MirrorEngineCommits::MirrorEngineCommits(QString folder, QString computer, bool storageService, QString stamp,
                                         HVBackupProgressLogger &logger)
    : mFolder(std::move(folder)), mComputer(std::move(computer)), mStamp(std::move(stamp)), mStorage(storageService),
      mLogger(logger)
{
    if (mStamp.isEmpty())
        mStamp = stampText();
}

MirrorEngineCommits::~MirrorEngineCommits() { flush(); }

QString MirrorEngineCommits::stampText()
{
    return QLocale::c().toString(Timing::now().toUTC(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

void MirrorEngineCommits::insertRecord(const QString &path, qint64 size)
{
    if (path.isEmpty() || mFolder.isEmpty() || mSeen.contains(path))
        return;
    mSeen.insert(path);
    if (!mWriter) {
        mWriter = std::make_unique<SVDatabaseWrapper>();
        QString why;
        if (!mWriter->initializeDatabaseAtPath(mFolder, QString(), false, &why)) {
            mLogger.logInteractiveTrace(
                QStringLiteral("The progress catalogue of the listing mirror was not made: %1").arg(why), false);
            mWriter.reset();
            mFolder.clear();
            return;
        }
        mFile = mWriter->tempFilePath();
    }
    mPending.append({path, size});
    if (mPending.size() >= kBatch)
        commit();
}

void MirrorEngineCommits::commit()
{
    if (!mWriter || mPending.isEmpty())
        return;
    mWriter->beginTransaction();
    for (const Pending &p : std::exchange(mPending, {})) {
        const QFileInfo info(p.path);
        // A file gone before its batch has no date to record.
        if (!info.exists())
            continue;
        const QString stored = MirrorPathForms::mirrorForm(MirrorPathForms::addComputer(p.path, mComputer), mStorage);
        // The modification time in the same form as the time stamp.
        const QString modified =
            QLocale::c().toString(info.lastModified().toUTC(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
        if (mWriter->insertRecord({stored, modified, p.size, QStringLiteral("NA"),
                                   QStringLiteral("NA"), info.isDir() ? 1 : 0, mStamp, QStringLiteral("NA")},
                                  false))
            ++mWritten;
    }
    mWriter->commitTransaction();
}

void MirrorEngineCommits::flush()
{
    commit();
    if (mWriter) {
        mWriter->unInitializeDatabase();
        mWriter.reset();
    }
}
