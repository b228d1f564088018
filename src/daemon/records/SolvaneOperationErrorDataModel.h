#pragma once
// SolvaneOperationErrorDataModel: one classified error of a transfer-utility
// run, and the tables that turn the utility's error texts into codes and
// reasons. The error parsers fill it; the engines, the operation manager
// and the logs read it.
//
// Codes: 0 none; 1001-1014 critical account or device errors (1002 is
// never produced); 1012 an update the utility retained; 3001 a file or
// folder that does not exist; 3002 a path the server does not know; 3003 a
// backup-set entry outside the profile's home and mounted volumes, or a
// backup-set folder that could not be read.
//
// Every table is scanned top to bottom and stops at the first row whose
// text occurs in the given text (case-insensitive unless said), so an
// earlier row wins even when a later one also matches. Descriptions are
// fixed texts: nothing of the utility's text is copied into them. A text
// that matches no row leaves the record as it was.
//
// LinkFileTransferData: one result line of a link run (deduplicating
// accounts), a transfer record with seven fields of its own.
#include "vorn/DataHandlers.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// What an error means for the run.
enum class OperationFailureType : qint32 {
    Unclassified = 0, // a reason only
    Critical = 1,     // the operation ends
    Retry = 2,        // network or retry: the engine runs again
    Skip = 3,         // the file is counted as skipped
    Failure = 4,      // the file is counted as failed
};

namespace OperationErrorCode {
constexpr qint64 None = 0;
constexpr qint64 AccountCancelledOrExpired = 1001;
constexpr qint64 ProtocolVersionMismatch = 1003;
constexpr qint64 AccountUnderMaintenance = 1004;
constexpr qint64 PasswordMismatch = 1005;
constexpr qint64 AccountBlocked = 1006;
constexpr qint64 DeviceInformation = 1007;
constexpr qint64 EncryptionVerification = 1008;
constexpr qint64 QuotaExceeded = 1009;
constexpr qint64 NoSpaceOnDevice = 1010;
constexpr qint64 UnauthorizedUser = 1011;
constexpr qint64 UpdateRetained = 1012;
constexpr qint64 UserInformationNotFound = 1013;
constexpr qint64 DeviceDeleted = 1014;
constexpr qint64 FileMissing = 3001;
constexpr qint64 PathNotFound = 3002;
constexpr qint64 OutsideProfileScope = 3003;
// The completion's record of a backup-set folder that could not be read
// shares the code: both are entries the run could not reach.
constexpr qint64 FolderNotReadable = 3003;
} // namespace OperationErrorCode

class SolvaneOperationErrorDataModel {
public:
    qint64 errorCode() const { return mErrorCode; }
    void setErrorCode(qint64 v) { mErrorCode = v; }
    // A reason ("Reason...") or a whole error-log line ("Error Info...").
    QString errorDescription() const { return mErrorDescription; }
    void setErrorDescription(const QString &v) { mErrorDescription = v; }
    QString errorFileName() const { return mErrorFileName; }
    void setErrorFileName(const QString &v) { mErrorFileName = v; }
    // Deduplicating accounts only.
    QString errorChecksum() const { return mErrorChecksum; }
    void setErrorChecksum(const QString &v) { mErrorChecksum = v; }
    QString errorCompleteSeekID() const { return mErrorCompleteSeekID; }
    void setErrorCompleteSeekID(const QString &v) { mErrorCompleteSeekID = v; }
    OperationFailureType FailureType() const { return mFailureType; }
    void setFailureType(OperationFailureType v) { mFailureType = v; }

    // The critical table: code and description of the first matching row.
    void erroCodeAndDescriptionForCriticalError(const QString &text);
    // The network table: the description only.
    void errorDescriptionForNetworkErros(const QString &text);
    // The known per-file table.
    void errorDescriptionForKnownErrors(const QString &text);
    // After the sync check of a deduplicating account: an account or device
    // text makes the record critical (critical table); a failed name lookup
    // makes it a retry (network table); anything else changes nothing.
    void errorDescriptionForSyncCheckErrors(const QString &text);
    // After a failed server search for a restore.
    void errorDescriptionForSearchFailureErrors(const QString &text);
    // None unless the text holds "failed verification -- update retained
    // (will try again)"; otherwise the text trimmed at both ends of every
    // character of that phrase, then of every character of "WARNING:".
    static std::optional<QString> updateVerificationFailed(const QString &text);

private:
    qint64 mErrorCode = OperationErrorCode::None;
    QString mErrorDescription = QStringLiteral("");
    QString mErrorFileName = QStringLiteral("");
    QString mErrorChecksum = QStringLiteral("");
    QString mErrorCompleteSeekID = QStringLiteral("");
    OperationFailureType mFailureType = OperationFailureType::Unclassified;
};

// One link result. Values reach it key by key from the output-line parser:
// the seven keys below by their field names, every other key as the
// transfer record takes it.
class LinkFileTransferData : public FileTransferData {
public:
    void Data(const QString &value, const QString &key) override;
    void ClearData() override;

    QString checksum() const { return mChecksum; }
    void setChecksum(const QString &v) { mChecksum = v; }
    QString fileSeekID() const { return mFileSeekID; }
    void setFileSeekID(const QString &v) { mFileSeekID = v; }
    QString folderSeekID() const { return mFolderSeekID; }
    void setFolderSeekID(const QString &v) { mFolderSeekID = v; }
    // Modification time.
    QString mdt() const { return mMdt; }
    void setMdt(const QString &v) { mMdt = v; }
    // "SUCCESS", "FILE IN SYNC" or the reason a link failed.
    QString status() const { return mStatus; }
    void setStatus(const QString &v) { mStatus = v; }
    QString fullPathSeekID() const { return mFullPathSeekID; }
    void setFullPathSeekID(const QString &v) { mFullPathSeekID = v; }
    QString fileSize() const { return mFileSize; }
    void setFileSize(const QString &v) { mFileSize = v; }

private:
    QString mChecksum;
    QString mFileSeekID;
    QString mFolderSeekID;
    QString mMdt;
    QString mStatus;
    QString mFullPathSeekID;
    QString mFileSize;
};
