#pragma once
// The error report a console user asks this machine to send to support: a
// description of the machine, the account and its settings, the user's own
// text and the tails of the trace and session logs, posted as a form to the
// account server's error-report script ("ErrorReportScriptPath" on
// "AccountScriptHost").
//
// Every form field is percent-encoded as a whole, so an "&", "=", "+" or
// "%" in the report or in the user's text arrives as written. The user's
// files are read without following a link in the home, so a link placed
// there cannot have a root-only file sent off the machine.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace ConsoleErrorReport {

struct Facts {
    QString appFullName, version, productName, osVersion, machineName, architecture;
    QString gatewayIp;   // empty: no "Gateway IP" line
    bool viaProxy = false;
    QString userPart;
    std::optional<bool> optimizeCpu;
    std::optional<double> quotaMB, usedMB;
    // Section name and text, in the report's order.
    QList<QPair<QString, QString>> logs;
    std::optional<QVariantMap> appSettings;
    QString machineDetails;
    QStringList sessionLogs;
    QString releaseDate;
};

// The user part of the "Username" line: deduplicating accounts carry
// "[D]" or, on a thin client, "[DT]", then (not on a thin client) "[1]" or
// "[0]" for deduplication on or off; other accounts "[T]" on a thin client.
QString userPart(const QString &user, bool dedup, bool thinClient, bool dedupEnabled);

// The report text of a form ("email", "cno", "tno", "msg") with the facts.
QString reportText(const QVariantMap &form, const Facts &facts);

// The form body: EMAIL, SUBJECT (with " [#ticket]" when "tno" is set),
// CONTENT and user_email, each value percent-encoded.
QByteArray requestBody(const QVariantMap &form, const QString &report, const QString &mailbox,
                       const QString &appFullName);

// The facts of this machine and of the form's account ("userName") and
// local user ("profile").
Facts gather(const QVariantMap &form, const QString &gatewayIp);

// The machine's public address from the application host, or "".
QString publicAddress();

// Builds and posts the report; false (and *error) when it was not sent: an
// e-mail address that is not one, or a failed post.
bool send(const QVariantMap &form, QString *error = nullptr);

} // namespace ConsoleErrorReport
