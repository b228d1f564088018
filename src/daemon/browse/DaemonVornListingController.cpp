/*
 * Answers what one folder of a local destination's catalogue holds, as the text a tree view
 * expects. startListing works out the catalogue's folder and name, queues the request and returns;
 * ended later turns the answer into the reply and gives it to the delegate. listAndWait wraps the
 * same path in a blocking call, with a Waiter as the delegate and an event loop that runs until
 * the reply is in. The delegate, the file manager and the root must be set before startListing,
 * which reads all three.
 */
#include "browse/DaemonVornListingController.h"

#include "catalogue/CatalogueSupport.h"
#include "foundation/DaemonSupportFileManager.h"
#include "filestate/LocalDBQueueWrapper.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/UserDS.h"

#include <QEventLoop>

#include <optional>

namespace Daemon {

DaemonVornListingController::DaemonVornListingController(QObject *parent) : QObject(parent) {}

QString DaemonVornListingController::removeLeadTrailSlash(QString path)
{
    // For example "//home//docs/" becomes "/home/docs/" here and "home/docs" at the end; a lone
    // "/" ends up empty, which is also what browsePath gives for the top.
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString DaemonVornListingController::browsePath(const QString &root)
{
    // Only the bare word stands for the top folder: "/root" does not match and is asked for as the
    // folder "root".
    return root == QLatin1String("root") ? QString(QLatin1String("")) : removeLeadTrailSlash(root);
}

QString DaemonVornListingController::databaseName() const
{
    DaemonSupportFileManager profileFiles;
    if (mDelegateObj)
        profileFiles.setProfileName(mDelegateObj->profileName());
    const QString name = profileFiles.loginDetailForKey(QStringLiteral("Username"));
    if (!name.isEmpty())
        return name;
    return mSupportFileManager ? mSupportFileManager->solvaneUserName() : QString();
}

void DaemonVornListingController::startListing(bool)
{
    const QString name = databaseName();
    QString folder;
    const bool dedup = UserDS::userDsObject()->isDedupServerForUserName(name, QString());
    if (mSupportFileManager && !mSupportFileManager->destinationDrive().isEmpty()) {
        folder = mSupportFileManager->pathForApplicationFile(DaemonFileCode::LDBLocalFolder);
        // A deduplicating account's index is the one of this computer's
        // disk (its server root); without a known server root the folder
        // stays as it is.
        const std::optional<SolvaneUserData> account =
            dedup && mDelegateObj ? AccountLoginDetails::accountRecord(mDelegateObj->profileName(), name) : std::nullopt;
        if (account && !account->serverRoot().isEmpty())
            folder = LocalDBQueueWrapper::accountIndexFolder(folder, name, true, account->serverRoot(),
                                                             mSupportFileManager->destinationDrive(),
                                                             LocalDBQueueWrapper::IndexUse::Read);
    }
    // An empty folder stays empty; with a slash added it would name the file system's root.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // Worked out here and captured by value, so the query, which runs on another thread, does not
    // read mRootPath.
    const QString path = browsePath(mRootPath);
    VornCommand::runCatalogueRequest(
        this,
        {folder, name, dedup,
         [path](LocalSVDatabaseWrapper &w) { w.fetchChildrenForPath(path); }},
        [this](const VornCommand::CatalogueAnswer &a) { ended(a); });
}

namespace {

class Waiter : public DaemonVornListingControllerDelegate {
public:
    Waiter(QString profile, bool polling)
        : mProfile(std::move(profile))
        , mPolling(polling)
    {
    }
    QString profileName() const override { return mProfile; }
    bool shouldFollowPollingFlow() const override { return mPolling; }
    void setListingResponseString(const QString &response) override
    {
        result = response;
        loop.quit();
    }
    // Unset until the reply arrives, so that an empty reply still counts as one.
    std::optional<QString> result;
    QEventLoop loop;

private:
    QString mProfile;
    bool mPolling;
};

} // namespace

QString DaemonVornListingController::listAndWait(const QString &profile, const QString &user, const QString &drive,
                                                 const QString &rootName, bool pollingFlow)
{
    DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    files.setDestinationDrive(drive);
    Waiter waiter(profile, pollingFlow);
    // Declared last, so it is destroyed before files and waiter, to which it holds plain pointers.
    DaemonVornListingController listing;
    listing.setDelegate(&waiter);
    listing.setSupportFileManager(&files);
    listing.setPathRoot(rootName);
    listing.startListing(true);
    // A reply given during startListing has already called quit, which does nothing on a loop that
    // is not running; exec would then wait for a second reply that never comes.
    if (!waiter.result)
        waiter.loop.exec();
    return waiter.result.value_or(::VornListingController::treeViewFailure());
}

void DaemonVornListingController::ended(const VornCommand::CatalogueAnswer &answer)
{
    if (answer.failed) {
        Catalogue::trace(QStringLiteral("Remote queryFailedWithError %1").arg(answer.error));
        if (mDelegateObj)
            mDelegateObj->setListingResponseString(::VornListingController::treeViewFailure());
        return;
    }
    mIsListingInProgress = false;
    // Stays unset when the output is no list, so treeViewReply can tell that case from an empty
    // folder, which gives a set but empty list.
    std::optional<QList<ListingEntry>> entries;
    if (answer.output.canConvert<QVariantList>() && answer.output.isValid()) {
        entries.emplace();
        for (const QVariant &entry : answer.output.toList())
            entries->append(entry.toMap());
        mFileList = *entries;
    }
    if (mDelegateObj)
        mDelegateObj->setListingResponseString(
            ::VornListingController::treeViewReply(entries, mDelegateObj->shouldFollowPollingFlow()));
}

} // namespace Daemon
