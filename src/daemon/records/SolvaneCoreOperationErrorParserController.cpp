#include "records/SolvaneCoreOperationErrorParserController.h"

#include "foundation/BackupSetEntries.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/FileRegistry.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "vorn/HVSYNCParser.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <initializer_list>
#include <utility>

namespace {

void traceLine(const QString &text)
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, true);
}

bool hasAny(const QString &text, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (ErrorTextRules::has(text, QString::fromUtf8(key)))
            return true;
    }
    return false;
}

bool hasAnyOfAnyCase(const QString &text, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (ErrorTextRules::hasAnyCase(text, QString::fromUtf8(key)))
            return true;
    }
    return false;
}

// The per-file texts of the normal flow, without the two that the dedup
// flow treats differently.
bool containPerFileCommon(const QString &text)
{
    return hasAnyOfAnyCase(text, {"SFERROR", "IOERROR", "mkstemp", "Directory not empty", "error in file write",
                                  "A file name with the same directory name already exists", "file name too long",
                                  "delete_file: rmdir", "No such file or directory", "Path not Found",
                                  "skipping non-regular"}) ||
           (ErrorTextRules::hasAnyCase(text, QStringLiteral("write failed on")) &&
            ErrorTextRules::hasAnyCase(text, QStringLiteral("file too large")));
}

bool containPerFileNormal(const QString &text)
{
    return containPerFileCommon(text) || ErrorTextRules::hasAnyCase(text, QStringLiteral("failed: File exists"));
}

bool containPerFileDedup(const QString &text)
{
    return containPerFileCommon(text) ||
           ErrorTextRules::hasAnyCase(text, QStringLiteral("invalid entry found in --files-from file"));
}

const QString kInvalidEntry = QStringLiteral("invalid entry found in --files-from file");
const QString kVerificationFailed = QStringLiteral("failed verification -- update");
const QString kSkipSummary = QStringLiteral("some files could not be transferred");

// What a line says about itself, for its pair list.
struct LineFlags {
    bool tooLarge = false;
    bool writeError = false;
    bool nameTooLong = false;
    bool folderClash = false;
    bool fileClash = false;
    bool missing = false;
    bool nonRegular = false;

    explicit LineFlags(const QString &l)
    {
        using ErrorTextRules::hasAnyCase;
        tooLarge = hasAnyCase(l, QStringLiteral("write failed on")) && hasAnyCase(l, QStringLiteral("file too large"));
        writeError = l.startsWith(QLatin1String("error in file write"));
        nameTooLong = hasAnyCase(l, QStringLiteral("file name too long"));
        folderClash = hasAnyCase(l, QStringLiteral("Directory not empty")) ||
                      hasAnyCase(l, QStringLiteral("delete_file: rmdir"));
        fileClash = hasAnyCase(l, QStringLiteral("A file name with the same directory name already exists"));
        missing = hasAnyCase(l, QStringLiteral("No such file or directory"));
        nonRegular = hasAnyCase(l, QStringLiteral("skipping non-regular"));
    }
    bool any() const { return tooLarge || writeError || nameTooLong || folderClash || fileClash || missing || nonRegular; }
    // Lines whose own pair is more precise than the generic one.
    bool excludesGeneric() const { return nameTooLong || folderClash || missing || fileClash; }
};

// The pieces of a line: reason and path on either side of the utility's
// separator.
QStringList pieces(const QString &line, bool writeError)
{
    QStringList p = line.split(QStringLiteral(", :"));
    if (p.size() != 1)
        return p;
    const QString havrel = QStringLiteral(" (in havrel), Reason:");
    if (ErrorTextRules::has(line, havrel))
        return line.split(havrel);
    if (writeError)
        return line.split(QStringLiteral("for"));
    const qsizetype comma = line.lastIndexOf(QLatin1String(", "));
    if (comma < 0)
        return p;
    const QString marked = line.left(comma) + QStringLiteral(" BreakString ") + line.mid(comma + 2);
    return marked.split(QStringLiteral(" BreakString "));
}

QString withReasonPrefix(QString reason)
{
    if (!reason.startsWith(QLatin1String("Reason:")))
        reason.prepend(QStringLiteral("Reason:"));
    return reason;
}

void traceParsingFailure(const QString &line)
{
    traceLine(QStringLiteral("File parsing failure for: %1 ").arg(line));
}

QString sessionTime() { return HVUtility::getSessionLogTime().toUpper(); }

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

// ---- Per-file flows ---------------------------------------------------------------

// The normal flow's reading of a per-file line: its pair list (reason,
// file name...) and what the model of the line takes from it.
class SolvaneCoreOperationErrorParserController::PerFileFlow {
public:
    virtual ~PerFileFlow() = default;

