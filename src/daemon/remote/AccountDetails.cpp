/*
 * Serves three small requests about a profile's account. The credentials come from the user's
 * login details, and the kind of account decides which password key and which port go out. The
 * size report picks the size file that fits the set and the account, looks up under the profile
 * user's rights what lies at each listed path, and joins both into rows. The error-report request
 * is framed as a notice and sent for one named profile.
 */
#include "remote/AccountDetails.h"

#include "enumeration/HVSizeCalculationDelegate.h"
#include "enumeration/EnumerationRequests.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/UserDS.h"
#include "remote/RemoteContext.h"
#include "remote/RemoteManageNotices.h"
#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "remote/ProfileSettingsFiles.h"
#include "foundation/ProfileUserRights.h"

#include <QFile>

#include <sys/stat.h>

namespace {

QVariantMap loginDetails(const QString &user, const QString &profile)
{
    return ProfileSettingsFiles::read(profile, EnumerationRequests::userFilePath(user, profile, QStringLiteral("LoginDetailsFilePath")));
}

bool isStorageServiceAccount(const QVariantMap &login)
{
    // Login details without this flag count as a storage-service account; it takes a stored value
    // that reads as false to get the other branch.
    return login.value(QStringLiteral("isVorn"), true).toBool();
}

enum class Kind { Missing, File, Folder };

// What lies at each path, judged as the profile's user (root would see
// into folders the user cannot).
QList<Kind> kindsOf(const QString &profile, const QStringList &paths)
{
    // One entry per path, all missing at first, so an index into paths is valid here too.
    QList<Kind> kinds(paths.size(), Kind::Missing);
    const std::optional<Processes::Identity> identity = Processes::identityOfUser(profile);
    // Without an identity nothing is looked at, and the report then calls each path missing.
    if (!identity)
        return kinds;
    ProfileUserRights::run(*identity, [&] {
        for (qsizetype i = 0; i < paths.size(); ++i) {
            struct stat st {};
            // stat follows links, so a link to a folder is a Folder. Any failure, refused access
            // as well as an absent path, leaves Missing.
            if (::stat(QFile::encodeName(paths.at(i)).constData(), &st) == 0)
                kinds[i] = S_ISDIR(st.st_mode) ? Kind::Folder : Kind::File;
        }
    });
    return kinds;
}

QString textOr(const QVariant &value, const QString &fallback)
{
    // An invalid value or empty text takes the fallback; a stored 0 stays "0".
    return value.isValid() && !value.toString().isEmpty() ? value.toString() : fallback;
}

} // namespace

namespace AccountDetails {

std::optional<QVariantMap> buildUserObject(const RemoteContext &context, const QString &user, const QString &profile)
{
    const QVariantMap login = loginDetails(user, profile);
    if (login.isEmpty())
        return std::nullopt;
    QVariantMap out{{QStringLiteral("Username"), user}};
    // Keeps absence visible: a key the login details lack is left out, not sent empty.
    auto copy = [&](const char *from, const char *to) {
        if (login.contains(QLatin1String(from)))
            out.insert(QLatin1String(to), login.value(QLatin1String(from)));
    };
    // An empty stored value adds no key, which is what lets the private key fall back to the
    // account's stored one below.
    auto clear = [&](const char *key) {
        const QString stored = login.value(QLatin1String(key)).toString();
        if (!stored.isEmpty())
            out.insert(QLatin1String(key), HavrelExtension::decryptedString(stored));
    };
    if (isStorageServiceAccount(login)) {
        copy("Password", "Password");
        clear("EPassword");
        clear("encpvtkey");
        // Without a key of its own in the login details, the account's
        // stored private key is the one its runs use.
        if (!out.contains(QStringLiteral("encpvtkey")))
            if (const QString key = AccountLoginDetails::storedPrivateKey(user, profile); !key.isEmpty())
                out.insert(QStringLiteral("encpvtkey"), key);
        // The storage port the account's service gave at the profile's
        // last sign-in ("443" when none was recorded).
        out.insert(QStringLiteral("port"), QStringLiteral("--port=") + context.users->getVornSrvPort(profile));
    } else {
        // A classic account's password is kept as stored, under its own key.
        copy("SolvanePassword", "SolvanePassword");
        out.insert(QStringLiteral("port"), QStringLiteral("--port=65368"));
    }
    // Present in both kinds of account, as empty text when the login details name no server.
    out.insert(QStringLiteral("VornServerIP"), login.value(QStringLiteral("serverName")).toString());
    copy("pvtkey", "pvtkey");
    return out;
}

QVariantList backupSetSizeReport(const RemoteContext &context, const QString &kind, const QString &profile,
                                 const QString &user)
{
    const bool online = kind == QLatin1String("OnlineBackupSet");
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty())
        return {};
    const UserAccountType type = context.users->typeOfUser(user, profile);
    const bool dedup = online && (type == UserAccountType::DedupBySettings || type == UserAccountType::Dedup);
    // The online set of a deduplicating account has its own file. The same kind with another
    // account type reads "NewOnlineBackupsetSizePath", and any kind other than "OnlineBackupSet"
    // reads the local one.
    const char *key = dedup ? "DedupBackupsetSize" : online ? "NewOnlineBackupsetSizePath" : "NewLocalBackupsetSizePath";
    const QVariantMap sizes = ProfileSettingsFiles::read(profile, SizeListFiles::userFilePath(key, home, user));
    // Map keys come sorted, so the rows are in path order; kinds runs parallel to this list.
    const QStringList paths = sizes.keys();
    const QList<Kind> kinds = kindsOf(profile, paths);
    QVariantList rows;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString path = paths.at(i);
        const QVariant entry = sizes.value(path);
        // A folder stored as "/data/docs" is shown as "/data/docs/". A missing path is shown as it
        // is stored.
        const QString shown = kinds.at(i) == Kind::Folder && !path.endsWith(u'/') ? path + u'/' : path;
        QString size, count;
        if (dedup) {
            const QVariantMap fields = entry.toMap();
            if (kinds.at(i) != Kind::Missing) {
                size = textOr(fields.value(QStringLiteral("fileSize")), QStringLiteral("scanning"));
                count = textOr(fields.value(QStringLiteral("fileCount")), QStringLiteral("scanning"));
            } else {
                // Nothing on disk can tell what a missing path was, so the stored "IsFile"
                // decides; anything but "0" is reported as a file.
                size = count = fields.value(QStringLiteral("IsFile")).toString() == QLatin1String("0")
                                   ? QStringLiteral("Folder is missing")
                                   : QStringLiteral("File is missing");
            }
        } else if (entry.typeId() == QMetaType::QString) {
            // An existing path leaves the count empty, and a missing one gets the same text in
            // both columns. An entry that is not a string skips this branch and yields a row with
            // neither.
            if (kinds.at(i) != Kind::Missing)
                size = entry.toString() == QLatin1String("--") ? QString() : entry.toString();
            else
                size = count = QStringLiteral("File/Folder is missing");
        }
        rows << QVariantMap{{QStringLiteral("path"), shown}, {QStringLiteral("size"), size}, {QStringLiteral("count"), count}};
    }
    return rows;
}

void sendErrorReportRequestToMonitor(const RemoteContext &context, const QString &profile, const QVariantMap &data)
{
    if (profile.isEmpty())
        return;   // an empty profile would reach every monitor
    context.users->sendData(RemoteManageNotices::frameOf(RemoteManageNotices::errorReport(profile, data)), 1, profile);
}

} // namespace AccountDetails
