#include "ServiceRoutes.h"

#include "ConsoleChannels.h"
#include "ConsoleWebSockets.h"
#include "DeviceRoutes.h"
#include "DeviceInfoRoute.h"
#include "SyncRoutes.h"
#include "ListingRoutes.h"
#include "ShareTokenRoute.h"
#include "DesktopNoteRoute.h"
#include "UpdateRoutes.h"
#include "TwoStepRoutes.h"
#include "WebSignInRoutes.h"
#include "RootListingRoute.h"
#include "ClassicToolRoutes.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QTimeZone>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

namespace {

// ---- The account records of the storage-service stand-in's store ---------
//
// <store>/<server>/<user>/account.plist is an XML property list (see
// tools/svvorn/README.md). The account endpoints read its top-level texts,
// integers and booleans; nested values are skipped.

QVariantMap readPlistDictionary(const QString &path)
{
    QVariantMap map;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return map;
    QXmlStreamReader xml(&file);
    int depth = 0; // dict nesting
    QString key;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isEndElement() && xml.name() == QLatin1String("dict"))
            --depth;
        if (!xml.isStartElement())
            continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("dict")) {
            ++depth;
            key.clear();
            continue;
        }
        if (depth != 1)
            continue;
        if (name == QLatin1String("key")) {
            key = xml.readElementText();
        } else if (!key.isEmpty()) {
            if (name == QLatin1String("string") || name == QLatin1String("integer") || name == QLatin1String("real"))
                map.insert(key, xml.readElementText());
            else if (name == QLatin1String("true") || name == QLatin1String("false"))
                map.insert(key, name == QLatin1String("true"));
            else
                xml.skipCurrentElement();
            key.clear();
        }
    }
    return xml.hasError() ? QVariantMap() : map;
}

// The names a path component may take in the store.
bool isSafeName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._@ -]+$"));
    return name != QLatin1String(".") && name != QLatin1String("..") && pattern.match(name).hasMatch();
}

struct StoredAccount {
    QString folder;      // canonical account folder
    QString server;      // the storage server's name (its folder's name)
    QString serverIP;    // a name standing for it (a link to its folder), else the name
    QVariantMap record;
};

// The account of a user: the first server folder of the store (sorted,
// links to server folders resolved and counted once) that holds
// <user>/account.plist. User names are compared in lower case, as the
// storage-service stand-in stores them.
std::optional<StoredAccount> findAccount(const QString &store, const QString &userName)
{
    const QString user = userName.toLower();
    if (store.isEmpty() || !isSafeName(user))
        return std::nullopt;
    const QString storeCanonical = QFileInfo(store).canonicalFilePath();
    if (storeCanonical.isEmpty())
        return std::nullopt;
    const QFileInfoList entries = QDir(storeCanonical).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QStringList servers;                 // canonical folders, in name order
    QHash<QString, QString> aliasOf;     // canonical folder -> first link name
    for (const QFileInfo &entry : entries) {
        const QString canonical = entry.canonicalFilePath();
        if (canonical.isEmpty() || !canonical.startsWith(storeCanonical + u'/'))
            continue;
        if (entry.isSymLink()) {
            if (!aliasOf.contains(canonical))
                aliasOf.insert(canonical, entry.fileName());
        }
        if (!servers.contains(canonical))
            servers.append(canonical);
    }
    std::sort(servers.begin(), servers.end());
    for (const QString &server : servers) {
        const QString folder = server + u'/' + user;
        const QString recordPath = folder + QStringLiteral("/account.plist");
        if (!QFileInfo(recordPath).isFile())
            continue;
        StoredAccount account;
        account.folder = folder;
        account.server = QFileInfo(server).fileName();
        account.serverIP = aliasOf.value(server, account.server);
        account.record = readPlistDictionary(recordPath);
        if (!account.record.contains(QStringLiteral("password")))
            return std::nullopt;
        return account;
    }
    return std::nullopt;
}

bool samePassword(const QString &given, const QString &stored)
{
    const QByteArray a = given.toUtf8();
    const QByteArray b = stored.toUtf8();
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= uchar(a.at(i)) ^ uchar(b.at(i));
    return diff == 0;
}

// The account a form's user and password name, when the password matches.
std::optional<StoredAccount> signIn(const QString &store, const QString &user, const QString &password)
{
    std::optional<StoredAccount> account = findAccount(store, user);
    if (!account || password.isNull())
        return std::nullopt;
    // A single sign-on account also signs in with the secret its identity
    // provider handed out.
    const QString secret = account->record.value(QStringLiteral("sso_secret")).toString();
    if (!samePassword(password, account->record.value(QStringLiteral("password")).toString())
        && (secret.isEmpty() || !samePassword(password, secret)))
        return std::nullopt;
    return account;
}

struct Usage {
    qint64 bytes = 0;
    qint64 files = 0;
};

Usage measure(const QString &folder)
{
    Usage usage;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        usage.bytes += info.size();
        ++usage.files;
    }
    return usage;
}

