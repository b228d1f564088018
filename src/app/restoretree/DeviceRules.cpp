/*
 * Turns the storage utility's text output into device records, and those records into menu
 * entries, yes/no decisions and texts for the user. Output is split into lines, each line is
 * parsed as XML, and the resulting maps hold raw device ids. An id is wrapped before it enters the
 * menu or is compared with the id from the device-information file, so raw and wrapped ids must
 * not be mixed. The error functions search for known phrases in a fixed order, which makes the
 * order of tests and table rows part of the result.
 */
#include "DeviceRules.h"

#include "model/HVXMLParserController.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

namespace DeviceRules {

namespace {

// Shared by the create and link errors. The matched phrase is itself the text shown, so rewording
// an entry changes both what is recognised and what the user reads. The list is built once, on the
// first call.
const QStringList &accountPhrases()
{
    static const QStringList phrases = {"password mismatch",          "account has been cancelled",
                                        "account has been expired",   "account is under maintenance",
                                        "quota exceeded",             "account has been blocked"};
    return phrases;
}

// An empty list gives false. An empty needle would match every text, so the lists must not hold
// one.
bool containsAny(const QString &text, const QStringList &needles, Qt::CaseSensitivity cs)
{
    for (const QString &needle : needles)
        if (text.contains(needle, cs))
            return true;
    return false;
}

// The comparison is exact, so callers trim the line first; otherwise a trailing carriage return
// would let the greeting through to the parser.
bool skippedLine(const QString &line)
{
    return line.isEmpty() || line == QLatin1String("connection established") || line == QLatin1String("\n");
}

QList<QVariantMap> elementsOf(const QString &line)
{
    // A line may hold several elements: one document around them.
    HVXMLParserController parser("<line>" + line.toUtf8() + "</line>");
    parser.parseXML();
    return parser.iTemArray();
}

} // namespace

// An empty raw id still gives prefix plus suffix, not an empty string. Test the raw id for
// emptiness before wrapping, as parseDeviceList does.
QString wrap(const QString &rawId)
{
    return HVLocalizedString(QStringLiteral("DeviceIdPrefix")) + rawId + HVLocalizedString(QStringLiteral("DeviceIdSuffix"));
}

// Undoes wrap only while the prefix and suffix settings are four characters each: a 20-character
// wrapped id gives the 12 characters from index 4. Eight characters or fewer give an empty string.
QString strip(const QString &wrappedId)
{
    return wrappedId.size() > 8 ? wrappedId.mid(4, wrappedId.size() - 8) : QString();
}

DeviceList parseDeviceList(const QString &output)
{
    DeviceList list;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (skippedLine(line))
            continue;
        // Tested before anyLine is set, so output holding just this message leaves anyLine false.
        // Entries read from earlier lines stay in the returned list.
        if (line.contains(QLatin1String("No devices found"), Qt::CaseInsensitive)) {
            list.noDevices = true;
            return list;
        }
        list.anyLine = true;
        // An element without a device id is dropped, yet its line has already counted for anyLine.
        for (const QVariantMap &element : elementsOf(line)) {
            const QString raw = element.value(QStringLiteral("device_id")).toString();
            if (raw.isEmpty())
                continue;
            list.menuEntries.append({wrap(raw), element.value(QStringLiteral("nick_name")).toString()});
            // The menu entry is added before this test, so a device of another kind can be browsed
            // but is not offered for adoption.
            if (element.value(QStringLiteral("bucket_type")).toString() != QLatin1String("D")) {
                list.otherKindSeen = true;
                continue;
            }
            QVariantMap record;
            // Keys the element lacks stay out of the record; later reads of them give an empty
            // string.
            for (const char *key : {"device_id", "nick_name", "server_root", "uid", "loc", "os", "ip", "bucket_ctime"})
                if (element.contains(QLatin1String(key)))
                    record.insert(QLatin1String(key), element.value(QLatin1String(key)));
            list.adoptionRecords.append(record);
        }
    }
    return list;
}

