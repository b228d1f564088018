#include "records/SolvaneOperationErrorDataModel.h"

#include "utility/HVUtility.h"

#include <functional>
#include <initializer_list>

namespace {

bool containsAnyCaseInsensitive(const QString &text, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (HVUtility::isStringContainsKeyStringCaseInsesitive(text, QString::fromUtf8(key)))
            return true;
    }
    return false;
}

struct CriticalRow {
    qint64 code;
    std::initializer_list<const char *> texts;
    const char *description;
    // Thin clients tell the user to sign in again.
    const char *thinClientDescription;
};

const CriticalRow kCriticalRows[] = {
    {OperationErrorCode::AccountCancelledOrExpired, {"account has been cancelled"},
     "Reason: Account has been cancelled.", nullptr},
    {OperationErrorCode::DeviceInformation, {"Invalid device id", "failed to get the device information"},
     "Reason: Failed to get the device information.", "Reason: Failed to get the device information. Please re-login."},
    {OperationErrorCode::AccountCancelledOrExpired, {"account has been expired"}, "Reason: Account has been expired.",
     nullptr},
    {OperationErrorCode::PasswordMismatch, {"password mismatch"}, "Reason: Password mismatch.", nullptr},
    {OperationErrorCode::EncryptionVerification, {"encryption verification failed"},
     "Reason: Encryption verification failed.", nullptr},
    {OperationErrorCode::DeviceDeleted,
     {"Unable to proceed as device is deleted/removed",
      "Unable to perform the restore operation.\nReason: Device is deleted/removed."},
     "Reason: Device deleted from account.", "Reason: Device is deleted/removed. Please re-login."},
    {OperationErrorCode::QuotaExceeded, {"some files could not be transferred due to quota over limit", "skipped-over limit"},
     "Reason: Quota exceeded. For further backups, upgrade your account.", nullptr},
    {OperationErrorCode::AccountUnderMaintenance, {"account is under maintenance"},
     "Reason: Account is under maintenance.", nullptr},
    {OperationErrorCode::AccountBlocked, {"account has been blocked"}, "Reason: Account has been blocked.", nullptr},
    {OperationErrorCode::NoSpaceOnDevice, {"No space left on device", "not enough free space on device"},
     "Reason: Not enough free space on device.", nullptr},
    {OperationErrorCode::UserInformationNotFound, {"user information not found"}, "Reason: User information not found.",
     nullptr},
    {OperationErrorCode::UnauthorizedUser, {"unauthorized user"}, "Reason: Unexpected error.", nullptr},
    {OperationErrorCode::ProtocolVersionMismatch, {"protocol version mismatch"}, "Reason: Protocol version mismatch.",
     nullptr},
};

struct ReasonRow {
    std::initializer_list<const char *> texts;
    const char *description;
};

const ReasonRow kNetworkRows[] = {
    {{"svvorn: getaddrinfo"}, "Reason: nodename nor servname provided, or not known"},
    {{"Network is unreachable"}, "Reason: Network is unreachable"},
    {{"Network is down"}, "Reason: Network is down"},
    {{"Operation timed out"}, "Reason: Operation timed out"},
    {{"connection refused"}, "Reason: Connection refused"},
};

const char kRetainedPhrase[] = "failed verification -- update retained (will try again)";