// The quota figures as the storage-service stand-in reports them: the
// record's "quota_total", "quota_used" and "quota_files"; a used figure or
// file count the record lacks is measured in the store (every byte kept in
// files/, versions/ and trash/; the number of current files). A null total
// when the record has none.
struct QuotaFigures {
    QString total;
    QString used;
    QString files;
};

QuotaFigures quotaOf(const StoredAccount &account)
{
    auto figure = [&](const char *key) {
        const QVariant v = account.record.value(QLatin1String(key));
        return v.isValid() ? v.toString().trimmed() : QString();
    };
    QuotaFigures q{figure("quota_total"), figure("quota_used"), figure("quota_files")};
    if (q.used.isNull() || q.files.isNull()) {
        const Usage live = measure(account.folder + QStringLiteral("/files"));
        if (q.used.isNull())
            q.used = QString::number(live.bytes + measure(account.folder + QStringLiteral("/versions")).bytes
                                     + measure(account.folder + QStringLiteral("/trash")).bytes);
        if (q.files.isNull())
            q.files = QString::number(live.files);
    }
    return q;
}

// The fields of an application/x-www-form-urlencoded body.
QHash<QString, QString> formFields(const QByteArray &body)
{
    QHash<QString, QString> fields;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq <= 0)
            continue;
        QByteArray name = pair.left(eq);
        QByteArray value = pair.mid(eq + 1);
        name.replace('+', ' ');
        value.replace('+', ' ');
        fields.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return fields;
}

QString xmlAttribute(const QString &value)
{
    QString out = value.toHtmlEscaped();
    out.replace(u'\'', QStringLiteral("&apos;"));
    return out;
}

// One element with attributes, in the order given.
QByteArray element(const char *name, const QList<QPair<QString, QString>> &attributes)
{
    QString text = QStringLiteral("<%1").arg(QLatin1String(name));
    for (const auto &[key, value] : attributes)
        text += QStringLiteral(" %1=\"%2\"").arg(key, xmlAttribute(value));
    return (text + QStringLiteral("/>")).toUtf8();
}

ServiceReply xmlReply(const QByteArray &content)
{
    ServiceReply reply = ServiceReply::text(200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + content + '\n');
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/xml; charset=utf-8")));
    return reply;
}

// The children of one folder of the account as the storage web interface
// lists them: a "tree" of "item" elements ("resname", "ver", "size",
// "restype" "0" for a folder and "1" for a file, "lmd" in Pacific time,
// "thumb"). The path "p" is "/" and the folder below the account's top;
// ".." is refused. An account whose "accstat" is "C" is a cancelled one.
ServiceReply browseReply(const QString &store, const QHash<QString, QString> &form)
{
    auto refusal = [](const QString &desc) {
        return xmlReply(element("tree", {{QStringLiteral("message"), QStringLiteral("ERROR")}, {QStringLiteral("desc"), desc}}));
    };
    const std::optional<StoredAccount> account =
        signIn(store, form.value(QStringLiteral("uid")), form.value(QStringLiteral("pwd")));
    if (!account)
        return refusal(QStringLiteral("INVALID USERNAME OR PASSWORD"));
    if (account->record.value(QStringLiteral("accstat")).toString() == QLatin1String("C"))
        return refusal(QStringLiteral("YOU ARE TRYING TO ACCESS A CANCELED ACCOUNT"));
    // A deduplicating account's listing carries the key and is refused
    // with a wrong one; the listing of an account that does not
    // deduplicate carries none (the service lists its names without it).
    const QString storedKey = account->record.value(QStringLiteral("pvtkey")).toString();
    if (!storedKey.isEmpty() && form.contains(QStringLiteral("pvtkey")) && form.value(QStringLiteral("pvtkey")) != storedKey)
        return refusal(QStringLiteral("encryption verification failed"));
    QStringList parts;
    for (const QString &part : form.value(QStringLiteral("p")).split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return refusal(QStringLiteral("INVALID PATH"));
        if (part != QLatin1String("."))
            parts.append(part);
    }
    const QString relative = parts.join(u'/');
    const std::optional<QString> browsed = DeviceRoutes::browsedFiles(account->folder, form.value(QStringLiteral("device_id")));
    if (!browsed)
        return refusal(QStringLiteral("INVALID DEVICE ID"));
    const QString top = *browsed;
    const QString folder = top + (relative.isEmpty() ? QString() : u'/' + relative);
    if (!QFileInfo(folder).isDir())
        return refusal(QStringLiteral("PATH NOT FOUND"));
    QByteArray items;
    const QTimeZone pacific("America/Los_Angeles");
    const QFileInfoList children =
        QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo &child : children) {
        const QString path = relative.isEmpty() ? child.fileName() : relative + u'/' + child.fileName();
        int version = 0;
        if (child.isFile()) {
            const QString versions = account->folder + QStringLiteral("/versions/")
                                     + QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex());
            version = 1;
            for (const QString &name : QDir(versions).entryList(QDir::Files))
                version = qMax(version, name.toInt() + 1);
        }
        items += element("item", {{QStringLiteral("resname"), child.fileName()},
                                  {QStringLiteral("ver"), child.isDir() ? QStringLiteral("-") : QString::number(version)},
                                  {QStringLiteral("size"), child.isDir() ? QStringLiteral("-") : QString::number(child.size())},
                                  {QStringLiteral("restype"), child.isDir() ? QStringLiteral("0") : QStringLiteral("1")},
                                  {QStringLiteral("lmd"), child.lastModified().toTimeZone(pacific).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))},
                                  {QStringLiteral("thumb"), QStringLiteral("0")}})
                 + '\n';
    }
    return xmlReply("<tree message=\"SUCCESS\" desc=\"\">\n" + items + "</tree>");
}


