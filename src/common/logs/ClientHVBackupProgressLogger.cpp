#include "utility/ClientHVBackupProgressLogger.h"

ClientHVBackupProgressLogger::ClientHVBackupProgressLogger() : HVBackupProgressLogger(Form::Client) {}
