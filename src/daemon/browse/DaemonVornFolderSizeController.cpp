/*
 * Asks a local catalogue for the totals of the path set with setFilePath() and hands the result or
 * the error text to the delegate. The path must be set before the start, which copies it into the
 * query.
 */
#include "browse/DaemonVornFolderSizeController.h"

#include "catalogue/CatalogueSupport.h"
#include "foundation/UserDS.h"
#include "vorn/CatalogueRequest.h"

namespace Daemon {

DaemonVornFolderSizeController::DaemonVornFolderSizeController(QObject *parent) : QObject(parent) {}

void DaemonVornFolderSizeController::startLocalFolderSizeCalculation(const QString &folder, const QString &dbName)
{
    QString at = folder;
    // "/Volumes/B" becomes "/Volumes/B/", while an empty folder stays empty rather than turning
    // into the root.
    if (!at.isEmpty() && !at.endsWith(QLatin1Char('/')))
        at += QLatin1Char('/');
    const CatalogueQuery query{{QStringLiteral("pathForInfo"), mFilePath}, {QStringLiteral("isFolder"), false}};
    // The query is captured by value, so the work on the catalogue does not read this object's
    // fields.
    VornCommand::runCatalogueRequest(
        this,
        {at, dbName, UserDS::userDsObject()->isDedupServerForUserName(dbName, QString()),
         [query](LocalSVDatabaseWrapper &w) { w.getProperties(query); }},
        [this](const VornCommand::CatalogueAnswer &a) {
            VornCommand::deliverProperties(
                a,
                [this](const QVariantMap &result) {
                    // The delegate is looked up when the answer arrives, so one that goes away
                    // earlier must first be cleared with setDelegate(nullptr).
                    if (mDelegateObj)
                        mDelegateObj->FolderSizeCalculationDidFinishSuccessfully(this, result);
                },
                [this](const QString &error) {
                    if (mDelegateObj)
                        mDelegateObj->FolderSizeCalculationDidFailWithError(error, this);
                });
        });
}

} // namespace Daemon
