// SVRBackupManager: a restore set's files, a folder's found by a recursive
// listing through the run's own connection before the engines take them.
#include "vorn/SVRBackupManager.h"
#include "platform/ProcessStarts.h"

#include "rsync/ClassicRsyncRules.h"
#include "utility/HVUtility.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QVariantList>

namespace {

QString target(const QString &user, const QString &host, const QString &folder, bool trailingSlash)
{
    return ClassicRsync::moduleTarget(user, host, folder, trailingSlash);
}

// The listing records' columns (perm, size, mod_time, fname).
constexpr int kListingColumns = 8;

class ListedLine : public DataHandler {
public:
    void Data(const QString &value, const QString &key) override { mValues.insert(key, value); }
    void ClearData() override { mValues.clear(); }
    QString value(const char *key) const { return mValues.value(QLatin1String(key)); }

private:
    QHash<QString, QString> mValues;
};

// The folder a module path is below ("/" for a top-level one).
QString parentOf(const QString &path)
{
    const QString clean = QDir::cleanPath(u'/' + path);
    const qsizetype slash = clean.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : clean.left(slash);
}

} // namespace

void SVRBackupManager::startRestoreOfSet(const QVariantList &sizeList)
{
    mIsRestore = true;
    if (!beginRun())
        return;
    // Files by their folders, each folder's in lists of their own; folders
    // listed one after the other.
    QStringList roots;
    QHash<QString, QStringList> names;
    for (const QVariant &v : sizeList) {
        const QVariantMap entry = v.toMap();
        const QString name = QDir::cleanPath(u'/' + entry.value(QStringLiteral("FileName")).toString());
        if (name == QLatin1String("/"))
            continue;
        if (entry.value(QStringLiteral("FileType")).toString() == QLatin1String("Folder")) {
            mFoldersToList.push_back(name);
            continue;
        }
        const QString root = parentOf(name);
        if (!names.contains(root))
            roots << root;
        names[root] << QFileInfo(name).fileName();
        ++mFilesConsidered;
        mTotalBytes += entry.value(QStringLiteral("fileSize")).toLongLong();
    }
    for (const QString &root : roots)
        writeRestoreList(root, names.value(root));
    listNextFolder();
}

QList<QVariantMap> SVRBackupManager::listedFiles(const QStringList &lines, const QString &key)
{
    QList<QVariantMap> out;
    for (const QString &line : lines) {
        ListedLine listed;
        if (HVSYNCParser::ParseLineStr(line, listed, kListingColumns) != 0)
            continue;
        const QString path = listed.value("fname");
        if (path.isEmpty() || path == QLatin1String(".") || path.endsWith(u'/') || listed.value("restype") == QLatin1String("D")
            || listed.value("perm").startsWith(u'd') || path.contains(QLatin1String("backup_restore_logs_do_not_delete"))
            || path.contains(QLatin1String("filelist_final.ldb")))
            continue;
        // A name the server sends is only ever below the listed folder.
        if (path.startsWith(u'/') || path.split(u'/').contains(QStringLiteral("..")))
            continue;
        // A folder's search has no key: every file it holds is found.
        if (!key.isEmpty() && !HVUtility::isStringMatchesPattern(path, key))
            continue;
        out << QVariantMap{{QStringLiteral("FileName"), path},
                           {QStringLiteral("FileSize"), listed.value("size").trimmed()},
                           {QStringLiteral("FileModificationDate"), listed.value("mod_time")}};
    }
    return out;
}

QProcess *SVRBackupManager::listingProcess(const QString &password, QObject *parent)
{
    auto *run = new QProcess(parent);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RSYNC_PASSWORD"), password);
    run->setProcessEnvironment(env);
    run->setStandardInputFile(QProcess::nullDevice());
    return run;
}

QStringList SVRBackupManager::listingArguments(const QString &port, const QString &address)
{
    return {QStringLiteral("-n"),         QStringLiteral("-r"),         QStringLiteral("-v"),
            QStringLiteral("-t"),         QStringLiteral("--timeout=90"), QStringLiteral("--progress"),
            QStringLiteral("--block-size=30720"), QStringLiteral("--port=") + port, address};
}

