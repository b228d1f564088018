#include "rsync/RSyncDeleteController.h"

#include "rsync/ClassicScripts.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/User.h"

RSyncDeleteController::RSyncDeleteController(QObject *parent) : QObject(parent) {}

RSyncDeleteController::~RSyncDeleteController() = default;

bool RSyncDeleteController::canDeleteFile(const QString &path)
{
    static const QStringList refused{QString(""), ".", "..", "./", "././", "./."};
    return !path.contains(u';') && !refused.contains(path);
}

QByteArray RSyncDeleteController::batchBody(const QString &user, const QString &password, QStringList &set,
                                            QStringList *refused)
{
    QByteArray body = ClassicScripts::form({{QStringLiteral("user"), user}, {QStringLiteral("password"), password}});
    const int offered = set.size() <= kBatch ? int(set.size()) : kBatch - 1;
    int number = 0;
    QStringList kept;
    int taken = 0;
    for (; taken < offered; ++taken) {
        const QString path = set[taken];
        const QString encoded = ClassicScripts::encodedPath(path, false);
        if (!canDeleteFile(path)) {
            refused->append(path);
            continue;
        }
        const QByteArray field = "&path" + QByteArray::number(number + 1) + '=' + ClassicScripts::escaped(encoded);
        if (body.size() + field.size() >= kBodyLimit) {
            // A path that cannot fit even an empty batch can never be sent.
            const QByteArray alone =
                ClassicScripts::form({{QStringLiteral("user"), user}, {QStringLiteral("password"), password}}) + "&path1="
                + ClassicScripts::escaped(encoded);
            if (alone.size() >= kBodyLimit) {
                refused->append(path);
                continue;
            }
            break;
        }
        body += field;
        ++number;
        kept << path;
    }
    // What this batch sends stays in the set until the reply names it.
    QStringList rest = kept;
    rest << set.mid(taken);
    set = rest;
    return number ? body : QByteArray();
}

void RSyncDeleteController::startDelete(const QStringList &paths)
{
    if (!mHasSet) {
        mDeleteSet = paths;
        mHasSet = true;
        isErrorOccurred = false;
        mRefused.clear();
    }
    User *user = User::sharedUser();
    QStringList refused;
    const QByteArray body = batchBody(user->LoggedUserName(), user->LoggedPassword(), mDeleteSet, &refused);
    mRefused << refused;
    if (!refused.isEmpty()) {
        HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
            QStringLiteral("Delete refused for %1 path(s) that cannot be sent").arg(refused.size()), false);
        if (mDelegate.deleteDidFailForPaths)
            mDelegate.deleteDidFailForPaths(refused);
    }
    if (body.isEmpty()) {
        end();
        return;
    }
    const bool w2 = mDelegate.isW2Account && mDelegate.isW2Account();
    const QString script = w2 ? QStringLiteral("/cgi-bin/delete_mac_1206.cgi?") : QStringLiteral("/cgi-bin/delete_mac_long_1206.cgi?");
    const ClassicScripts::Hosts hosts = ClassicScripts::hostsFor(user->WebServerIP(), ClassicScripts::Tool::Delete);
    mConnection = ClassicScripts::startFormPost(hosts, script, body, this);
    mRunning = true;
    if (mDelegate.deleteDidStart)
        mDelegate.deleteDidStart();
}

void RSyncDeleteController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *)
{
    const QString marker = u'/' + User::sharedUser()->LoggedUserName();
    QVariantList entries;
    const QStringList before = mDeleteSet;
    for (const QString &line : QString::fromUtf8(data).split(u'\n')) {
        const QStringList parts = line.split(marker);
        if (parts.size() > 1) {
            const QString second = parts.mid(1).join(marker);
            mDeleteSet.removeAll(second.mid(1));
            mDeleteSet.removeAll(second);
            if (parts.first().startsWith(QLatin1String("unlink")))
                entries << QVariantMap{{"FilePath", second}, {"FileType", "File"}};
            else if (parts.first().startsWith(QLatin1String("rmdir")))
                entries << QVariantMap{{"FilePath", second}, {"FileType", "Folder"}};
        } else if (line == QLatin1String("Invalid path.")) {
            isErrorOccurred = true;
            HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                QStringLiteral("Delete operation failed with error: Invalid path."), false);
        }
    }
    if (mDelegate.deleteDidReceiveData)
        mDelegate.deleteDidReceiveData(entries);
    if (mDeleteSet.isEmpty()) {
        end();
        return;
    }
    // A reply that took nothing off the set would repeat the same batch for
    // ever: that ends the operation as an error too.
    if (isErrorOccurred || mDeleteSet == before) {
        mRunning = false;
        mHasSet = false;
        mDeleteSet.clear();
        if (mDelegate.deleteDidFailWithError)
            mDelegate.deleteDidFailWithError(QStringLiteral("Unable to perform the delete operation."));
        return;
    }
    startDelete(mDeleteSet);
}

void RSyncDeleteController::connectionFailedWithError(const HttpError &error, ScriptURLConnection *)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(error.description, false);
    mRunning = false;
    mHasSet = false;
    mDeleteSet.clear();
    if (mDelegate.deleteDidFailWithError)
        mDelegate.deleteDidFailWithError(error.description);
}

void RSyncDeleteController::end()
{
    mRunning = false;
    mHasSet = false;
    const bool failed = !mRefused.isEmpty();
    mDeleteSet.clear();
    if (failed) {
        if (mDelegate.deleteDidFailWithError)
            mDelegate.deleteDidFailWithError(QStringLiteral("Unable to perform the delete operation."));
    } else if (mDelegate.deleteDidFinishSuccessfully) {
        mDelegate.deleteDidFinishSuccessfully();
    }
}
