/*
 * Deletes server items, measures a folder and switches snapshots, using one controller per action
 * that is created on first use and kept as a child object. deleteItems() brings the paths to one
 * form, refuses snapshots, asks, and then starts the delete. Its callbacks collect the removed
 * paths in mDeleted and write the session log, and wasDeleted() answers from that list until the
 * next delete clears it. Callbacks hold a QPointer to this object, since an answer may come after
 * it is gone.
 */
#include "restoretree/ClassicRowActions.h"

#include "rsync/RSyncClassicTools.h"
#include "rsync/RSyncDeleteController.h"
#include "restoretree/ServerItemDelete.h"
#include "logging/HVLogger.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include "user/User.h"

#include <QPointer>

ClassicRowActions::ClassicRowActions(QObject *parent) : QObject(parent) {}

// Defined here because the header only forward-declares RSyncDeleteCallbacks, and the unique_ptr
// needs the complete type to destroy it.
ClassicRowActions::~ClassicRowActions() = default;

AlertAsker *ClassicRowActions::asker() const { return mAsker ? mAsker : AlertAsker::installed(); }

bool ClassicRowActions::isDeleting() const { return mDelete && mDelete->isRunning(); }

QString ClassicRowActions::folderSearchRoot(const QString &path, const QString &signedInName, const QString &accountName)
{
    // "docs" and "/docs" both give "/docs/".
    QString root = QLatin1Char('/') + (path.startsWith(u'/') ? path.mid(1) : path) + QLatin1Char('/');
    // With signed-in name "ann" and account name "acct7", "/BackUp_nightly.0/ann/docs" becomes
    // "/BackUp_nightly.0/acct7/docs/". An empty account name would cut the name out of the path,
    // hence the test of both.
    if (root.contains(QLatin1String("BackUp_nightly.")) && !signedInName.isEmpty() && !accountName.isEmpty())
        root.replace(signedInName, accountName);
    return root;
}

QString ClassicRowActions::deleteQuestion(int)
{
    return QStringLiteral("Would you like to delete the selected item(s)?");
}

QString ClassicRowActions::sizeText(const QString &name, const QString &bytes)
{
    // toLongLong() gives 0 for text that is not a number, so a missing size is formatted as zero
    // bytes.
    return QStringLiteral("Size of %1: %2").arg(name, HVUtility::formatedFileSizeAsString(bytes.toLongLong()));
}