QVariantMap firstDevice(const QString &output)
{
    for (QString line : output.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (skippedLine(line))
            continue;
        const QList<QVariantMap> elements = elementsOf(line);
        // The first line that is not skipped decides: if its first element has no device id, the
        // result is empty and later lines are not tried.
        if (!elements.isEmpty() && !elements.first().value(QStringLiteral("device_id")).toString().isEmpty())
            return elements.first();
        return QVariantMap();
    }
    return QVariantMap();
}

// The groups are tried from network down to missing devices, so an error holding both a timeout
// and a key phrase counts as Network.
ListError classifyListError(const QString &error)
{
    const Qt::CaseSensitivity ci = Qt::CaseInsensitive;
    if (containsAny(error,
                    {"Could not connect to the server", "The request timed out",
                     "The Internet connection appears to be offline", "Network is unreachable", "Connection reset by peer"},
                    ci))
        return ListError::Network;
    if (containsAny(error,
                    {"encryption verification failed", "private encryption key should have minimum 4 characters",
                     "PRIVATE ENCRYPTION KEY IS REQUIRED"},
                    ci))
        return ListError::Key;
    if (error.contains(QLatin1String("ACCOUNT NOT YET CONFIGURED"), ci))
        return ListError::NotConfigured;
    if (error.contains(QLatin1String("no devices found. try later"), ci))
        return ListError::NoDevices;
    return ListError::Other;
}

QString utilityMissingText(const QString &utility)
{
    return QStringLiteral("Unable to sign in: the storage utility %1 is missing or cannot be run, so this computer's "
                          "backups cannot be reached. Reinstall Solvane to put it back, then sign in again.")
        .arg(utility);
}

QString createErrorText(const QString &error, const QString &nickname, bool *keyFailure, bool *network)
{
    // Both flags are cleared up front so that each return below leaves them defined; either
    // pointer may be null.
    if (keyFailure)
        *keyFailure = false;
    if (network)
        *network = false;
    if (error.contains(QLatin1String("bucket exists with same nick name")))
        return error.trimmed();
    // The key test comes before the network test here, while linkErrorText has them the other way
    // round. An error with phrases of both kinds therefore sets keyFailure for a create but not
    // for a link.
    if (containsAny(error, {"AUTHENTICATION FAILED", "encryption verification failed"}, Qt::CaseSensitive)) {
        if (keyFailure)
            *keyFailure = true;
        return QStringLiteral("Your computer '%1' could not be created due to encryption verification failed. Try again.")
            .arg(nickname);
    }
    if (containsAny(error, {"Network is unreachable", "Could not connect to the server", "The request timed out"},
                    Qt::CaseSensitive)) {
        if (network)
            *network = true;
        return error.trimmed();
    }
    for (const QString &phrase : accountPhrases())
        if (error.contains(phrase))
            return phrase;
    return QStringLiteral("New device could not be added as an error has occurred. Try again.");
}

QString linkErrorText(const QString &error, const QString &nickname, bool *keyFailure)
{
    if (keyFailure)
        *keyFailure = false;
    // Network errors are passed on as the utility wrote them, apart from outer white space, and
    // leave keyFailure false.
    if (containsAny(error, {"Network is unreachable", "The request timed out", "Could not connect to the server"},
                    Qt::CaseSensitive))
        return error.trimmed();
    if (containsAny(error, {"AUTHENTICATION FAILED", "encryption verification failed"}, Qt::CaseSensitive)) {
        if (keyFailure)
            *keyFailure = true;
        return QStringLiteral("Your computer '%1' could not be replaced due to encryption verification failed. Try again.")
            .arg(truncatedName(nickname, kAdoptFailureNameLimit));
    }
    for (const QString &phrase : accountPhrases())
        if (error.contains(phrase))
            return phrase;
    return QStringLiteral("Your computer could not be replaced as an error has occurred. Try again.");
}

