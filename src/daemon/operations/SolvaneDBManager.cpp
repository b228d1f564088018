#include "operations/SolvaneDBManager.h"

#include "filestate/DataBaseController.h"
#include "model/HavrelExtension.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"

#include <QFileInfo>

namespace {

const QString kTotal = QStringLiteral("TOTALQUOTASIZE");
const QString kUsed = QStringLiteral("USEDQUOTASIZE");

double storedFigure(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return HavrelExtension::decryptedString(value.toString()).toDouble();
    return value.toDouble();
}

} // namespace

SolvaneDBManager::SolvaneDBManager(QString userName, QString profileName, std::shared_ptr<DataBaseController> db)
    : mUserName(std::move(userName)), mProfileName(std::move(profileName)), mDb(std::move(db))
{
}

SolvaneDBManager::~SolvaneDBManager()
{
    stopDBOperation();
}

void SolvaneDBManager::startDBOperation()
{
    if (mThread.joinable())
        return;
    mStop = false;
    mThread = std::thread([this] {
        constexpr qint64 kSliceMs = 100;
        for (qint64 waited = 0; !mStop; waited += kSliceMs) {
            Timing::sleepMs(kSliceMs);
            if (waited + kSliceMs >= kTickMs) {
                waited = -kSliceMs;
                if (!mStop)
                    updateDBinBackground();
            }
        }
    });
}

void SolvaneDBManager::stopDBOperation()
{
    mStop = true;
    if (mThread.joinable())
        mThread.join();
}

void SolvaneDBManager::addBackedUpFile(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1String("/private/")) || !QFileInfo::exists(path))
        return;
    QMutexLocker lock(&mLock);
    mFilesToBackup << path;
}

qsizetype SolvaneDBManager::pendingCount() const
{
    QMutexLocker lock(&mLock);
    return mFilesToBackup.size() + mBackupFileArray.size();
}

void SolvaneDBManager::updateDBinBackground()
{
    bool enough = false;
    {
        QMutexLocker lock(&mLock);
        mBackupFileArray += std::exchange(mFilesToBackup, {});
        enough = mBackupFileArray.size() >= kBatchMinimum;
    }
    if (enough)
        updateDataIntoMainDB();
}

void SolvaneDBManager::updateDataIntoMainDB()
{
    // One update at a time, so that a tick and the completion's flush never
    // hand the index the same paths.
    QMutexLocker updating(&mUpdateLock);
    QStringList batch;
    {
        QMutexLocker lock(&mLock);
        mBackupFileArray += std::exchange(mFilesToBackup, {});
        batch = std::exchange(mBackupFileArray, {});
    }
    batch.removeDuplicates();
    if (!batch.isEmpty() && mDb)
        mDb->updateStatusinDBForFilePaths(batch, mProfileName, QStringLiteral("Online"), false);
}

QVariantMap SolvaneDBManager::getQuotaDetails(const QString &path)
{
    const QVariant stored = PropertyList::readFile(path);
    if (!QFileInfo::exists(path) || stored.typeId() != QMetaType::QVariantMap)
        return {{kTotal, 0.0}, {kUsed, 0.0}};
    QVariantMap record = stored.toMap();
    if (record.contains(kTotal))
        record.insert(kTotal, storedFigure(record.value(kTotal)));
    const double used = record.contains(kUsed) ? storedFigure(record.value(kUsed)) : 0.0;
    record.insert(kUsed, used > 0 ? used : 0.0);
    return record;
}

bool SolvaneDBManager::updateQuotaDetails(const QString &path, const QVariantMap &figures, const QString &trustedBase)
{
    const bool hasTotal = figures.contains(kTotal);
    if (hasTotal && figures.value(kTotal).toDouble() <= 0)
        return false;
    const QVariant stored = PropertyList::readFile(path);
    QVariantMap record = stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
    if (hasTotal)
        record.insert(kTotal, HavrelExtension::encryptedString(QString::asprintf("%lf", figures.value(kTotal).toDouble())));
    const double used = figures.value(kUsed).toDouble();
    record.insert(kUsed, HavrelExtension::encryptedString(QString::asprintf("%lf", used > 0 ? used : 0.0)));
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = trustedBase;
    SafeFs::FolderOptions folder;
    folder.mode = 0700;
    if (!SafeFs::makeFolders(trustedBase, QFileInfo(path).path(), folder))
        return false;
    return PropertyList::writeFile(path, record, PropertyList::Format::Xml, options);
}
