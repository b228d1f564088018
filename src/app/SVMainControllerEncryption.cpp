/*
 * Logs that the private key was refused, shows one alert at a time through the installed asker,
 * and after the answer tells the login view.
 */
#include "SVMainController.h"

#include "AppViews.h"
#include "utility/AlertAsker.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QPointer>

void SVMainController::showAlertForEncryptionVerification()
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(QStringLiteral("Incorrect Encryption Message Received\n"),
                                                                   true);
    AlertAsker *asker = AlertAsker::installed();
    // Several folder listings or batches may fail on the same key at once:
    // the user is told once.
    if (!asker || mEncryptionAlertOpen)
        return;
    // Set before ask(), so that an answer given within the call itself clears it again and later
    // refusals can still show an alert.
    mEncryptionAlertOpen = true;
    QPointer<SVMainController> self(this);
    asker->ask(QStringLiteral("Unable to continue the operation as the private encryption key verification has failed."),
               HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"), QString(), QString(),
               [self](int) {
                   // The answer may come after the controller is destroyed; the guarded pointer is
                   // then null.
                   if (!self)
                       return;
                   self->mEncryptionAlertOpen = false;
                   if (LoginFlowView *login = self->views().login)
                       login->setEncryptionFailedFromRUZ(true);
               });
}
