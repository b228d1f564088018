/*
 * Gathers the basic machine facts, lays out the report text and encodes form fields for sending. A
 * caller starts from systemFacts, fills in the account, log and settings facts it has, and gives
 * them with the user's form to reportText. Optional facts without a value leave their lines out.
 * formBody then turns named values into one request body. The functions share no changing state,
 * so they depend only on their arguments and the files they read.
 */
#include "logs/ErrorReportText.h"

#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFile>
#include <QUrl>

#include <algorithm>

namespace ErrorReport {

namespace {

const QString kStars = QString(96, QLatin1Char('*')) + QLatin1Char('\n');

QString field(const QVariantMap &form, const char *key)
{
    return form.value(QLatin1String(key)).toString();
}

// An absent key gives "0", just as a false value does.
QString flag(const QVariantMap &entry, const char *key)
{
    return entry.value(QLatin1String(key)).toBool() ? QStringLiteral("1") : QStringLiteral("0");
}

// The map iterates in key order, so b=2 and a=1 come out as "{ a = 1; b = 2 }". Passing key and
// value to one arg() call keeps a "%2" inside a key from being taken as a place to fill.
QString dictionaryText(const QVariantMap &map)
{
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        parts << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
    return QStringLiteral("{ ") + parts.join(QStringLiteral("; ")) + QStringLiteral(" }");
}

} // namespace

// dedupEnabled matters only for a deduplicating account off a thin client: "user" with it on gives
// "user[D][1]", while on a thin client the result is "user[DT]" either way.
QString userPart(const QString &user, bool dedup, bool thinClient, bool dedupEnabled)
{
    if (dedup) {
        QString out = user + (thinClient ? QStringLiteral("[DT]") : QStringLiteral("[D]"));
        if (!thinClient)
            out += dedupEnabled ? QStringLiteral("[1]") : QStringLiteral("[0]");
        return out;
    }
    return thinClient ? user + QStringLiteral("[T]") : user;
}

QString reportText(const QVariantMap &form, const Facts &f)
{
    QString r;
    r += QStringLiteral("<<< USER FEEDBACK FROM %1 version %2 >>>\n").arg(f.appFullName.toUpper(), f.version);
    r += QStringLiteral("User's Operating System: %1 \n").arg(f.productName);
    r += QStringLiteral("OS Version: %1\n").arg(f.osVersion);
    r += QStringLiteral("Computer Name: %1\n").arg(f.machineName);
    if (f.architecture)
        r += QStringLiteral("System Architecture: %1\n").arg(*f.architecture);
    if (f.gatewayIp)
        r += QStringLiteral("Gateway IP: %1\n").arg(*f.gatewayIp);
    r += QStringLiteral("Does the user connect through a proxy server? %1\n")
             .arg(f.viaProxy ? QStringLiteral("Connected via Proxy server") : QStringLiteral("Direct (No Proxy Server)"));
    r += f.appFullName + f.usernameGap + QStringLiteral("Username: %1 \n").arg(f.userPart);
    if (f.optimizeCpu)
        r += QStringLiteral("Optimize CPU Resources: %1\n").arg(*f.optimizeCpu ? u'1' : u'0');
    // Takes megabytes and treats a negative figure as 0. For 1.5 the text form passes 1572864
    // bytes to the formatter; the plain form rounds to whole megabytes, so 51200.4 gives "51200
    // MB".
    auto size = [&](double mb) {
        mb = std::max(0.0, mb);
        return f.sizesAsText ? HVUtility::quotaUsedFormatedSizeAsString(QVariant(mb * 1048576.0))
                             : QStringLiteral("%1 MB").arg(mb, 0, 'f', 0);
    };
    if (f.quotaMB && f.usedMB) {
        r += QStringLiteral("User's Quota: %1\n").arg(size(*f.quotaMB));
        r += QStringLiteral("User's Used Space: %1\n").arg(size(*f.usedMB));
    }
    if (f.syncUsedMB) {
        r += QStringLiteral("Sync user's Used Space: %1\n").arg(size(*f.syncUsedMB));
        if (f.syncIndex)
            r += QStringLiteral("Sync index: ") + *f.syncIndex;
    }
    r += QStringLiteral("User's e-mail address: (%1) \n").arg(field(form, "email"));
    r += QStringLiteral("User's Contact Phone Number: (%1) \n").arg(field(form, "cno"));
    r += QStringLiteral("TroubleTicketNumber(if any) : (%1) \n").arg(field(form, "tno"));
    r += QStringLiteral("\nUser 's technical issues/comments/suggestions:\n\n");
    r += field(form, "msg") + u'\n';
    // The log text is joined with + after arg() has run, so a "%1" inside a log stays as written.
    for (const auto &[section, text] : f.logs)
        r += QStringLiteral("-------------- %1 ----------\n\n").arg(section) + text + QStringLiteral("\n\n");
    if (f.appSettings) {
        const QVariantMap &s = *f.appSettings;
        r += QStringLiteral("--------------App Settings--------------\n\n");
        r += QStringLiteral("ShowHiddenFiles:%1 EnableExcludeHiddenFiles:%2 wakeSettings:%3 powerOffEnabled:%4\n")
                 .arg(flag(s, "ShowHiddenFilesKey "), flag(s, "enableExcludeHiddenFilesKey"),
                      flag(s, "SleepWakeupModeKey"), flag(s, "PowerAfterScheduledJob "));
        const QVariantMap full = s.value(QStringLiteral("User specified Exclusion")).toMap();
        if (!full.isEmpty())
            r += QStringLiteral("Fullpths to be excluded : %1 \n").arg(dictionaryText(full));
        const QVariantMap partial = s.value(QStringLiteral("Partial File Exclusion")).toMap();
        if (!partial.isEmpty())
            r += QStringLiteral("Partial patterns to be excluded:%1 \n").arg(dictionaryText(partial));
    }
    r += (f.machineDetails ? *f.machineDetails + QStringLiteral("\n\n\n") : QStringLiteral("\n")) + kStars;
    for (const QString &log : f.sessionLogs)
        r += log + u'\n' + kStars;
    r += QStringLiteral("Release Date : %1\n").arg(f.releaseDate) + kStars;
    return r;
}

// Keys go out as given, so they must need no encoding themselves. The fields msg "a&b" and tno "5"
// give "msg=a%26b&tno=5".
QByteArray formBody(const QList<QPair<QByteArray, QString>> &fields)
{
    QByteArray body;
    for (const auto &[key, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += key + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// The cut is made after decoding, so it never splits a UTF-8 sequence. The whole file is read
// first; of 30000 characters with a tail of 20480, the first 9520 are dropped.
QString logTail(const QString &path, qsizetype tail)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    const QString text = QString::fromUtf8(file.readAll());
    return text.size() > tail ? text.right(tail) : text;
}

QString osReleaseValue(const QString &key)
{
    QFile file(HVLocalizedString(QStringLiteral("OSReleaseFile")));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // With the "=" in the prefix and the match at the line's start, "NAME" finds neither "NAME_X="
    // nor "PRETTY_NAME=". The first matching line wins.
    const QByteArray prefix = key.toLatin1() + '=';
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith(prefix))
            continue;
        QByteArray value = line.mid(prefix.size());
        // Quotes go only as a matching pair; the size test keeps a lone quote character from
        // counting as both ends.
        if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')) && value.endsWith(value.at(0)))
            value = value.mid(1, value.size() - 2);
        return QString::fromUtf8(value);
    }
    return QString();
}

Facts systemFacts()
{
    Facts f;
    f.appFullName = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    f.version = HVUtility::bundleVersion();
    f.productName = osReleaseValue(QStringLiteral("NAME"));
    f.osVersion = osReleaseValue(QStringLiteral("VERSION"));
    // A release file may have no VERSION, so an empty result falls back to the utility's own
    // answer.
    if (f.osVersion.isEmpty())
        f.osVersion = HVUtility::getOSVersion();
    f.machineName = HVUtility::currentMachineName();
    return f;
}

} // namespace ErrorReport
