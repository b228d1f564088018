// The session-log upload of the application's own server operations: the
// program's online log (installed at start-up) builds the record, uploads
// it with the operation's session log and posts a backup's dashboard
// summary.
#include "SVMainController.h"

#include "shared/OnlineLogController.h"

void SVMainController::sessionLogsUploadWithOperationsDetails(const QVariantMap &details)
{
    if (OnlineLogController *online = OnlineLogController::programLog())
        online->sessionLogsUploadWithOperationsDetails(details);
}
