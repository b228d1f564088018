/*
 * Decides whether the main window may close, as a chain of questions answered through callbacks.
 * windowShouldClose() deals with unsaved changes, askAboutJobs() with running jobs, and
 * askAboutReIndexing() is reached only when there is no job to ask about. Every path ends in
 * finish(), which reports the decision once. mDeciding stays set from the request to that report,
 * so two chains cannot overlap.
 */
#include "WindowCloseRules.h"

#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFileInfo>

namespace {

QString title()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

} // namespace

WindowCloseRules::WindowCloseRules(Host host, AlertAsker *asker, QObject *parent)
    : QObject(parent)
    , mHost(std::move(host))
    , mAsker(asker)
{
}

AlertAsker *WindowCloseRules::asker() const
{
    return mAsker ? mAsker : AlertAsker::installed();
}

QString WindowCloseRules::jobQuestion(const QString &word)
{
    return HVLocalizedString(
               QStringLiteral("%@ operation is in progress. Would you like to close the application and continue the job in background?"))
        .replace(QStringLiteral("%@"), HVLocalizedString(word));
}

void WindowCloseRules::windowShouldClose(std::function<void(bool)> decided)
{
    // The callback of an ignored request is dropped without being called.
    if (mDeciding)
        return;
    mDeciding = true;
    mDecided = std::move(decided);
    // Without an asker the question is skipped, and the changes are neither saved nor cleared.
    if (mHost.hasUnsavedChanges && mHost.hasUnsavedChanges() && asker()) {
        // The answer may arrive after this object is gone, so each callback checks a guarded
        // pointer before it uses any member.
        QPointer<WindowCloseRules> self(this);
        asker()->ask(HVLocalizedString(QStringLiteral("Do you want to save the changes?")), title(),
                    HVLocalizedString(QStringLiteral("Yes")), HVLocalizedString(QStringLiteral("No")), QString(),
                    [self](int answer) {
                        if (!self)
                            return;
                        if (answer == 1 && self->mHost.saveChanges)
                            self->mHost.saveChanges();
                        // Cleared after both answers: a "No" discards the changes, so they are not
                        // asked about again.
                        if (self->mHost.clearUnsavedChanges)
                            self->mHost.clearUnsavedChanges();
                        self->askAboutJobs();
                    });
        return;
    }
    askAboutJobs();
}

void WindowCloseRules::askAboutJobs()
{
    // A disconnected account leaves nothing to ask about.
    const QString marker = mHost.disconnectMarkerText ? mHost.disconnectMarkerText() : QString();
    const QString file = mHost.jobsFile ? mHost.jobsFile() : QString();
    // With no asker or no jobs file there is no question to put, and the chain moves on rather
    // than blocking the close.
    if (!marker.isEmpty() || file.isEmpty() || !QFileInfo::exists(file) || !asker()) {
        askAboutReIndexing();
        return;
    }
    const QString profile = mHost.profile ? mHost.profile() : QString();
    QList<SessionJobs::Job> mine;
    for (const SessionJobs::Job &job : SessionJobs::read(file, mHost.account ? mHost.account() : QString()))
        if (job.profileName == profile)
            mine << job;
    const SessionJobs::Running running = SessionJobs::runningAtClose(mine, profile);
    if (!running.any()) {
        askAboutReIndexing();
        return;
    }
    // The jobs the question is about, as the close rule counts them.
    QList<SessionJobs::Job> found;
    // The running state above is for all jobs together. Testing each job alone gives the list that
    // a "No" hands to stopJobs.
    for (const SessionJobs::Job &job : mine) {
        const SessionJobs::Running one = SessionJobs::runningAtClose({job}, profile);
        if (one.any())
            found << job;
    }
    QPointer<WindowCloseRules> self(this);
    asker()->ask(jobQuestion(running.word()), title(), HVLocalizedString(QStringLiteral("Yes")),
                HVLocalizedString(QStringLiteral("No")), HVLocalizedString(QStringLiteral("Cancel")),
                [self, found](int answer) {
                    if (!self)
                        return;
                    if (answer == 1) {
                        self->finish(true, true);
                    } else if (answer == 0) {
                        self->mHost.stopJobs(found);
                        // The jobs were told to stop just before, hence the settling wait that the
                        // second argument asks for.
                        self->finish(true, true);
                    } else {
                        // Any answer other than 1 or 0 keeps the window open.
                        self->finish(false, true);
                    }
                });
}

void WindowCloseRules::askAboutReIndexing()
{
    if (!mHost.reIndexing || !mHost.reIndexing() || !asker()) {
        finish(true, false);
        return;
    }
    QPointer<WindowCloseRules> self(this);
    asker()->ask(HVLocalizedString(kReIndexQuestion), title(), HVLocalizedString(QStringLiteral("Yes")),
                 HVLocalizedString(QStringLiteral("No")), QString(), [self](int answer) {
                     // The re-index stops with the window: give it the same
                     // settling time as a job.
                     if (self)
                         self->finish(answer == 1, true);
                 });
}

void WindowCloseRules::finish(bool close, bool jobFound)
{
    // An open code window overrides a decision to close, whatever was answered before.
    if (close && mHost.codeWindowOpen && mHost.codeWindowOpen())
        close = false;
    // Decided: the scheduler's notification details are written whether
    // the window closes or stays.
    if (mHost.decidedEither)
        mHost.decidedEither();
    if (!close) {
        mDeciding = false;
        // The callback is taken out of the member and mDeciding is cleared before the call, so the
        // callback may itself start a new close request.
        if (auto decided = std::exchange(mDecided, {}))
            decided(false);
        return;
    }
    // beforeClosing runs while mDeciding is still set and before the caller learns that the window
    // may close.
    auto done = [this] {
        if (mHost.beforeClosing)
            mHost.beforeClosing();
        mDeciding = false;
        if (auto decided = std::exchange(mDecided, {}))
            decided(true);
    };
    // With a job or re-index found, done runs after 2 * 1000 = 2000 ms. Further close requests are
    // ignored during that time.
    if (!jobFound) {
        done();
        return;
    }
    // Two settling waits, on the timing layer, without blocking the window.
    Timing::singleShot(2 * kSettleMs, this, done);
}
