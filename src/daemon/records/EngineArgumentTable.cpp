/*
 * Builds the argument sets from which EngineArgumentArray later assembles command lines. kRows
 * ties a row number to an option text and to the key its value is stored under; setBackupArguments
 * and setRestoreArguments choose rows by operation and server type, fill the placeholders and
 * store the results. Passwords and keys go into files of their own whose holders the set keeps, so
 * the set or its secretHolder() must live as long as an engine may read them. The remaining
 * functions turn the throttle file into an rsync limit and make and compare the checksum files of
 * local operations.
 */
#include "records/EngineArgumentTable.h"
#include "platform/AtomicFile.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/DaemonSupportFileManager.h"
#include "utility/ProxySettings.h"
#include "platform/Paths.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Table = EngineArgumentTable;

// One table row. The option may carry a "%@", "%d" or "%.0f" placeholder; the key is the name
// under which the finished text is stored. The position in kRows is the row number used everywhere
// else, so entries must not be reordered or left out.
struct RowText {
    const char *option;
    const char *key;
};

// The rows, in their fixed order.
constexpr RowText kRows[Table::RowCount] = {
    {"--files-from=%@", "MFileFromArgument"},
    {"--o=%@", "MOutputFileArgument"},
    {"--e=%@", "MErrorFileArgument"},
    {"--relative", "MRelativeArgument"},
    {"--add-progress", "MAddProgressArgument"},
    {"--trash", "MTrashArgument"},
    {"--xml-output", "MXmlOutputrgument"},
    {"--encode", "MEncodeArgument"},
    {"--timeout=%d", "MTimeoutArgument"},
    {"--bw-file=%@", "MBandWidthArgument"},
    {"--pvt-key=%@", "MPrivateKeyArgument"},
    {"--password-file=%@", "MPasswordFileArgument"},
    {"--def-local=%d", "MNoAuthArgument"},
    {"--temp=%@", "MtempPathArgument"},
    {"--no-versions", "MNoVersionArgument"},
    {"--enc-opt", "MEncryptedFileOptionArgument"},
    {"--portable", "MPortableArgument"},
    {"--portable-dest=%@/", "MPortableDestinationArgument"},
    {"/", "MRootArgument"},
    {"--chk-cancel=%@", "MChkCancelArgument"},
    {"--nick-name=%@", "MNickNameArgument"},
    {"--device-id=%@", "MDeviceIdArgument"},
    {"--type", "MTypeArgument"},
    {"--proxy=", "MEmptyProxyArgument"},
    {"--seekid", "MSeekIdArgument"},
    {"--mask-name", "MMaskNameArgument"},
    {"--port=", "MPortArgument"},
    {"ruzPath", "MRuzPath"},
    {"destination", "MDestinationPath"},
    {"proxy", "MProxy"},
    {"userAtServer", "MUserAtServer"},
    {"restoreLocation", "MRestoreLocation"},
    {"--no-relative", "MNoRelativeArgument"},
    {"--progress", "MProgressForRsyncArgument"},
    {"--block-size=30720", "MBlockSize"},
    {"--inplace", "MInplace"},
    {"-t", "MT"},
    {"--compress", "MCompress"},
    {"--bwlimit=%.0f", "Mbwlimit"},
    {"-v", "MV"},
    {"--app-id=MAC", "MAppIDArgument"},
};

// Fixed values of the backup arguments.
const int kBackupTimeoutSeconds = 900;
// Converts the number in the throttle file into the value of "--bwlimit": 10 gives 3276.5, which
// rsyncBandwidthLimit rounds up to 3277.
const float kRsyncBandwidthFactor = 327.65f;
const char kCancelFileName[] = "intCancel";
// Appended directly to the key path, so it lengthens the file name and does not name a file in a
// folder.
const char kOfflineKeySuffix[] = "ENCL";

// Does no range check, unlike Table::key(); callers pass row constants or loop indexes below
// RowCount.
QString k(int row)
{
    return QString::fromLatin1(kRows[row].key);
}

