// The sort of a set's files: what the account holds, what the service is
// asked about, what goes up and what is linked; the content checks it asks.
#include "older/OlderDedupLinks.h"
#include "older/OlderDedupLinksCommon.h"

#include "enumeration/ChecksumExchange.h"
#include "enumeration/DedupFileEnumeration.h"
#include "joblists/EngineInputList.h"
#include "older/PendingUploadPages.h"
#include "platform/ProcessStarts.h"
#include "platform/UserFileOpen.h"
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"
#include "utility/PathList.h"
#include "utility/ProxySettings.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QVariantMap>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace OlderDedupLinksCommon;

void OlderDedupLinks::giveSeekIds(QList<Upload *> files)
{
    // A path with a line feed cannot be listed: it keeps "NA".
    files.removeIf([](const Upload *f) { return f->path.contains(u'\n'); });
    for (qsizetype from = 0; from < files.size() && !mCancelled; from += kSeekRunPaths) {
        const QList<Upload *> run = files.mid(from, kSeekRunPaths);
        QStringList paths;
        for (const Upload *f : run)
            paths << f->path;
        QString why;
        // The utility reads the paths as the set's user, in a folder of
        // root's that user can pass through to its three files only.
        const std::unique_ptr<ChecksumExchange::Run> exchange =
            ChecksumExchange::Run::make(mSetup.reader, PathList::bytes(paths), QStringLiteral("seek%1").arg(mSeekRuns++), &why);
        if (!exchange) {
            trace(QStringLiteral("The seek ids of %1 file(s) of %2 were not asked for: %3").arg(run.size()).arg(mSetup.user, why));
            continue;
        }
        SecretFiles proxySecrets;
        const QStringList proxy = ProxySettings::utilityArguments(mSetup.proxyArgument, [&](const QByteArray &password) {
            const QString path = proxySecrets.write(QStringLiteral("proxy"), password);
            QString handWhy;
            if (path.isNull() || !mSetup.reader || SecretFiles::handTo(path, *mSetup.reader, &handWhy))
                return path;
            return QString();
        });
        // Seek ids only: the contents are hashed already.
        const QStringList arguments = DedupFileEnumeration::checksumRunArguments(
            UserAccountType::Dedup, mSetup.serverRoot, exchange->inputPath(), exchange->outputPath(), exchange->errorsPath(), proxy);
        QString error;
        qint32 pid = 0;
        {
            SVCommandExcecuter runner;
            runner.setCommandString(mSetup.executable);
            runner.setCommandArguments(arguments);
            runner.setChildIdentity(mSetup.reader);
            {
                std::lock_guard lock(mSeekRunLock);
                mSeekRun = &runner;
            }
            if (!mCancelled)
                runner.excecute(&error, &pid);
            std::lock_guard lock(mSeekRunLock);
            mSeekRun = nullptr;
        }
        if (mCancelled)
            return;
        const std::optional<QByteArray> output = exchange->readOutput(qint64(run.size()) * 8192, &why);
        if (!error.isEmpty() || !output) {
            trace(QStringLiteral("The seek ids of %1 file(s) of %2 were not given: %3")
                      .arg(run.size())
                      .arg(mSetup.user, !error.isEmpty() ? error.trimmed().left(300) : why));
            continue;
        }
        // "<path>:<checksum>$<mtime>$<size>$<seek id>$<folder seek id>$<full-path seek id>",
        // the path before the last ":".
        QHash<QString, QStringList> ids;
        for (const QString &line : QString::fromUtf8(*output).split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype colon = line.lastIndexOf(u':');
            if (colon <= 0)
                continue;
            const QStringList fields = line.mid(colon + 1).split(u'$');
            if (fields.size() >= 6 && !fields.at(3).isEmpty() && !fields.at(5).isEmpty())
                ids.insert(line.left(colon), fields.mid(3, 3));
        }
        qsizetype missing = 0;
        for (Upload *f : run) {
            const auto found = ids.constFind(f->path);
            if (found == ids.constEnd()) {
                ++missing;
                continue;
            }
            f->fileSeek = found->at(0);
            f->folderSeek = found->at(1).isEmpty() ? QStringLiteral("NA") : found->at(1);
            f->fullSeek = found->at(2);
        }
        if (missing > 0)
            trace(QStringLiteral("The utility gave no seek ids for %1 of %2 file(s) of %3").arg(missing).arg(run.size()).arg(mSetup.user));
    }
}

