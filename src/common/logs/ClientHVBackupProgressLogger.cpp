/*
 * Builds the shared logger in its client form, by passing Form::Client.
 */
#include "logs/ClientHVBackupProgressLogger.h"

ClientHVBackupProgressLogger::ClientHVBackupProgressLogger() : HVBackupProgressLogger(Form::Client) {}