    virtual bool isPerFileLine(const QString &line) const { return containPerFileNormal(line); }
    QStringList pairList(const QString &line) const;
    // The model's fields beyond the description and the file name.
    virtual void fillFileFields(SolvaneOperationErrorDataModel &, const QStringList &, const QString &) const {}
    // Whether the missing path of line is skipped rather than failed.
    virtual bool skipsMissing(SolvaneCoreOperationErrorParserController &, const QString &) const { return true; }

protected:
    // A pair list of the flow's own for line, before the common reading.
    virtual std::optional<QStringList> ownPairList(const QString &) const { return std::nullopt; }
    // The generic pair: the reason and the path of the line.
    virtual void appendPath(QStringList &list, const QString &reason, const QString &path) const
    {
        const QStringList parts = getArrayOfChecksumWithFileName(path);
        list << reason << (parts.size() == 3 ? parts.at(0) : path);
    }
    // A pair naming the file: raw as the utility wrote it, name without
    // brackets and marks.
    virtual void appendNamed(QStringList &list, const QString &reason, const QString &raw, const QString &name) const
    {
        Q_UNUSED(raw);
        list << reason << name;
    }
    // Whether the line names no file (then the special reading is tried
    // for an over-long name).
    virtual bool isUnnamed(const QString &raw, const QString &name) const
    {
        Q_UNUSED(raw);
        return name.isEmpty();
    }
    // Whether a missing file the line does not name still gets its pair.
    virtual bool listsUnnamedMissing() const { return true; }
};

// The deduplicating flow reads the same lines; it names a file with its
// seek id and checksum where the utility gives them ("path$$$seekid$$$
// checksum"), knows the invalid entries of its lists, and skips a missing
// path, when the engine asks so, only inside the backup set.
class SolvaneCoreOperationErrorParserController::DedupPerFileFlow final : public PerFileFlow {
public:
    bool isPerFileLine(const QString &line) const override { return containPerFileDedup(line); }

    void fillFileFields(SolvaneOperationErrorDataModel &model, const QStringList &list,
                        const QString &line) const override
    {
        if (list.size() == 4) {
            model.setErrorFileName(list.at(1));
            model.setErrorCompleteSeekID(list.at(2));
            model.setErrorChecksum(list.at(3));
            if (list.at(2).size() == 2 || list.at(3).size() == 2)
                traceLine(QStringLiteral("CHECKSUM-ERROR: Parsed error file path : %1").arg(line));
        } else {
            traceLine(QStringLiteral("PARSER-ERROR: parsed failed for filePath: %1 ---- Inside parseFailureSkipErrors")
                          .arg(line));
        }
    }

    bool skipsMissing(SolvaneCoreOperationErrorParserController &parser, const QString &line) const override
    {
        const bool special = parser.mOpDelegate && parser.mOpDelegate->notifySpecialFailureState();
        return !special || parser.isInsideBackupSet(line);
    }

protected:
    std::optional<QStringList> ownPairList(const QString &line) const override
    {
        if (!hasAnyCase(line, kInvalidEntry))
            return std::nullopt;
        const QString path = pathvalueForError(line);
        const QString name = path.section(u':', 0, 0);
        const QStringList fields = path.mid(path.lastIndexOf(u':') + 1).split(u'$');
        return QStringList{QStringLiteral("Reason:Invalid entry found"), name, fields.last(), fields.first()};
    }

    void appendPath(QStringList &list, const QString &reason, const QString &path) const override
    {
        list << reason;
        const QStringList parts = path.split(QStringLiteral("$$$"));
        if (parts.size() == 3)
            list << parts;
        else
            list << path;
    }

    void appendNamed(QStringList &list, const QString &reason, const QString &raw, const QString &) const override
    {
        const QStringList parts = getArrayOfChecksumWithFileName(raw);
        list << reason;
        if (parts.size() == 3)
            list << parts;
        else
            list << removeUnwantedChars(raw);
    }

    bool isUnnamed(const QString &raw, const QString &) const override { return raw.isEmpty(); }
    bool listsUnnamedMissing() const override { return false; }
};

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
    // of a run that is retried (which sends its whole slice again), and is
    // otherwise the run's failure, as it was when it was read.
    const QString held = std::exchange(mHeldRunText, QString());
    const bool retried = std::exchange(mRunRetried, false);
    if (held.isEmpty() || shouldStopParsing())
        return;
    if (retried) {
        trace(QStringLiteral("[%1] Error text of a run that is retried: %2 ").arg(operationName(), held));
        return;
    }
    settleRunText(held, held, 0, false);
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
    if (mOpDelegate && hasAnyCase(filtered, QStringLiteral("operation not permitted")))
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

