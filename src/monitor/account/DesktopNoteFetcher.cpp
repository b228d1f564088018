#include "monitor/account/DesktopNoteFetcher.h"

#include "monitor/account/AccountStatus.h"
#include "monitor/notices/DesktopNotifier.h"
#include "monitor/account/QuotaWatch.h"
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
#include <QJsonArray>
#include <QJsonDocument>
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

// The button's link is opened by the user's browser: a web address, never
// a local file or another program's scheme.
QUrl webUrl(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
                   && !url.host().isEmpty()
               ? url
               : QUrl();
}

// The reply reader's listener: every call is traced, and the list handed
// over at the end of the reply's "tree" makes the note.
struct NoteReader : HavrelEventsXMLParserDelegate {
    QVariantMap note;
    void parsedData(const QVariantMap &) override { trace(QStringLiteral("HavrelEventsXMLParser: parsedData Called")); }
    void parseError(const QString &, const QByteArray &) override
    {
        trace(QStringLiteral("HavrelEventsXMLParser: Parse Error Called"));
    }
    bool takesListingOutput() const override { return true; }
    void parsedListingOutput(const QVariantList &records) override
    {
        trace(QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(records)).toJson(QJsonDocument::Compact)));
        if (records.size() < 3)
            return;
        // Each entry, an element's text or an item's attributes, gives at
        // most one field; a later one of the same field wins.
        QVariantMap fields;
        for (const QVariant &record : records) {
            const QVariantMap entry = record.toMap();
            if (entry.isEmpty())
                continue;
            const QString first = entry.firstKey();
            if (first == QLatin1String("TITLE"))
                fields.insert(first, entry.first());
            else if (entry.contains(QStringLiteral("desc")))
                fields.insert(QStringLiteral("desc"), entry.value(QStringLiteral("desc")));
            else if (first == QLatin1String("LHS_IMG") || first == QLatin1String("Button_IMG")
                     || first == QLatin1String("Button_LINK"))
                fields.insert(first, entry.first());
        }
        note = fields;
    }
};

} // namespace

QVariantMap parseDesktopNote(const QByteArray &reply)
{
    NoteReader reader;
    HavrelEventsXMLParser parser;
    parser.setDelegate(&reader);
    parser.parseXMLFile(reply);
    return reader.note;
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
    mStatusUser = login.value(QStringLiteral("SolvaneUsername")).toString();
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
        // A reply that is no answer is read as none.
        const QVariantMap fields = parseDesktopNote(status == 200 ? data : QByteArray());
        trace(QStringLiteral("Desktop note: %1 field(s)").arg(fields.size()));
        if (fields.isEmpty()) {
            // No note: an account that is not a business one gets its
            // upgrade button back as it was before any note.
            if (!planForUser(mStatusUser).business && resetUpgradeButton)
                resetUpgradeButton();
            finish();
            return;
        }
        // The note stands on the account's status details.
        mNote = statusDetailsForUser(mStatusUser);
        mPictures.clear();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            // The button picture has a place in the note's window only.
            if (it.key() == QLatin1String("Button_IMG") && !displayNote)
                continue;
            if (it.key() == QLatin1String("LHS_IMG") || it.key() == QLatin1String("Button_IMG")) {
                if (const QUrl url = httpsUrl(it.value().toString()); url.isValid())
                    mPictures << qMakePair(it.key(), url);
                else
                    trace(QStringLiteral("Desktop note: the picture %1 was left out").arg(it.key()));
                continue;
            }
            mNote.insert(it.key(), it.value());
        }
        nextPicture();
        return;
    }
    if (mStage == Stage::Picture) {
        const QString key = mPictures.takeFirst().first;
        QImage image;
        if (status == 200 && data.size() <= kMaxPictureBytes && image.loadFromData(data)) {
            const QSize size = key == QLatin1String("LHS_IMG") ? QSize(120, 182) : QSize(298, 70);
            mNote.insert(key, image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        } else {
            trace(QStringLiteral("Desktop note: the picture %1 was left out").arg(key));
        }
        nextPicture();
    }
}

void DesktopNoteFetcher::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (mConnection.get() == connection)
        mConnection.release()->deleteLater();
    if (mStage == Stage::Picture) {
        const QString key = mPictures.takeFirst().first;
        trace(QStringLiteral("Desktop note: the picture %1 was left out (%2)").arg(key, error.description));
        nextPicture();
        return;
    }
    // No reply: no stamp, so the next start asks again.
    trace(QStringLiteral("Desktop note not fetched: %1").arg(error.description));
    finish();
}

void DesktopNoteFetcher::nextPicture()
{
    if (mPictures.isEmpty()) {
        show();
        return;
    }
    HttpRequest r(mPictures.first().second);
    r.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    r.timeoutMs = kPictureTimeoutMs;
    mStage = Stage::Picture;
    mConnection = std::make_unique<ScriptURLConnection>(r, std::optional<HttpRequest>());
    VornCommand::giveProxyCredentials(*mConnection);
    mConnection->setDelegate(this);
    mConnection->startLoading();
}

QString DesktopNoteFetcher::savedLeftPicture() const
{
    const QVariant left = mNote.value(QStringLiteral("LHS_IMG"));
    if (left.typeId() != QMetaType::QImage)
        return QString();
    const QString path = files::path(QStringLiteral("DesktopNotePicturePath")) + QStringLiteral(".png");
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        left.value<QImage>().save(&buffer, "PNG");
    }
    AtomicFile::Options options;
    options.mode = 0600;
    if (!QDir().mkpath(QFileInfo(path).path()) || !AtomicFile::write(path, png, options))
        return QString();
    return path;
}

void DesktopNoteFetcher::show()
{
    const QString title = mNote.value(QStringLiteral("TITLE")).toString();
    mShownLink = webUrl(mNote.value(QStringLiteral("Button_LINK")).toString());
    if (mNote.contains(QStringLiteral("Button_LINK")) && !mShownLink.isValid())
        mNote.remove(QStringLiteral("Button_LINK"));
    if (displayNote) {
        displayNote(mNote);
        emit noteShown(title);
        finish();
        return;
    }
    // Without the note's window: a desktop notification with the left-hand
    // picture and an "Open" action for the link.
    QStringList actions;
    if (mShownLink.isValid())
        actions << kOpenAction << QStringLiteral("Open");
    QVariantMap hints;
    if (const QString picturePath = savedLeftPicture(); !picturePath.isEmpty())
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