namespace {
struct FailurePhrase {
    const char *phrase;
    const char *adoptReason;   // nullptr: no adopt row
    const char *newDevice;     // nullptr: no new-device row
};
// Searched from the top by both failure texts, so a message naming two causes gets the upper row's
// text: "quota exceeded" wins over "account has been blocked". Phrases are matched anywhere in the
// message. Each row has an adoptReason, which adoptFailureText uses without a test.
const FailurePhrase kFailurePhrases[] = {
    {"network is unreachable", "due to network issues", "New device could not be added due to network issues. Try again."},
    {"authentication failure", "due to authentication failure",
     "New device could not be added due to authentication failure. Try again."},
    {"password mismatch", "due to password mismatch", "New device could not be added due to password mismatch. Try again."},
    {"failed to get the device information", "due to Failed to get the device information", nullptr},
    {"encryption verification failed", "as encryption verification has failed",
     "New device could not be added as encryption verification has failed. Try again."},
    {"account has been cancelled", "due to account cancellation",
     "New device could not be added due to account cancellation. Try again."},
    {"account has been expired", "as account has expired", "New device could not be added as account has expired. Try again."},
    {"account is under maintenance", "as account is under maintenance",
     "New device could not be added as account is under maintenance. Try again."},
    {"quota exceeded", "as the quota has exceeded", "New device could not be added as the quota has exceeded. Try again."},
    {"account has been blocked", "as account has been blocked",
     "New device could not be added as account has been blocked. Try again."},
    {"device is deleted", "Unable to proceed as device is deleted/removed", nullptr},
};
} // namespace

FailureText adoptFailureText(const QString &message, const QString &nickname)
{
    for (const FailurePhrase &row : kFailurePhrases) {
        if (!message.contains(QLatin1String(row.phrase), Qt::CaseInsensitive))
            continue;
        const QString form = QStringLiteral("Your computer '%1' could not be replaced %2. Try again.");
        const QString reason = QString::fromUtf8(row.adoptReason);
        // Both values go into one arg call, so a "%2" inside a nickname is not taken for the place
        // of the reason.
        FailureText shown{form.arg(truncatedName(nickname, kAdoptFailureNameLimit), reason), QString()};
        // The same limit as the cut above: a name of 40 characters is shown whole with no tooltip,
        // one of 41 is cut and gets the full text there.
        if (nickname.size() >= kAdoptFailureNameLimit)
            shown.toolTip = form.arg(nickname, reason);
        return shown;
    }
    return {message, nickname.size() >= kAdoptFailureNameLimit ? message : QString()};
}

QString newDeviceFailureText(const QString &message)
{
    // A row without a newDevice text is passed over and the search goes on, so "device is deleted"
    // alone comes back unchanged.
    for (const FailurePhrase &row : kFailurePhrases)
        if (row.newDevice && message.contains(QLatin1String(row.phrase), Qt::CaseInsensitive))
            return QString::fromUtf8(row.newDevice);
    return message;
}

// The first record with the file's id decides. A matching uid needs no question; a different uid
// asks and sets deleteFile. An id found in no record also asks, but leaves deleteFile false.
bool promptNeeded(const QString &wrappedId, const QList<QVariantMap> &records, const QString &machineId,
                  bool *deleteFile)
{
    if (deleteFile)
        *deleteFile = false;
    if (wrappedId.isEmpty())
        return true;
    for (const QVariantMap &record : records) {
        if (wrap(record.value(QStringLiteral("device_id")).toString()) != wrappedId)
            continue;
        // Without a usable machine id, ownership cannot be compared, so neither the question nor
        // the file's removal is asked for.
        if (machineId.contains(QLatin1String("null")))
            return false;
        if (record.value(QStringLiteral("uid")).toString() != machineId) {
            if (deleteFile)
                *deleteFile = true;
            return true;
        }
        return false;
    }
    return true;
}

// Unlike promptNeeded, this reads all records, and one match of id and uid is enough even if a
// duplicate carries another uid. With a "null" machine id answerYes is true while the result is
// false, so callers must not treat the two as one.
bool rootEntryUsable(const QString &wrappedId, const QList<QVariantMap> &records, const QString &machineId,
                     bool *answerYes)
{
    bool copy = false;
    bool yes = false;
    for (const QVariantMap &record : records) {
        if (wrappedId.isEmpty() || wrap(record.value(QStringLiteral("device_id")).toString()) != wrappedId)
            continue;
        if (machineId.contains(QLatin1String("null"))) {
            yes = true;
            copy = false;
        } else if (record.value(QStringLiteral("uid")).toString() == machineId) {
            copy = true;
            yes = true;
        }
    }
    if (answerYes)
        *answerYes = yes;
    return copy;
}

