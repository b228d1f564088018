#include "vorn/VornBackupManager.h"

#include "platform/AtomicFile.h"
#include "utility/ProxySettings.h"
#include "platform/Paths.h"
#include "utility/DefaultExclusions.h"
#include "platform/Timing.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "utility/OlderEngineFilter.h"
#include "utility/SecretFiles.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"
#include "vorn/LocalRestoreGathering.h"
#include "vorn/VornListingController.h"
#include "vorn/VornSearchController.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTimer>

#include <algorithm>

#include <sys/stat.h>

namespace {

constexpr qint64 kFatLargest = (qint64(1) << 32) - 1;

bool has(const QString &text, const char *what) { return text.contains(QLatin1String(what), Qt::CaseInsensitive); }

void trace(const QString &line) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(line, false); }

bool isConnectionError(const QString &t)
{
    return has(t, "svvorn error:") || has(t, "Operation timed out") || has(t, "nodename nor servname provided")
           || has(t, "failed to connect") || has(t, "Connection refused") || has(t, "getaddrinfo");
}

// The text between the first "[" and the last "]".
QString pathInBrackets(const QString &line)
{
    const qsizetype open = line.indexOf(u'['), close = line.lastIndexOf(u']');
    return open >= 0 && close > open ? line.mid(open + 1, close - open - 1) : QString();
}

QString sizeText(quint64 bytes) { return HVUtility::formatedFileSizeAsString(QVariant::fromValue(double(bytes))); }

QString hms(qint64 s) { return ElapsedTimeTick::text(s); }

} // namespace

const QString &VornBackupManager::restoreMarker()
{
    static const QString marker = QString(14, u'$') + QString(15, u'#');
    return marker;
}

VornBackupManager::VornBackupManager(QObject *parent) : QObject(parent)
{
    mEngines[0] = new SolvaneProcessLib(this, this);
    mEngines[1] = new SolvaneProcessLib(this, this);
}

// A restore set being gathered: its files, and the folders still to search.
struct RestoreSetGathering : VornSearchControllerDelegateProtocol {
    // (root folder, path below it) of every file to restore.
    QList<QPair<QString, QString>> files;
    QStringList folders;
    QString folder; // the one being searched
    std::unique_ptr<VornSearchController> search;
    std::function<void(const QList<ListingEntry> &)> received;
    std::function<void(bool, const QString &)> ended;
    void searchDidReceiveData(const QList<ListingEntry> &entries, VornSearchController *) override { received(entries); }
    void searchDidFinishSuccessfully(VornSearchController *) override { ended(true, QString()); }
    void searchDidFailWithError(const QString &error, VornSearchController *) override { ended(false, error); }
    void searchDidCancel(VornSearchController *) override { ended(false, QStringLiteral("The search was cancelled")); }
};

VornBackupManager::~VornBackupManager() = default;

QString VornBackupManager::folderVersionLine(const QString &name, qint64 versionInfo, qint64 version)
{
    const qint64 d = versionInfo - version;
    if (version < 1 || d < 1 || d > 29)
        return name;
    return name + (d < 10 ? QStringLiteral("_HVVER00") : QStringLiteral("_HVVER0")) + QString::number(d);
}

void VornBackupManager::startFolderVersionRestore(const QString &folder, qint64 version)
{
    mFromTrash = false;
    mFolderVersion = qMax<qint64>(0, version);
    mGathering = std::make_unique<RestoreSetGathering>();
    const QString name = QDir::cleanPath(u'/' + folder);
    if (name != QLatin1String("/"))
        mGathering->folders << name;
    gatherNextFolder();
}

QPair<QStringList, QStringList> VornBackupManager::splitRestoreSet(const QVariantList &sizeList)
{
    QPair<QStringList, QStringList> out;
    for (const QVariant &v : sizeList) {
        const QVariantMap entry = v.toMap();
        const QString name = QDir::cleanPath(u'/' + entry.value(QStringLiteral("FileName")).toString());
        if (name == QLatin1String("/"))
            continue;
        if (entry.value(QStringLiteral("FileType")).toString() == QLatin1String("Folder"))
            out.first << name;
        else
            out.second << name;
    }
    return out;
}

void VornBackupManager::startRestoreOfSet(const QVariantList &sizeList, bool trash)
{
    mFromTrash = trash;
    mFolderVersion = -1;
    mGathering = std::make_unique<RestoreSetGathering>();
    const auto [folders, files] = splitRestoreSet(sizeList);
    mGathering->folders = folders;
    for (const QString &name : files)
        mGathering->files.append({QFileInfo(name).path(), QFileInfo(name).fileName()});
    gatherNextFolder();
}

QString VornBackupManager::versionLine(const QString &name, qint64 version)
{
    return name + QStringLiteral("_HVVER") + QStringLiteral("%1").arg(version, 3, 10, QLatin1Char('0'));
}

void VornBackupManager::startVersionRestore(const QString &filePath, qint64 version, bool trash)
{
    mFromTrash = trash;
    const QString name = QDir::cleanPath(u'/' + filePath);
    QList<QPair<QString, QString>> file;
    // Never a version of the account's root, nor one without a number.
    if (name != QLatin1String("/") && version >= 0)
        file.append({QFileInfo(name).path(), versionLine(QFileInfo(name).fileName(), version)});
    startRestoreBelowRoots(file, true);
}