// Every account of the store, in server then user name order (a server
// folder that is a link to another counts once).
QList<StoredAccount> allAccounts(const QString &store)
{
    QList<StoredAccount> accounts;
    const QString storeCanonical = QFileInfo(store).canonicalFilePath();
    if (storeCanonical.isEmpty())
        return accounts;
    QStringList seen;
    const QFileInfoList servers = QDir(storeCanonical).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &server : servers) {
        const QString canonical = server.canonicalFilePath();
        if (canonical.isEmpty() || !canonical.startsWith(storeCanonical + u'/') || seen.contains(canonical))
            continue;
        seen.append(canonical);
        const QFileInfoList users = QDir(canonical).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &user : users) {
            if (user.isSymLink() || !isSafeName(user.fileName()))
                continue;
            const QString recordPath = user.filePath() + QStringLiteral("/account.plist");
            if (!QFileInfo(recordPath).isFile())
                continue;
            StoredAccount account;
            account.folder = user.filePath();
            account.server = server.fileName();
            account.serverIP = account.server;
            account.record = readPlistDictionary(recordPath);
            account.record.insert(QStringLiteral("__name"), user.fileName());
            accounts.append(account);
        }
    }
    return accounts;
}

// AES-128-CBC with PKCS#7 padding and an all-zero IV (the envelope's IV
// text does not fit the cipher's IV, so the client runs with zeros), key
// the UTF-8 text in a zero-filled block of 16. Nothing when it fails.
std::optional<QByteArray> decryptEnvelope(const QByteArray &cipherText, const QString &keyText)
{
    unsigned char key[16] = {};
    const QByteArray keyBytes = keyText.toUtf8();
    if (keyBytes.size() <= 16)
        memcpy(key, keyBytes.constData(), size_t(keyBytes.size()));
    const unsigned char iv[16] = {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray out(cipherText.size() + 16, '\0');
    int written = 0;
    int tail = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv) != 1
        || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                             reinterpret_cast<const unsigned char *>(cipherText.constData()), int(cipherText.size())) != 1
        || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + written, &tail) != 1)
        return std::nullopt;
    out.resize(written + tail);
    // The first block is the random block.
    if (out.size() < 16)
        return std::nullopt;
    return out.mid(16);
}

ServiceReply jsonReply(int status, const QJsonObject &object)
{
    ServiceReply reply = ServiceReply::text(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return reply;
}

} // namespace