void OlderDedupLinks::addLink(const Upload &file, const QString &target)
{
    // The service links a path to a content it holds when its dedup check
    // names them together: the list is one of dedup lines, as the check's.
    mLinkLines << dedupLine(file);
    mLinkFiles.append(file);
    mLinkTargets << target;
}

QString OlderDedupLinks::checksumOf(const QString &path) const
{
    qint64 modified = -1;
    return readContent(path, &modified);
}

QString OlderDedupLinks::readContent(const QString &path, qint64 *modified) const
{
    *modified = -1;
    // Opened as the user (root's own profile: as root), never through a
    // link, never waiting on a pipe; its time is read from the same
    // descriptor, so it is the time of the content hashed.
    int error = 0;
    const int fd = mSetup.reader
                       ? UserFileOpen::open(*mSetup.reader, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, &error)
                       : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString();
    QFile file;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QString();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QCryptographicHash hash(QCryptographicHash::Md5);
    while (!file.atEnd()) {
        const QByteArray block = file.read(64 * 1024);
        if (block.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return QString();
            break;
        }
        hash.addData(block);
    }
    *modified = qint64(st.st_mtim.tv_sec);
    return QString::fromLatin1(hash.result().toHex());
}

QList<OlderDedupLinks::File> OlderDedupLinks::sort(const QList<File> &files)
{
    QList<File> up;
    // Contents neither held here nor known to the account: their files in
    // order, the first one asked about.
    QList<QString> unknown;
    QHash<QString, QList<Upload>> copies;
    // What the index is told of this slice, before the service is asked
    // about any content: held at the path, or pending.
    QList<File> heldMarks, pendingMarks;
    // Copies of contents the account holds, and the file each links to.
    QList<std::pair<Upload, QString>> heldLinks;
    for (const File &f : files) {
        if (mCancelled)
            return {};
        ++mSetFiles;
        mSetBytes += std::max<qint64>(0, f.size);
        if (mSetup.emptyFilesGoUp && f.size == 0) {
            // Recorded as stored once sent, so the next run finds it held.
            // Its time is read as the user, as any other file's.
            static const QString empty = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
            qint64 modified = -1;
            readContent(f.path, &modified);
            if (mHeldAt.value(f.path) == empty) {
                ++mInSync;
                heldMarks.append({f.path, 0, empty, QString(), modified});
                continue;
            }
            pendingMarks.append({f.path, 0, empty, QString(), modified});
            up.append({f.path, 0, empty, QString(), modified});
            mUploads.append({f.path, empty, 0});
            continue;
        }
        qint64 modified = -1;
        const QString checksum = readContent(f.path, &modified).toLower();
        // An unreadable file goes up as it is: the upload reports its error.
        if (checksum.isEmpty()) {
            up.append(f);
            continue;
        }
        if (mHeldAt.value(f.path) == checksum) {
            ++mInSync;
            mInSyncFiles.append(f);
            mInSyncBytes += std::max<qint64>(0, f.size);
            heldMarks.append({f.path, f.size, checksum, QString(), modified});
            continue;
        }
        pendingMarks.append({f.path, f.size, checksum, QString(), modified});
        const Upload file{f.path, checksum, f.size, modified};
        const auto held = mContentAt.constFind(checksum);
        if (held != mContentAt.constEnd() && *held != f.path) {
            heldLinks.append({file, *held});
            continue;
        }
        auto known = copies.find(checksum);
        if (known == copies.end()) {
            unknown << checksum;
            known = copies.insert(checksum, {});
        }
        known->append(file);
    }
    markInIndex(heldMarks, pendingMarks);
    // Every file that is named to the service by its dedup line gets the
    // seek ids of its path first.
    QList<Upload *> named;
    for (auto &link : heldLinks)
        named << &link.first;
    for (auto it = copies.begin(); it != copies.end(); ++it)
        for (Upload &copy : *it)
            named << &copy;
    giveSeekIds(named);
    if (mCancelled)
        return {};
    for (const auto &link : std::as_const(heldLinks)) {
        // A copy of a content this run sends waits for that upload; one of a
        // content the service holds already waits with the others.
        if (mUploadingContents.contains(link.first.checksum))
            addLink(link.first, link.second);
        else
            mHeldWaiting.append(link);
    }
    linkHeldCopies();
    for (qsizetype from = 0; from < unknown.size(); from += kBatchLines) {
        // A paused run asks nothing until it is resumed.
        while (mPaused && !mCancelled)
            waitUnlessCancelled(kPauseStepMs);
        if (mCancelled)
            return {};
        QList<Upload> firsts;
        for (qsizetype i = from; i < std::min(unknown.size(), from + kBatchLines); ++i)
            firsts.append(copies.value(unknown.at(i)).first());
        QString failure;
        const QHash<QString, QString> answers = checkContents(firsts, mCheckRuns++, &failure);
        if (mCancelled)
            return {};
        if (!failure.isEmpty() && mSetup.failedCheckEndsRun) {
            for (const Upload &first : std::as_const(firsts))
                mCheckFailed += copies.value(first.checksum).size();
            mCheckFailure = QStringLiteral("The dedup check of %1 file(s) failed: %2").arg(mCheckFailed).arg(failure);
            trace(mCheckFailure);
            return {};
        }
        for (const Upload &first : std::as_const(firsts)) {
            const QString answer = answers.value(first.path);
            if (answer == QLatin1String("SUCCESS")) {
                // Linked by the check: done, shown as a file in sync.
                mChecked.append(first);
                mInSyncFiles.append({first.path, first.size});
            } else if (answer == QLatin1String("FILE IN SYNC")) {
                // Held at its path already (the database had lost track).
                ++mInSync;
                mInSyncFiles.append({first.path, first.size});
                mInSyncBytes += std::max<qint64>(0, first.size);
                mFound.append(first);
            } else {
                // Not held by the service (or the check failed): it goes up.
                mUploads.append(first);
                mUploadingContents.insert(first.checksum);
                // The service learns the content it is sent with the file.
                up.append({first.path, first.size, first.checksum, dedupLine(first), first.modified});
            }
            mContentAt.insert(first.checksum, first.path);
            const QList<Upload> &all = copies.value(first.checksum);
            for (qsizetype i = 1; i < all.size(); ++i) {
                if (mUploadingContents.contains(first.checksum))
                    addLink(all.at(i), first.path);
                else
                    mHeldWaiting.append({all.at(i), first.path});
            }
        }
        linkHeldCopies();
        // Each list answered, the service is given a moment before the next.
        if (mSetup.paceChecks)
            waitUnlessCancelled(kCheckPaceMs);
        if (mCancelled)
            return {};
    }
    return up;
}