bool SolvaneCoreOperationErrorParserController::parseKnownErrorString(const QString &text, bool isFromBackupEngine)
{
    static const PerFileFlow normal;
    static const DedupPerFileFlow dedup;
    const PerFileFlow &flow = isFromBackupEngine && isDedupAccount() ? dedup : normal;
    bool answer = false;
    for (const QString &line : text.split(u'\n')) {
        if (shouldStopParsing())
            return answer;
        if (hasAnyCase(line, QStringLiteral("svvorn:(Directory) A file name with the same directory name already exists"))) {
            answer = true;
            continue;
        }
        if (hasAnyCase(line, QStringLiteral("file name too long"))) {
            // Over-long folder names are reported again for each file inside
            // them; the files' own lines count. The folder's line is dealt
            // with by dropping it (it must not fall through to become a
            // failure of the whole read).
            const QString path = pathvalueForError(line);
            if (!path.isEmpty() &&
                (HVUtility::isDirectory(path) || HVUtility::isDirectory(QLatin1Char('/') + path + QLatin1Char('/')))) {
                answer = true;
                continue;
            }
        }
        const bool classified = parseFailureSkipErrorsAndUpdateErrorLogs(line, flow);
        if (classified || containKnownErrors(line))
            answer = true;
    }
    return answer;
}

void SolvaneCoreOperationErrorParserController::fillUpdateRetained(SolvaneOperationErrorDataModel &model,
                                                                   const QString &line)
{
    const QString user = mOpDelegate ? mOpDelegate->userName() : QString();
    const bool storageAccount =
        user.isEmpty() || UserDS::userDsObject()->typeOfUser(user, mOpDelegate->profileName()) == UserAccountType::Storage;
    const QString marker = storageAccount ? QStringLiteral("WARNING: ") : QStringLiteral("ERROR: ");
    const qsizetype at = line.lastIndexOf(marker);
    QString name = at < 0 ? line : line.mid(at + marker.size());
    name.remove(QStringLiteral(" failed verification -- update retained."));
    const QString root = mOpDelegate ? mOpDelegate->serverRoot() : QString();
    // Without a root there is nothing to take off (and "/" alone would
    // take every folder separator).
    if (!root.isEmpty())
        name.remove(QLatin1Char('/') + root);
    name.remove(u'\n');
    const QStringList parts = getArrayOfChecksumWithFileName(name);
    if (parts.size() == 3)
        name = parts.at(0);

    model.setErrorFileName(name);
    model.setErrorDescription(
        QStringLiteral("Error Info: [%1] %2 %3").arg(sessionTime(), name, QStringLiteral("Reason: update retained")));
    model.setFailureType(OperationFailureType::Failure);
    model.setErrorCode(OperationErrorCode::UpdateRetained);
}

bool SolvaneCoreOperationErrorParserController::parseFailureSkipErrorsAndUpdateErrorLogs(const QString &line,
                                                                                     const PerFileFlow &flow)
{
    SolvaneOperationErrorDataModel model;
    bool answer = false;
    if (flow.isPerFileLine(line)) {
        const QStringList list = flow.pairList(line);
        if (!list.isEmpty()) {
            model.setErrorDescription(updateErrorFileData(list));
            model.setErrorFileName(list.last());
        }
        flow.fillFileFields(model, list, line);
        if (model.errorDescription().isEmpty())
            model.setErrorDescription(line);
        model.setFailureType(OperationFailureType::Failure);

        const bool pathNotFound = hasAnyCase(line, QStringLiteral("Path not Found"));
        const bool missing = !pathNotFound && hasAnyCase(line, QStringLiteral("No such file or directory"));
        if (pathNotFound || missing) {
            model.setErrorCode(pathNotFound ? OperationErrorCode::PathNotFound : OperationErrorCode::FileMissing);
            if (flow.skipsMissing(*this, line))
                model.setFailureType(OperationFailureType::Skip);
        }
        answer = true;
    } else if (hasAnyCase(line, kVerificationFailed)) {
        fillUpdateRetained(model, line);
        answer = true;
    } else {
        model.errorDescriptionForKnownErrors(line);
    }
    if (!model.errorDescription().isEmpty())
        hand(model);
    return answer;
}