ServiceRoutes::ServiceRoutes(const ServiceOptions &options)
{
    // The ping endpoint of the proxy check: POST "/" answers with the
    // configured status (200 unless told otherwise) and no body.
    const int pingStatus = options.pingStatus;
    mTable.add("POST", QStringLiteral("/"), [pingStatus](const ServiceRequest &) {
        ServiceReply reply = ServiceReply::text(pingStatus, QByteArray());
        // A 401 asks for credentials, as a server's does.
        if (pingStatus == 401)
            reply.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"ping\"")));
        return reply;
    });

    // Scripted failures: the first "fail" calls (default 2) fail, later
    // ones answer 200 "flaky ok <n>". mode=drop (default) breaks the
    // transfer off mid-body; mode=close closes the connection without a
    // reply; mode=status answers with "status" (default 500) instead.
    mTable.add("*", QStringLiteral("/test/flaky"), [this](const ServiceRequest &r) {
        const int n = ++mCalls[r.path];
        const int failures = r.query.hasQueryItem(QStringLiteral("fail"))
                                 ? r.query.queryItemValue(QStringLiteral("fail")).toInt()
                                 : 2;
        if (n > failures)
            return ServiceReply::text(200, "flaky ok " + QByteArray::number(n));
        if (r.query.queryItemValue(QStringLiteral("mode")) == QLatin1String("status")) {
            const QString status = r.query.queryItemValue(QStringLiteral("status"));
            return ServiceReply::text(status.isEmpty() ? 500 : status.toInt(),
                                      "flaky failure " + QByteArray::number(n));
        }
        ServiceReply reply = ServiceReply::text(200, "partial");
        reply.ending = r.query.queryItemValue(QStringLiteral("mode")) == QLatin1String("close")
                           ? ServiceReply::Ending::CloseWithoutReply
                           : ServiceReply::Ending::DropMidBody;
        return reply;
    });

    // Any status: /test/status?code=404 answers 404 "status 404".
    mTable.add("*", QStringLiteral("/test/status"), [](const ServiceRequest &r) {
        const int code = r.query.queryItemValue(QStringLiteral("code")).toInt();
        return ServiceReply::text(code > 0 ? code : 200, "status " + QByteArray::number(code));
    });

    // 200 without content.
    mTable.add("*", QStringLiteral("/test/empty"), [](const ServiceRequest &) {
        return ServiceReply::text(200, QByteArray());
    });

    // A web page as sites write them: UTF-8 text beyond ASCII.
    mTable.add("*", QStringLiteral("/test/page"), [](const ServiceRequest &) {
        return ServiceReply::text(200, QByteArrayLiteral("<html><body>Solvane \xe2\x80\x94 caf\xc3\xa9</body></html>"));
    });

    // Answers after ms milliseconds.
    mTable.add("*", QStringLiteral("/test/slow"), [](const ServiceRequest &r) {
        ServiceReply reply = ServiceReply::text(200, "slow");
        reply.delayMs = r.query.queryItemValue(QStringLiteral("ms")).toInt();
        return reply;
    });

    // The account-details script: "username=&password=" gives the account's
    // details as the attributes of one element, or a FAILURE for an
    // unknown user or a wrong password. The accounts are those of a
    // private storage server whose web interface is this stand-in: its
    // address and the port it answers on are part of the details, as a
    // private cloud's are. The same details answer the private server's
    // own details script, which a sign-in calls next.
    const QString store = options.storePath;
    const auto userDetails = [store](const ServiceRequest &r) {
        const QHash<QString, QString> form = formFields(r.body);
        const QString user = form.value(QStringLiteral("username"));
        const std::optional<StoredAccount> known = findAccount(store, user);
        const std::optional<StoredAccount> account = signIn(store, user, form.value(QStringLiteral("password")));
        if (!account) {
            const QString desc = known ? QStringLiteral("passwords do not match") : QStringLiteral("user does not exist");
            return xmlReply("<root>" + element("login", {{QStringLiteral("message"), QStringLiteral("FAILURE")},
                                                          {QStringLiteral("desc"), desc}}) + "</root>");
        }
        // A record may carry the service's refusal of a known account
        // ("refusal": the reply's "desc"), such as its password-reset demand.
        if (account->record.contains(QStringLiteral("refusal")))
            return xmlReply("<root>" + element("login", {{QStringLiteral("message"), QStringLiteral("FAILURE")},
                                                          {QStringLiteral("desc"),
                                                           account->record.value(QStringLiteral("refusal")).toString()}})
                            + "</root>");
        const QuotaFigures quota = quotaOf(*account);
        const QVariant status = account->record.value(QStringLiteral("accstat"));
        QList<QPair<QString, QString>> attributes = {
            {QStringLiteral("message"), QStringLiteral("SUCCESS")},
            {QStringLiteral("acctype"), QStringLiteral("HVSYNC")},
            {QStringLiteral("accstat"), status.isValid() ? status.toString() : QStringLiteral("Y")},
            // "M" while the service reconfigures the account, as its record says.
            {QStringLiteral("cnfgstatus"), account->record.value(QStringLiteral("cnfgstatus"), QStringLiteral("Y")).toString()},
            {QStringLiteral("block_flag"), account->record.value(QStringLiteral("block_flag"), QStringLiteral("N")).toString()},
            {QStringLiteral("enctype"),
             account->record.contains(QStringLiteral("pvtkey")) ? QStringLiteral("PRIVATE") : QStringLiteral("DEFAULT")},
            {QStringLiteral("vornsrvr"), account->server},
            {QStringLiteral("vornsrvrip"), account->serverIP},
            {QStringLiteral("vornwebsrvr"), QStringLiteral("localhost")},
            {QStringLiteral("vornwebsrvrip"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("vornwebsrvrport"), QString::number(r.localPort)},
            {QStringLiteral("datacenter"), QStringLiteral("PRIVATECLOUD")},
            // Whether deduplication is on for the account, as its record says.
            {QStringLiteral("dedup_enabled"), account->record.value(QStringLiteral("dedup_enabled"), QStringLiteral("0")).toString()},
        };
        if (!quota.total.isNull())
            attributes.append({QStringLiteral("quota"), quota.total});
        attributes.append({QStringLiteral("quota_used"), quota.used});
        // An account of another kind names its servers as the record says.
        for (auto &attribute : attributes)
            if (attribute.first == QLatin1String("acctype") && account->record.contains(QStringLiteral("acctype")))
                attribute.second = account->record.value(QStringLiteral("acctype")).toString();
        // The encryption state ("NOT SET", "SET") when the record gives one.
        attributes.append({QStringLiteral("cnfgstat"),
                           account->record.value(QStringLiteral("cnfgstat"), QStringLiteral("SET")).toString()});
        if (account->record.contains(QStringLiteral("subacc_enckey_flag")))
            attributes.append({QStringLiteral("subacc_enckey_flag"),
                               account->record.value(QStringLiteral("subacc_enckey_flag")).toString()});
        // A classic account's servers and the storage login it maps to; the
        // remote-management server of a remotely managed account; the kind
        // of plan ("Unlimited", "MobileOnly") when the record names one; a
        // sub-account's mark and its parent account.
        for (const char *key : {"server1", "server2", "server5", "mappedusername", "mappedpassword",
                                "remote_manage_server_https", "remote_manage_websock_server",
                                "parent_remote_manage_server_https", "remote_manage_server",
                                "parent_remote_manage_server", "plan_type", "addtl_account", "parent_account"})
            if (account->record.contains(QLatin1String(key)))
                attributes.append({QLatin1String(key), account->record.value(QLatin1String(key)).toString()});
        attributes.append(DeviceRoutes::dedupAttributes(account->record));
        attributes.append(SyncRoutes::syncAttributes(account->record));
        return xmlReply("<root>" + element("login", attributes) + "</root>");
    };
    mTable.add("POST", QStringLiteral("/cgi-bin/v1/user-details.cgi"), userDetails);
    mTable.add("POST", QStringLiteral("/sc/cgi-bin/get_svvorn_user_details_client.pl"), userDetails);

    // The e-mail mapping script: "email=" gives the accounts whose record
    // has that "email" (compared in lower case) as "name:Active" or
    // "name:Cancel" (a record with "accstat" "C") items, separated by
    // blanks; "Not found" when there is none.
    mTable.add("POST", QStringLiteral("/cgi-bin/v1/user-list.cgi"), [store](const ServiceRequest &r) {
        const QString email = formFields(r.body).value(QStringLiteral("email")).trimmed().toLower();
        QStringList items;
        if (!email.isEmpty()) {
            for (const StoredAccount &account : allAccounts(store)) {
                if (account.record.value(QStringLiteral("email")).toString().trimmed().toLower() != email)
                    continue;
                const bool cancelled = account.record.value(QStringLiteral("accstat")).toString() == QLatin1String("C");
                items.append(account.record.value(QStringLiteral("__name")).toString()
                             + (cancelled ? QStringLiteral(":Cancel") : QStringLiteral(":Active")));
            }
        }
        return ServiceReply::text(200, items.isEmpty() ? QByteArray("Not found") : items.join(u' ').toUtf8());
    });

    // The two-step send and check requests and the encryption set-up.
    TwoStepRoutes::addRoutes(mTable, options);
    WebSignInRoutes::addRoutes(mTable, options);

    // The notification-mail script: "EMAIL=&SUBJECT=&CONTENT=", each value
    // decoded on its own, is appended as one JSON line to
    // "<store>/mail-outbox.jsonl" instead of being mailed, with the request
    // as it came (its raw body, "Content-Type" and "User-Agent"). A form
    // without recipients is refused (400) and nothing is stored, as the
    // script sends nothing then; a number in "<store>/mail-outbox.status"
    // is the status a failing script answers instead, storing nothing.
    mTable.add("POST", QStringLiteral("/cgi-bin/Notify_email_solvane"), [store](const ServiceRequest &r) {
        QFile scripted(store + QStringLiteral("/mail-outbox.status"));
        if (const int status = scripted.open(QIODevice::ReadOnly) ? scripted.readAll().trimmed().toInt() : 0; status > 0)
            return ServiceReply::text(status, "scripted failure");
        const QHash<QString, QString> form = formFields(r.body);
        if (form.value(QStringLiteral("EMAIL")).trimmed().isEmpty())
            return ServiceReply::text(400, "No recipient");
        const QJsonObject mail{{QStringLiteral("EMAIL"), form.value(QStringLiteral("EMAIL"))},
                               {QStringLiteral("SUBJECT"), form.value(QStringLiteral("SUBJECT"))},
                               {QStringLiteral("CONTENT"), form.value(QStringLiteral("CONTENT"))},
                               {QStringLiteral("body"), QString::fromUtf8(r.body)},
                               {QStringLiteral("contentType"), QString::fromUtf8(r.header("content-type"))},
                               {QStringLiteral("userAgent"), QString::fromUtf8(r.header("user-agent"))}};
        QFile outbox(store + QStringLiteral("/mail-outbox.jsonl"));
        if (!QDir().mkpath(store) || !outbox.open(QIODevice::Append))
            return ServiceReply::text(500, "cannot store the mail");
        outbox.write(QJsonDocument(mail).toJson(QJsonDocument::Compact) + '\n');
        return ServiceReply::text(200, "Mail sent");
    });

    // The dashboard's backup summary: each post's form, every value decoded
    // on its own and the password left out, is appended as one JSON line to
    // "<store>/backup-summaries.jsonl". A refused sign-in gets a 401.
    mTable.add("POST", QStringLiteral("/cgi-bin/solvane_backup_summary.cgi"), [store](const ServiceRequest &r) {
        const QHash<QString, QString> form = formFields(r.body);
        if (!signIn(store, form.value(QStringLiteral("username")), form.value(QStringLiteral("password"))))
            return ServiceReply::text(401, "FAILURE");
        QJsonObject post;
        for (auto it = form.constBegin(); it != form.constEnd(); ++it)
            if (it.key() != QLatin1String("password"))
                post.insert(it.key(), it.value());
        QFile summaries(store + QStringLiteral("/backup-summaries.jsonl"));
        if (!QDir().mkpath(store) || !summaries.open(QIODevice::Append))
            return ServiceReply::text(500, "cannot store the summary");
        summaries.write(QJsonDocument(post).toJson(QJsonDocument::Compact) + '\n');
        return ServiceReply::text(200, "SUCCESS");
    });

    // The local-backup usage report: each accepted post's form, every value
    // decoded on its own, is appended as one JSON line to
    // "<store>/local-backup-info.jsonl" (the password kept, so that a test
    // sees it arrive intact). A user name or password that does not sign
    // in is refused with a 401 and not stored, as the service does. A
    // number in "<store>/local-backup-info.status" is the status to answer
    // instead of 200, for a failing server.
    mTable.add("POST", QStringLiteral("/cgi-bin/update_local_backup_info.cgi"), [store](const ServiceRequest &r) {
        const QHash<QString, QString> form = formFields(r.body);
        if (!signIn(store, form.value(QStringLiteral("username")), form.value(QStringLiteral("password"))))
            return ServiceReply::text(401, "FAILURE");
        QJsonObject post;
        for (auto it = form.constBegin(); it != form.constEnd(); ++it)
            post.insert(it.key(), it.value());
        QFile reports(store + QStringLiteral("/local-backup-info.jsonl"));
        if (!QDir().mkpath(store) || !reports.open(QIODevice::Append))
            return ServiceReply::text(500, "cannot store the report");
        reports.write(QJsonDocument(post).toJson(QJsonDocument::Compact) + '\n');
        QFile scripted(store + QStringLiteral("/local-backup-info.status"));
        const int status = scripted.open(QIODevice::ReadOnly) ? scripted.readAll().trimmed().toInt() : 0;
        return status > 0 ? ServiceReply::text(status, "scripted reply") : ServiceReply::text(200, "SUCCESS");
    });

    // The storage web interface's quota: "uid=&pwd=" gives one item with
    // "totalquota" and "usedquota"; a refusal is a tree with an ERROR
    // message and no quota item.
    mTable.add("POST", QStringLiteral("/vorn/getAccountQuota"), [store](const ServiceRequest &r) {
        const QHash<QString, QString> form = formFields(r.body);
        const std::optional<StoredAccount> account =
            signIn(store, form.value(QStringLiteral("uid")), form.value(QStringLiteral("pwd")));
        if (!account)
            return xmlReply(element("tree", {{QStringLiteral("message"), QStringLiteral("ERROR")},
                                             {QStringLiteral("desc"), QStringLiteral("INVALID USERNAME OR PASSWORD")}}));
        const QuotaFigures quota = quotaOf(*account);
        QList<QPair<QString, QString>> attributes;
        if (!quota.total.isNull())
            attributes.append({QStringLiteral("totalquota"), quota.total});
        attributes.append({QStringLiteral("usedquota"), quota.used});
        attributes.append({QStringLiteral("filecount"), quota.files});
        return xmlReply("<tree>\n" + element("item", attributes) + "\n</tree>");
    });

    // The quota server's recalculation: "USER=&PASSWD=" (each value decoded
    // on its own) gives "<total KB>:<used KB>" from the account's figures
    // (a record without "quota_total" answers 0 for it); a refused sign-in
    // gives "Invalid user". <store>/recalculate-reply, when present, is
    // the reply instead (an error page, a malformed text). A real server
    // sums a large account for minutes: <store>/recalculate-delay-ms, when
    // present, holds the reply back that long. Each call's Host header goes
    // to <store>/recalculate-hosts.log.
    mTable.add("POST", QStringLiteral("/cgi-bin/recalculate_mac.cgi"), [store](const ServiceRequest &r) {
        // The host each call was addressed to, one a line, for the tests.
        if (QFile hosts(store + QStringLiteral("/recalculate-hosts.log")); hosts.open(QIODevice::Append))
            hosts.write(r.header("host") + '\n');
        int delayMs = 0;
        if (QFile delay(store + QStringLiteral("/recalculate-delay-ms")); delay.open(QIODevice::ReadOnly))
            delayMs = delay.readAll().trimmed().toInt();
        const auto held = [delayMs](ServiceReply reply) {
            reply.delayMs = delayMs;
            return reply;
        };
        QFile scripted(store + QStringLiteral("/recalculate-reply"));
        if (scripted.open(QIODevice::ReadOnly))
            return held(ServiceReply::text(200, scripted.readAll()));
        const QHash<QString, QString> form = formFields(r.body);
        const std::optional<StoredAccount> account =
            signIn(store, form.value(QStringLiteral("USER")), form.value(QStringLiteral("PASSWD")));
        if (!account)
            return held(ServiceReply::text(200, "Invalid user"));
        const QuotaFigures quota = quotaOf(*account);
        const auto kilobytes = [](const QString &bytes) { return QString::number(bytes.toLongLong() / 1024); };
        return held(ServiceReply::text(200, (kilobytes(quota.total) + u':' + kilobytes(quota.used)).toUtf8()));
    });

    // The web interface's folder listing and its snapshot form (a snapshot
    // lists the folder as it is now: the stand-in keeps no history of
    // folders).
    mTable.add("POST", QStringLiteral("/sc/vorn/browseFolder"),
               [store](const ServiceRequest &r) { return browseReply(store, formFields(r.body)); });
    mTable.add("POST", QStringLiteral("/sc/vorn/snapshot"),
               [store](const ServiceRequest &r) { return browseReply(store, formFields(r.body)); });

    // The remote-management console: remote login and channel server.
    ConsoleChannels::addRoutes(mTable, options);
    ListingRoutes::addRoutes(mTable, options);
    ShareTokenRoute::addRoutes(mTable, options);
    UpdateRoutes::addRoutes(mTable, options.storePath);
    DesktopNoteRoute::addRoute(mTable, options.storePath);
    RootListingRoute::addRoute(mTable, options.storePath);
    DeviceInfoRoute::addRoute(mTable, options);
    ClassicToolRoutes::addRoutes(mTable, options.storePath);
    ConsoleWebSockets::addRoutes(mTable);
    DeviceRoutes::addRoutes(mTable, options);
    SyncRoutes::addRoutes(mTable, options);

    // ---- The classic account scripts ------------------------------------------
    // The credential lookup: "user=&pass=" of an account gives
    // "havrel:<classic user>:<password>:<quota bytes>:<plan>" from the
    // record ("havrel_user", default the user name; "quota_total"; "plan",
    // default "Personal"), or "windows_user" for a record so marked; a
    // refused sign-in gives the empty text.
    mTable.add("POST", QStringLiteral("/cgi-bin/solvanee_get_havrel_and_solvane_new"), [store](const ServiceRequest &r) {
        const QHash<QString, QString> form = formFields(r.body);
        const std::optional<StoredAccount> account =
            signIn(store, form.value(QStringLiteral("user")), form.value(QStringLiteral("pass")));
        if (!account)
            return ServiceReply::text(200, QByteArray());
        if (account->record.value(QStringLiteral("windows_user")).toBool())
            return ServiceReply::text(200, "windows_user");
        const QVariantMap &record = account->record;
        const QString classic = record.value(QStringLiteral("havrel_user"), form.value(QStringLiteral("user"))).toString();
        const QStringList fields{QStringLiteral("havrel"), classic, record.value(QStringLiteral("password")).toString(),
                                 record.value(QStringLiteral("quota_total"), 0).toString(),
                                 record.value(QStringLiteral("plan"), QStringLiteral("Personal")).toString()};
        return ServiceReply::text(200, fields.join(u':').toUtf8());
    });
    // The account status: "?user=&password=" (each value decoded on its
    // own) gives "Expired" for a record with "accstat" "E", "Cancelled" for
    // "C", else "Active"; a refused sign-in gives "Invalid".
    mTable.add("GET", QStringLiteral("/cgi-bin/get_account_status"), [store](const ServiceRequest &r) {
        const QString user = r.query.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
        const QString password = r.query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
        const std::optional<StoredAccount> account = signIn(store, user, password);
        if (!account)
            return ServiceReply::text(200, "Invalid");
        const QString status = account->record.value(QStringLiteral("accstat")).toString();
        return ServiceReply::text(200, status == QLatin1String("E")   ? QByteArray("Expired")
                                       : status == QLatin1String("C") ? QByteArray("Cancelled")
                                                                      : QByteArray("Active"));
    });
    // The trusted-device calls of the application host before a restore:
    // JSON bodies whose "username" and "password" are sealed as the
    // two-step request's fields. check/ip answers from the record's
    // "trusted" (true when absent; any value that is not a boolean makes the
    // call fail with status 500); send/otp makes a 6-digit code, keeps it as
    // the account's only valid one and "mails" it as a line of
    // "<store>/mail-outbox.jsonl" ({"EMAIL", "SUBJECT", "CONTENT", "user",
    // "code"}); verify/otp accepts that code once.
    {
        const QString loginKey = options.loginKey;
        auto codes = std::make_shared<QHash<QString, QString>>();
        auto trustedAccount = [store, loginKey](const ServiceRequest &r, QJsonObject *body) -> std::optional<StoredAccount> {
            *body = QJsonDocument::fromJson(r.body).object();
            auto open = [&](const QString &field) -> std::optional<QString> {
                const QByteArray sealed = QByteArray::fromBase64(body->value(field).toString().toLatin1());
                const std::optional<QByteArray> plain = decryptEnvelope(sealed, loginKey);
                if (!plain)
                    return std::nullopt;
                return QString::fromUtf8(*plain);
            };
            const std::optional<QString> user = open(QStringLiteral("username"));
            const std::optional<QString> password = open(QStringLiteral("password"));
            return user && password ? signIn(store, *user, *password) : std::nullopt;
        };
        const QJsonObject refused{{QStringLiteral("message"), QStringLiteral("ERROR")},
                                  {QStringLiteral("desc"), QStringLiteral("INVALID USERNAME OR PASSWORD")}};
        mTable.add("POST", QStringLiteral("/solvane/login/trusted/check/ip"), [trustedAccount, refused](const ServiceRequest &r) {
            QJsonObject body;
            const std::optional<StoredAccount> account = trustedAccount(r, &body);
            if (!account)
                return jsonReply(200, refused);
            const QVariant trusted = account->record.value(QStringLiteral("trusted"), true);
            if (trusted.typeId() != QMetaType::Bool)
                return ServiceReply::text(500, "trust check failed");
            return jsonReply(200, {{QStringLiteral("message"), trusted.toBool() ? QStringLiteral("SUCCESS") : QStringLiteral("ERROR")},
                                   {QStringLiteral("desc"), QJsonObject{{QStringLiteral("is_trusted"), trusted.toBool()}}}});
        });
        mTable.add("POST", QStringLiteral("/solvane/login/trusted/send/otp"), [store, trustedAccount, refused, codes](const ServiceRequest &r) {
            QJsonObject body;
            const std::optional<StoredAccount> account = trustedAccount(r, &body);
            if (!account)
                return jsonReply(200, refused);
            const QString code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
            const QString user = QFileInfo(account->folder).fileName();
            codes->insert(user, code);
            const QString email = account->record.value(QStringLiteral("email")).toString();
            const QJsonObject mail{{QStringLiteral("EMAIL"), email},
                                   {QStringLiteral("SUBJECT"), QStringLiteral("Verification code")},
                                   {QStringLiteral("CONTENT"), QStringLiteral("Your verification code is %1").arg(code)},
                                   {QStringLiteral("user"), user},
                                   {QStringLiteral("code"), code},
                                   {QStringLiteral("resend"), body.value(QStringLiteral("resend")).toString()}};
            QFile outbox(store + QStringLiteral("/mail-outbox.jsonl"));
            if (!QDir().mkpath(store) || !outbox.open(QIODevice::Append))
                return ServiceReply::text(500, "cannot store the mail");
            outbox.write(QJsonDocument(mail).toJson(QJsonDocument::Compact) + '\n');
            return jsonReply(200, {{QStringLiteral("message"), QStringLiteral("SUCCESS")}, {QStringLiteral("email"), email}});
        });
        mTable.add("POST", QStringLiteral("/solvane/login/trusted/verify/otp"), [trustedAccount, refused, codes](const ServiceRequest &r) {
            QJsonObject body;
            const std::optional<StoredAccount> account = trustedAccount(r, &body);
            if (!account)
                return jsonReply(200, refused);
            const QString user = QFileInfo(account->folder).fileName();
            const QString given = body.value(QStringLiteral("otp")).toString();
            if (given.isEmpty() || codes->value(user) != given)
                return jsonReply(200, {{QStringLiteral("message"), QStringLiteral("ERROR")}, {QStringLiteral("desc"), QStringLiteral("INVALID_OTP")}});
            codes->remove(user);
            return jsonReply(200, {{QStringLiteral("message"), QStringLiteral("SUCCESS")}});
        });
    }

    // What arrived: method, path, query, headers, body and the client
    // certificate's common name, as JSON.
    mTable.add("*", QStringLiteral("/test/echo"), [](const ServiceRequest &r) {
        QJsonObject headers;
        for (const auto &h : r.headers)
            headers.insert(QString::fromLatin1(h.first), QString::fromUtf8(h.second));
        const QJsonObject o{{QStringLiteral("method"), QString::fromLatin1(r.method)},
                            {QStringLiteral("path"), r.path},
                            {QStringLiteral("query"), r.query.toString(QUrl::FullyDecoded)},
                            {QStringLiteral("headers"), headers},
                            {QStringLiteral("body"), QString::fromUtf8(r.body)},
                            {QStringLiteral("clientCertificate"), r.clientCommonName}};
        ServiceReply reply = ServiceReply::text(200, QJsonDocument(o).toJson(QJsonDocument::Compact));
        reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        return reply;
    });
}

