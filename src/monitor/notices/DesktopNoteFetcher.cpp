#include "monitor/notices/DesktopNoteFetcher.h"

#include "monitor/notices/DesktopNotifier.h"
#include "monitor/MonitorFileRegistry.h"
#include "model/HavrelEventsXMLParser.h"
#include "net/DomainResponseHandler.h"
#include "platform/AtomicFile.h"
#include "platform/KeyedArchive.h"
#include "platform/Timing.h"
#include "utility/HavrelExtension.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "vorn/VornCommandSupport.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

namespace monitor {

namespace {

constexpr qint64 kDaySeconds = 86400;
constexpr qint64 kNoteTimeoutMs = 30000;
constexpr qint64 kPictureTimeoutMs = 20000;
constexpr qint64 kMaxPictureBytes = qint64(2) << 20;
const QString kStampKey = QStringLiteral("root");
const QString kOpenAction = QStringLiteral("open");

void trace(const QString &line)
{
    HVLogger::logMonitorTrace(line);
}

QUrl httpsUrl(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() ? url : QUrl();
}

} // namespace

QVariantMap parseDesktopNote(const QByteArray &reply)
{
    // The reply reader's records: each element's non-empty text that does
    // not start on a new line is one entry, in document order.
    const HavrelEventsXMLReply read = HavrelEventsXMLParser::readReply(reply);
    if (!read.error.isEmpty()) {
        trace(QStringLiteral("HavrelEventsXMLParser: Parse Error Called"));
        return {};
    }
    QList<QPair<QString, QString>> entries;
    for (const QVariant &record : read.records) {
        const QVariantMap entry = record.toMap();
        if (entry.size() != 1)
            continue;
        const QString text = entry.first().toString().trimmed();
        if (!text.isEmpty())
            entries << qMakePair(entry.firstKey(), text);
    }
    if (entries.size() < 3)
        return {};
    QVariantMap note;
    for (const auto &e : entries)
        if (e.first == QLatin1String("TITLE") || e.first == QLatin1String("desc") || e.first == QLatin1String("LHS_IMG")
            || e.first == QLatin1String("Button_IMG") || e.first == QLatin1String("Button_LINK"))
            note.insert(e.first, e.second);
    return note;
}

DesktopNoteFetcher::DesktopNoteFetcher(DesktopNotifier *notifier, QObject *parent)
    : QObject(parent), openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); }), mNotifier(notifier)
{
    if (!mNotifier)
        return;
    connect(mNotifier, &DesktopNotifier::notified, this, [this](quint64 cookie, uint id) {
        if (cookie == mCookie)
            mShownId = id;
    });
    connect(mNotifier, &DesktopNotifier::actionInvoked, this, [this](uint id, const QString &key) {
        if (id == mShownId && mShownId != 0 && key == kOpenAction && mShownLink.isValid() && openUrl)
            openUrl(mShownLink);
    });
}

DesktopNoteFetcher::~DesktopNoteFetcher()
{
    if (mConnection)
        mConnection->stopLoading();
}

QDateTime DesktopNoteFetcher::lastFetch(const QString &user) const
{
    const QString path = files::path(QStringLiteral("NotificationFilePath"), {user});
    if (path.isEmpty() || !QFileInfo::exists(path))
        return {};
    return KeyedArchive::readFile(path, kStampKey).toDateTime();
}

void DesktopNoteFetcher::startTimer(qint64 ms, bool repeats)
{
    if (mTimer) {
        mTimer->stop();
        mTimer->deleteLater();
    }
    mTimer = new Timing::Timer(this);
    mTimer->setSingleShot(!repeats);
    mTimerMs = ms;
    // A one-shot's fetch brings the daily repeat back.
    const bool catchUp = !repeats;
    connect(mTimer, &Timing::Timer::timeout, this, [this, catchUp] {
        mRepeatAfter = catchUp;
        fetchDecision();
    });
    mTimer->start(ms);
}