bool SolvaneCoreOperationErrorParserController::isInsideBackupSet(const QString &line)
{
    if (!mOpDelegate)
        return false;
    QString key;
    const int type = mOpDelegate->engineOperationType();
    const int detailed = mOpDelegate->engineOperationDetailedType();
    if (type == 0 && detailed == 0)
        key = QStringLiteral("BackupsetPath");
    else if (type == 0 && detailed == 1)
        key = QStringLiteral("NetworkBackupsetPath");
    else if (type == 1)
        key = QStringLiteral("LocalBackupsetPath");
    else
        return false;

    const QString home = HVUtility::getConsoleUserPathForUser(HVUtility::currentConsoleUserName());
    if (home.isEmpty())
        return false;
    auto formed = [&home](const QString &templ, const QStringList &values) {
        QString path = FileRegistry::fillPlaceholders(templ, values);
        if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
            path = home + path.mid(1);
        return path.startsWith(QLatin1Char('/')) ? Paths::standardize(path) : QString();
    };
    const QString loginPath = formed(HVLocalizedString(QStringLiteral("LastUserLoginDetailsFilePath")), {home});
    const QString loginUser = PropertyList::readDictionary(loginPath).value(QStringLiteral("Username")).toString();
    // The user name becomes a folder name: only a safe one is used.
    if (!Paths::isSafeName(loginUser))
        return false;
    const QString setPath = formed(HVLocalizedString(key), {home, loginUser});
    if (setPath.isEmpty())
        return false;

    QString path = pathvalueForError(line);
    const qsizetype marks = path.indexOf(QLatin1String("$$$"));
    if (marks >= 0)
        path.truncate(marks);
    if (path.isEmpty())
        return false;
    for (const QString &selected : BackupSetEntries::readFile(setPath).paths) {
        if (has(path, selected) && path != selected)
            return true;
    }
    return false;
}

// ---- Pair lists -------------------------------------------------------------------

QStringList SolvaneCoreOperationErrorParserController::PerFileFlow::pairList(const QString &line) const
{
    if (std::optional<QStringList> own = ownPairList(line))
        return *own;
    const LineFlags f(line);
    QStringList list;
    if (!line.startsWith(QLatin1String("IOERROR")) && !line.startsWith(QLatin1String("SFERROR")) && !f.any())
        return list;

    const QStringList p = pieces(line, f.writeError);
    if (p.size() >= 2 && !f.excludesGeneric()) {
        const QString path = pathvalueForError(f.writeError ? p.at(1) : p.at(0));
        if (!path.isEmpty())
            appendPath(list, withReasonPrefix(f.writeError ? p.at(0) : p.at(1)), path);
    }

    const QString raw = getVornOutFileName(line);
    const QStringList nameParts = getArrayOfChecksumWithFileName(raw);
    const QString name = nameParts.size() == 3 ? nameParts.at(0) : removeUnwantedChars(raw);
    if (f.nameTooLong) {
        const QString reason = QStringLiteral("Reason: file name too long");
        if (isUnnamed(raw, name)) {
            const QString special = getVornOutSpecialFileName(line);
            traceLine(QStringLiteral("File parsing failure for: %1  so trying special parsing").arg(line));
            appendNamed(list, reason, special, special);
        } else {
            appendNamed(list, reason, raw, name);
        }
    }
    if (f.tooLarge) {
        if (name.isEmpty())
            traceParsingFailure(line);
        list << QStringLiteral("Reason: Write failed. File too large") << name;
    }
    if (f.folderClash) {
        if (name.isEmpty())
            traceParsingFailure(line);
        appendNamed(list, QStringLiteral("Reason: A directory name with the same file name already exists"), raw, name);
    }
    if (f.fileClash)
        appendNamed(list, QStringLiteral("Reason: A file name with the same directory name already exists"), raw, name);
    if (f.missing) {
        if (name.isEmpty())
            traceParsingFailure(line);
        if (!name.isEmpty() || listsUnnamedMissing())
            appendNamed(list, QStringLiteral("Reason: File / Folder does not exist"), raw, name);
    }
    if (f.nonRegular)
        appendNamed(list, QStringLiteral("Reason: skipping non-regular file"), raw, name);
    return list;
}

QStringList SolvaneCoreOperationErrorParserController::errorDictionary(const QString &line)
{
    return PerFileFlow().pairList(line);
}

QStringList SolvaneCoreOperationErrorParserController::errorDictionaryDedupFlow(const QString &line)
{
    return DedupPerFileFlow().pairList(line);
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
    // The count, not the whole batch: thousands of entries would push the
    // rest of the trace out of its size cap.
    trace(QStringLiteral("Sending Link Failed files for backup : [%1]").arg(batch.size()));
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
    return ErrorTextRules::operationName(mOpDelegate ? mOpDelegate->engineOperationType() : -1);
}

bool SolvaneCoreOperationErrorParserController::isDedupAccount() const
{
    const QString user = mOpDelegate ? mOpDelegate->userName() : QString();
    return !user.isEmpty()
           && UserDS::userDsObject()->typeOfUser(user, mOpDelegate->profileName()) == UserAccountType::DedupBySettings;
}
