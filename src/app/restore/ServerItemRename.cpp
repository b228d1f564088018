/*
 * Renames one account item through an SVRenameController and folds the controller's callbacks into
 * a single result. start() checks the name, works out both paths, clears the result flags and
 * launches the run with this object as delegate. The callbacks set mRenamed, mFailed and
 * mEncryptionFailed and write to the session log, and renameDiDFinish() turns those flags into
 * finished(). A set mController means a run is under way, so it must be empty before the next
 * start().
 */
#include "ServerItemRename.h"

#include <utility>

#include "platform/Paths.h"
#include "utility/HVUtility.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

namespace {

void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

const QString kUnableToRename = QStringLiteral("Unable to rename. Try later.");

} // namespace

ServerItemRename::ServerItemRename(QObject *parent)
    : QObject(parent)
{
}

ServerItemRename::~ServerItemRename()
{
    // The controller was given this object as its delegate; detaching first keeps a late callback
    // from reaching a destroyed object.
    if (mController)
        mController->setDelegate(nullptr);
}

QString ServerItemRename::nameError(const QString &name)
{
    // Trimming serves the test alone: a name of blanks is refused, while " a " passes and keeps
    // its spaces.
    if (name.trimmed().isEmpty())
        return QStringLiteral("Enter a name.");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("This name cannot be used.");
    for (const QChar c : name) {
        if (c == u'/')
            return QStringLiteral("A name cannot contain \"/\".");
        // U+2028 and U+2029 are separators, not control characters, in Unicode's categories, so
        // they need their own comparison.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return QStringLiteral("A name cannot contain line breaks or control characters.");
    }
    return QString();
}

// "/docs/old.txt" with "new.txt" gives "/docs/new.txt", and the folder "/docs/old/" with "new"
// gives "/docs/new/". A path without a slash becomes just the name.
QString ServerItemRename::renamedPath(const QString &path, const QString &name)
{
    QString p = path;
    const bool folder = p.size() > 1 && p.endsWith(u'/');
    if (folder)
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(u'/');
    return p.left(slash + 1) + name + (folder ? QStringLiteral("/") : QString());
}

bool ServerItemRename::start(const QString &path, const QString &name)
{
    if (mController || !nameError(name).isEmpty() || path.isEmpty())
        return false;
    mOld = path.startsWith(u'/') ? path : QLatin1Char('/') + path;
    if (mOld.size() > 1 && mOld.endsWith(u'/'))
        mOld.chop(1);
    mNew = renamedPath(mOld, name);
    // An unchanged name leaves before the controller exists, so isRunning() stays false.
    if (mNew == mOld)
        return false;
    // Flags left from the previous run would otherwise decide this run's result.
    mRenamed = mFailed = mEncryptionFailed = false;
    mController = std::make_unique<SVRenameController>();
    mController->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mController->setDelegate(this);
    // The record is opened before the run starts, because the callbacks write into it.
    mRecorder.start(TrashOpRecorder::Kind::Rename, {mOld}, QString());
    mController->startRenameWithPaths({{{QStringLiteral("OriginalPath"), mOld}, {QStringLiteral("RenamedPath"), mNew}}});
    return true;
}

void ServerItemRename::renameDidReceiveData(const QString &oldPath, const QString &newPath)
{
    mRenamed = true;
    trace(QStringLiteral("Renamed from [%1] to [%2]").arg(oldPath, newPath));
    mRecorder.write(QStringLiteral("Renamed from [%1] to [%2]").arg(oldPath, newPath));
    emit itemRenamed(oldPath, newPath);
}

void ServerItemRename::renameDidReceiveErrors(const QString &description, const QString &oldPath, const QString &newPath,
                                              SVRenameController *)
{
    mFailed = true;
    const QString reason = description.contains(QLatin1String("unauthorized user"))
                               ? QStringLiteral("Unable to continue the rename operation. Reason : Unexpected error. ")
                               : description;
    const QString line = QStringLiteral("Renaming from [%1] to [%2] failed. Reason: %3.").arg(oldPath, newPath, reason);
    trace(line);
    mRecorder.write(line);
}

void ServerItemRename::renameDidFailWithError(const QString &error, SVRenameController *)
{
    // Texts shorter than two characters are no error of the run.
    if (error.size() < 2)
        return;
    mFailed = true;
    trace(QStringLiteral("Rename operation failed with error: %1").arg(error));
    mRecorder.write(QStringLiteral("Rename operation failed with error: %1").arg(error));
}

void ServerItemRename::renameDidFailWithError(const QString &error, SVRenameController *, const QString &)
{
    // Unlike the overload above, this one has no length test: an empty error also fails the run.
    mFailed = true;
    // The account's key no longer matches: the user is asked for it once
    // the run has ended.
    if (error.toLower().contains(QLatin1String("encryption verification failed")))
        mEncryptionFailed = true;
    const QString line = error.contains(QLatin1String("unauthorized user"))
                             ? QStringLiteral("Unable to continue the rename operation.\n Reason : Unexpected error.")
                             : QStringLiteral("Rename operation failed with error: %1\n").arg(error);
    trace(line);
    mRecorder.write(line);
}

void ServerItemRename::renameDiDFinish(SVRenameController *)
{
    // The controller may be the caller of this: release it later.
    if (mController) {
        // release() leaves mController empty before finished() goes out, so a slot of that signal
        // may start the next rename.
        mController->setDelegate(nullptr);
        mController.release()->deleteLater();
    }
    // A failure reported after the renamed line still makes the whole run a failure.
    const bool renamed = mRenamed && !mFailed;
    if (renamed)
        mRecorder.appendOnline(QStringLiteral("Renamed successfully"));
    mRecorder.finish(renamed, renamed ? 1 : 0, {QStringLiteral("End time: %1").arg(HVUtility::getSessionLogTime())});
    emit finished(renamed, mOld, mNew, renamed ? QString() : kUnableToRename);
    // The exchange clears the flag as it is read, and the signal follows finished().
    if (std::exchange(mEncryptionFailed, false))
        emit encryptionVerificationFailed();
}
