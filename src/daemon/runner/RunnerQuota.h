#pragma once
// The account's quota record as the job runner keeps it current before a
// scheduled run ("UserDetailsPath": TOTALQUOTASIZE and USEDQUOTASIZE in
// megabytes).
//
// A total is stored only when one is known: a figure that is missing, not
// a number or not above 0 leaves the stored total as it was, so that the
// record never shows a made-up quota. The used figure is always written
// (0 for a negative one).
//
// The account's total comes from the account service's credential lookup
// (its quota field, in bytes). The quota server's recalculation script
// ("/cgi-bin/recalculate_mac.cgi" on the account-script host, a form
// "USER=&PASSWD=" with each value encoded) answers "<total KB>:<used KB>"
// as its first token; a reply that holds "HTML" is an error page and
// changes nothing. No password and no lookup reply is ever traced.
//
// The calls block on the network (up to the scripts' time-out): run them
// off the daemon's main thread.
#include "model/QuotaFiguresRecord.h"
#include "net/HttpTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace RunnerQuota {

// Total and used megabytes; 0 each without a record, and a total of 0 for
// a record that holds none.
using Figures = QuotaFiguresRecord;
Figures read(const QString &path);

// Writes the figures given (each a number or a decimal text, plain or in
// the settings files' stored form) into the record at path, below
// trustedBase (the profile's home). False when nothing could be written.
bool update(const QString &path, const QVariant &total, const QVariant &used, const QString &trustedBase);

// The account service's credential lookup for the account, as the
// daemon's account layer makes it. answer: the lookup with its cache
// ([classic user, password, quota bytes]; none or an empty list when it
// gave no result). reply: the request alone, its body, or none when it
// failed (*error and *failure then say why).
struct CredentialLookup {
    std::function<std::optional<QStringList>()> answer;
    std::function<std::optional<QByteArray>(QString *error, HttpError *failure)> reply;
};

// Before a scheduled run. When no more than 10 MB are free, the total is
// asked again: from the credential lookup when the account's password is
// known, else from the recalculation script. Then, when the record still
// has no total, the used figure is recalculated and the total taken from
// the credential lookup's reply. Answers whether the record changed.
bool refresh(const QString &path, const QString &trustedBase, const QString &user, const QString &password,
             const CredentialLookup &lookup);

// Which scheduled starts refresh the quota: the first of an account, and
// any once 31 minutes or more passed since the last start that did; the
// account's next starts within that time do not ask again.
class LastRefresh {
public:
    // Whether the start of user's job at now refreshes; when it does, it
    // is the last one from now on.
    bool take(const QString &user, const QDateTime &now);

private:
    QString mUser;
    QDateTime mAt;
};

// The used figure of a runner's online backup, stored at each of its
// engines' ends: the record's figure from before the run's first store,
// raised by what the run's full uploads added (addedMB, megabytes). The
// record lies below the profile's home, so each store runs off the
// calling thread; one store at a time, and each writes the latest figure
// given, whichever order they run in. The stored total is kept.
class UsedAtEngineEnds {
public:
    UsedAtEngineEnds(const QString &path, const QString &trustedBase);
    void store(double addedMB);

private:
    struct State {
        // Held by a store's worker around its read and write of the
        // record, which may wait on the home for good: the caller's thread
        // takes only the figure's own lock.
        std::mutex lock;
        std::optional<double> before;
        std::mutex addedLock;
        double added = 0;
    };
    QString mPath;
    QString mBase;
    std::shared_ptr<State> mState = std::make_shared<State>();
};

} // namespace RunnerQuota