void VornBackupManager::gatherNextFolder()
{
    RestoreSetGathering &g = *mGathering;
    if (g.folders.isEmpty()) {
        const auto files = g.files;
        // Deleted later: this may run inside the last search's callback.
        if (g.search)
            g.search.release()->deleteLater();
        mGathering.reset();
        startRestoreBelowRoots(files);
        return;
    }
    const QString folder = g.folders.takeFirst();
    g.folder = folder;
    if (g.search)
        g.search.release()->deleteLater();
    g.search = std::make_unique<VornSearchController>();
    g.search->setExecutorPath(mExecutor);
    g.search->setDelegate(&g);
    g.search->setMSearchInTrash(mFromTrash);
    if (mFolderVersion >= 0) {
        g.search->setIsFolderVersionRestore(true);
        g.search->setFolderVersion(mFolderVersion);
    }
    g.search->setPathRoot(QStringLiteral("/"));
    g.search->setSearchKey(folder.mid(1) + u'/');
    g.received = [this](const QList<ListingEntry> &entries) {
        for (const ListingEntry &e : entries) {
            const QString name = e.value(QStringLiteral("FileName")).toString();
            // Folders of the result are walked by the search itself.
            const QString folder = mGathering->folder;
            if (name.isEmpty() || name.endsWith(u'/') || !name.startsWith(folder + u'/'))
                continue;
            // The folder lands below its own name.
            const QString root = QFileInfo(folder).path();
            QString line = name.mid(root == QLatin1String("/") ? 1 : root.size() + 1);
            // A folder version: a file changed since then as it was then.
            if (mFolderVersion >= 0)
                line = folderVersionLine(line, e.value(QStringLiteral("VersionInfo")).toLongLong(), mFolderVersion);
            const QPair<QString, QString> file{root, line};
            if (!mGathering->files.contains(file))
                mGathering->files.append(file);
        }
    };
    g.ended = [this](bool ok, const QString &error) {
        if (ok) {
            QTimer::singleShot(0, this, [this] { gatherNextFolder(); });
            return;
        }
        mGathering->search.release()->deleteLater();
        mGathering.reset();
        mCleanupCalledOnce = true;
        if (mDelegate)
            mDelegate->operationDidFailWithError(
                QStringLiteral("Failed to continue the Restore operation. Reason : %1").arg(error.trimmed()));
    };
    g.search->startSearch();
}

// A snapshot's set being gathered: the files (root, line), the folders
// still to list (with the folder each lands below).
struct VornBackupManager::SnapshotGathering : VornListingControllerDelegateProtocol {
    QList<QPair<QString, QString>> files;
    QList<QPair<QString, QString>> folders; // (folder, root it lands below)
    QPair<QString, QString> folder;
    QString endDate, deviceId;
    std::unique_ptr<VornListingController> listing;
    std::function<void(bool, const QString &)> ended;
    QString mRestoreDeviceId() const override { return deviceId; }
    void fileListingDidFinishSuccessfully(QObject *) override { ended(true, QString()); }
    void fileListingDidFailWithError(const QString &error, QObject *) override { ended(false, error); }
    void fileListingDidFailWithError(QObject *) override { ended(false, QStringLiteral("The listing failed")); }
};

QString VornBackupManager::snapshotLine(const QString &name, const QString &version)
{
    return version.trimmed().isEmpty() ? name : name + QStringLiteral("_HVVER00") + version.trimmed();
}

void VornBackupManager::startSnapshotRestoreOfSet(const QVariantList &sizeList, const QString &endDate,
                                                  const QString &deviceId)
{
    mSnapshot = std::make_unique<SnapshotGathering>();
    mSnapshot->endDate = endDate;
    mSnapshot->deviceId = deviceId;
    for (const QVariant &v : sizeList) {
        const QVariantMap entry = v.toMap();
        const QString name = QDir::cleanPath(u'/' + entry.value(QStringLiteral("FileName")).toString());
        if (name == QLatin1String("/"))
            continue;
        const QString root = QFileInfo(name).path();
        if (entry.value(QStringLiteral("FileType")).toString() == QLatin1String("Folder"))
            mSnapshot->folders.append({name, root});
        else
            mSnapshot->files.append(
                {root, snapshotLine(QFileInfo(name).fileName(), entry.value(QStringLiteral("fileVersion")).toString())});
    }
    listNextSnapshotFolder();
}

