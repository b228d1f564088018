#pragma once
// DesktopNoteFetcher: once a day the monitor asks the account-script host
// for a desktop note (a title, a text, two pictures and a link). The note,
// on the account's status details, goes to the note's window; without one
// it is a desktop notification: "TITLE" its summary, "desc" its text, the
// left-hand picture its image and "Button_LINK" an "Open" action.
//
// The start of the last fetch that got a reply is kept per account in a
// keyed archive ("NotificationFilePath"), so a restart within 24 hours
// asks nothing; a fetch without a reply keeps no stamp, so the next start
// tries again. One fetch at a time. Pictures are fetched over https only,
// at most 2 MiB in 20 s; the link is a web address (http or https).
#include "net/ScriptURLConnection.h"

#include <QDateTime>
#include <QObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace Timing {
class Timer;
}

namespace monitor {

class DesktopNotifier;

// The fields of a note reply (an XML "tree" whose elements' texts and
// items' attributes make a list); a list of fewer than three entries
// carries no note (empty map). The reader's calls and the list are traced.
QVariantMap parseDesktopNote(const QByteArray &reply);

class DesktopNoteFetcher : public QObject, private ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    // notifier not owned; may be null (nothing is shown).
    explicit DesktopNoteFetcher(DesktopNotifier *notifier, QObject *parent = nullptr);
    ~DesktopNoteFetcher() override;

    // One fetch decision (the monitor calls it 30 s after sign-in): a
    // fetch when the last one is 24 hours old or more, else a one-shot
    // for the rest of the day; afterwards a daily repeat.
    void fetchDecision();

    bool isFetching() const { return mStage != Stage::None; }
    // The pending timer's interval in ms (0 when none), for the day's rhythm.
    qint64 pendingTimerMs() const { return mTimerMs; }
    // The start of the last fetch that got a reply; invalid when none.
    QDateTime lastFetch(const QString &user) const;

    // Opens a link; replaceable in tests.
    std::function<bool(const QUrl &)> openUrl;
    // The note's window, when the monitor has one: the note (the account's
    // status details with the note's fields and pictures, see
    // DesktopNoteWindow) goes there instead of to the notification service.
    std::function<void(const QVariantMap &note)> displayNote;
    // A reply without a note for an account that is not a business one:
    // the upgrade button a note may have changed gets its own look back.
    std::function<void()> resetUpgradeButton;

signals:
    // A note went to the notification service (its title).
    void noteShown(const QString &title);
    // A fetch decision ended (with or without a request).
    void decisionDone();

private:
    enum class Stage { None, Note, Picture };
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;
    void startTimer(qint64 ms, bool repeats);
    void nextPicture();
    void show();
    // The left-hand picture as a file for the notification; "" when none.
    QString savedLeftPicture() const;
    void finish();

    DesktopNotifier *mNotifier;
    std::unique_ptr<ScriptURLConnection> mConnection;
    Stage mStage = Stage::None;
    Timing::Timer *mTimer = nullptr;
    qint64 mTimerMs = 0;
    bool mRepeatAfter = false;
    QString mUser;
    QString mStatusUser; // the signed-in "SolvaneUsername": the note's status details
    QList<QPair<QString, QUrl>> mPictures; // still to load: key and address
    QDateTime mStarted;
    QVariantMap mNote;
    quint64 mCookie = 0;
    uint mShownId = 0;
    QUrl mShownLink;
};

} // namespace monitor
