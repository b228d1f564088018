// File-local helpers shared by the files of OlderLocalBackupController:
// the texts of a drive gone and of failed files, which its
// engine runs, its end and its logs all give.
#pragma once

#include <QString>

namespace OlderLocalBackupControllerPrivate {

// Why a local backup ends when its drive goes.
inline const QString kEjected =
    QStringLiteral("Local backup failed as the target disk was ejected. Load the disk to continue with backup.");
// A run that failed on some of its files, when the utility gave no reason
// of its own (the console knows the text).
inline const QString kFilesFailed = QStringLiteral("Some files / folders could not be backed up due to an unexpected error.");
// A scheduled run of the job runner reports a drive gone in the words of
// its other scheduled local failures, which its records and reports know.
inline const QString kRunnerEjected = QStringLiteral("Unable to perform scheduled local backup as destination volume has been "
                                                     "ejected or lack proper permissions. Please choose another volume.");

} // namespace OlderLocalBackupControllerPrivate