void VornBackupManager::listNextSnapshotFolder()
{
    SnapshotGathering &g = *mSnapshot;
    if (g.listing)
        g.listing.release()->deleteLater();
    if (g.folders.isEmpty()) {
        const auto files = g.files;
        mSnapshot.reset();
        startRestoreBelowRoots(files);
        return;
    }
    g.folder = g.folders.takeFirst();
    g.listing = std::make_unique<VornListingController>();
    g.listing->setExecutorPath(mExecutor);
    g.listing->setDelegate(&g);
    g.listing->setPathRoot(g.folder.first.mid(1));
    g.listing->setDeviceId(g.deviceId);
    g.listing->setIsSnapShotClicked(true);
    g.listing->setEndDateOfSnapShot(g.endDate);
    g.ended = [this](bool ok, const QString &error) {
        SnapshotGathering &g = *mSnapshot;
        if (!ok) {
            g.listing.release()->deleteLater();
            mSnapshot.reset();
            mCleanupCalledOnce = true;
            if (mDelegate)
                mDelegate->operationDidFailWithError(
                    QStringLiteral("Failed to continue the Restore operation. Reason : %1").arg(error.trimmed()));
            return;
        }
        const QString root = g.folder.second;
        for (const ListingEntry &e : g.listing->fileList()) {
            const QString name = QDir::cleanPath(u'/' + e.value(QStringLiteral("FileName")).toString());
            // Only what lies below the folder listed.
            if (!name.startsWith(g.folder.first + u'/') || name.contains(QLatin1String("/../")))
                continue;
            if (e.value(QStringLiteral("FileType")).toString() == QLatin1String("D")) {
                g.folders.append({name, root});
                continue;
            }
            const QString below = name.mid(root == QLatin1String("/") ? 1 : root.size() + 1);
            g.files.append({root, snapshotLine(below, e.value(QStringLiteral("VersionInfo")).toString())});
        }
        QTimer::singleShot(0, this, [this] { listNextSnapshotFolder(); });
    };
    g.listing->startListing(false);
}

void VornBackupManager::setFilterUser(const QString &user, const QString &profile)
{
    mFilterUser = user;
    mFilterProfile = profile;
}

// ---- Dealing ---------------------------------------------------------------

VornBackupManager::Batch VornBackupManager::dealByBytes(const QList<QPair<QString, qint64>> &files)
{
    Batch out;
    qint64 a = 0, b = 0;
    for (const auto &[path, size] : files) {
        if (b < a) {
            out.b << path;
            b += size;
        } else {
            out.a << path;
            a += size;
        }
    }
    return out;
}

QList<QPair<int, QStringList>> VornBackupManager::dealAlternately(const QStringList &paths, int size)
{
    QList<QPair<int, QStringList>> out;
    QStringList a, b;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QStringList &list = i % 2 == 0 ? a : b;
        list << paths[i];
        if (list.size() >= size) {
            out.append({i % 2 == 0 ? 1 : 2, list});
            list.clear();
        }
    }
    if (!a.isEmpty())
        out.append({1, a});
    if (!b.isEmpty())
        out.append({2, b});
    return out;
}

void VornBackupManager::writeList(const QStringList &lines, int engine)
{
    const int n = mListsWritten++;
    writeFile(listPath(n), lines.join(u'\n').toUtf8());
    // An engine's first list starts it at once; later lists wait until an
    // engine is free. Local runs use engine one only.
    const int index = (mIsLocalBackup || mIsLocalRestore) ? 0 : engine - 1;
    if (!mEngineStarted[index]) {
        mEngineStarted[index] = true;
        if (takeNextList(index))
            launch(index, false);
    }
}

bool VornBackupManager::takeNextList(int engine)
{
    const int n = mOnTheFly + 1;
    if (n >= mListsWritten || !QFileInfo::exists(listPath(n)))
        return false;
    mOnTheFly = n;
    QFile list(listPath(n));
    if (!list.open(QIODevice::ReadOnly))
        return false;
    QString text = QString::fromUtf8(list.readAll());
    mRestoreNoRelative[engine] = false;
    if (mIsRestore && text.startsWith(restoreMarker())) {
        mRestoreNoRelative[engine] = true;
        const qsizetype end = text.indexOf(u'\n');
        text = end < 0 ? QString() : text.mid(end + 1);
    }
    mListOf[engine] = n;
    mRestoreRoot[engine] = mListRoot.value(n);
    mCompleted[engine].clear();
    return writeFile(engine == 0 ? sourceA() : sourceB(), text.toUtf8());
}

// ---- Command lines -----------------------------------------------------------