// The row's option text with its one "%@" filled (left in place when the
// text has none); the value is never scanned again.
QString filled(int row, const QString &value)
{
    QString text = QString::fromLatin1(kRows[row].option);
    const qsizetype at = text.indexOf(QLatin1String("%@"));
    // Replacing by position instead of calling arg() keeps a "%1" or "%@" inside a path unchanged.
    if (at >= 0)
        text.replace(at, 2, value);
    return text;
}

QString filledNumber(int row, int value)
{
    QString text = QString::fromLatin1(kRows[row].option);
    const qsizetype at = text.indexOf(QLatin1String("%d"));
    if (at >= 0)
        text.replace(at, 2, QString::number(value));
    return text;
}

QString plain(int row)
{
    return QString::fromLatin1(kRows[row].option);
}

bool isRsync(Table::ServerType t)
{
    return t == Table::ServerType::Rsync;
}

bool isStorage(Table::ServerType t)
{
    return t == Table::ServerType::Storage;
}

// A bare "--proxy=" means that no proxy is set, just as an empty text does.
bool proxyIsConfigured(const QString &proxyArgument)
{
    return !proxyArgument.isEmpty() && proxyArgument != plain(Table::MEmptyProxyArgument);
}

// The parent of a folder given with or without its final "/".
QString parentFolder(const QString &folder)
{
    // The loop stops at one character so that "/" survives. "/a/b/" gives "/a", "/a" gives "/",
    // and a name without any slash gives an empty text.
    QString f = folder;
    while (f.size() > 1 && f.endsWith(QLatin1Char('/')))
        f.chop(1);
    const qsizetype slash = f.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString(QLatin1String(""));
    if (slash == 0)
        return QStringLiteral("/");
    return f.left(slash);
}

void trace(const QString &message)
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("[EngineArguments] ") + message, true);
}

// "--password-file=<path>" or "--pvt-key=<path>": the secret goes into a
// file of its own and only the file's path into the argument.
// No secret, or no file for it: the option is left out, so that the
// utility never sees it without a value (an account without a key file
// of its own has the default key).
void insertSecretOption(int row, const QString &secret, const EngineSecretWriter &writer, EngineArgumentSet &set)
{
    if (secret.isEmpty())
        return;
    QByteArray bytes = secret.toUtf8();
    // The caller's writer goes first; without one the file is made by writeSecretFile, whose
    // holder deletes it again.
    const EngineSecretFile file = writer ? writer(bytes) : Table::writeSecretFile(bytes);
    // The byte copy is overwritten as soon as the writer has returned, before any of the early
    // exits below.
    bytes.fill('\0');
    // The set has to take the holder, since the file made by writeSecretFile is deleted when its
    // last holder goes, which would otherwise be at the end of this function.
    if (file.holder)
        set.holdSecret(file.holder);
    if (file.path.isEmpty()) {
        trace(QStringLiteral("could not write the secret file for %1; the option is left out").arg(k(row)));
        return;
    }
    set.insert(k(row), filled(row, file.path));
}

// The proxy of the operation: MProxy without its password, and the
// password's file under proxyPasswordFileKey(), held by the set.
void insertProxy(EngineArgumentSet &set, const QString &argument, const EngineSecretWriter &writer)
{
    if (!proxyIsConfigured(argument))
        return;
    // The password reaches the lambda, which stores it in a file and hands back the path, so the
    // texts put into the set name a file instead of the password.
    const QStringList parts = ProxySettings::utilityArguments(argument, [&](const QByteArray &password) {
        const EngineSecretFile file = writer ? writer(password) : Table::writeSecretFile(password);
        if (file.holder)
            set.holdSecret(file.holder);
        if (file.path.isEmpty())
            trace(QStringLiteral("could not write the proxy password file; the option goes without a value"));
        return file.path;
    });
    set.insert(k(Table::MProxy), parts.first());
    // This key has no row in the table, so rowOfKey() answers -1 for it and the array places the
    // option after all known rows.
    if (parts.size() > 1)
        set.insert(Table::proxyPasswordFileKey(), parts.at(1));
}

