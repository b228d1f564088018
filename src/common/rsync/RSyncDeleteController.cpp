#include "rsync/RSyncDeleteController.h"

#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "utility/ProxySettings.h"
#include "user/User.h"

#include <QUrl>

namespace {

const QString kFailure = QStringLiteral("Unable to perform the delete operation.");

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(text, true); }

QString pathValue(const QString &path) { return HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncoding(path); }
QString formValue(const QString &value) { return HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value); }

QUrl scriptAddress(const QString &host, const QString &script)
{
    if (host.isEmpty())
        return QUrl();
    QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return QUrl();
    url.setPath(script);
    return url;
}

} // namespace

RSyncDeleteController::RSyncDeleteController(QObject *parent) : QObject(parent) {}

RSyncDeleteController::~RSyncDeleteController()
{
    if (mConnectionObj)
        mConnectionObj->stopLoading();
}

bool RSyncDeleteController::canDeleteFile(const QString &path)
{
    static const QStringList kNever{QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("./"),
                                    QStringLiteral("././"), QStringLiteral("./.")};
    return !path.contains(u';') && !kNever.contains(path);
}

QString RSyncDeleteController::scriptPath(QString path)
{
    return path.replace(u'+', QLatin1String("plus_encode_mac")).replace(u'&', QLatin1String("and_encode_mac"));
}

QString RSyncDeleteController::applicationServer(const QString &webServer)
{
    return QString(webServer).replace(QLatin1String("web"), QLatin1String("app"));
}

QByteArray RSyncDeleteController::requestBody(const QString &user, const QString &password, const QStringList &set,
                                              QStringList *offered, QStringList *unsendable)
{
    QString body = QStringLiteral("user=%1&password=%2").arg(formValue(user), formValue(password));
    const qsizetype headSize = body.size();
    const int offer = set.size() <= kMaxPaths ? int(set.size()) : kMaxPaths - 1;
    int number = 0;
    for (int i = 0; i < offer; ++i) {
        const QString &raw = set.at(i);
        const QString field = QStringLiteral("&path%1=").arg(number + 1) + pathValue(scriptPath(raw));
        const bool fitsAlone = headSize + QStringLiteral("&path1=").size() + pathValue(scriptPath(raw)).size() < kBodyLimit;
        if (!canDeleteFile(raw) || !fitsAlone) {
            // Never sendable: left to the caller, which drops it from the set.
            if (unsendable)
                *unsendable << raw;
            continue;
        }
        if (body.size() + field.size() >= kBodyLimit)
            break;
        body += field;
        ++number;
        if (offered)
            *offered << raw;
    }
    return body.toUtf8();
}

QList<QVariantMap> RSyncDeleteController::parseReply(const QByteArray &reply, const QString &user, QStringList *removed,
                                                      bool *invalidPath)
{
    QList<QVariantMap> entries;
    const QString marker = u'/' + user;
    for (const QString &line : QString::fromUtf8(reply).split(u'\n')) {
        if (line == QLatin1String("Invalid path.")) {
            if (invalidPath)
                *invalidPath = true;
            continue;
        }
        // Only the first "/<user>" ends the server's own folder: the path
        // that follows may hold the same name again.
        const qsizetype at = user.isEmpty() ? -1 : line.indexOf(marker);
        if (at < 0)
            continue;
        const QString head = line.left(at);
        const QString path = line.mid(at + marker.size());
        if (path.isEmpty())
            continue;
        QString type;
        if (head.startsWith(QLatin1String("unlink")))
            type = QStringLiteral("File");
        else if (head.startsWith(QLatin1String("rmdir")))
            type = QStringLiteral("Folder");
        if (removed)
            *removed << path.mid(1);
        if (!type.isEmpty())
            entries << QVariantMap{{QStringLiteral("FilePath"), path}, {QStringLiteral("FileType"), type}};
    }
    return entries;
}

void RSyncDeleteController::startDelete(const QStringList &paths)
{
    if (!mHoldsSet) {
        mDeleteSet = paths;
        mHoldsSet = true;
        isErrorOccurred = false;
        mDroppedPaths = false;
    }
    sendNextBatch();
}

void RSyncDeleteController::addItemToDeleteSet(const QString &path)
{
    mDeleteSet << path;
    mHoldsSet = true;
}

void RSyncDeleteController::cancelDelete()
{
    if (mConnectionObj)
        mConnectionObj->stopLoading();
    release();
}

