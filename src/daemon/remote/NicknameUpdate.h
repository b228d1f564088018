#pragma once
// Tells the storage service this machine's new nickname through the
// deduplicating utility ("--nick-update"), for deduplicating accounts. The
// account's password and key reach the utility in 0600 files of their own
// ("--password-file=", "--pvt-key="), removed when the run ends; neither
// ever goes on the command line or into a log.
#include <QString>
#include <QStringList>

#include <optional>

struct RemoteContext;

namespace NicknameUpdate {

struct Request {
    QString passwordFile, keyFile, nickname, osVersion, location, deviceId, port, userName, serverName;
    QStringList proxyArguments;
};

// The utility's arguments in their order: "--nick-update", "--xml-output",
// "--encode", the password and key files, "--nick-name=", "--os=",
// "--location=", "--device-id=" (only with a device id), the proxy
// arguments, "--port=", then "<user lower-cased>@<server>::home".
QStringList arguments(const Request &request);

// Runs the update for the account at the profile (its port and account
// type from context's registry) and waits for it. Nothing runs without
// login details or a password; false when no run was made or the utility
// reported an error.
bool run(const RemoteContext &context, const QString &profile, const QString &user, const QString &nickname);

// The same on a worker thread, for deduplicating accounts only.
void runLaterForDedupAccount(const RemoteContext &context, const QString &profile, const QString &user,
                             const QString &nickname);

} // namespace NicknameUpdate