// NSString floatValue: leading white space, then the longest number.
float leadingFloat(const QString &text)
{
    // "12.5 KB" gives 12.5, "-1" gives -1, and a text that does not begin with a number gives 0. A
    // number too large for a float fails the conversion and also counts as 0.
    static const QRegularExpression number(
        QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return 0.0f;
    bool ok = false;
    const float value = m.captured(1).toFloat(&ok);
    return ok ? value : 0.0f;
}

// The local stand-in for the shared secret-file helper: the file and its
// folder go when the holder goes.
class LocalSecretFile {
public:
    LocalSecretFile(QByteArray folder, QByteArray file) : mFolder(std::move(folder)), mFile(std::move(file)) {}
    // The file goes first because rmdir removes just empty folders.
    ~LocalSecretFile()
    {
        ::unlink(mFile.constData());
        ::rmdir(mFolder.constData());
    }
    // A copy would delete the file while the other object still stands for it, so sharing goes
    // through a shared_ptr.
    LocalSecretFile(const LocalSecretFile &) = delete;
    LocalSecretFile &operator=(const LocalSecretFile &) = delete;

private:
    QByteArray mFolder;
    QByteArray mFile;
};

QString secretsBaseFolder()
{
    // A configured folder counts only when it is an absolute path; an empty or relative setting
    // falls back to the temporary folder.
    const QString configured = HVLocalizedString(QStringLiteral("RuntimeSecretsFolder"));
    if (configured.startsWith(QLatin1Char('/')))
        return configured;
    return Paths::rooted(QDir::tempPath());
}

} // namespace

// ---- EngineArgumentSet -----------------------------------------------------