QStringList VornBackupManager::commandLine(int engine, bool restart) const
{
    const QString source = engine == 0 ? sourceA() : sourceB();
    const QString O = QStringLiteral("--o=") + mFolder + QStringLiteral("/OutData_%1.txt").arg(mErrorFileCount);
    const QString E = QStringLiteral("--e=") + mFolder + QStringLiteral("/ErrorData_%1.txt").arg(mErrorFileCount);
    const QString FF = QStringLiteral("--files-from=") + source;
    const QString BW = QStringLiteral("--bw-file=") + mFolder + QStringLiteral("/HVThrottle");
    const QString TMP = QStringLiteral("--temp=") + mFolder;
    const QString CC = QStringLiteral("--chk-cancel=") + mFolder + QStringLiteral("/intCancel");
    const QString PK = QStringLiteral("--pvt-key=") + mKeyFile;
    const QString PW = QStringLiteral("--password-file=") + mPasswordFile;
    const QString PORT = mAccount.port;
    const QStringList PROXY = mProxyArguments;
    const QString remote = mAccount.userName.toLower() + u'@' + mAccount.server + QStringLiteral("::home");
    const QString DL = mAccount.defaultKey ? QStringLiteral("--def-local=1") : QStringLiteral("--def-local=0");
    const QString PD = QStringLiteral("--portable-dest=") + mDestination + u'/';
    const QString NV = mIsWifiDevice ? QStringLiteral("--no-versions") : QString();
    QStringList a{mExecutor};
    if (mIsRestore && mIsLocalRestore) {
        // The same line on every start; a disk (not a Wi-Fi device) has
        // its names masked.
        const QString REL = mRestoreNoRelative[engine] ? QStringLiteral("--no-relative") : QStringLiteral("--relative");
        const QString root = QDir::cleanPath(u'/' + mRestoreRoot[engine]);
        const QString R2 = remote + QDir::cleanPath(mDestination + root) + (root == QLatin1String("/") ? QString() : QStringLiteral("/"));
        a << O << E << REL << DL << QStringLiteral("--encode") << QStringLiteral("--enc-opt");
        if (!mIsWifiDevice)
            a << QStringLiteral("--mask-name");
        a << QStringLiteral("--portable") << PD << QStringLiteral("--add-progress") << QStringLiteral("--xml-output") << TMP << PORT
          << QStringLiteral("--timeout=900") << PROXY << PK << PW << CC << FF << R2 << mBackupSourceFolder;
    } else if (mIsLocalBackup) {
        const QString R3 = remote + mDestination;
        if (!restart)
            a << O << E << BW << PROXY << DL << QStringLiteral("--relative") << NV << QStringLiteral("--encode")
              << QStringLiteral("--enc-opt") << QStringLiteral("--add-progress") << QStringLiteral("--xml-output")
              << QStringLiteral("--portable") << PD << TMP << PORT << PK << PW << CC << FF << QStringLiteral("/") << R3;
        else
            a << O << E << DL << QStringLiteral("--encode") << QStringLiteral("--relative") << NV << QStringLiteral("--portable")
              << QStringLiteral("--enc-opt") << PD << QStringLiteral("--add-progress") << QStringLiteral("--xml-output")
              << QStringLiteral("--timeout=900") << PORT << BW << PROXY << PK << PW << CC << TMP << FF << QStringLiteral("/") << R3;
    } else if (mIsRestore) {
        const QString REL = mRestoreNoRelative[engine] ? QStringLiteral("--no-relative") : QStringLiteral("--relative");
        const QString root = QDir::cleanPath(u'/' + mRestoreRoot[engine]);
        const QString R1 = remote + (root == QLatin1String("/") ? QStringLiteral("//") : root + u'/');
        if (!restart)
            a << O << E << REL << QStringLiteral("--type") << QStringLiteral("--add-progress");
        else
            a << O << E << REL << QStringLiteral("--add-progress") << QStringLiteral("--type");
        if (mFromTrash)
            a << QStringLiteral("--trash");
        a << QStringLiteral("--xml-output") << QStringLiteral("--encode") << TMP << PORT << QStringLiteral("--timeout=900")
          << PROXY << PK << PW << CC << FF << R1 << mBackupSourceFolder;
    } else {
        const QString REL = mIsRelativeBackup ? QStringLiteral("--no-relative") : QStringLiteral("--relative");
        const QString SRC = QStringLiteral("/");
        const QString R3 = remote + mDestination;
        if (!restart)
            a << O << E << BW << PROXY << REL << QStringLiteral("--add-progress") << QStringLiteral("--xml-output")
              << QStringLiteral("--encode") << QStringLiteral("--timeout=900") << TMP << PORT << PK << PW << CC << FF << SRC
              << R3;
        else
            a << O << E << QStringLiteral("--relative") << QStringLiteral("--add-progress") << QStringLiteral("--xml-output")
              << QStringLiteral("--encode") << QStringLiteral("--timeout=900") << PORT << BW << PROXY << REL << PK << PW << CC
              << TMP << FF << SRC << R3;
    }
    // A local run keys its files with the account's key only while the
    // key's checksum files vouch for it.
    if ((mIsLocalBackup || mIsLocalRestore) && !HVUtility::validateCheckSums(mAccount.userName))
        a.removeAll(DL);
    // No proxy configured: no proxy element.
    a.removeAll(QStringLiteral("--proxy="));
    a.removeAll(QString());
    return a;
}

void VornBackupManager::launch(int engine, bool restart)
{
    // Every launch gets output and error files of its own: two engines
    // never tail one file.
    ++mErrorFileCount;
    if (restart)
        mPreviousLists[engine] = mTransferred[engine];
    const QString source = engine == 0 ? sourceA() : sourceB();
    if (!QFileInfo::exists(source)) {
        trace(QStringLiteral("ProcessLoadSharingForEngine: %1 source file not exist").arg(engine + 1));
        return;
    }
    // The key's checksums as they are now, for the local line's check.
    if (mIsLocalBackup || mIsLocalRestore)
        HVUtility::createTempCheckSums(mAccount.userName);
    const QStringList args = commandLine(engine, restart);
    SolvaneProcessLib *e = mEngines[engine];
    e->setOutDataText(mFolder + QStringLiteral("/OutData_%1.txt").arg(mErrorFileCount));
    e->setErrorDataText(mFolder + QStringLiteral("/ErrorData_%1.txt").arg(mErrorFileCount));
    if (engine == 1) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        e->setEnvironment(env);
    } else {
        e->setEnvironment(std::nullopt);
    }
    e->setArguments(args);
    e->startProcess();
    QStringList shown;
    for (const QString &arg : args)
        if (!arg.startsWith(QLatin1String("--pvt-key=")) && !arg.startsWith(QLatin1String("--password-file="))
            && !arg.startsWith(QLatin1String("--proxy=")))
            shown << arg;
    mTraced << shown;
    trace(shown.join(u' '));
}