std::optional<QString> openSealedField(const QString &field, const QString &key)
{
    const std::optional<QByteArray> plain = decryptEnvelope(QByteArray::fromBase64(field.toLatin1()), key);
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}

std::optional<StandinAccount> standinAccount(const QString &store, const QString &user, const QString &password)
{
    const std::optional<StoredAccount> account = signIn(store, user, password);
    if (!account)
        return std::nullopt;
    return StandinAccount{account->folder, account->record};
}

std::optional<StandinAccount> standinAccountNamed(const QString &store, const QString &user)
{
    const std::optional<StoredAccount> account = findAccount(store, user);
    if (!account)
        return std::nullopt;
    return StandinAccount{account->folder, account->record};
}

bool standinSignIn(const QString &store, const QString &user, const QString &password)
{
    return signIn(store, user, password).has_value();
}

bool standinWriteRecord(const QString &path, const QVariantMap &record)
{
    AtomicFile::Options options;
    options.mode = 0644;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return false;
        options.mode = st.st_mode & 07777;
        // Only root can give a file to another user; anyone else keeps
        // what is theirs.
        if (::geteuid() == 0 || st.st_uid == ::geteuid()) {
            options.owner = st.st_uid;
            options.group = st.st_gid;
        }
    }
    return PropertyList::writeFile(path, record, PropertyList::Format::Xml, options);
}

QHash<QString, QString> standinFormFields(const QByteArray &body) { return formFields(body); }

