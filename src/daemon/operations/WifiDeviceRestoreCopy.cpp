#include "operations/WifiDeviceRestoreCopy.h"

#include "operations/SolvaneWifiWebDavTransferManager.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// "<computer>/<folder id>/<stored name>", each a plain name.
bool isDeviceName(const QString &name)
{
    const QStringList parts = name.split(u'/');
    if (parts.size() != 3)
        return false;
    for (const QString &part : parts)
        if (!Paths::isSafeName(part) || part.startsWith(u'.'))
            return false;
    return true;
}

} // namespace

WifiDeviceRestoreCopy::WifiDeviceRestoreCopy(const Setup &setup, HVBackupProgressLogger &logger, QObject *parent)
    : QObject(parent), mSetup(setup), mLogger(logger)
{
    if (mSetup.urlTemplate.isEmpty())
        mSetup.urlTemplate = HVLocalizedString(QStringLiteral("SolvaneWifiWebdavURL"));
    if (mSetup.deviceUser.isEmpty()) {
        mSetup.deviceUser = HVLocalizedString(QStringLiteral("WifiDeviceSMBUserName"));
        mSetup.devicePassword = HVLocalizedString(QStringLiteral("WifiDeviceSMBPassword"));
    }
}

WifiDeviceRestoreCopy::~WifiDeviceRestoreCopy() = default;

void WifiDeviceRestoreCopy::trace(const QString &text) const
{
    mLogger.logInteractiveTrace(text, false);
}

bool WifiDeviceRestoreCopy::prepare(QString *error)
{
    SafeFs::FolderOptions options;
    options.mode = 0700;
    options.owner = mSetup.owner;
    if (!SafeFs::makeFolders(mSetup.tempBase, mSetup.restoreFolder, options, error).valid())
        return false;
    mSession = std::make_unique<QNetworkAccessManager>();
    // The device is on the local network: no proxy in between.
    mSession->setProxy(QNetworkProxy::NoProxy);
    return true;
}

void WifiDeviceRestoreCopy::copy(const QString &name)
{
    if (mFinished || mStopped)
        return;
    if (!isDeviceName(name)) {
        fail(name, QStringLiteral("it names no stored file of the device"));
        return;
    }
    mQueue.push_back(name);
    next();
}

void WifiDeviceRestoreCopy::finishCopying()
{
    mFinished = true;
    checkDone();
}

void WifiDeviceRestoreCopy::stop()
{
    if (mStopped)
        return;
    mStopped = true;
    mFinished = true;
    while (!mQueue.empty()) {
        const QString name = mQueue.front();
        mQueue.pop_front();
        fail(name, QStringLiteral("the restore was stopped"));
    }
    if (mCurrent)
        mCurrent->abort(); // its answer fails it
    checkDone();
}

void WifiDeviceRestoreCopy::next()
{
    if (mBusy || mQueue.empty() || !mSession)
        return;
    const QString name = mQueue.front();
    mQueue.pop_front();
    mBusy = true;
    struct stat st {};
    const QByteArray checksum = QFile::encodeName(mSetup.shareFolder + u'/' + name + QStringLiteral("_.chk"));
    fetch(name, ::lstat(checksum.constData(), &st) == 0 && S_ISREG(st.st_mode));
}

void WifiDeviceRestoreCopy::fetch(const QString &name, bool checksum)
{
    const QString stored = checksum ? name + QStringLiteral("_.chk") : name;
    const QString address = SolvaneWifiWebDavTransferManager::deviceAddress(mSetup.urlTemplate, mSetup.userName,
                                                                            QStringLiteral("/") + stored);
    QNetworkRequest request = SolvaneWifiWebDavTransferManager::deviceRequest(address, mSetup.deviceUser,
                                                                              mSetup.devicePassword, mSetup.timeoutMs);
    QNetworkReply *reply = mSession->get(request);
    mCurrent = reply;
    QPointer<QNetworkReply> guard(reply);
    connect(reply, &QNetworkReply::downloadProgress, this, [guard](qint64 received, qint64) {
        if (guard && received > kLargestAnswer)
            guard->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, name, checksum] {
        reply->deleteLater();
        QString why;
        const bool ok = SolvaneWifiWebDavTransferManager::deviceAccepted(reply, &why);
        answered(name, checksum, ok, ok ? reply->readAll() : QByteArray(), why);
    });
}

void WifiDeviceRestoreCopy::answered(const QString &name, bool checksum, bool ok, const QByteArray &data,
                                     const QString &why)
{
    if (checksum) {
        // The checksum file's answer does not decide; its file follows.
        QString error;
        if (ok && !store(name + QStringLiteral("_.chk"), data, &error))
            trace(QStringLiteral("Could not write the checksum file of %1: %2").arg(name, error));
        if (mStopped) {
            fail(name, QStringLiteral("the restore was stopped"));
            mBusy = false;
            checkDone();
            return;
        }
        fetch(name, false);
        return;
    }
    QString error = why;
    if (ok && store(name, data, &error)) {
        ++mCopied;
        mArrived << name;
        handOn(false);
    } else {
        fail(name, error);
    }
    mBusy = false;
    next();
    checkDone();
}

bool WifiDeviceRestoreCopy::store(const QString &name, const QByteArray &data, QString *why) const
{
    const QString path = mSetup.restoreFolder + u'/' + name;
    const QFileInfo info(path);
    SafeFs::FolderOptions options;
    options.mode = 0700;
    options.owner = mSetup.owner;
    if (!SafeFs::makeFolders(mSetup.tempBase, info.path(), options, why).valid())
        return false;
    AtomicFile::Options write;
    write.mode = 0600;
    write.owner = mSetup.owner;
    write.trustedBase = mSetup.tempBase;
    if (!AtomicFile::write(path, data, write, why))
        return false;
    // The copy keeps the modification time of the file on the share.
    struct stat st {};
    if (::lstat(QFile::encodeName(mSetup.shareFolder + u'/' + name).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        SafeFs::Fd folder = SafeFs::openFolder(mSetup.tempBase, info.path());
        const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        if (folder)
            ::utimensat(folder.get(), QFile::encodeName(info.fileName()).constData(), times, AT_SYMLINK_NOFOLLOW);
    }
    return true;
}

void WifiDeviceRestoreCopy::fail(const QString &name, const QString &why)
{
    ++mFailed;
    trace(QStringLiteral("Could not copy %1 from the Wi-Fi storage device: %2").arg(name, why));
    emit fileFailed(name, why);
}

void WifiDeviceRestoreCopy::handOn(bool all)
{
    if (mArrived.isEmpty() || (!all && mArrived.size() < mSetup.batchSize))
        return;
    emit namesReady(std::exchange(mArrived, {}));
}

void WifiDeviceRestoreCopy::checkDone()
{
    if (mDone || !mFinished || mBusy || !mQueue.empty())
        return;
    handOn(true);
    mDone = true;
    emit done();
}