void ClassicRowActions::show(const QString &text)
{
    if (AlertAsker *a = asker())
        a->ask(text, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
}

void ClassicRowActions::deleteItems(const QStringList &given)
{
    // mDeleted, mRecorder and the callbacks belong to one run, so a second delete must not start
    // over a running one.
    if (isDeleting())
        return;
    QStringList paths;
    for (const QString &p : given)
        paths << (p.startsWith(u'/') ? p : u'/' + p);
    if (paths.isEmpty()) {
        emit message(QStringLiteral("No items selected"));
        return;
    }
    // The nightly snapshots are the server's own copies: the delete script
    // must never be asked to remove them.
    for (const QString &p : paths)
        if (p.contains(QLatin1String("BackUp_nightly."))) {
            // One snapshot path refuses the whole request, the other ticked items included.
            show(snapshotRefusal());
            return;
        }
    // The paths are captured by value because the answer to the question may come after
    // deleteItems() has returned.
    const auto run = [this, paths] {
        if (!mDelete)
            mDelete = new RSyncDeleteController(this);
        mDeleted.clear();
        mRecorder.start(TrashOpRecorder::Kind::Delete, paths, ServerItemDelete::contentText(paths));
        QPointer<ClassicRowActions> self(this);
        // This frees the previous run's callbacks. No delete is running at this point, and
        // setDelegate() below hands over the new set before startDelete().
        mDeleteCallbacks = std::make_unique<RSyncDeleteCallbacks>();
        mDeleteCallbacks->received = [self](const QList<QVariantMap> &entries) {
            if (!self)
                return;
            // The server echoes the path as it was sent, after its own
            // folder of the account ("/home/<user>//docs"): one "/" in front.
            for (const QVariantMap &e : entries) {
                QString path = e.value(QStringLiteral("FilePath")).toString();
                // "//docs/a" is kept in mDeleted as "/docs/a", the form wasDeleted() compares
                // with, while the log line shows "docs/a".
                while (path.startsWith(u'/'))
                    path.remove(0, 1);
                self->mDeleted << u'/' + path;
                self->mRecorder.write(
                    QStringLiteral("Deleted [%1] File: %2").arg(HVUtility::getSessionLogTime().toUpper(), path));
            }
        };
        mDeleteCallbacks->finished = [self] {
            if (!self)
                return;
            self->mRecorder.finish(true, self->mDeleted.size(),
                                   {QStringLiteral("\nEnd Time: %1").arg(HVUtility::getSessionLogTime()),
                                    QStringLiteral("\nDeleted successfully"), QString(50, u'-')});
            HVLogger::logInteractiveTrace(QStringLiteral("Deleted successfully"));
            emit self->message(QStringLiteral("Deleted successfully"));
            // A run that ended without an error but removed nothing reports false here.
            emit self->deleteEnded(!self->mDeleted.isEmpty(), QString());
        };
        mDeleteCallbacks->failed = [self](const QString &error) {
            if (!self)
                return;
            const QString text = error.contains(QLatin1String("unauthorized user"))
                                     ? QStringLiteral("\nUnable to continue the delete operation.\n Reason : Unexpected error.")
                                     : QStringLiteral("\nDelete operation failed with error: %1").arg(error);
            HVLogger::logInteractiveTrace(text);
            // Items removed before the failure still count, so the record carries their number.
            self->mRecorder.finish(false, self->mDeleted.size(),
                                   {text, QStringLiteral("\nEnd Time: %1").arg(HVUtility::getSessionLogTime())});
            emit self->message(QStringLiteral("Unable to delete. Try later."));
            // For the same reason deleted can be true together with an error, and the page then
            // still has rows to drop.
            emit self->deleteEnded(!self->mDeleted.isEmpty(), error);
        };
        mDelete->setDelegate(mDeleteCallbacks.get());
        emit message(QStringLiteral("Deleting..."));
        mDelete->startDelete(paths);
        // When the controller is not running after startDelete(), no deleteStarted() is sent.
        if (mDelete->isRunning())
            emit deleteStarted();
    };
    AlertAsker *a = asker();
    // Without an asker there is no question to wait for, and the delete starts at once.
    if (!a) {
        run();
        return;
    }
    QPointer<ClassicRowActions> self(this);
    a->ask(deleteQuestion(int(paths.size())), HVLocalizedString(QStringLiteral("ApplicationFullName")),
           QStringLiteral("Yes"), QStringLiteral("No"), QString(), [self, run](int answer) {
               // Answer 1 is the first button, "Yes". Another delete may have begun while the
               // question was open, so that is tested again.
               if (self && answer == 1 && !self->isDeleting())
                   run();
           });
}

bool ClassicRowActions::wasDeleted(const QString &given) const
{
    const QString path = given.startsWith(u'/') ? given : u'/' + given;
    // The added "/" keeps "/docs2" from counting as below a removed "/docs", while "/docs/a" does
    // count.
    for (const QString &gone : mDeleted)
        if (path == gone || path.startsWith(gone + u'/'))
            return true;
    return false;
}

void ClassicRowActions::folderSize(const QString &path)
{
    if (!mSize)
        mSize = new RsyncFolderSizeController(this);
    // Skipping empty sections makes "/a/docs/" give "docs" instead of an empty name.
    const QString name = path.section(u'/', -1, -1, QString::SectionSkipEmpty);
    QPointer<ClassicRowActions> self(this);
    RsyncFolderSizeController::Delegate d;
    d.didFinishSuccessfully = [self, name](const QVariantMap &out) {
        if (!self)
            return;
        const QString text = sizeText(name, out.value(QStringLiteral("fileSize")).toString());
        self->show(text);
        emit self->sizeEnded(text);
    };
    d.didFailWithError = [self](const QString &message) {
        if (!self)
            return;
        const QString text = QStringLiteral("Unable to get the folder size. %1").arg(message);
        self->show(text);
        emit self->sizeEnded(text);
    };
    // The delegate is replaced on each call, so the name in the answer is that of the latest
    // request.
    mSize->setDelegate(d);
    mSize->setFilePath(path.startsWith(u'/') ? path : u'/' + path);
    mSize->startFolderSizeCalculation();
}

bool ClassicRowActions::snapshotsOn() { return HVUtility::FetchSnapshotStatusForUser(User::sharedUser()->UserName()); }

void ClassicRowActions::switchSnapshots(bool on)
{
    if (!mSnapshots)
        mSnapshots = new RSyncSnapshotsController(this);
    QPointer<ClassicRowActions> self(this);
    RSyncSnapshotsController::Delegate d;
    // Both outcomes share this callback: it reports the state the controller holds at the end
    // instead of the one asked for.
    const auto done = [self] {
        if (self)
            emit self->snapshotsEnded(self->mSnapshots->snapShotsStatus(), QString());
    };
    d.enabledSuccessfully = done;
    d.disabledSuccessfully = done;
    d.operationDidFailWithError = [self](const QString &message) {
        if (!self)
            return;
        self->show(message);
        emit self->snapshotsEnded(self->mSnapshots->snapShotsStatus(), message);
    };
    mSnapshots->setDelegate(d);
    on ? mSnapshots->enableSnapshots() : mSnapshots->disableSnapshots();
}