// ---- Starting --------------------------------------------------------------

bool VornBackupManager::beginRun()
{
    QString why;
    if (mFolder.isEmpty() && !createTempFilePaths(&why)) {
        mCleanupCalledOnce = true;
        if (mDelegate)
            mDelegate->operationDidFailWithError(why);
        return false;
    }
    mSecrets = std::make_unique<SecretFiles>();
    mPasswordFile = mSecrets->write(QStringLiteral("password"), mAccount.encodedPassword);
    mKeyFile = mSecrets->write(QStringLiteral("pvtkey"), mAccount.encodedPrivateKey);
    if (mPasswordFile.isNull() || mKeyFile.isNull()) {
        // Never a run without its credentials, nor with them on a command line.
        mCleanupCalledOnce = true;
        mSecrets.reset();
        if (mDelegate)
            mDelegate->operationDidFailWithError(QStringLiteral("Unable to prepare the account's credentials for the operation"));
        return false;
    }
    // A proxy password goes into a file of its own as well.
    mProxyArguments = ProxySettings::utilityArguments(mAccount.proxyArgument, [this](const QByteArray &password) {
        return mSecrets->write(QStringLiteral("proxy"), password);
    });
    if (mProxyArguments.contains(QStringLiteral("--proxy-password-file="))) {
        mCleanupCalledOnce = true;
        mSecrets.reset();
        if (mDelegate)
            mDelegate->operationDidFailWithError(QStringLiteral("Unable to prepare the proxy's credentials for the operation"));
        return false;
    }
    writeFile(mFolder + QStringLiteral("/intCancel"), "1");
    mRunning = true;
    mStartMs = Timing::monotonicMs();
    mElapsed.start([this](const QString &text) {
        if (mDelegate && mRunning)
            mDelegate->operationElapsedTimeString(text);
    });
    if (mDelegate)
        mDelegate->operationDidStart();
    return true;
}

VornBackupManager::Gathered VornBackupManager::gatherBackupSet(const QStringList &selection, const QString &filterUser,
                                                               const QString &profile, const QStringList &ownFolders)
{
    // The walk: regular files below the selection, links never followed.
    QList<QPair<QString, qint64>> files;
    for (const QString &item : selection) {
        const QFileInfo info(item);
        if (info.isSymLink())
            continue;
        if (info.isFile()) {
            files.append({info.absoluteFilePath(), info.size()});
            continue;
        }
        QDirIterator it(item, QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            files.append({it.filePath(), it.fileInfo().size()});
        }
    }
    OlderEngineFilter filter(filterUser, profile);
    const QVariantMap entry = OlderEngineFilter::settingsEntry(filterUser, profile);
    OlderEngineFilter::Rules rules = OlderEngineFilter::rulesFrom(entry);
    // Without a list of the user's own, the Linux defaults apply, as in the
    // daemon's walk.
    if (!entry.contains(QStringLiteral("Default Exclusion"))) {
        const QString home = Paths::homeFolder(profile);
        for (const QString &path : DefaultExclusions::rootedSystemPaths())
            rules.defaults.insert(path, true);
        if (!home.isEmpty())
            for (const QString &path : DefaultExclusions::rootedProfilePathsFor(home))
                rules.defaults.insert(path, true);
    }
    // The application's own files (its settings, lists and the secret files
    // of this very run) are never sent.
    for (const QString &own : ownFolders)
        if (!own.isEmpty())
            rules.user.insert(own, true);
    Gathered out;
    // Filtered a slice at a time, so that a large selection's paths are
    // matched in bounded pieces.
    constexpr qsizetype kSlice = 2 * kListSize;
    for (qsizetype at = 0; at < files.size(); at += kSlice) {
        const auto slice = files.mid(at, kSlice);
        QStringList paths;
        for (const auto &f : slice)
            paths << f.first;
        const QStringList passing = filter.filterWith(rules, paths);
        const QSet<QString> kept(passing.begin(), passing.end());
        for (const auto &f : slice)
            if (kept.contains(f.first))
                out.files.append(f);
    }
    out.excluded = filter.excludedCount();
    return out;
}

void VornBackupManager::startBackup()
{
    mIsRestore = false;
    mListSize = (mIsLocalBackup || mIsLocalRestore) ? kLocalListSize : kListSize;
    if (!beginRun())
        return;

    const Gathered set = gatherBackupSet(mSelection, mFilterUser, mFilterProfile, mOwnFolders);
    mExcludedCount = set.excluded;
    QList<QPair<QString, qint64>> batch;
    const auto deal = [&] {
        QList<QPair<QString, qint64>> kept;
        for (const auto &f : batch) {
            if (mIsFat && f.second > kFatLargest) {
                if (mDelegate)
                    mDelegate->operationDidReceiveErrors(
                        QStringLiteral("The destination drive format is of FAT32, so it can backup files only up to 4 GB in size."),
                        f.first);
                ++mFailureCount;
                continue;
            }
            kept.append(f);
            mSizes.insert(f.first, f.second);
            mTotalBytes += f.second;
            ++mFilesConsidered;
        }
        const Batch lists = dealByBytes(kept);
        if (!lists.a.isEmpty())
            writeList(lists.a, 1);
        if (!lists.b.isEmpty())
            writeList(lists.b, 2);
        batch.clear();
    };
    for (const auto &f : set.files) {
        batch.append(f);
        if (batch.size() >= 2 * mListSize)
            deal();
    }
    deal();
    if (mDelegate)
        mDelegate->operationDidFinishFileListGeneration(mTotalBytes);
    finishFeeding();
}

