#pragma once
// The account server's scripts: a form posted over HTTPS to a path on the
// account-script host (settings key "AccountScriptHost", a plain host with
// an optional port), its server certificate validated.
#include <QByteArray>
#include <QString>

#include <optional>

namespace AccountScript {

// The reply body (possibly empty), or none when the host is not usable or
// the request failed; *error then says why.
// idleTimeoutMs > 0: a reply that moves no byte for that long fails.
std::optional<QByteArray> postForm(const QString &path, const QByteArray &body, QString *error = nullptr,
                                   qint64 idleTimeoutMs = 0);
// The same, failing also when the server answers with a status other than
// 2xx (*error then names the status).
std::optional<QByteArray> postFormExpectingSuccess(const QString &path, const QByteArray &body, QString *error = nullptr);

} // namespace AccountScript
