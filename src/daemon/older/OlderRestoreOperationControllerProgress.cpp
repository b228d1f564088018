// The progress of a restore of OlderRestoreOperationController: each
// report of the engines, with the file named as the user knows it, to the
// applications, the web console and the session logs.
#include "older/OlderRestoreOperationController.h"

#include "older/OlderEngineDriver.h"
#include "older/OlderLocalRestoreSearch.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderRestoreLog.h"
#include "older/SentFileLine.h"
#include "records/RemoteDashboardLink.h"

#include <QRegularExpression>

void OlderRestoreOperationController::takeProgress(const QVariantMap &d)
{
    mRetry = false;
    QVariantMap data = d;
    QString name = shownName(data.value(QStringLiteral("filename")).toString());
    if (!name.isEmpty() && !name.startsWith(u'/'))
        name.prepend(u'/');
    name = withOneSlash(name);
    data.insert(QStringLiteral("filename"), name);
    data.insert(QStringLiteral("showPercentage"), QStringLiteral("Yes"));
    data.insert(QStringLiteral("isDedupTrashRestore"), isDedupTrashRestore());
    if (mRemote)
        // The restore's engines start once their lists are whole.
        mRemote->operationProgress(OperationProgressDetails::fromMap(data), true);
    shapeProgress(data);
    holdProgress(data);
    if (data.value(QStringLiteral("fileTransferedStatus")).toString() == QLatin1String("Done")
        && data.value(QStringLiteral("tansferMode")).toString() != QLatin1String("[Sync File]")) {
        const bool runner = OlderEngineDriver::isJobRunnerRequest(mRequest);
        const SentFileLine::File sent{data.value(QStringLiteral("tansferMode")).toString(),
                                      data.value(QStringLiteral("filename")).toString(),
                                      data.value(QStringLiteral("filesize")).toString(), true};
        const QString line = SentFileLine::sessionLine(runner, sent);
        if (!isVersionRestore())
            OlderRestoreLog::line(*this, line, false);
        uploadMessage(SentFileLine::uploadLine(runner, sent));
        SentFileLine::logToDaemonSession(runner, line);
    }
    sendPendingProgress();
}

QString OlderRestoreOperationController::withOneSlash(QString name)
{
    // A folder's found files are listed as "<folder>/" and the path below
    // it, which leads with its own slash: the file is named with one.
    static const QRegularExpression repeated(QStringLiteral("/{2,}"));
    return name.replace(repeated, QStringLiteral("/"));
}

QString OlderRestoreOperationController::shownName(const QString &name) const
{
    return mLocalSearch ? mLocalSearch->shownName(name) : name;
}

void OlderRestoreOperationController::sendPendingProgress()
{
    if (!mEnded)
        OlderProgressController::sendPendingProgress();
}