// Removes from both ends every character that occurs in set.
QString trimmedOfCharacters(const QString &text, const QString &set)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && set.contains(text.at(from)))
        ++from;
    while (to > from && set.contains(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

} // namespace

void SolvaneOperationErrorDataModel::erroCodeAndDescriptionForCriticalError(const QString &text)
{
    for (const CriticalRow &row : kCriticalRows) {
        if (!containsAnyCaseInsensitive(text, row.texts))
            continue;
        mErrorCode = row.code;
        const bool thin = row.thinClientDescription && HVUtility::isThinClient();
        mErrorDescription = QString::fromUtf8(thin ? row.thinClientDescription : row.description);
        return;
    }
}

void SolvaneOperationErrorDataModel::errorDescriptionForNetworkErros(const QString &text)
{
    for (const ReasonRow &row : kNetworkRows) {
        if (containsAnyCaseInsensitive(text, row.texts)) {
            mErrorDescription = QString::fromUtf8(row.description);
            return;
        }
    }
}

void SolvaneOperationErrorDataModel::errorDescriptionForKnownErrors(const QString &text)
{
    struct KnownRow {
        std::initializer_list<const char *> texts;
        const char *description;
        std::function<void(SolvaneOperationErrorDataModel &, const QString &)> extra;
    };
    static const KnownRow rows[] = {
        {{"Path not Found"}, "Reason: Path not Found",
         [](SolvaneOperationErrorDataModel &m, const QString &) { m.mErrorCode = OperationErrorCode::PathNotFound; }},
        {{"No such file or directory"}, "Reason : File / Folder does not exist",
         [](SolvaneOperationErrorDataModel &m, const QString &) { m.mErrorCode = OperationErrorCode::FileMissing; }},
        {{"file name too long"}, "Reason: File path too long", nullptr},
        {{"device or resource busy", "mount device busy"}, "Reason: Read error, file possibly open for access", nullptr},
        {{"error in file write"}, "Reason: error in file write", nullptr},
        {{"some files could not be transferred"}, "Reason: some files could not be transferred", nullptr},
        {{"device is not connected"}, "Reason: Device is not connected", nullptr},
        {{"failed verification -- update"}, "Reason: update retained",
         [](SolvaneOperationErrorDataModel &m, const QString &t) {
             if (updateVerificationFailed(t)) {
                 m.mErrorCode = OperationErrorCode::UpdateRetained;
                 m.mFailureType = OperationFailureType::Failure;
             }
         }},
        {{"syntax or usage error"}, "Reason : Command compatibility issue with syntax error.", nullptr},
        {{"Permission denied"}, "Reason: permission denied", nullptr},
        {{"operation not permitted"}, "Reason: Missing permission", nullptr},
    };
    for (const KnownRow &row : rows) {
        if (!containsAnyCaseInsensitive(text, row.texts))
            continue;
        mErrorDescription = QString::fromUtf8(row.description);
        if (row.extra)
            row.extra(*this, text);
        return;
    }
}

void SolvaneOperationErrorDataModel::errorDescriptionForSyncCheckErrors(const QString &text)
{
    if (containsAnyCaseInsensitive(text, {"Invalid device id", "failed to get the device information",
                                          "encryption verification failed", "account has been cancelled",
                                          "account has been expired", "password mismatch",
                                          "account is under maintenance", "account has been blocked",
                                          "protocol version mismatch", "user information not found",
                                          "unauthorized user"})) {
        mFailureType = OperationFailureType::Critical;
        erroCodeAndDescriptionForCriticalError(text);
    } else if (containsAnyCaseInsensitive(text, {"svvorn: getaddrinfo"})) {
        mFailureType = OperationFailureType::Retry;
        errorDescriptionForNetworkErros(text);
    }
}

void SolvaneOperationErrorDataModel::errorDescriptionForSearchFailureErrors(const QString &text)
{
    if (containsAnyCaseInsensitive(text, {"Invalid device id", "failed to get the device information",
                                          "encryption verification failed", "account has been blocked",
                                          "unauthorized user", "password mismatch", "user information not found"})) {
        mFailureType = OperationFailureType::Critical;
        erroCodeAndDescriptionForCriticalError(text);
    } else if (text.toLower().contains(QLatin1String("connection timed out"))) {
        mErrorDescription = QStringLiteral("Reason: Network is unreachable");
    } else {
        errorDescriptionForNetworkErros(text);
    }
}

std::optional<QString> SolvaneOperationErrorDataModel::updateVerificationFailed(const QString &text)
{
    const QString phrase = QString::fromLatin1(kRetainedPhrase);
    if (!HVUtility::isString(text, phrase))
        return std::nullopt;
    return trimmedOfCharacters(trimmedOfCharacters(text, phrase), QStringLiteral("WARNING:"));
}

// ---- LinkFileTransferData -----------------------------------------------------

void LinkFileTransferData::Data(const QString &value, const QString &key)
{
    if (key == QLatin1String("checksum"))
        mChecksum = value;
    else if (key == QLatin1String("fileSeekID"))
        mFileSeekID = value;
    else if (key == QLatin1String("folderSeekID"))
        mFolderSeekID = value;
    else if (key == QLatin1String("mdt"))
        mMdt = value;
    else if (key == QLatin1String("status"))
        mStatus = value;
    else if (key == QLatin1String("fullPathSeekID"))
        mFullPathSeekID = value;
    else if (key == QLatin1String("fileSize"))
        mFileSize = value;
    else
        FileTransferData::Data(value, key);
}

void LinkFileTransferData::ClearData()
{
    mChecksum = QString();
    mFileSeekID = QString();
    mFolderSeekID = QString();
    mMdt = QString();
    mStatus = QString();
    mFullPathSeekID = QString();
    mFileSize = QString();
    FileTransferData::ClearData();
}