void DesktopNoteFetcher::fetchDecision()
{
    if (mStage != Stage::None)
        return;   // one fetch at a time
    const QVariantMap login =
        files::readDictionary(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath));
    const bool vorn = login.value(QStringLiteral("isVorn")).toBool();
    mUser = login.value(vorn ? QStringLiteral("Username") : QStringLiteral("SolvaneUsername")).toString();
    QString password = HavrelExtension::decryptedString(
        login.value(vorn ? QStringLiteral("Password") : QStringLiteral("SolvanePassword")).toString());
    if (password.isEmpty())
        password = HavrelExtension::decryptedString(login.value(QStringLiteral("EPassword")).toString());
    if (mUser.isEmpty()) {
        emit decisionDone();
        return;
    }
    mStarted = Timing::now();
    const QDateTime last = lastFetch(mUser);
    if (last.isValid()) {
        const qint64 elapsed = last.secsTo(mStarted);
        if (elapsed / 3600 <= 23) {
            const qint64 rest = kDaySeconds - elapsed;
            trace(QStringLiteral("Desktop note: fetched %1 s ago, next in %2 s").arg(elapsed).arg(rest > 0 ? rest : kDaySeconds));
            startTimer((rest > 0 ? rest : kDaySeconds) * 1000, false);
            emit decisionDone();
            return;
        }
    }
    if (!DomainResponseHandler::isValidResponse()) {
        trace(QStringLiteral("Proxy Failure: Parse Error Called"));
        finish();
        return;
    }
    const QUrl url = VornCommand::secureAddress(HVLocalizedString(QStringLiteral("AccountScriptHost")),
                                                QStringLiteral("/cgi-bin/get_desktop_notification.cgi"));
    if (!url.isValid()) {
        finish();
        return;
    }
    HttpRequest r(url, "POST");
    r.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    r.setHeader("Content-Type", "application/x-www-form-urlencoded");
    r.body = QStringLiteral("username=%1&password=%2")
                 .arg(HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(mUser),
                      HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(password))
                 .toUtf8();
    r.timeoutMs = kNoteTimeoutMs;
    mStage = Stage::Note;
    mConnection = std::make_unique<ScriptURLConnection>(r, std::optional<HttpRequest>(r));
    VornCommand::giveProxyCredentials(*mConnection);
    mConnection->setDelegate(this);
    mConnection->startLoading();
}

void DesktopNoteFetcher::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    const int status = connection->response().statusCode;
    if (mConnection.get() == connection)
        mConnection.release()->deleteLater();
    if (mStage == Stage::Note) {
        // A reply came: the day's fetch is done, whatever it said.
        const QString stamp = files::path(QStringLiteral("NotificationFilePath"), {mUser});
        if (stamp.isEmpty() || !QDir().mkpath(QFileInfo(stamp).path())
            || !KeyedArchive::writeFile(stamp, kStampKey, mStarted, 0600))
            trace(QStringLiteral("Desktop note: the fetch time could not be kept"));
        mNote = status == 200 ? parseDesktopNote(data) : QVariantMap();
        trace(QStringLiteral("Desktop note: %1 field(s)").arg(mNote.size()));
        if (mNote.isEmpty()) {
            finish();
            return;
        }
        const QUrl picture = httpsUrl(mNote.value(QStringLiteral("LHS_IMG")).toString());
        if (!picture.isValid()) {
            show(QString());
            return;
        }
        HttpRequest r(picture);
        r.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
        r.timeoutMs = kPictureTimeoutMs;
        mStage = Stage::Picture;
        mConnection = std::make_unique<ScriptURLConnection>(r, std::optional<HttpRequest>());
        VornCommand::giveProxyCredentials(*mConnection);
        mConnection->setDelegate(this);
        mConnection->startLoading();
        return;
    }
    if (mStage == Stage::Picture) {
        QString path;
        QImage image;
        if (status == 200 && data.size() <= kMaxPictureBytes && image.loadFromData(data)) {
            path = files::path(QStringLiteral("DesktopNotePicturePath")) + QStringLiteral(".png");
            const QImage sized = image.scaled(120, 182, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            QByteArray png;
            {
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                sized.save(&buffer, "PNG");
            }
            AtomicFile::Options options;
            options.mode = 0600;
            if (!QDir().mkpath(QFileInfo(path).path()) || !AtomicFile::write(path, png, options))
                path.clear();
        } else {
            trace(QStringLiteral("Desktop note: the picture was left out"));
        }
        show(path);
    }
}

void DesktopNoteFetcher::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (mConnection.get() == connection)
        mConnection.release()->deleteLater();
    if (mStage == Stage::Picture) {
        trace(QStringLiteral("Desktop note: the picture was left out (%1)").arg(error.description));
        show(QString());
        return;
    }
    // No reply: no stamp, so the next start asks again.
    trace(QStringLiteral("Desktop note not fetched: %1").arg(error.description));
    finish();
}

void DesktopNoteFetcher::show(const QString &picturePath)
{
    const QString title = mNote.value(QStringLiteral("TITLE")).toString();
    mShownLink = httpsUrl(mNote.value(QStringLiteral("Button_LINK")).toString());
    QStringList actions;
    if (mShownLink.isValid())
        actions << kOpenAction << QStringLiteral("Open");
    QVariantMap hints;
    if (!picturePath.isEmpty())
        hints.insert(QStringLiteral("image-path"), QUrl::fromLocalFile(picturePath).toString());
    mShownId = 0;
    ++mCookie;
    if (mNotifier)
        mNotifier->notify(title, mNote.value(QStringLiteral("desc")).toString(), actions, mCookie, hints);
    emit noteShown(title);
    finish();
}

void DesktopNoteFetcher::finish()
{
    mStage = Stage::None;
    if (mRepeatAfter || !mTimer) {
        mRepeatAfter = false;
        startTimer(kDaySeconds * 1000, true);
    }
    emit decisionDone();
}

} // namespace monitor