QString truncatedName(const QString &name, int threshold)
{
    if (name.size() < threshold)
        return name;
    // With threshold 16, the 16-character "Reception-iMac-2" becomes "Rec...c-2". Different names
    // can shorten to the same text, so the result is for display and not for comparison.
    return name.left(3) + QStringLiteral("...") + name.right(3);
}

QString nicknameExistsText(const QString &nickname)
{
    return QStringLiteral("A computer with the name '%1' already exists. Provide a different name to continue.")
        .arg(truncatedName(nickname, kExistsNameLimit));
}

QString replaceConfirmationText(const QString &nickname)
{
    return QStringLiteral("Backup sets, scheduled jobs, %1 application settings, etc., will be transferred to the new "
                          "computer, on replacing the existing computer '%2'.")
        .arg(HVLocalizedString(QStringLiteral("ApplicationFullName")), truncatedName(nickname, kConfirmationNameLimit));
}

bool replaceNeedsConfirmation(const QVariantMap &record)
{
    // A record without a location or operating system reads as empty here and needs no
    // confirmation.
    const QString loc = record.value(QStringLiteral("loc")).toString();
    return !loc.isEmpty() && loc != QLatin1String("NA")
           && loc != HVLocalizedString(QStringLiteral("DeviceNickUpdateLocation"))
           && record.value(QStringLiteral("os")).toString().contains(QLatin1String("Mac OS X"));
}

// Titles keep the order and number of the entries, so chosen indexes both. With entries A, B, C,
// file id B and browsed id C, the choice is 2; with nothing browsed it is 1, and with no file id
// either it is 0. At sign-in it is 1 whatever was browsed.
DeviceMenuChoice deviceMenu(const QList<QPair<QString, QString>> &entries, const QString &fileDeviceId,
                            const QString &currentDeviceId, bool atLogin)
{
    DeviceMenuChoice out;
    const QString thisComputer = QStringLiteral("%1 (This Computer)");
    int chosen = -1;
    int own = -1;
    int atSignIn = -1;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString &id = entries.at(i).first;
        const QString &nickname = entries.at(i).second;
        const bool mine = !fileDeviceId.isEmpty() && id == fileDeviceId;
        QString title = nickname;
        if (atLogin && mine) {
            // At sign-in this computer's device is the one shown.
            title = thisComputer.arg(nickname);
            out.thisComputerNickname = nickname;
            atSignIn = int(i);
            out.titles << title;
            // Skips the browsed-device test; atSignIn overrides chosen after the loop anyway.
            continue;
        }
        if (!currentDeviceId.isEmpty() && id == currentDeviceId)
            chosen = int(i);
        if (mine) {
            title = thisComputer.arg(nickname);
            out.thisComputerNickname = nickname;
            own = int(i);
        }
        out.titles << title;
    }
    // At sign-in without an entry for this computer, the choice falls through to the browsed
    // device and then the first.
    if (atSignIn >= 0)
        chosen = atSignIn;
    else if (chosen < 0)
        chosen = own >= 0 ? own : (entries.isEmpty() ? -1 : 0);
    out.chosen = chosen;
    return out;
}

// The caller's chosen flag counts only for a Mac OS X device whose location is neither "NA" nor
// the location setting. An empty location does not cause a skip.
bool isPropogationSkip(const QString &os, const QString &loc, bool chosen)
{
    if (!os.contains(QLatin1String("Mac OS X")) || loc == QLatin1String("NA")
        || loc == HVLocalizedString(QStringLiteral("DeviceNickUpdateLocation")))
        return true;
    return chosen;
}

QString osText()
{
    // The leading words are the ones isPropogationSkip and replaceNeedsConfirmation look for, case
    // respected; keep the three in step.
    return QStringLiteral("Mac OS X ") + HVUtility::getOSVersion();
}

} // namespace DeviceRules
