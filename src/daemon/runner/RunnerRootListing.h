#pragma once
// Whether a classic account backs this computer up into a folder of its
// own: the account's root listing decides it.
//
// The listing script ("/cgi-bin/list_files_mac_new.cgi" on the
// account-script host) is asked by POST with the form "user=&passwd=&path="
// and each value encoded, so that the password goes in no address; a "+"
// of the path is sent as "plus_encode_mac", the script's own spelling.
//
// A root that holds nothing ("Invalid path.", an empty reply) or holds a
// computer folder (a name ending in "_MAC") turns the computer's own folder
// on: "EnableMultipleMacBackupKey" "1" with the computer's folder name, and
// backups go into that folder. A root with entries and no such folder
// turns it off ("2") and backups go to "/". A reply that is not a listing
// (a failed request, an error page, a refused sign-in, text of another
// form) changes nothing: the stored choice stays.
//
// The calls block on the network: run them off the daemon's main thread.
#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace RunnerRootListing {

struct Choice {
    bool ownFolder = false;  // the computer gets its own folder
    QString folderName;      // that folder's name (ownFolder only)
    QString destination;     // where backups go: the folder name, or "/"
};

// The form body of a listing request.
QByteArray requestBody(const QString &user, const QString &password, const QString &path);

// The choice a root listing reply makes; none for a reply that is not a
// listing (*why says what it was).
std::optional<Choice> choose(const QByteArray &reply, const QString &computerFolder, QString *why = nullptr);

// Stores the choice for the account user in the multiple-computer state
// file at statePath (0600, written whole, below trustedBase); the other
// accounts' entries stay.
bool record(const QString &statePath, const QString &trustedBase, const QString &accountUser, const Choice &choice);

// Asks for the root listing and records its choice; the destination, or
// none when nothing changed (*why says why).
std::optional<QString> refresh(const QString &statePath, const QString &trustedBase, const QString &user,
                               const QString &password, QString *why = nullptr);

// The account user's entry of the profile's multiple-computer state file
// as a runner backup starts (read with the job's files read ahead): whether the computer's own folder is in use
// ("EnableMultipleMacBackupKey" "1") and its name. A missing file is made
// then, empty and the profile's own; one that appeared meanwhile stays.
struct State {
    bool enabled = false;
    QString folderName;
};
State stateAtStart(const QString &profile, const QString &accountUser);

// refresh on a thread of its own: then gets its answer on context's thread
// (context must outlive the call; the daemon's controller does). The
// request's own time limit bounds the wait.
void refreshInBackground(QObject *context, const QString &statePath, const QString &trustedBase, const QString &user,
                         const QString &password, std::function<void(std::optional<QString> destination)> then);

} // namespace RunnerRootListing
