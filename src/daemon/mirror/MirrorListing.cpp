#include "mirror/MirrorListing.h"
#include "platform/ProcessStarts.h"

#include "foundation/ProfileFileReads.h"
#include "catalogue/SVDatabaseWrapper.h"
#include "mirror/ClassicListingParser.h"
#include "mirror/ClassicListingRequest.h"
#include "mirror/ListingMirror.h"
#include "db/Database.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "foundation/AccountLoginDetails.h"
#include "utility/HavrelExtension.h"
#include "utility/ProxySettings.h"
#include "older/ClassicListingDownload.h"
#include "older/RsyncOperationManager.h"
#include "operations/SolvaneDBManager.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "records/EngineArgumentTable.h"
#include "records/MirrorPathForms.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <cstdio>

namespace MirrorListing {

namespace {

constexpr int kListingWaitMs = 30 * 60 * 1000;
constexpr qint64 kClassicChunk = 16384;
constexpr qint64 kServerWaitMs = 900000;
const QString kLogsFolder = QStringLiteral("backup_restore_logs_do_not_delete");

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, false); }

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

QList<Row> rowsOfSearchOutput(const QString &text)
{
    QList<Row> rows;
    for (const QString &line : text.split(u'\n')) {
        HVSYNCParserDictionaryData handler;
        if (HVSYNCParser::ParseLineStr(line, handler, 0) != 0)
            continue;
        const QVariantMap r = handler.dataDictionary().value_or(QVariantMap());
        const QString name = r.value(QStringLiteral("fname")).toString();
        if (r.value(QStringLiteral("restype")).toString() != QLatin1String("F") || name.isEmpty() || name.endsWith(u'/')
            || name == QLatin1String(".") || name.contains(kLogsFolder))
            continue;
        bool sized = false;
        const qint64 size = r.value(QStringLiteral("size")).toLongLong(&sized);
        const QString date = r.value(QStringLiteral("mod_time")).toString();
        if (!sized || date.isEmpty())
            continue;
        rows.append({MirrorPathForms::mirrorForm(name.startsWith(u'/') ? name : u'/' + name, true), date, size});
    }
    return rows;
}

FreshListing::FreshListing(const QString &folder, const QString &user)
    : mFolder(folder), mUser(user), mFreshPath(folder + u'/' + user + QStringLiteral(".listing.hv"))
{
}

FreshListing::~FreshListing()
{
    if (mListing) {
        mListing->unInitializeDatabase();
        mListing.reset();
    }
    if (!mInstalled)
        QFile::remove(mFreshPath);
}

bool FreshListing::begin(QString *why)
{
    QFile::remove(mFreshPath);
    mListing = std::make_unique<SVDatabaseWrapper>();
    if (!mListing->initializeDatabaseAtPath(mFolder, mUser + QStringLiteral(".listing"), true, why)) {
        mListing->unInitializeDatabase();
        mListing.reset();
        return false;
    }
    return true;
}

bool FreshListing::flush(QString *why)
{
    if (mPending.isEmpty())
        return true;
    Database *db = mListing->dataBaseHandle();
    db->beginTransaction();
    for (const Row &row : std::as_const(mPending))
        if (mListing->insertRecord({row.path, row.date, row.size, QStringLiteral("NA"), QStringLiteral("NA"), false,
                                    QStringLiteral("NA"), QStringLiteral("NA")},
                                   true))
            ++mRows;
    mPending.clear();
    if (!db->commit()) {
        *why = QStringLiteral("the new listing catalogue was not written");
        mFailed = true;
        return false;
    }
    return true;
}

bool FreshListing::add(const QList<Row> &rows, QString *why)
{
    if (!mListing || mFailed) {
        *why = QStringLiteral("the new listing catalogue is not open");
        return false;
    }
    for (const Row &row : rows) {
        mPending.append(row);
        if (mPending.size() >= kBatch && !flush(why))
            return false;
    }
    return true;
}