void OlderDedupLinks::linkHeldCopies()
{
    // A thousand copies of contents the service holds join the link queue
    // at once, linked while the set is still sorted; fewer wait for the
    // links after the uploads.
    while (!mCancelled && mHeldWaiting.size() >= kBatchLines) {
        LinkBatch batch;
        for (qsizetype i = 0; i < kBatchLines; ++i) {
            batch.files << mHeldWaiting.at(i).first;
            batch.lines << dedupLine(mHeldWaiting.at(i).first);
        }
        mHeldWaiting.remove(0, kBatchLines);
        mEarlyQueued += kBatchLines;
        trace(QStringLiteral("Online backup of %1: %2 copies of held contents queued for linking while the set is sorted")
                  .arg(mSetup.user)
                  .arg(kBatchLines));
        queueBatch(std::move(batch), true);
    }
}

QStringList OlderDedupLinks::linkLines() const
{
    QStringList lines = mLinkLines;
    for (const auto &link : mHeldWaiting)
        lines << dedupLine(link.first);
    return lines;
}

void OlderDedupLinks::flushHeldWaiting()
{
    for (const auto &link : std::as_const(mHeldWaiting))
        addLink(link.first, link.second);
    mHeldWaiting.clear();
}

void OlderDedupLinks::markInIndex(const QList<File> &held, const QList<File> &pending)
{
    if (!mSetup.fileIndex || mCancelled)
        return;
    // Neither is considered yet: the checksum records are built from the
    // statuses once the whole set is sorted.
    if (!PendingUploadPages::markStatus(*mSetup.fileIndex, mSetup.profile, kOnline, held, 0, 0)
        || !PendingUploadPages::markStatus(*mSetup.fileIndex, mSetup.profile, kOnline, pending, 1, 0))
        trace(QStringLiteral("The file index of %1 did not take the statuses of %2 sorted file(s)")
                  .arg(mSetup.user)
                  .arg(held.size() + pending.size()));
}

