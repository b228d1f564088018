#pragma once
// The rules for closing the main window: unsaved settings are offered for
// saving first; then, unless the account is disconnected, jobs this
// profile runs by hand are asked about ("Yes" closes and the daemon goes
// on with them, "No" stops them and closes, "Cancel" keeps the window);
// with a job found the close waits a second (twice) so the stopped jobs
// finish their last writes, without one it closes at once. Questions go
// through the installed asker and never wait in a nested event loop.
#include "SessionJobs.h"
#include "utility/HookRequired.h"

#include <QObject>
#include <QPointer>

#include <functional>

class AlertAsker;

class WindowCloseRules : public QObject {
    Q_OBJECT
public:
    struct Host {
        std::function<bool()> hasUnsavedChanges;  // settings or scheduler
        std::function<void()> saveChanges;        // settings and scheduler saved
        std::function<void()> clearUnsavedChanges;
        std::function<QString()> disconnectMarkerText;
        std::function<QString()> jobsFile;        // the current-jobs file
        std::function<QString()> account;         // the signed-in account
        std::function<QString()> profile;         // this local user
        // "No" to the job question: every host answers it.
        RequiredHook<void(const QList<SessionJobs::Job> &)> stopJobs;
        std::function<void()> beforeClosing;      // last-account file and the like
        std::function<void()> decidedEither;      // after every decision, close or not
        // The local drive's catalogue is being rebuilt (closing stops it).
        std::function<bool()> reIndexing;
        // The trusted-device code window is open: the window stays, the
        // code is still awaited.
        std::function<bool()> codeWindowOpen;
    };

    // A null asker: the program's installed one at each question.
    WindowCloseRules(Host host, AlertAsker *asker = nullptr, QObject *parent = nullptr);

    // Runs the rules; decided(true) once the window may close, (false)
    // when it stays. A request while one is being decided is ignored.
    void windowShouldClose(std::function<void(bool)> decided);
    bool isDeciding() const { return mDeciding; }

    // The job question's text for an operation word.
    static QString jobQuestion(const QString &word);
    static inline const QString kReIndexQuestion = QStringLiteral(
        "This action will stop the re-indexing operation which is currently in progress. Would you like to proceed?");
    static constexpr qint64 kSettleMs = 1000;

private:
    // The asker given, else the program's installed one.
    AlertAsker *asker() const;
    void askAboutJobs();
    // Without a job question: a running re-index is asked about.
    void askAboutReIndexing();
    void finish(bool close, bool jobFound);

    Host mHost;
    AlertAsker *mAsker;
    std::function<void(bool)> mDecided;
    bool mDeciding = false;
};