void VornBackupManager::startRestore(const QStringList &remotePaths)
{
    mIsRestore = true;
    if (!beginRun())
        return;
    QStringList paths = remotePaths;
    const bool marker = !paths.isEmpty() && paths.first() == restoreMarker();
    if (marker)
        paths.removeFirst();
    paths.removeAll(QString());
    mFilesConsidered = paths.size();
    if (paths.isEmpty()) {
        // Nothing found to restore is a failure the user must see, never a
        // restore that "succeeded".
        mFeedingDone = true;
        mFailureCount = 0;
        mCriticalReported = true;
        mRunning = false;
        mCleanupCalledOnce = true;
        mSecrets.reset();
        if (mDelegate)
            mDelegate->operationDidFailWithError(noFilesToRestoreText());
        return;
    }
    for (const auto &[engine, list] : dealAlternately(paths, mListSize))
        writeList(marker ? QStringList{restoreMarker()} + list : list, engine);
    finishFeeding();
}

void VornBackupManager::startRestoreBelowRoots(const QList<QPair<QString, QString>> &rootAndLine, bool noRelative)
{
    mIsRestore = true;
    if (!beginRun())
        return;
    QMap<QString, QStringList> byRoot;
    for (const auto &[root, line] : rootAndLine)
        byRoot[root] << line;
    mFilesConsidered = rootAndLine.size();
    if (rootAndLine.isEmpty()) {
        mFeedingDone = true;
        mCriticalReported = true;
        mRunning = false;
        mCleanupCalledOnce = true;
        mSecrets.reset();
        if (mDelegate)
            mDelegate->operationDidFailWithError(noFilesToRestoreText());
        return;
    }
    for (auto it = byRoot.begin(); it != byRoot.end(); ++it)
        for (const auto &[engine, list] : dealAlternately(it.value(), mListSize)) {
            mListRoot.insert(mListsWritten, it.key());
            writeList(noRelative ? QStringList{restoreMarker()} + list : list, engine);
        }
    finishFeeding();
}

void VornBackupManager::finishFeeding()
{
    mFeedingDone = true;
    if (mListsWritten == 0)
        endRun();
}

void VornBackupManager::pause(bool on)
{
    // The utility holds while its throttle file says "-1".
    const QString throttle = mFolder + QStringLiteral("/HVThrottle");
    if (on && !mPaused) {
        QFile f(throttle);
        mThrottleBeforePause = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray::number(mBandwidth);
        writeFile(throttle, "-1");
    } else if (!on && mPaused) {
        writeFile(throttle, mThrottleBeforePause);
    }
    mPaused = on;
}

void VornBackupManager::cancel()
{
    mCancelled = true;
    writeFile(mFolder + QStringLiteral("/intCancel"), "3");
    bool any = false;
    for (SolvaneProcessLib *e : mEngines)
        if (e->isRunning()) {
            any = true;
            e->stopProcess();
        }
    if (!any)
        endRun();
}

// ---- Engine callbacks --------------------------------------------------------

