#pragma once
// The one builder of the error reports sent to support, shared by the
// daemon (a console user's request) and the windowed application's report
// form: the report text from the facts of the machine, the account and the
// user's form, the tails of the logs, and the web form that carries it.
//
// Every form field is percent-encoded as a whole, so an "&", "=", "+" or
// "%" in the report or in the user's text arrives as written.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace ErrorReport {

struct Facts {
    QString appFullName, version, productName, osVersion, machineName;
    // No value: no "System Architecture" or "Gateway IP" line. The form's
    // report always has both, empty when unknown (the address lookup
    // failed); a console user's request never carries the address.
    std::optional<QString> architecture;
    std::optional<QString> gatewayIp;
    bool viaProxy = false;
    // The program's name, these blanks, then "Username: " and the user:
    // the application's form sets two.
    QString usernameGap = QStringLiteral(" ");
    QString userPart;
    std::optional<bool> optimizeCpu;
    std::optional<double> quotaMB, usedMB;
    // The quota and sync lines as size texts ("51.2 GB") rather than
    // whole megabytes ("51200 MB").
    bool sizesAsText = false;
    // Only for a user the sync state file marks as a sync user; the index
    // line only when the index information file could be read.
    std::optional<double> syncUsedMB;
    std::optional<QString> syncIndex;
    // Section name and text, in the report's order.
    QList<QPair<QString, QString>> logs;
    std::optional<QVariantMap> appSettings;
    // The hardware summary, then three line breaks before the first line of
    // asterisks; a report without it (the application's form) has one.
    std::optional<QString> machineDetails;
    QStringList sessionLogs;
    QString releaseDate;
};

// The longest log tail a section carries (characters).
constexpr qsizetype kLogTail = 20480;

// The user part of the "Username" line: deduplicating accounts carry
// "[D]" or, on a thin client, "[DT]", then (not on a thin client) "[1]" or
// "[0]" for deduplication on or off; other accounts "[T]" on a thin client.
QString userPart(const QString &user, bool dedup, bool thinClient, bool dedupEnabled);

// The report text of a form ("email", "cno", "tno", "msg") with the facts.
QString reportText(const QVariantMap &form, const Facts &facts);

// "key=value&key=value...", each value percent-encoded in full.
QByteArray formBody(const QList<QPair<QByteArray, QString>> &fields);

// The monitor's report keeps less of each log, having more of them.
constexpr qsizetype kMonitorLogTail = 13312;

// The last `tail` characters of a UTF-8 file; "" when it cannot be read.
QString logTail(const QString &path, qsizetype tail = kLogTail);

// A KEY=VALUE of the operating system's release file (settings key
// "OSReleaseFile"), quotes removed; "" when absent.
QString osReleaseValue(const QString &key);

// The facts every report starts with: the product's name and version, the
// operating system's name and version, the machine's name.
Facts systemFacts();

} // namespace ErrorReport