QHash<QString, QString> OlderDedupLinks::checkContents(const QList<Upload> &firsts, int index, QString *failure)
{
    QString error;
    if (!makeRunFolder(&error)) {
        trace(QStringLiteral("The dedup check of %1 cannot run: %2").arg(mSetup.user, error));
        *failure = error;
        return {};
    }
    QStringList lines;
    for (const Upload &f : firsts)
        lines << dedupLine(f);
    const QString list = exchangeFolder()
                         + (mSetup.scheduled ? QStringLiteral("/checksum%1.txt") : QStringLiteral("/checksumLink%1.txt"))
                               .arg(index);
    const QString out =
        exchangeFolder() + QStringLiteral("/OutData_checksumLink%1.txt").arg(index);
    const QString err =
        exchangeFolder() + QStringLiteral("/ErrorData_checksumLink%1.txt").arg(index);
    if (!EngineInputList::write(list, lines, &error)) {
        trace(QStringLiteral("The dedup check of %1 cannot run: %2").arg(mSetup.user, error));
        *failure = error;
        return {};
    }
    QStringList runArguments = arguments(QStringLiteral("--dedup-check"), list, out, err);
    int retries = 0;
    for (;;) {
        QProcess process;
        process.setProgram(mSetup.executable);
        process.setArguments(runArguments);
        QString refused;
        if (!ProcessStarts::start(QStringLiteral("dedup check"), process, false, &refused)) {
            trace(QStringLiteral("The dedup check of %1 did not start: %2").arg(mSetup.user, refused));
            *failure = refused;
            return {};
        }
        QElapsedTimer running;
        running.start();
        // Bounded, and a stop ends it within a moment.
        while (!process.waitForFinished(200)) {
            if (process.state() == QProcess::NotRunning)
                break;
            if (mCancelled || running.elapsed() > mSetup.linkRunLimitMs) {
                process.kill();
                process.waitForFinished(2000);
                trace(QStringLiteral("The dedup check of %1 was stopped").arg(mSetup.user));
                *failure = mCancelled ? QStringLiteral("stopped") : QStringLiteral("no answer within its time limit");
                return {};
            }
        }
        if (process.error() == QProcess::FailedToStart) {
            trace(QStringLiteral("The dedup check of %1 did not start: %2").arg(mSetup.user, process.errorString()));
            *failure = QStringLiteral("the utility did not start");
            return {};
        }
        const QByteArray stderrText = process.readAllStandardError().trimmed();
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && stderrText.isEmpty())
            break;
        const QString errorFile = errorFileText(err);
        const QString why = failureReason(QString::fromUtf8(stderrText), errorFile);
        trace(QStringLiteral("The dedup check of %1 failed (%2): %3").arg(mSetup.user, QString::number(process.exitCode()), why));
        // A failed lookup of the server or a network failure is tried again
        // (the utility may name it on its error stream or in its error file).
        if (const std::optional<QStringList> again =
                retryArguments(runArguments, QString::fromUtf8(stderrText) + u'\n' + errorFile, &retries);
            again && !mCancelled) {
            trace(QStringLiteral("The dedup check of %1 is tried again (retry %2)").arg(mSetup.user).arg(retries));
            runArguments = *again;
            QFile::remove(out);
            QFile::remove(err);
            continue;
        }
        *failure = process.exitStatus() != QProcess::NormalExit
                       ? QStringLiteral("the utility crashed")
                       : QStringLiteral("the utility ended with %1").arg(process.exitCode());
        if (!why.isEmpty())
            *failure += QStringLiteral(": ") + why;
        return {};
    }
    QFile file(out);
    const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    lookThroughErrorFile(err);
    QHash<QString, QString> answers;
    for (const QString &line : text.split(u'\n')) {
        const std::optional<QVariantMap> r = checkRecord(line);
        if (!r)
            continue;
        QString name = r->value(QStringLiteral("fname")).toString();
        if (name.isEmpty())
            continue;
        answers.insert(name, r->value(QStringLiteral("status")).toString());
    }
    return answers;
}