void VornBackupManager::updateProgress(const QString &text, SolvaneProcessLib *sender)
{
    if (text.isEmpty())
        return;
    const int engine = indexOf(sender);
    QVariantMap d;
    d.insert(QStringLiteral("totalFileCount"), QString::number(mFilesConsidered));
    for (const QString &line : text.split(u'\n')) {
        if (line.size() <= 75)
            continue;
        HVSYNCParserDictionaryData handler;
        if (HVSYNCParser::ParseLineStr(line, handler, mIsRestore ? 7 : 0) != 0)
            continue;
        const QVariantMap r = handler.dataDictionary().value_or(QVariantMap());
        mRetryFlag[engine] = false;
        d.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Inprogress"));
        const QString name = r.value(QStringLiteral("fname")).toString();
        if (name.isEmpty() || name == QLatin1String("(null)"))
            continue;
        const QString path = mIsRestore || mIsLocalBackup ? name : QStringLiteral("/") + name;
        const QString type = r.value(QStringLiteral("trf_type")).toString();
        const quint64 size = r.value(QStringLiteral("size")).toULongLong();
        const bool complete = r.value(QStringLiteral("per")).toString() == QLatin1String("100");
        const bool full = type.startsWith(QLatin1String("FULL")) || type.startsWith(QLatin1String("Full Backup"));
        const bool incremental =
            type.startsWith(QLatin1String("INCREMENTAL")) || type.startsWith(QLatin1String("Incremental Backup"));
        QString mode;
        if (full)
            mode = mIsRestore ? QStringLiteral("[Full Restore]") : QStringLiteral("[Full Backup]");
        else if (incremental)
            mode = mIsRestore ? QStringLiteral("[Incremental Restore]") : QStringLiteral("[Incremental Backup]");
        else
            mode = QStringLiteral("[Sync File]");
        if (complete) {
            const bool counted = mInSync.contains(path) || mCompleted[0].contains(path) || mCompleted[1].contains(path);
            if (!counted) {
                if (full || incremental) {
                    ++mSuccessCount;
                    mCompleted[engine].insert(path, qint64(size));
                } else {
                    ++mSyncFilesCountTheFly;
                    ++mIncSuccessCount;
                    mTotalSyncSize += size;
                    mInSync.insert(path, qint64(size));
                }
            }
            d.insert(QStringLiteral("fileTransferedStatus"), QStringLiteral("Done"));
        }
        if (full || incremental)
            mTransferred[engine] = r.value(QStringLiteral("tottrf_sz")).toULongLong() + mPreviousLists[engine];
        d.insert(QStringLiteral("filename"), path);
        d.insert(QStringLiteral("filesize"), sizeText(size));
        d.insert(QStringLiteral("tansferMode"), mode);

        const quint64 total = quint64(std::max<qint64>(0, mTotalBytes));
        const quint64 done = mTotalSyncSize + mTransferred[0] + mTransferred[1];
        const quint64 divisor = total ? total : quint64(1053741824);
        quint64 shown = total ? std::min(total, done) : 0;
        double percent = std::min(100.0, double(shown) / double(divisor) * 100.0);
        if (percent > 99.0 && percent < 100.0)
            percent = 99.0;
        if (percent >= 100.0) {
            mRetryFlag = {false, false};
            shown = divisor;
        }
        d.insert(QStringLiteral("percentage"), QString::asprintf("%.0f", percent));
        d.insert(QStringLiteral("cumulativetransfersize"), sizeText(shown));
        d.insert(QStringLiteral("totalsize"), sizeText(total));
        const qint64 elapsed = std::max<qint64>(1, (Timing::monotonicMs() - mStartMs) / 1000);
        if (total) {
            // The average is measured over the run, not guessed.
            const double speed = double(mTransferred[0] + mTransferred[1]) / double(elapsed);
            d.insert(QStringLiteral("speed"), HVUtility::formatedFileSizeAsString(QVariant::fromValue(speed)) + QStringLiteral("/s"));
            d.insert(QStringLiteral("transferSpeed"), QStringLiteral("%1 out of %2").arg(sizeText(shown), sizeText(divisor)));
        }
        const quint64 remaining = total > shown ? total - shown : 0;
        const qint64 estimate = shown ? qint64(double(elapsed) * double(remaining) / double(shown)) : 0;
        d.insert(QStringLiteral("estimatedTime"), hms(estimate <= 0 ? 5 : estimate));
        d.insert(QStringLiteral("VersionNumber"),
                 r.value(QStringLiteral("file_ver"), mIsLocalBackup ? QStringLiteral("1") : QStringLiteral("-1")));
        d.insert(QStringLiteral("successCount"), succesFileCount());
        d.insert(QStringLiteral("syncCount"), mSyncFilesCountTheFly);
        d.insert(QStringLiteral("failureCount"), mFailureCount);
        if (mDelegate && (complete || mBlockCount % 3 == 0)) {
            mBlockCount = 0;
            mDelegate->operationDidReceiveData(d);
        }
        ++mBlockCount;
    }
}

int VornBackupManager::criticalCode(const QString &text)
{
    if (has(text, "@ERROR: account has been cancelled") || has(text, "@ERROR: account has been expired"))
        return 1001;
    if (has(text, "failed verification -- update"))
        return 1002;
    if (has(text, "@ERROR: protocol version mismatch"))
        return 1003;
    if (has(text, "account is under maintenance"))
        return 1004;
    if (has(text, "password mismatch"))
        return 1005;
    return 0;
}

qint64 VornBackupManager::retryDelay(int count, int otherCount)
{
    if (count >= 1 && count <= 9)
        return kRetryMs;
    if ((count == 10 || count == 11) && otherCount >= 1 && otherCount <= 9)
        return kLateRetryMs;
    return -1;
}

void VornBackupManager::getError(const QString &raw, SolvaneProcessLib *sender)
{
    const int engine = indexOf(sender);
    QString text = raw;
    text.remove(u'\r');
    if (text.trimmed().isEmpty())
        return;
    trace(raw);
    if (has(text, "encryption verification failed")) {
        ++mFailureCount;
        return;
    }
    if (has(text, "some files could not be transferred due to quota over limit") || has(text, "[skipped-over limit]")) {
        mQuotaExceeded = true;
        for (SolvaneProcessLib *e : mEngines)
            if (e->isRunning())
                e->stopProcess();
        return;
    }
    if (mCancelled || mCriticalReported)
        return;
    const int code = criticalCode(text);
    if (code == 1004) {
        mMaintenance = true;
        mErrorCode = 1004;
        return;
    }
    if (code == 1001 || code == 1005 || code == 1003) {
        mErrorCode = code;
        mCriticalReported = true;
        mEngineErrorStr = text;
        for (SolvaneProcessLib *e : mEngines)
            if (e->isRunning())
                e->stopProcess();
        return;
    }
    if (mEngineErrorStr.contains(text))
        return;
    mEngineErrorStr += text;
    bool perFile = false;
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
        const bool fileLine = line.startsWith(QLatin1String("IOERROR")) || line.startsWith(QLatin1String("SFERROR"))
                              || has(line, "failed: No such file or directory") || has(line, "File name too long")
                              || has(line, "mkstemp");
        if (!fileLine)
            continue;
        perFile = true;
        ++mFailureCount;
        if (mDelegate)
            mDelegate->operationDidReceiveErrors(line.trimmed(), pathInBrackets(line));
    }
    if (perFile) {
        mRetryFlag = {false, false};
        return;
    }
    if (isConnectionError(text)) {
        mRetryFlag[engine] = true;
        trace(QStringLiteral("Engine %1 encountered an error  - (%2) ").arg(engine == 0 ? "one" : "two", text.trimmed()));
        return;
    }
    ++mFailureCount;
    if (mDelegate)
        mDelegate->operationDidReceiveErrors(text.trimmed(), QString());
}