QVariantMap EngineArgumentSet::toVariantMap() const
{
    QVariantMap map;
    for (auto it = mValues.cbegin(); it != mValues.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

// Gives "key=value" lines, for example "MEncodeArgument=--encode", in row order, so the same set
// reads the same whatever the order of its insertions. Keys the table does not know follow, as
// they do in the command line.
QStringList EngineArgumentSet::describe() const
{
    QStringList lines;
    for (int row = 0; row < EngineArgumentTable::RowCount; ++row) {
        const QString key = k(row);
        if (mValues.contains(key))
            lines << key + QLatin1Char('=') + mValues.value(key);
    }
    for (auto it = mValues.cbegin(); it != mValues.cend(); ++it) {
        if (EngineArgumentTable::rowOfKey(it.key()) < 0)
            lines << it.key() + QLatin1Char('=') + it.value();
    }
    return lines;
}

void EngineArgumentSet::holdSecret(const std::shared_ptr<void> &holder)
{
    if (!holder)
        return;
    // Copy on write: a copy of the set that gains a secret does not hand it
    // to the set it was copied from.
    auto secrets = mSecrets ? std::make_shared<std::vector<std::shared_ptr<void>>>(*mSecrets)
                            : std::make_shared<std::vector<std::shared_ptr<void>>>();
    secrets->push_back(holder);
    mSecrets = std::move(secrets);
}

// The pointer keeps alive the secrets held at this moment. holdSecret() replaces the vector
// instead of extending it, so a secret added later is not covered and the holder must be fetched
// once the set is complete.
std::shared_ptr<void> EngineArgumentSet::secretHolder() const
{
    return mSecrets;
}

// ---- The table ---------------------------------------------------------------

QString EngineArgumentTable::proxyPasswordFileKey()
{
    return QStringLiteral("MProxyPasswordFileArgument");
}

// Returns the raw text with its placeholder unfilled, and a null string for a row outside the
// table.
QString EngineArgumentTable::optionText(int row)
{
    return row >= 0 && row < RowCount ? QString::fromLatin1(kRows[row].option) : QString();
}

QString EngineArgumentTable::key(int row)
{
    return row >= 0 && row < RowCount ? k(row) : QString();
}

// Compares with the raw table text, so "--timeout=%d" is found but a filled "--timeout=900" is
// not.
QString EngineArgumentTable::keyForOption(const QString &optionText)
{
    for (int row = 0; row < RowCount; ++row) {
        if (optionText == QLatin1String(kRows[row].option))
            return k(row);
    }
    return QString();
}

// The answer -1 is how describe() and the array's optionValues recognise keys from outside the
// table.
int EngineArgumentTable::rowOfKey(const QString &key)
{
    for (int row = 0; row < RowCount; ++row) {
        if (key == QLatin1String(kRows[row].key))
            return row;
    }
    return -1;
}

QString EngineArgumentTable::executorPathForServerType(ServerType serverType)
{
    // Storage accounts have a utility of their own; rsync and the remaining server type share the
    // other setting.
    return HVLocalizedString(isStorage(serverType) ? QStringLiteral("ExecuterPathVorn")
                                                   : QStringLiteral("ExecuterPathDedupVorn"));
}

// ---- Backup values -------------------------------------------------------------

QString EngineArgumentTable::backupTarget(const BackupInputs &in)
{
    const QString &dest = in.destinationForEngine;
    // Outside rsync the user name is lower-cased. A local backup appends the destination directly,
    // an online storage backup puts "/" before it, and an online backup of the remaining server
    // type gets no destination: user "Demo" with "pc" gives "demo@<server>::home/pc" for online
    // storage.
    if (!isRsync(in.serverType)) {
        QString target = QStringLiteral("%1@%2::home").arg(in.user.userName().toLower(), in.user.vornServerIP());
        if (in.operationType == OperationType::LocalBackup)
            target += dest;
        else if (in.operationType == OperationType::OnlineBackup && isStorage(in.serverType))
            target += QLatin1Char('/') + dest;
        return target;
    }
    // Over TLS the address is localhost and the name keeps its case; a direct connection uses the
    // server's address and the lower-cased name. The module ends in "/", so the destination
    // follows without a separator.
    QString target = in.user.isSSL()
        ? QStringLiteral("%1@localhost::havrel/").arg(in.user.loggedUserName())
        : QStringLiteral("%1@%2::havrel/").arg(in.user.loggedUserName().toLower(), in.user.vornServerIP());
    if (!dest.isEmpty())
        target += dest;
    return target;
}

EngineArgumentSet EngineArgumentTable::setBackupArguments(const BackupInputs &in)
{
    EngineArgumentSet set;
    const bool local = in.operationType == OperationType::LocalBackup;
    const bool online = in.operationType == OperationType::OnlineBackup;
    const SolvaneUserData &user = in.user;

    set.insert(k(MRootArgument), plain(MRootArgument));
    set.insert(k(MXmlOutputrgument), plain(MXmlOutputrgument));
    set.insert(k(MRelativeArgument), plain(MRelativeArgument));
    set.insert(k(MRuzPath), in.executorPath.isEmpty() ? executorPathForServerType(in.serverType) : in.executorPath);
    set.insert(k(MUserAtServer), backupTarget(in));
    set.insert(k(MPortArgument), user.port());
    // Goes in for both kinds of backup and for all server types, but adds nothing when no proxy is
    // configured.
    insertProxy(set, in.proxyArgument, in.secretWriter);

    if (local) {
        set.insert(k(MNoVersionArgument), plain(MNoVersionArgument));
        // The value is 1 for an account with the default key and 0 for one with a key of its own.
        // The array may later drop the option when the checksum files do not validate.
        set.insert(k(MNoAuthArgument), filledNumber(MNoAuthArgument, user.isDefaultKeyAccount() ? 1 : 0));
        set.insert(k(MEncryptedFileOptionArgument), plain(MEncryptedFileOptionArgument));
        set.insert(k(MPortableArgument), plain(MPortableArgument));
        // The row's text supplies the closing slash, so "/disk/pc" becomes
        // "--portable-dest=/disk/pc/".
        set.insert(k(MPortableDestinationArgument), filled(MPortableDestinationArgument, in.destinationForEngine));
    } else {
        set.insert(k(MTimeoutArgument), filledNumber(MTimeoutArgument, kBackupTimeoutSeconds));
        // The support folder must end in "/", because the file name is appended directly.
        set.insert(k(MChkCancelArgument), filled(MChkCancelArgument, in.supportFolder + QLatin1String(kCancelFileName)));
    }

    // Storage accounts get none of these three options. The array may still take "--seekid" away
    // for network drives and for backups that enumerate themselves.
    if (online && !isStorage(in.serverType)) {
        set.insert(k(MDeviceIdArgument), filled(MDeviceIdArgument, user.deviceID()));
        set.insert(k(MNickNameArgument), filled(MNickNameArgument, user.mpcName()));
        // Continuous protection seeks only on accounts known to deduplicate
        // from their settings.
        if (!(in.startType == StartType::VornCDPStartType && in.accountType != UserAccountType::DedupBySettings))
            set.insert(k(MSeekIdArgument), plain(MSeekIdArgument));
    }

    if (!isRsync(in.serverType)) {
        set.insert(k(MAddProgressArgument), plain(MAddProgressArgument));
        set.insert(k(MEncodeArgument), plain(MEncodeArgument));
        set.insert(k(MBandWidthArgument), filled(MBandWidthArgument, in.throttleFile));
        // Each secret is left out when it is empty or could not be stored, so the set may lack
        // these rows and a reader must not count on them.
        insertSecretOption(MPrivateKeyArgument, user.encodedPrivKey(), in.secretWriter, set);
        insertSecretOption(MPasswordFileArgument, user.encodedPwd(), in.secretWriter, set);
        // Without a temporary folder of its own the operation uses the folder above the support
        // folder.
        set.insert(k(MtempPathArgument),
                   filled(MtempPathArgument, in.tempFolder.isEmpty() ? parentFolder(in.supportFolder) : in.tempFolder));
    } else {
        set.insert(k(MProgressForRsyncArgument), plain(MProgressForRsyncArgument));
        set.insert(k(MV), plain(MV));
        set.insert(k(MT), plain(MT));
        set.insert(k(MCompress), plain(MCompress));
        set.insert(k(MInplace), plain(MInplace));
        // For rsync the limit is part of the command line instead of a file the utility is pointed
        // to, so this also records in the set whether the throttle is paused, and
        // EngineArgumentArray::shouldHoldEngineStart reports it.
        SetLatestBandwidthThrottleValueForRsync(set, in.throttleFile);
    }
    return set;
}

// ---- Restore values --------------------------------------------------------------

EngineArgumentSet EngineArgumentTable::setRestoreArguments(const RestoreInputs &in)
{
    EngineArgumentSet set;
    const SolvaneUserData &user = in.user;
    const bool local = in.operationType == OperationType::LocalRestore;
    const bool rsync = isRsync(in.serverType);
    const bool dedupOrRsync = !isStorage(in.serverType);

    // Step 2: the entries of the operation type.
    if (local) {
        set.insert(k(MNoAuthArgument), filledNumber(MNoAuthArgument, user.isDefaultKeyAccount() ? 1 : 0));
        set.insert(k(MNoVersionArgument), plain(MNoVersionArgument));
        set.insert(k(MEncryptedFileOptionArgument), plain(MEncryptedFileOptionArgument));
        set.insert(k(MPortableArgument), plain(MPortableArgument));
        set.insert(k(MPortableDestinationArgument), filled(MPortableDestinationArgument, in.destinationForEngine));
        set.insert(k(MMaskNameArgument), plain(MMaskNameArgument));
    } else {
        // A restore's cancel file lies in its operation folder, whereas a backup's lies in the
        // support folder. The folder must end in "/".
        set.insert(k(MChkCancelArgument), filled(MChkCancelArgument, in.operationFolder + QLatin1String(kCancelFileName)));
    }
    // Step 3: the entries of the server type.
    if (dedupOrRsync) {
        // Applies to local restores too; "--type" is left to online ones.
        set.insert(k(MDeviceIdArgument), filled(MDeviceIdArgument, user.deviceID()));
        if (!local)
            set.insert(k(MTypeArgument), plain(MTypeArgument));
    }
    // Step 4.
    set.insert(k(MRuzPath), in.executorPath.isEmpty() ? executorPathForServerType(in.serverType) : in.executorPath);
    // An rsync restore gets no limit here and its set is not marked as paused, unlike an rsync
    // backup.
    if (rsync) {
        set.insert(k(MProgressForRsyncArgument), plain(MProgressForRsyncArgument));
        set.insert(k(MV), plain(MV));
        set.insert(k(MT), plain(MT));
        set.insert(k(MCompress), plain(MCompress));
        set.insert(k(MBlockSize), plain(MBlockSize));
    } else {
        set.insert(k(MRelativeArgument), plain(MRelativeArgument));
        set.insert(k(MAddProgressArgument), plain(MAddProgressArgument));
        set.insert(k(MEncodeArgument), plain(MEncodeArgument));
        // The pause reaches a running restore only through the file.
        if (!in.throttleFile.isEmpty())
            set.insert(k(MBandWidthArgument), filled(MBandWidthArgument, in.throttleFile));
        insertSecretOption(MPrivateKeyArgument, user.encodedPrivKey(), in.secretWriter, set);
        set.insert(k(MtempPathArgument),
                   filled(MtempPathArgument, in.tempFolder.isEmpty() ? parentFolder(in.operationFolder) : in.tempFolder));
    }
    set.insert(k(MXmlOutputrgument), plain(MXmlOutputrgument));
    insertProxy(set, in.proxyArgument, in.secretWriter);

    // Step 6: the source address, the destination, the password, the port.
    QString source = rsync
        ? QStringLiteral("%1@%2::havrel").arg(user.loggedUserName().toLower(), user.vornServerIP())
        : QStringLiteral("%1@%2::home").arg(user.userName().toLower(), user.vornServerIP());
    if (!in.destinationForEngine.isEmpty())
        source += in.destinationForEngine;
    // EngineArgumentArray::restorePart drops this row and builds the source of a slice from its
    // own context, so a change here does not alter the finished restore lists.
    set.insert(k(MUserAtServer), source);

    // Storage accounts restore straight into the chosen path. The others get a subfolder named
    // after the computer, so "/r" and "pc" give "/r/pc/"; an rsync account without a computer name
    // uses the user name instead.
    QString location;
    if (isStorage(in.serverType))
        location = in.restoreDestinationPath;
    else if (rsync)
        location = QStringLiteral("%1/%2/").arg(in.restoreDestinationPath,
                                               user.mpcName().isEmpty() ? user.userName() : user.mpcName());
    else
        location = QStringLiteral("%1/%2/").arg(in.restoreDestinationPath, user.mpcName());
    set.insert(k(MRestoreLocation), location);

    if (!rsync)
        insertSecretOption(MPasswordFileArgument, user.encodedPwd(), in.secretWriter, set);
    set.insert(k(MPortArgument), user.port());
    return set;
}

// The copy shares the secret holders of the original, so its files stay as long as either set
// exists. Just the port changes here: the source address switches from localhost to the server
// through EngineArgumentArray::setUserIsSSL(false), and both changes are needed together.
EngineArgumentSet EngineArgumentTable::argumentsWhenSSLIsDisabled(const EngineArgumentSet &restoreArguments)
{
    EngineArgumentSet copy = restoreArguments;
    copy.insert(k(MPortArgument), QStringLiteral("--port=%1").arg(HVLocalizedString(QStringLiteral("RsyncDirectPort"))));
    return copy;
}

// ---- Rsync bandwidth limit -----------------------------------------------------------

EngineArgumentTable::RsyncBandwidthLimit EngineArgumentTable::rsyncBandwidthLimit(const QString &throttleFile)
{
    // Stays 0 when the file cannot be read, which ends in "--bwlimit=0", and rsync takes that as
    // no limit.
    float throttle = 0.0f;
    if (const std::optional<QByteArray> stored = ProfileFileReads::readBytesAt(throttleFile, nullptr, 64 * 1024))
        throttle = leadingFloat(QString::fromUtf8(stored->left(4096)));

    RsyncBandwidthLimit limit;
    if (throttle < 0.0f) {
        // "-1" while paused: an rsync engine must not start with a negative
        // limit (it would read "--bwlimit=-327").
        limit.paused = true;
        return limit;
    }
    const float product = throttle * kRsyncBandwidthFactor;
    // Rounding up keeps a tiny positive rate from becoming 0, which would lift the limit: 0.001
    // gives 0.32765 and then 1.
    float rounded = std::ceil(product);
    if (rounded == 0.0f)
        rounded = 0.0f; // no "-0"
    limit.argument = QString::asprintf("--bwlimit=%.0f", double(rounded));
    return limit;
}

// Carries the bandwidth state of another set over to this one as a whole. A limit the other set
// lacks is removed here as well, since a paused set has no limit and an old value must not stay
// beside the paused flag.
void EngineArgumentSet::keepBandwidthOf(const EngineArgumentSet &other)
{
    const QString limit = EngineArgumentTable::key(EngineArgumentTable::Mbwlimit);
    if (other.contains(limit))
        insert(limit, other.value(limit));
    else
        remove(limit);
    setThrottlePaused(other.isThrottlePaused());
}

bool EngineArgumentTable::SetLatestBandwidthThrottleValueForRsync(EngineArgumentSet &arguments, const QString &throttleFile)
{
    // While paused, the old limit is removed and the flag set; afterwards a fresh limit is stored
    // and the flag cleared. Limit and flag therefore change together, and the result tells the
    // caller whether the throttle is paused.
    const RsyncBandwidthLimit limit = rsyncBandwidthLimit(throttleFile);
    if (limit.paused)
        arguments.remove(k(Mbwlimit));
    else
        arguments.insert(k(Mbwlimit), limit.argument);
    arguments.setThrottlePaused(limit.paused);
    return limit.paused;
}

// ---- Offline checksum files ---------------------------------------------------------------

QString EngineArgumentTable::offlineKeyFilePath(const Daemon::DaemonSupportFileManager &registry)
{
    // An unknown key path stays empty instead of turning into the bare suffix, which
    // offlineChecksumFiles relies on to detect that there is no key.
    const QString encKeyPath = registry.pathForApplicationFile(DaemonFileCode::EncKeyPath);
    return encKeyPath.isEmpty() ? QString(QLatin1String("")) : encKeyPath + QLatin1String(kOfflineKeySuffix);
}

void EngineArgumentTable::createTempFileForOfflineLogin(OperationType operationType,
                                                        const Daemon::DaemonSupportFileManager &registry,
                                                        const QString &accountUserName)
{
    // Online operations have no checksum files, so nothing is written for them.
    if (operationType != OperationType::LocalBackup && operationType != OperationType::LocalRestore)
        return;
    // Both files lie in the profile's home: root walks there from the home
    // the user database names, never through the user's links.
    HVUtility::createTempCheckSumsAt(offlineKeyFilePath(registry),
                                     registry.pathForApplicationFile(DaemonFileCode::RootUserFolder), accountUserName,
                                     Paths::homeFolder(registry.profileName()));
}

bool EngineArgumentTable::validateCheckSumsFiles(const Daemon::DaemonSupportFileManager &registry,
                                                 const QString &accountUserName)
{
    return HVUtility::validateCheckSumsAt(offlineKeyFilePath(registry),
                                          registry.pathForApplicationFile(DaemonFileCode::RootUserFolder),
                                          accountUserName, Paths::homeFolder(registry.profileName()));
}

namespace {

// No value means that the file could not be opened, which pairMatches must tell apart from a file
// with empty text.
std::optional<QString> ownFileText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// Both texts are trimmed, so a final line feed in one of them makes no difference. A file that
// cannot be read on either side counts as a mismatch.
bool pairMatches(const QString &reference, const QString &temporary)
{
    const std::optional<QByteArray> stored = ProfileFileReads::readBytesAt(reference, nullptr, 4096);
    const std::optional<QString> made = ownFileText(temporary);
    return stored && made && QString::fromUtf8(*stored).trimmed() == *made;
}

} // namespace

// Only works out the names and touches no file. The references lie beside the key file and in the
// root user folder, while the temporary counterparts go to the folder given by the caller.
std::optional<EngineArgumentTable::OfflineChecksumFiles>
EngineArgumentTable::offlineChecksumFiles(const Daemon::DaemonSupportFileManager &registry, const QString &user,
                                          const QString &tempFolder)
{
    const QString key = offlineKeyFilePath(registry);
    const QString rootUserFolder = registry.pathForApplicationFile(DaemonFileCode::RootUserFolder);
    // The user name becomes part of two file names below, so a name that does not pass the check
    // gives no result at all.
    if (key.isEmpty() || rootUserFolder.isEmpty() || tempFolder.isEmpty() || !Paths::isSafeName(user))
        return std::nullopt;
    // Accepts the folder with or without its final slash: "/t" and "/t/" both give "/t/".
    const QString folder = tempFolder.endsWith(u'/') ? tempFolder : tempFolder + u'/';
    OfflineChecksumFiles files;
    files.user = user;
    files.keyFile = key;
    files.keyReference = key + QLatin1String(".chk");
    files.keyTemporary = folder + QFileInfo(key).fileName() + QLatin1String("TEMP.chk");
    files.userReference = rootUserFolder + u'/' + user + QLatin1String(".chk");
    files.userTemporary = folder + user + QLatin1String("temp.chk");
    return files;
}

// Must run before validateCheckSumsFiles for the same files, since that function compares what is
// written here with the references.
void EngineArgumentTable::createTempFileForOfflineLogin(OperationType operationType, const OfflineChecksumFiles &files)
{
    if (operationType != OperationType::LocalBackup && operationType != OperationType::LocalRestore)
        return;
    // A missing key file has an empty digest text.
    const std::optional<QByteArray> key = ProfileFileReads::readBytesAt(files.keyFile);
    // A key file that exists but is empty still has a digest, the MD5 of no bytes; just a key that
    // cannot be read leaves the text empty.
    const QString keyDigest =
        key ? QString::fromLatin1(QCryptographicHash::hash(*key, QCryptographicHash::Md5).toHex()) : QString();
    AtomicFile::Options options;
    options.mode = 0600;
    options.folderOwner = ::geteuid();
    AtomicFile::write(files.keyTemporary, keyDigest.toUtf8(), options);
    // The second file holds the digest of the user name itself, not of any file.
    AtomicFile::write(files.userTemporary, HVUtility::md5HashOfString(files.user).toUtf8(), options);
}

bool EngineArgumentTable::validateCheckSumsFiles(const OfflineChecksumFiles &files)
{
    return pairMatches(files.keyReference, files.keyTemporary) && pairMatches(files.userReference, files.userTemporary);
}

// ---- Secret files -----------------------------------------------------------------------------

EngineSecretFile EngineArgumentTable::writeSecretFile(const QByteArray &secret)
{
    const QString base = secretsBaseFolder();
    // A folder that already exists keeps its mode; the mode is narrowed just for one created here.
    if (!QFileInfo(base).isDir()) {
        if (!QDir().mkpath(base))
            return {};
        ::chmod(QFile::encodeName(base).constData(), 0700);
    }
    // mkdtemp writes the chosen name over the six X characters, so this array holds the real
    // folder name afterwards.
    QByteArray folder = QFile::encodeName(base + QStringLiteral("/engine-XXXXXX"));
    if (!::mkdtemp(folder.data()))
        return {};
    ::chmod(folder.constData(), 0700);
    const QByteArray file = folder + "/secret";
    // O_EXCL fails if the name already exists, O_NOFOLLOW refuses a link, and O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile.
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ::rmdir(folder.constData());
        return {};
    }
    // The mode given to open is reduced by the process's umask; this sets exactly 0600.
    bool ok = ::fchmod(fd, 0600) == 0;
    qsizetype written = 0;
    // write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // remaining 6 from offset 4.
    while (ok && written < secret.size()) {
        const ssize_t n = ::write(fd, secret.constData() + written, size_t(secret.size() - written));
        // An interrupted call wrote nothing and is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        // A result of zero ends the loop as a failure, since it could otherwise go round forever.
        if (n <= 0)
            ok = false;
        else
            written += n;
    }
    // Some file systems report a failed write only on close, so its result decides as well.
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        ::unlink(file.constData());
        ::rmdir(folder.constData());
        return {};
    }
    EngineSecretFile result;
    result.path = QFile::decodeName(file);
    // From here on the holder owns both the file and its folder; a caller that drops it while
    // using the path loses the file.
    result.holder = std::make_shared<LocalSecretFile>(folder, file);
    return result;
}