bool FreshListing::install(QString *why)
{
    if (!mListing || mFailed || !flush(why)) {
        if (why->isEmpty())
            *why = QStringLiteral("the new listing catalogue is not open");
        return false;
    }
    if (mRows == 0) {
        *why = QStringLiteral("the listing holds no file; the mirror stays as it was");
        return false;
    }
    const QString mirror = mFolder + u'/' + mUser + QStringLiteral(".hv");
    Database *db = mListing->dataBaseHandle();
    db->beginTransaction();
    // What only this computer knows goes over to the same paths; paths the
    // server no longer has go with the old mirror.
    if (QFileInfo(mirror).isFile() && !QFileInfo(mirror).isSymLink()) {
        Database old(mirror);
        if (old.openWithOutKey(0600)) {
            ResultSet carried = old.executeQuery(QStringLiteral(
                "SELECT FILEPATH, FILE_LMD, FILE_SIZE, BKSET_LMD, SYNC_DATE FROM FILE_TABLE "
                "WHERE ENC_PSWD != 'NA' OR BKSET_LMD != 'NA' OR SYNC_DATE != 'NA'"));
            while (carried.next())
                db->executeUpdate(QStringLiteral("UPDATE FILE_TABLE SET FILE_LMD = ?, FILE_SIZE = ?, BKSET_LMD = ?, SYNC_DATE = ? "
                                                 "WHERE FILEPATH = ?"),
                                  {carried.stringForColumnIndex(1), carried.longLongIntForColumnIndex(2),
                                   carried.stringForColumnIndex(3), carried.stringForColumnIndex(4),
                                   carried.stringForColumnIndex(0)});
            carried.close();
            old.close();
        }
    }
    const bool committed = db->commit();
    mListing->unInitializeDatabase();
    mListing.reset();
    if (!committed) {
        *why = QStringLiteral("the new listing catalogue was not written");
        return false;
    }
    // Until this rename the mirror is the old one, whole: a reader never
    // sees a listing that is still being written.
    if (::rename(QFile::encodeName(mFreshPath).constData(), QFile::encodeName(mirror).constData()) != 0) {
        *why = QStringLiteral("the new listing catalogue did not replace the mirror: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    mInstalled = true;
    return true;
}

bool replaceMirror(const QString &folder, const QString &user, const QList<Row> &rows, QString *why)
{
    if (rows.isEmpty()) {
        *why = QStringLiteral("the listing holds no file; the mirror stays as it was");
        return false;
    }
    FreshListing fresh(folder, user);
    return fresh.begin(why) && fresh.add(rows, why) && fresh.install(why);
}

namespace {

// The account's mirror folder (made when missing).
std::optional<QString> mirrorFolder(const QString &profile, const QString &user, QString *why)
{
    const QString home = Paths::homeFolder(profile);
    const QString folder = SizeListFiles::userFilePath("LDBFolder", home, user);
    if (!SafeFs::makeFolders(home, folder, SafeFs::FolderOptions{}, why))
        return std::nullopt;
    return folder;
}

// The new mirror is the profile user's (0600), and the account's details
// record the listing.
void listingInstalled(const QString &profile, const QString &user, const QString &folder)
{
    const QString home = Paths::homeFolder(profile);
    if (const std::optional<uid_t> uid = Processes::uidForUserName(profile))
        SafeFs::setAttributes(home, folder + u'/' + user + QStringLiteral(".hv"), 0600, *uid);
    ListingMirror::setDetail(profile, user, QStringLiteral("Is listing done for recalculate"), true);
    ListingMirror::setDetail(profile, user, QStringLiteral("Login Date"),
                             QLocale::c().toString(Timing::now().toLocalTime(), QStringLiteral("yyyy/MM/dd HH:mm:ss")));
}

// The rows replace the account's mirror.
bool installListing(const QString &profile, const QString &user, const QList<Row> &rows, QString *why)
{
    const std::optional<QString> folder = mirrorFolder(profile, user, why);
    if (!folder || !replaceMirror(*folder, user, rows, why))
        return false;
    listingInstalled(profile, user, *folder);
    return true;
}

} // namespace

bool listStorageAccount(const QString &profile, const QString &user, QString *why)
{
    const QString home = Paths::homeFolder(profile);
    const std::optional<SolvaneUserData> account = AccountLoginDetails::accountRecord(profile, user);
    if (home.isEmpty() || !account || account->userName().isEmpty()) {
        *why = QStringLiteral("no login details");
        return false;
    }
    QTemporaryDir exchange(Paths::rooted(QStringLiteral("/var/lib/solvane")) + QStringLiteral("/listing-XXXXXX"));
    if (!exchange.isValid()) {
        *why = QStringLiteral("no exchange folder");
        return false;
    }
    QFile::setPermissions(exchange.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString out = exchange.filePath(QStringLiteral("OutData.txt"));
    const QString err = exchange.filePath(QStringLiteral("ErrorData.txt"));
    const QString password = account->encodedPwd().isEmpty() ? account->password() : account->encodedPwd();
    const QString key = account->encodedPrivKey().isEmpty() ? account->privateKey() : account->encodedPrivKey();
    const EngineSecretFile passwordFile = EngineArgumentTable::writeSecretFile(password.toUtf8());
    const EngineSecretFile keyFile = EngineArgumentTable::writeSecretFile(key.toUtf8());
    const QString port = account->port().startsWith(QLatin1String("--port=")) ? account->port().mid(7) : account->port();
    const QString server = account->vornServerIP().isEmpty() ? account->serverIP() : account->vornServerIP();
    const QString computer = account->mpcName();
    QStringList arguments{QStringLiteral("--encode"), QStringLiteral("--xml-output"), QStringLiteral("--search"),
                          QStringLiteral("--file"), QStringLiteral("--o=") + out, QStringLiteral("--e=") + err};
    const QString proxy = ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(
        SizeListFiles::userFilePath("ProxySetting", home, user)));
    if (!proxy.isEmpty() && proxy != QLatin1String("--proxy="))
        arguments << proxy;
    arguments << QStringLiteral("--password-file=") + passwordFile.path << QStringLiteral("--pvt-key=") + keyFile.path
              << QStringLiteral("--port=") + port
              << QStringLiteral("%1@%2::home/%3").arg(user.toLower(), server, computer.isEmpty() ? QString() : computer + u'/');
    QProcess utility;
    utility.setProgram(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    utility.setArguments(arguments);
    utility.setProcessChannelMode(QProcess::ForwardedChannels);
    QString refused;
    if (!ProcessStarts::start(QStringLiteral("listing for the mirror"), utility, false, &refused)) {
        *why = refused;
        return false;
    }
    if (!utility.waitForStarted(30000)) {
        *why = QStringLiteral("the storage utility did not start");
        return false;
    }
    if (!utility.waitForFinished(kListingWaitMs)) {
        utility.kill();
        utility.waitForFinished(5000);
        *why = QStringLiteral("the search did not end in time");
        return false;
    }
    const QString errors = readText(err).trimmed();
    if (utility.exitStatus() != QProcess::NormalExit || utility.exitCode() != 0 || !errors.isEmpty()) {
        *why = QStringLiteral("the search failed (exit %1): %2").arg(utility.exitCode()).arg(errors.left(500));
        return false;
    }
    return installListing(profile, user, rowsOfSearchOutput(readText(out)), why);
}

bool writeClassicListing(const QString &file, FreshListing &fresh, QString *why)
{
    ClassicListingParser parser;
    // The listing files lie at the account's top while the list is
    // fetched; they are no file of the user's.
    const QString finalList = MirrorPathForms::mirrorForm(u'/' + ClassicListingDownload::kListingFile, false);
    const QString oldList = MirrorPathForms::mirrorForm(u'/' + ClassicListingDownload::kOldListingFile, false);
    auto hand = [&] {
        QList<Row> rows = parser.takeRows();
        rows.removeIf([&](const Row &row) { return row.path == finalList || row.path == oldList; });
        return fresh.add(rows, why);
    };
    QFile listing(file);
    if (listing.open(QIODevice::ReadOnly)) {
        QByteArray chunk;
        while (!(chunk = listing.read(kClassicChunk)).isEmpty()) {
            parser.feed(chunk);
            if (!hand())
                return false;
        }
    }
    parser.finish();
    return hand();
}

bool listClassicAccount(const QString &profile, const QString &user, QString *why)
{
    const std::optional<SolvaneUserData> login = AccountLoginDetails::accountRecord(profile, user);
    if (Paths::homeFolder(profile).isEmpty() || !login) {
        *why = QStringLiteral("no login details");
        return false;
    }
    ClassicListingRequest::Account account;
    account.host = ListingMirror::detail(profile, user, QStringLiteral("WebDAVServer")).value_or(QVariant()).toString();
    account.user = ListingMirror::detail(profile, user, QStringLiteral("User Name")).value_or(user).toString();
    account.password = HavrelExtension::decryptedString(
        ListingMirror::detail(profile, user, QStringLiteral("Password")).value_or(QVariant()).toString());
    account.w2 = ClassicListingRequest::isW2Account(profile, account.user);
    switch (ClassicListingRequest::requestListing(account)) {
    case ClassicListingRequest::Result::Ready:
        break;
    case ClassicListingRequest::Result::Invalid:
        *why = QStringLiteral("the server rejected the account");
        return false;
    case ClassicListingRequest::Result::NotReady:
        *why = QStringLiteral("the server's list was not ready");
        return false;
    }
    if (!ClassicListingRequest::waitForFinalList(account)) {
        *why = QStringLiteral("the server's final list was not ready");
        return false;
    }
    QTemporaryDir exchange(Paths::rooted(QStringLiteral("/var/lib/solvane")) + QStringLiteral("/listing-XXXXXX"));
    if (!exchange.isValid()) {
        *why = QStringLiteral("no exchange folder");
        return false;
    }
    QFile::setPermissions(exchange.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The download connects as the account's backups do.
    const RsyncOperationManager::Setup setup =
        RsyncOperationManager::forAccount(*login, RsyncOperationManager::Kind::Restore, profile, user);
    const ClassicListingDownload::Outcome got = ClassicListingDownload::download(setup, exchange.path());
    ClassicListingRequest::deleteListingFiles(account, kServerWaitMs);
    if (!got.downloaded) {
        *why = QStringLiteral("the listing file was not downloaded: %1").arg(got.why);
        return false;
    }
    trace(QStringLiteral("The listing file of %1 came %2").arg(user, got.tunnel ? QStringLiteral("through the tunnel")
                                                                                 : QStringLiteral("directly")));
    // The list can hold millions of files: it goes into the new catalogue
    // as it is parsed, a batch at a time.
    const std::optional<QString> folder = mirrorFolder(profile, user, why);
    if (!folder)
        return false;
    FreshListing fresh(*folder, user);
    if (!fresh.begin(why) || !writeClassicListing(got.file, fresh, why) || !fresh.install(why))
        return false;
    listingInstalled(profile, user, *folder);
    return true;
}

void listAccount(const QString &profile, const QString &user)
{
    const bool storage = ListingMirror::detail(profile, user, QStringLiteral("Account Type")).value_or(false).toBool();
    QString why;
    if (!storage) {
        if (listClassicAccount(profile, user, &why))
            trace(QStringLiteral("The listing mirror of %1 was replaced by the server's listing").arg(user));
        else
            trace(QStringLiteral("The listing mirror of %1 was kept: %2").arg(user, why));
        return;
    }
    if (listStorageAccount(profile, user, &why))
        trace(QStringLiteral("The listing mirror of %1 was replaced by the server's listing").arg(user));
    else
        trace(QStringLiteral("The listing mirror of %1 was kept: %2").arg(user, why));
}

} // namespace MirrorListing