void VornBackupManager::processFinishedOfEngine(SolvaneProcessLib *sender)
{
    const int engine = indexOf(sender);
    const int other = 1 - engine;
    if (mCleanupCalledOnce)
        return;
    if (mCancelled || mMaintenance || mQuotaExceeded || mCriticalReported) {
        if (mEngines[other]->isRunning())
            mEngines[other]->stopProcess();
        else
            endRun();
        return;
    }
    if (mRetryFlag[engine] && mRetryCount[engine] <= 10) {
        ++mRetryCount[engine];
        const qint64 wait = retryDelay(mRetryCount[engine], mRetryCount[other]);
        if (wait >= 0) {
            trace(QStringLiteral("Retrying block -- %1").arg(engine + 1));
            mRetryWaiting[engine] = true;
            const int generation = ++mRetryGeneration[engine];
            Timing::singleShot(wait, this, [this, engine, generation] {
                // The network's return may have restarted it already.
                if (mCleanupCalledOnce || mCancelled || generation != mRetryGeneration[engine])
                    return;
                retryNow(engine);
            });
            return;
        }
    }
    mRetryFlag[engine] = false;
    if (takeNextList(engine)) {
        launch(engine, true);
        return;
    }
    // An engine that never got a list may take one up now.
    if (!mEngines[other]->isRunning() && !mRetryFlag[other])
        endRun();
}

void VornBackupManager::retryNow(int engine)
{
    mRetryWaiting[engine] = false;
    if (mDelegate)
        mDelegate->operationStartedRetrying();
    // The same list again: its completed files are kept, so a repeated
    // line does not count twice.
    mTransferred[engine] = mPreviousLists[engine];
    launch(engine, true);
}

void VornBackupManager::networkRechable()
{
    if (!mRunning || mCleanupCalledOnce)
        return;
    if (mCancelled || mMaintenance || mQuotaExceeded) {
        bool any = false;
        for (SolvaneProcessLib *e : mEngines)
            if (e && e->isRunning()) {
                any = true;
                e->stopProcess();
            }
        if (!any)
            endRun();
        return;
    }
    // Only an engine waiting out its retry starts again, at once; one that
    // runs, or has no list left, is left as it is.
    for (int engine = 0; engine < 2; ++engine) {
        if (!mRetryWaiting[engine] || (mEngines[engine] && mEngines[engine]->isRunning()))
            continue;
        ++mRetryGeneration[engine];
        mRetryFlag[engine] = false;
        trace(QStringLiteral("The network is back: engine %1 starts again").arg(engine + 1));
        retryNow(engine);
    }
}

void VornBackupManager::endRun()
{
    if (mCleanupCalledOnce) {
        trace(QStringLiteral("cleanUpSection---- already Called"));
        return;
    }
    mCleanupCalledOnce = true;
    mRunning = false;
    mElapsed.stop();
    report();
    // The secrets go as soon as no utility can read them any more.
    mSecrets.reset();
}

void VornBackupManager::report()
{
    if (!mDelegate)
        return;
    const bool connection = mIsRestore ? (mRetryCount[0] >= 10 && mRetryCount[1] >= 10)
                                       : (mRetryCount[0] > 9 || mRetryCount[1] > 9);
    if (mCriticalReported) {
        QString text = QStringLiteral("Reason: Internal Error");
        if (mErrorCode == 1001)
            text = has(mEngineErrorStr, "expired") ? QStringLiteral("Error: Account has been expired")
                                                   : QStringLiteral("Error: Account has been cancelled");
        else if (mErrorCode == 1005)
            text = QStringLiteral("Error: Password Mismatch");
        else if (mErrorCode == 1003)
            text = QStringLiteral("Unable to proceed. Reason : Protocol version mismatch.");
        mDelegate->operationDidFailWithError(text);
    } else if (connection) {
        mDelegate->operationDidFailWithError(connectionFailedText());
    } else if (mCancelled) {
        mDelegate->operationDidCancel();
    } else if (mQuotaExceeded && !mIsRestore) {
        mDelegate->operationDidFailWithOverQuota(QStringLiteral("Quota Exceeded"));
    } else if (mMaintenance) {
        mDelegate->operationDidFailWithError(QStringLiteral("Account is under maintenance"));
    } else if (mFailureCount > 0) {
        mDelegate->operationDidFailWithError(QString());
    } else {
        trace(QStringLiteral("Successfully operationDidFinishSuccessfully 1"));
        mDelegate->operationDidFinishSuccessfully();
    }
}