void RSyncDeleteController::sendNextBatch()
{
    User *user = User::sharedUser();
    const QString name = user->LoggedUserName();
    QString password = user->LoggedPassword();
    QStringList unsendable;
    mOffered.clear();
    QByteArray body = requestBody(name, password, mDeleteSet, &mOffered, &unsendable);
    password.fill(u'\0');
    for (const QString &path : unsendable) {
        mDeleteSet.removeOne(path);
        mDroppedPaths = true;
        trace(QStringLiteral("Delete operation: a path the delete script cannot take was left out: %1").arg(path));
    }
    if (mOffered.isEmpty()) {
        body.fill('\0');
        if (mDeleteSet.isEmpty() && !mDroppedPaths) {
            release();
            if (mDelegateObj)
                mDelegateObj->deleteDidFinishSuccessfully(this);
            return;
        }
        endWithFailure(kFailure);
        return;
    }

    const QString script = mDelegateObj && mDelegateObj->isW2Account() ? QStringLiteral("/cgi-bin/delete_mac_1206.cgi")
                                                                       : QStringLiteral("/cgi-bin/delete_mac_long_1206.cgi");
    const QString webServer = user->WebServerIP();
    const QUrl first = scriptAddress(applicationServer(webServer), script);
    const QUrl retry = scriptAddress(webServer, script);
    if (!first.isValid() || !retry.isValid()) {
        body.fill('\0');
        trace(QStringLiteral("Delete operation: no valid web server address"));
        endWithFailure(kFailure);
        return;
    }
    HttpRequest request(first, "POST");
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Cache-Control", "no-cache");
    request.body = body;
    body.fill('\0');
    HttpRequest retryRequest = request;
    retryRequest.url = retry;

    if (mConnectionObj)
        mConnectionObj->stopLoading();
    mConnectionObj = std::make_unique<ScriptURLConnection>(request, retryRequest);
    request.body.fill('\0');
    retryRequest.body.fill('\0');
    const QVariantMap proxy = ProxySettings::current();
    if (ProxySettings::isEnabled(proxy) && ProxySettings::needsAuthentication(proxy)
        && proxy.contains(QStringLiteral("ProxyPassword")))
        mConnectionObj->SetUserName(ProxySettings::userName(proxy), ProxySettings::password(proxy));
    mConnectionObj->setDelegate(this);
    mConnectionObj->startLoading();
    mIsRunning = true;
    if (mDelegateObj)
        mDelegateObj->deleteDidStart(this);
}

void RSyncDeleteController::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    if (connection != mConnectionObj.get() || !mHoldsSet)
        return;
    QStringList removed;
    bool invalid = false;
    const QList<QVariantMap> entries = parseReply(data, User::sharedUser()->LoggedUserName(), &removed, &invalid);
    if (invalid) {
        isErrorOccurred = true;
        trace(QStringLiteral("Delete operation failed with error: Invalid path."));
    }
    qsizetype progress = 0;
    for (const QString &path : removed) {
        const qsizetype before = mDeleteSet.size();
        mDeleteSet.removeAll(path);
        if (mOffered.contains(path))
            progress += before - mDeleteSet.size();
    }
    if (mDelegateObj)
        mDelegateObj->deleteDidReceiveData(entries);
    if (mDeleteSet.isEmpty() && !mDroppedPaths) {
        release();
        if (mDelegateObj)
            mDelegateObj->deleteDidFinishSuccessfully(this);
        return;
    }
    if (mDeleteSet.isEmpty() || isErrorOccurred || progress == 0) {
        // A reply that removed nothing would only bring the same request
        // back.
        endWithFailure(kFailure);
        return;
    }
    sendNextBatch();
}

void RSyncDeleteController::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (connection != mConnectionObj.get() || !mHoldsSet)
        return;
    const QString reason = error.description.isEmpty() ? kFailure : error.description;
    trace(QStringLiteral("Delete operation failed with error: %1").arg(reason));
    endWithFailure(reason);
}

void RSyncDeleteController::endWithFailure(const QString &reason)
{
    release();
    if (mDelegateObj)
        mDelegateObj->deleteDidFailWithError(reason, this);
}

void RSyncDeleteController::release()
{
    mIsRunning = false;
    mHoldsSet = false;
    mDeleteSet.clear();
    mOffered.clear();
    // The connection may be the caller of this step: freed later.
    if (mConnectionObj)
        mConnectionObj.release()->deleteLater();
}
