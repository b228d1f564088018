#include "records/SolvaneUniversalErrorParserController.h"

#include "records/SolvaneCoreOperationErrorParserController.h"
#include "utility/HVUtility.h"

#include <initializer_list>

using namespace ErrorTextRules;

namespace {

bool containPerFileErrors(const QString &text)
{
    for (const char *key : {"SFERROR", "IOERROR", "mkstemp", "Directory not empty", "error in file write",
                            "A file name with the same directory name already exists", "file name too long",
                            "delete_file: rmdir", "No such file or directory", "Path not Found",
                            "skipping non-regular"}) {
        if (hasAnyCase(text, QString::fromUtf8(key)))
            return true;
    }
    return false;
}

} // namespace

SolvaneUniversalErrorParserController::SolvaneUniversalErrorParserController() = default;

const SolvaneOperationErrorDataModel &SolvaneUniversalErrorParserController::parseErrorWithOutput(const QString &text)
{
    const QString trimmed = filteredErrorStringWithoutSpace(text);
    if (trimmed.isEmpty() || mShouldStopParsing)
        return mErrorModel;

    // Each text is judged on its own: the owner reads the type that comes
    // back, and a type left from an earlier call would send it the wrong way.
    mErrorModel = SolvaneOperationErrorDataModel();
    mErrorModel.erroCodeAndDescriptionForCriticalError(trimmed);
    if (mErrorModel.errorCode() != OperationErrorCode::None) {
        mErrorModel.setFailureType(OperationFailureType::Critical);
        hand(mErrorModel);
        return mErrorModel;
    }

    const QString s = filterSkipMessageString(trimmed);
    if (containNetworkErrors(s)) {
        mErrorModel.errorDescriptionForNetworkErros(s);
        mErrorModel.setFailureType(OperationFailureType::Retry);
        hand(mErrorModel);
        return mErrorModel;
    }
    if (parseKnownErrorString(s))
        return mErrorModel;

    if (!containRetryErrors(s, true) || containFailureSkipErrors(s)) {
        mErrorModel.setErrorDescription(s);
        mErrorModel.setFailureType(OperationFailureType::Failure);
        hand(mErrorModel);
        return mErrorModel;
    }
    if (s.isEmpty() || has(s, QStringLiteral("failed verification -- update")) ||
        has(s, QStringLiteral("some files could not be transferred")))
        return mErrorModel;
    mErrorModel.setFailureType(OperationFailureType::Retry);
    hand(mErrorModel);
    return mErrorModel;
}

bool SolvaneUniversalErrorParserController::parseKnownErrorString(const QString &text)
{
    bool answer = false;
    for (const QString &line : text.split(u'\n')) {
        if (mShouldStopParsing)
            return answer;
        if (hasAnyCase(line, QStringLiteral("svvorn:(Directory) A file name with the same directory name already exists"))) {
            answer = true;
            continue;
        }
        if (hasAnyCase(line, QStringLiteral("file name too long"))) {
            const QString path = pathvalueForError(line);
            // An over-long folder name is dropped; its files' lines count.
            if (!path.isEmpty() && HVUtility::isDirectory(path)) {
                answer = true;
                continue;
            }
        }
        if (parseFailureSkipErrorsAndUpdateErrorLogs(line) || containKnownErrors(line))
            answer = true;
    }
    return answer;
}

bool SolvaneUniversalErrorParserController::parseFailureSkipErrorsAndUpdateErrorLogs(const QString &line)
{
    SolvaneOperationErrorDataModel model;
    bool answer = false;
    if (containPerFileErrors(line)) {
        const QStringList list = errorDictionary(line);
        if (list.size() == 2)
            model.setErrorDescription(updateErrorFileData(list));
        if (!list.isEmpty())
            model.setErrorFileName(list.last());
        if (model.errorDescription().isEmpty())
            model.setErrorDescription(line);
        model.setFailureType(OperationFailureType::Failure);
        const bool pathNotFound = hasAnyCase(line, QStringLiteral("Path not Found"));
        const bool missing = !pathNotFound && hasAnyCase(line, QStringLiteral("No such file or directory"));
        if (pathNotFound || missing) {
            model.setErrorCode(pathNotFound ? OperationErrorCode::PathNotFound : OperationErrorCode::FileMissing);
            const std::optional<bool> special = mDelegate ? mDelegate->notifySpecialFailureState() : std::nullopt;
            if (special && !*special)
                model.setFailureType(OperationFailureType::Skip);
        }
        answer = true;
    } else {
        model.errorDescriptionForKnownErrors(line);
    }
    if (!model.errorDescription().isEmpty())
        hand(model);
    return answer;
}

QStringList SolvaneUniversalErrorParserController::errorDictionary(const QString &line)
{
    const bool writeError = line.startsWith(QLatin1String("error in file write"));
    const bool nameTooLong = hasAnyCase(line, QStringLiteral("file name too long"));
    const bool folderClash =
        hasAnyCase(line, QStringLiteral("Directory not empty")) || hasAnyCase(line, QStringLiteral("delete_file: rmdir"));
    const bool fileClash = hasAnyCase(line, QStringLiteral("A file name with the same directory name already exists"));
    const bool missing = hasAnyCase(line, QStringLiteral("No such file or directory"));
    const bool nonRegular = hasAnyCase(line, QStringLiteral("skipping non-regular"));

    QStringList list;
    if (!line.startsWith(QLatin1String("IOERROR")) && !line.startsWith(QLatin1String("SFERROR")) && !writeError &&
        !nameTooLong && !folderClash && !fileClash && !missing && !nonRegular)
        return list;

    QStringList p = line.split(QStringLiteral(", :"));
    if (p.size() == 1) {
        const QString havrel = QStringLiteral(" (in havrel), Reason:");
        if (has(line, havrel))
            p = line.split(havrel);
        else if (writeError)
            p = line.split(QStringLiteral("for"));
        else
            p = line.split(QStringLiteral(", "));
    }
    if (p.size() >= 2 && !missing && !nameTooLong && !folderClash && !fileClash) {
        const QString path = pathvalueForError(writeError ? p.at(1) : p.at(0));
        if (!path.isEmpty()) {
            QString reason = writeError ? p.at(0) : p.at(1);
            if (!reason.startsWith(QLatin1String("Reason:")))
                reason.prepend(QStringLiteral("Reason:"));
            list << reason << path;
        }
    }

    const QString name = getVornOutFileName(line);
    if (nameTooLong)
        list << QStringLiteral("Reason: file name too long") << (name.isEmpty() ? getVornOutSpecialFileName(line) : name);
    if (folderClash)
        list << QStringLiteral("Reason: A directory name with the same file name already exists") << name;
    if (fileClash)
        list << QStringLiteral("Reason: A file name with the same directory name already exists") << name;
    if (missing)
        list << QStringLiteral("Reason: File / Folder does not exist") << name;
    if (nonRegular)
        list << QStringLiteral("Reason: skipping non-regular file") << getFileNameFromSkippingError(line);
    return list;
}

QString SolvaneUniversalErrorParserController::getFileNameFromSkippingError(const QString &line)
{
    const QLatin1String prefix("skipping non-regular file ");
    if (!line.startsWith(prefix))
        return line;
    // The prefix, the opening quote and the closing one.
    const qsizetype from = prefix.size() + 1;
    if (line.size() <= from + 1)
        return QStringLiteral("");
    return line.mid(from, line.size() - from - 1);
}

void SolvaneUniversalErrorParserController::hand(const SolvaneOperationErrorDataModel &model)
{
    if (mDelegate)
        mDelegate->errorReceivedWithErrorData(model);
}