void SVRBackupManager::writeRestoreList(const QString &root, const QStringList &names)
{
    // Every list is sent from the module's root (the utility loses the
    // files of a list sent from a folder below it); "/./" marks where the
    // path the target gets begins.
    QStringList entries;
    for (const QString &name : names)
        entries << (root == QLatin1String("/") ? name : root.mid(1) + QStringLiteral("/./") + name);
    for (const auto &[engine, list] : deal(entries, kListSize))
        writeList(list, engine);
}

void SVRBackupManager::listNextFolder()
{
    if (mCancelled || mCleanupCalledOnce)
        return;
    if (mFoldersToList.empty()) {
        gatheringDone();
        return;
    }
    if (!tunnelHoldsItsPort())
        return;
    const QString folder = mFoldersToList.front();
    mFoldersToList.pop_front();
    // A recursive dry run of the folder through the run's own connection:
    // it lists and transfers nothing.
    const Line l = lineFor(0, false);
    const QStringList args = QStringList{mExecutor}
                             + listingArguments(l.port, target(l.user, l.tunnel ? QStringLiteral("localhost") : l.server, folder, true));
    mStarted << args;
    QProcess *run = listingProcess(mAccount.password, this);
    mListing = run;
    auto done = [this, run, folder](bool started) {
        if (mListing != run)
            return;
        mListing = nullptr;
        run->deleteLater();
        if (mCancelled || mCleanupCalledOnce)
            return;
        const QString out = started ? QString::fromUtf8(run->readAllStandardOutput()) : QString();
        const QString err = started ? QString::fromUtf8(run->readAllStandardError()).trimmed() : QStringLiteral("not started");
        const QList<QVariantMap> files = listedFiles(out.split(u'\n'));
        if (!started || run->exitStatus() != QProcess::NormalExit || (run->exitCode() != 0 && files.isEmpty())) {
            // The folder's files cannot be restored: the run goes on with
            // the others and ends as failed.
            trace(QStringLiteral("The listing of %1 failed: %2").arg(folder, err));
            if (mListingError.isEmpty())
                mListingError = err.section(u'\n', -1).trimmed();
            ++mFailureCount;
            if (mDelegate)
                mDelegate->operationDidReceiveErrors(QStringLiteral("Unable to list the folder: ") + err.section(u'\n', -1).trimmed(),
                                                     folder);
        } else if (files.isEmpty()) {
            if (mDelegate)
                mDelegate->operationDidReceiveErrors(QStringLiteral("Empty Folder encountered: %1").arg(folder), QString());
        } else {
            // Below the folder's own name in the target.
            const QString name = QFileInfo(folder).fileName();
            QStringList names;
            for (const QVariantMap &f : files) {
                names << name + u'/' + f.value(QStringLiteral("FileName")).toString();
                mTotalBytes += f.value(QStringLiteral("FileSize")).toString().remove(u',').toLongLong();
            }
            mFilesConsidered += names.size();
            writeRestoreList(parentOf(folder), names);
        }
        listNextFolder();
    };
    connect(run, &QProcess::finished, this, [done] { done(true); });
    connect(run, &QProcess::errorOccurred, this, [done](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            done(false);
    });
    run->setProgram(args.first());
    run->setArguments(args.mid(1));
    // Refused, the folder's listing counts as not started.
    ProcessStarts::start(QStringLiteral("rsync listing for a restore"), *run, false, nullptr, QIODevice::ReadWrite,
                         ProcessStarts::OnRefusal::Signal);
}

void SVRBackupManager::gatheringDone()
{
    mFeedingDone = true;
    if (mDelegate)
        mDelegate->operationDidFinishFileListGeneration(mTotalBytes);
    if (mListsWritten == 0) {
        failBeforeEngines(mListingError.isEmpty()
                              ? noFilesToRestoreText()
                              : QStringLiteral("Failed to continue the Restore operation. Reason : ") + mListingError);
        return;
    }
    // Every list may already be done.
    if (engineIdle(0) && engineIdle(1))
        endRun();
}
