#pragma once
// The error report a console user asks this machine to send to support: a
// description of the machine, the account and its settings, the user's own
// text and the tails of the trace and session logs (of the daemon's
// machine-wide traces only the lines of the form's account), posted as a
// form to the account server's error-report script ("ErrorReportScriptPath"
// on "AccountScriptHost").
//
// The text and the form come from the shared builder (ErrorReportText.h),
// which percent-encodes every field in full. The user's
// files are read without following a link in the home, so a link placed
// there cannot have a root-only file sent off the machine.
#include "logs/ErrorReportText.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

struct RemoteContext;

namespace ConsoleErrorReport {

using Facts = ErrorReport::Facts;
using ErrorReport::reportText;
using ErrorReport::userPart;

// The form body: EMAIL, SUBJECT (with " [#ticket]" when "tno" is set),
// CONTENT and user_email, each value percent-encoded.
QByteArray requestBody(const QVariantMap &form, const QString &report, const QString &mailbox,
                       const QString &appFullName);

// The facts of this machine and of the form's account ("userName") and
// local user ("profile"); the account's kind as context's registry has it.
Facts gather(const RemoteContext &context, const QVariantMap &form, const QString &gatewayIp);

// The machine's public address from the application host, or "".
QString publicAddress();

// Builds and posts the report; false (and *error) when it was not sent: an
// e-mail address that is not one, or a failed post.
bool send(const RemoteContext &context, const QVariantMap &form, QString *error = nullptr);

} // namespace ConsoleErrorReport
