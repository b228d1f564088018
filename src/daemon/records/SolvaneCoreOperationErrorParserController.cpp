// The operation error parser: its text rules, the run's text, the link results
// (the per-file lines: SolvaneCoreOperationErrorParserControllerPerFile.cpp).
#include "records/SolvaneCoreOperationErrorParserController.h"
#include "records/SolvaneCoreOperationErrorParserControllerPrivate.h"

#include "foundation/UserDS.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "vorn/HVSYNCParser.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>

#include <initializer_list>
#include <utility>

using namespace SolvaneCoreOperationErrorParserControllerPrivate;

namespace {

bool hasAny(const QString &text, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (ErrorTextRules::has(text, QString::fromUtf8(key)))
            return true;
    }
    return false;
}

const QString kSkipSummary = QStringLiteral("some files could not be transferred");

} // namespace

// ---- Text rules -------------------------------------------------------------------

namespace ErrorTextRules {

bool has(const QString &text, const QString &key) { return HVUtility::isString(text, key); }

bool hasAnyCase(const QString &text, const QString &key)
{
    return HVUtility::isStringContainsKeyStringCaseInsesitive(text, key);
}

bool containRetryErrors(const QString &text, bool withDataTimeout)
{
    return hasAny(text, {"svvorn error", "Operation timed out", "nodename nor servname provided, or not known",
                         "hostname nor servname provided, or not known", "failed to connect", "connection refused",
                         "software caused connection abort"}) ||
           (withDataTimeout && has(text, QStringLiteral("timeout in data send/receive")));
}

bool containFailureSkipErrors(const QString &text)
{
    return hasAny(text, {"No such file or directory", "SFERROR", "IOERROR", "mkstemp", "Directory not empty",
                         "A file name with the same directory name already exists"}) ||
           hasAnyCase(text, QStringLiteral("file name too long"));
}

bool containNetworkErrors(const QString &text)
{
    return hasAnyOfAnyCase(text, {"Network is unreachable", "io timeout after", "Operation timed out", "Network is down",
                                  "svvorn: getaddrinfo"});
}

bool containKnownErrors(const QString &text)
{
    return hasAnyOfAnyCase(text, {"file name too long", "No such file or directory", "Path not Found", "not a file",
                                  "Permission denied", "operation not permitted"}) ||
           (hasAnyCase(text, QStringLiteral("write failed on")) && hasAnyCase(text, QStringLiteral("svvorn"))) ||
           (hasAnyCase(text, QStringLiteral("svvorn error")) && hasAnyCase(text, QStringLiteral("error in file IO"))) ||
           (hasAnyCase(text, QStringLiteral("ERROR:")) && hasAnyCase(text, QStringLiteral("out of memory")));
}

QString filteredErrorStringWithoutSpace(const QString &text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    auto isBreak = [](QChar c) { return c == u'\n' || c == u'\r'; };
    while (from < to && isBreak(text.at(from)))
        ++from;
    while (to > from && isBreak(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}

QString filterSkipMessageString(const QString &text)
{
    if (!hasAnyCase(text, kSkipSummary))
        return text;
    const qsizetype at = text.indexOf(QLatin1String("svvorn error: some files could not be transferred"));
    return at < 0 ? text : text.left(at);
}

QString getVornOutFileName(const QString &line)
{
    static const QRegularExpression bracketed(QStringLiteral("\\[(.*)\\]"));
    static const QRegularExpression quoted(QStringLiteral("\"(.*)\""));
    QRegularExpressionMatch m = bracketed.match(line);
    if (m.hasMatch() && !m.captured(0).isEmpty())
        return m.captured(0);
    m = quoted.match(line);
    if (m.hasMatch())
        return m.captured(0);
    return QStringLiteral("");
}

QString getVornOutSpecialFileName(const QString &line)
{
    static const QRegularExpression open(QStringLiteral("\\[(.*)"));
    const QRegularExpressionMatch m = open.match(line);
    return m.hasMatch() ? m.captured(0) : QStringLiteral("");
}

QString convertDateFormatToGMT(const QString &seconds)
{
    if (seconds.isNull())
        return QString();
    const qint64 s = qint64(seconds.trimmed().toDouble());
    return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(s).toLocalTime(), QStringLiteral("MM-dd-yyyy HH:mm:ss"));
}

QString pathvalueForError(const QString &line)
{
    const qsizetype open = line.indexOf(u'[');
    if (open >= 0) {
        const qsizetype close = line.lastIndexOf(u']');
        if (close > open)
            return line.mid(open + 1, close - open - 1);
    }
    if (line.startsWith(QLatin1String("SFERROR")))
        return line.mid(7);
    return QString();
}

QString removeUnwantedChars(const QString &text)
{
    QString out = text;
    out.remove(u'[');
    out.remove(u']');
    return out;
}

QStringList getArrayOfChecksumWithFileName(const QString &text)
{
    return removeUnwantedChars(text).split(QStringLiteral("$$$"));
}

QString updateErrorFileData(const QStringList &list)
{
    if (list.size() != 2 && list.size() != 4)
        return QString();
    const QString &reason = list.at(0);
    const QString &path = list.at(1);
    if (hasAnyCase(reason, QStringLiteral("error in file write"))) {
        const QFileInfo info(path);
        const qint64 size = info.exists() ? info.size() : 0;
        return QStringLiteral("[Error] [%1] File: %2, %3  File size: %4 Description: The destination drive format is "
                              "of FAT32, so it can backup files only up to 4 GB in size.")
            .arg(sessionTime(), path, reason, HVUtility::formatedFileSizeAsString(size));
    }
    return QStringLiteral("Error Info: [%1] %2 %3").arg(sessionTime(), path, reason);
}

QString operationName(int operationType)
{
    switch (operationType) {
    case 0:
        return QStringLiteral("OnlineBackup");
    case 1:
        return QStringLiteral("LocalBackup");
    case 2:
        return QStringLiteral("OnlineRestore");
    case 3:
        return QStringLiteral("LocalRestore");
    default:
        return QStringLiteral("");
    }
}

} // namespace ErrorTextRules

// ---- Line buffer ------------------------------------------------------------------

QString ErrorLineBuffer::takeCompleteLines(const QString &piece)
{
    mPending += piece;
    const qsizetype end = mPending.lastIndexOf(u'\n');
    if (end < 0)
        return mPending.size() >= kMaxPendingSize ? takeRest() : QStringLiteral("");
    const QString lines = mPending.left(end + 1);
    mPending.remove(0, end + 1);
    return lines;
}

QString ErrorLineBuffer::takeRest()
{
    QString rest = mPending;
    mPending.clear();
    return rest;
}

// ---- Parser -----------------------------------------------------------------------

using namespace ErrorTextRules;

SolvaneCoreOperationErrorParserController::SolvaneCoreOperationErrorParserController() = default;

void SolvaneCoreOperationErrorParserController::resetParserController()
{
    mErrorModel = SolvaneOperationErrorDataModel();
    mPending.clear();
    mHeldRunText.clear();
    mRunRetried = false;
}

void SolvaneCoreOperationErrorParserController::parseErrorString(const QString &text, int terminationStatus)
{
    if (shouldStopParsing())
        return;
    const QString lines = mPending.takeCompleteLines(text);
    if (!lines.isEmpty())
        classifyText(lines, terminationStatus, false);
}

void SolvaneCoreOperationErrorParserController::parseLinkErrorString(const QString &text, int terminationStatus)
{
    if (shouldStopParsing())
        return;
    const QString lines = mPending.takeCompleteLines(text);
    if (!lines.isEmpty())
        classifyText(lines, terminationStatus, true);
}

void SolvaneCoreOperationErrorParserController::finishErrorString(int terminationStatus)
{
    const QString rest = mPending.takeRest();
    if (!rest.isEmpty() && !shouldStopParsing())
        classifyText(rest, terminationStatus, false, true);
    // The run is over: text held back while it ran belongs to the failure
    // of a run that is retried (which sends its whole slice again).
    // Otherwise it is taken with the run's exit status, as a read after the
    // exit takes it: a run that failed is retried, one that ended well
    // counts the text as its failure. Whether the engine's read came before
    // or after the exit must not decide between the two.
    const QString held = std::exchange(mHeldRunText, QString());
    const bool retried = std::exchange(mRunRetried, false);
    if (held.isEmpty() || shouldStopParsing())
        return;
    if (retried) {
        trace(QStringLiteral("[%1] Error text of a run that is retried: %2 ").arg(operationName(), held));
        return;
    }
    settleRunText(held, held, terminationStatus, false);
}

void SolvaneCoreOperationErrorParserController::finishLinkErrorString(int terminationStatus)
{
    const QString rest = mPending.takeRest();
    if (!rest.isEmpty() && !shouldStopParsing())
        classifyText(rest, terminationStatus, true);
}

bool SolvaneCoreOperationErrorParserController::handleCritialErrors(const QString &trimmed, const char *traceText)
{
    // Each text starts from a clean model, so that nothing of an earlier
    // error (type, file name) rides along with this one.
    mErrorModel = SolvaneOperationErrorDataModel();
    mErrorModel.erroCodeAndDescriptionForCriticalError(trimmed);
    if (mErrorModel.errorCode() == OperationErrorCode::None)
        return false;
    mErrorModel.setFailureType(OperationFailureType::Critical);
    hand(mErrorModel);
    trace(QString::fromUtf8(traceText).arg(operationName()));
    return true;
}

void SolvaneCoreOperationErrorParserController::countPermissionErrors(const QString &filtered)
{
    // A file the user may not read is refused with "Permission denied" here
    // (a security policy's refusal reads "Operation not permitted"): both
    // are the missing permissions the run's notes tell of.
    if (mOpDelegate
        && (hasAnyCase(filtered, QStringLiteral("operation not permitted")) || hasAnyCase(filtered, QStringLiteral("permission denied"))))
        mOpDelegate->setFilePermissionError(mOpDelegate->filePermissionError() + 1);
}

bool SolvaneCoreOperationErrorParserController::handleNetworkErrors(const QString &filtered, const char *traceText)
{
    if (!containNetworkErrors(filtered))
        return false;
    mErrorModel.errorDescriptionForNetworkErros(filtered);
    mErrorModel.setFailureType(OperationFailureType::Retry);
    hand(mErrorModel);
    trace(QString::fromUtf8(traceText).arg(operationName()));
    return true;
}

std::optional<QString> SolvaneCoreOperationErrorParserController::classifyCommonErrors(const QString &text,
                                                                                     const char *criticalTrace,
                                                                                     const char *networkTrace,
                                                                                     bool isFromBackupEngine)
{
    if (shouldStopParsing())
        return std::nullopt;
    const QString trimmed = filteredErrorStringWithoutSpace(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    if (handleCritialErrors(trimmed, criticalTrace))
        return std::nullopt;
    const QString s = filterSkipMessageString(trimmed);
    countPermissionErrors(s);
    if (handleNetworkErrors(s, networkTrace))
        return std::nullopt;
    if (parseKnownErrorString(s, isFromBackupEngine))
        return std::nullopt;
    return s;
}

void SolvaneCoreOperationErrorParserController::classifyText(const QString &text, int terminationStatus, bool linkFlow,
                                                             bool runEnded)
{
    const auto remaining =
        linkFlow ? classifyCommonErrors(text, "[%1] Found link failed critical error , exit",
                                        "[%1] Found network error while linking , retry", false)
                 : classifyCommonErrors(text, "[%1] Found critical error , exit", "[%1] Found network error , retry", true);
    if (!remaining)
        return;
    const QString &s = *remaining;

    // Text that names no file and no retry, read while the utility still
    // runs, may be the start of a connection failure whose last line (the
    // utility's own, written when rsync has exited) comes with a later
    // read: it waits for the run's outcome rather than counting a file as
    // failed for a run that is then retried.
    // The link flow's results are read as they come.
    if (!linkFlow && !runEnded && terminationStatus == 0 && !s.isEmpty() && !containRetryErrors(s)
        && !containFailureSkipErrors(s) && mHeldRunText.size() + s.size() < ErrorLineBuffer::kMaxPendingSize) {
        mHeldRunText += mHeldRunText.isEmpty() ? s : u'\n' + s;
        return;
    }
    settleRunText(text, s, terminationStatus, linkFlow);
}

void SolvaneCoreOperationErrorParserController::settleRunText(const QString &text, const QString &s,
                                                              int terminationStatus, bool linkFlow)
{
    if ((terminationStatus == 0 && !containRetryErrors(s)) || containFailureSkipErrors(s)) {
        if (linkFlow)
            collectLinkResults(text);
        else
            reportRunFailure(s);
    } else if (!s.isEmpty() && !has(s, kVerificationFailed) && !has(s, kSkipSummary)) {
        trace(QString::fromUtf8(linkFlow ? "[%1] Found  error in link: %2 , retry" : "[%1] Found  error: %2 , retry")
                  .arg(operationName(), s));
        mErrorModel.setFailureType(OperationFailureType::Retry);
        hand(mErrorModel);
    }
}

void SolvaneCoreOperationErrorParserController::reportRunFailure(const QString &s)
{
    mErrorModel.setErrorDescription(s);
    mErrorModel.setFailureType(OperationFailureType::Failure);
    trace(QStringLiteral("[%1] Failure Case error: %2 ").arg(operationName(), s));
    // Nothing was left of the text but the utility's summary: there is
    // no file to count and no line for the error log.
    if (!s.isEmpty())
        hand(mErrorModel);
}

void SolvaneCoreOperationErrorParserController::collectLinkResults(const QString &text)
{
    for (const QString &line : text.split(u'\n')) {
        if (shouldStopParsing())
            break;
        if (line.size() >= 11)
            parseLinkResult(line);
    }
    completePendingLinkFilesFailedDetails();
}

// ---- Link results -----------------------------------------------------------------

std::optional<QVariantMap> SolvaneCoreOperationErrorParserController::linkFailureDictionary(const QString &fname)
{
    // The path may hold ":" itself; the checksum and the numbers after the
    // last one never do.
    const qsizetype lastColon = fname.lastIndexOf(u':');
    if (lastColon < 0)
        return std::nullopt;
    const QStringList fields = fname.mid(lastColon + 1).split(u'$');
    if (fields.size() < 6)
        return std::nullopt;
    return QVariantMap{
        {QStringLiteral("BACKUP_STATUS"), QStringLiteral("1")},
        {QStringLiteral("CHECKSUM_FILELMD"), convertDateFormatToGMT(fields.at(1))},
        {QStringLiteral("CHECKSUM_FILESEEKID"), fields.at(3)},
        {QStringLiteral("CHECKSUM_FOLDERSEEKID"), fields.at(4)},
        {QStringLiteral("CHECKSUM_FULLPATHSEEKID"), fields.at(5)},
        {QStringLiteral("CHECKSUM_VALUE"), fields.at(0)},
        {QStringLiteral("FILE_PATH"), fname.left(lastColon)},
        {QStringLiteral("FILE_SIZE"), fields.at(2).trimmed().toLongLong()},
    };
}

void SolvaneCoreOperationErrorParserController::reportLinkLineFailure(const QString &line, const char *reason,
                                                                      const char *traceText)
{
    const QString name = pathvalueForError(line).section(u':', 0, 0);
    mErrorModel.setErrorFileName(name);
    mErrorModel.setErrorDescription(
        QStringLiteral("Error Info: [%1] %2 %3").arg(sessionTime(), name, QString::fromUtf8(reason)));
    mErrorModel.setFailureType(OperationFailureType::Failure);
    trace(QString::fromUtf8(traceText).arg(operationName(), line));
    hand(mErrorModel);
}

void SolvaneCoreOperationErrorParserController::parseLinkResult(const QString &line)
{
    if (hasAnyCase(line, kInvalidEntry)) {
        reportLinkLineFailure(line, "Reason:Invalid entry found", "[%1] Failure Case error: %2 ");
        return;
    }
    LinkFileTransferData result;
    if (HVSYNCParser::ParseLineStr(line, result, 0) != 0) {
        reportLinkLineFailure(line, "Reason:Link failed", "[%1] Failed to link error parsing : %2 ");
        return;
    }
    const QString status = result.status().trimmed();
    if (status == QLatin1String("FILE IN SYNC") || status == QLatin1String("SUCCESS"))
        return;
    const QString fname = result.fname();
    trace(QStringLiteral("Linking Failed for file : [%1] with status : [%2]").arg(fname.section(u':', 0, 0), status));
    if (const std::optional<QVariantMap> failure = linkFailureDictionary(fname))
        linkFilesFailedDetails({*failure});
}

void SolvaneCoreOperationErrorParserController::linkFilesFailedDetails(const QVariantList &failures)
{
    mFailedLinkFilesArray << failures;
    if (mFailedLinkFilesArray.size() >= kLinkFailureBatchSize)
        completePendingLinkFilesFailedDetails();
}

void SolvaneCoreOperationErrorParserController::completePendingLinkFilesFailedDetails()
{
    if (mFailedLinkFilesArray.isEmpty())
        return;
    const QVariantList batch = std::exchange(mFailedLinkFilesArray, {});
    // The batch itself, one line: which files go back to the uploads and
    // with which checksum records.
    trace(QStringLiteral("Sending Link Failed files for backup : [%1]")
              .arg(QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(batch)).toJson(QJsonDocument::Compact))));
    if (mOpDelegate)
        mOpDelegate->willSendToCollectLinkFailedDetails(batch);
}

// ---- Helpers ----------------------------------------------------------------------

void SolvaneCoreOperationErrorParserController::hand(const SolvaneOperationErrorDataModel &model)
{
    if (model.FailureType() == OperationFailureType::Retry)
        mRunRetried = true;
    if (mOpDelegate)
        mOpDelegate->errorParserDidReceiveErrorForFileData(model);
}

void SolvaneCoreOperationErrorParserController::trace(const QString &text) const { traceLine(text); }

QString SolvaneCoreOperationErrorParserController::operationName() const
{
    return ErrorTextRules::operationName(mOpDelegate ? int(mOpDelegate->engineOperationType()) : -1);
}

bool SolvaneCoreOperationErrorParserController::isDedupAccount() const
{
    const QString user = mOpDelegate ? mOpDelegate->userName() : QString();
    return !user.isEmpty()
           && UserDS::userDsObject()->typeOfUser(user, mOpDelegate->profileName()) == UserAccountType::DedupBySettings;
}
