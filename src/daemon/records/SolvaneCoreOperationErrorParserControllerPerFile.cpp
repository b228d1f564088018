// The per-file lines of the operation error parser: which file failed or was
// skipped, and why, in the normal and the deduplicating flow.
#include "records/SolvaneCoreOperationErrorParserController.h"
#include "records/SolvaneCoreOperationErrorParserControllerPrivate.h"

#include "foundation/BackupSetEntries.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <optional>

using namespace SolvaneCoreOperationErrorParserControllerPrivate;

namespace {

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

} // namespace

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
    const CoreOperationType type = mOpDelegate->engineOperationType();
    const CoreOperationDetailedType detailed = mOpDelegate->engineOperationDetailedType();
    if (type == CoreOperationType::OnlineBackup && detailed == CoreOperationDetailedType::OnlineBackupOp)
        key = QStringLiteral("BackupsetPath");
    else if (type == CoreOperationType::OnlineBackup && detailed == CoreOperationDetailedType::OnlineBackupNetworkDriveOp)
        key = QStringLiteral("NetworkBackupsetPath");
    else if (type == CoreOperationType::LocalBackup)
        key = QStringLiteral("LocalBackupsetPath");
    else
        return false;

    // The set is the one the engine's own profile chose for its own
    // account: whoever sits at the console (another user, or nobody during
    // a scheduled run) decides nothing about this run's files.
    const QString profile = mOpDelegate->profileName();
    const QString account = mOpDelegate->userName();
    // Both become folder names: only safe ones are used.
    if (!Paths::isSafeName(profile) || !Paths::isSafeName(account))
        return false;
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty())
        return false;
    auto formed = [&home](const QString &templ, const QStringList &values) {
        QString path = FileRegistry::fillPlaceholders(templ, values);
        return path.startsWith(QLatin1Char('/')) ? Paths::standardize(path) : QString();
    };
    const QString setPath = formed(HVLocalizedString(key), {home, account});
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
