#pragma once
// How the in-daemon job runner reads its engines' error text: every text
// the two utilities write that the runner acts on, its class, and what
// each class does to the run.
//
//   account  the whole run ends at once with the account's message;
//   quota    the service refused files for the quota: no engine is retried;
//   batch    the utility's closing "some files could not be transferred",
//            which only ends a text (what precedes it is classified);
//   network  the engine is tried again;
//   file     one file failed: counted and named in the session log;
//   other    stops (maintenance, an unauthorised user) or recorded text.
//
// The failed file of an error line is read from the text as the utility
// wrote it. The utilities name themselves in their messages ("svvorn",
// "rsync"); the names are never rewritten inside the text, so a file whose
// path holds such a word is the file recorded, not a path made up from it.
// It sits with the older engine driver, which is its one reader and whose
// run record it reads, rather than in runner/, which stands above older/.
#include "older/OlderEngineRun.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>

namespace RunnerEngineErrors {

enum class Group { Account, Quota, Batch, Network, File, Other };

struct Marker {
    QLatin1StringView text;
    Group group;
    bool anyCase = false;
    // Acted on only when an engine has ended (its whole error text read).
    bool atEngineEnd = false;
};

// Every marker, group by group.
const QList<Marker> &markers();
// The markers text holds, in table order.
QList<Marker> markersIn(const QString &text);

// The reason a line gives, to follow a path ("Error Info: [time] path
// reason"); the line itself when no rule applies. Most reasons begin with
// a blank for that.
QString reason(const QString &line);

// The text strictly between the first open and the last close character;
// empty when either is missing or they are out of order.
QString between(const QString &text, QChar open = u'[', QChar close = u']');

// The file a line names: in brackets for the storage-service utility, in
// double quotes for rsync (only on its "link_stat" and "mkdir" lines).
QString failedPath(const QString &line, bool rsyncAccount);

// The name of a file whose stored copy was kept after a failed
// verification, or empty.
QString verificationFailedName(const QString &line);

// What an account-level failure tells the user, or empty when text holds
// no account marker. account: the account's name.
struct AccountStop {
    QString message;
    bool wrongPassword = false;
    bool encryptionKey = false;
    bool deviceRefused = false;
};
AccountStop accountStop(const QString &text, const QString &account, bool continuousProtection = false);

// The desktop notice's text for a password mismatch.
QString passwordMismatchNotice(const OlderEngineRun &run);

// What a restore whose location went while it ran stops with.
const QString &locationGoneText();

// Classifies a runner run's error text of engine (0 or 1): the new text
// while it runs (engineEnded false, exitStatus 0), the rest of its error
// file at its end (engineEnded true, its exit status). account names the
// account in account-level messages. Moves the run's flags and counters as
// OlderEngineErrors::read does, so the run's end is decided the same way.
OlderEngineErrors::Finding read(OlderEngineRun &run, const QString &text, int engine, int exitStatus, bool engineEnded,
                                const QString &account, bool rsyncAccount);

} // namespace RunnerEngineErrors
