#pragma once
// Whether a profile's own login details sign in to their account, asked of
// the storage service before a run takes the account's one slot on this
// computer. The slot stays one per account whatever profile runs it (a
// second local user who holds the account's password shares the account),
// but only a run whose credentials the service accepted may hold it: a
// profile whose login details name another user's account with a wrong
// password gets the sign-in error and never keeps the owner from backing
// up.
//
// The question is asked only where it matters: when another local user's
// home holds login details of the same account (the account is contested).
// With one profile on the account nobody else can be kept out, and a run
// starts as it always did.
//
// prove() runs the storage-service utility's catalogue-kind query
// ("--db-type") with the profile's password and key in secret files, as the
// backups themselves run the utility, and blocks for up to kTimeoutMs:
// call it off the daemon's main thread.
#include <QString>

#include <functional>

class QObject;

namespace AccountSignInProof {

enum class Verdict {
    Proven,    // the service took the profile's credentials
    Refused,   // the service refused them (the reason says how)
    Unchecked, // the question could not be asked or answered
};

struct Result {
    Verdict verdict = Verdict::Unchecked;
    QString reason;
    // Not asked: a check of the same profile and account was running.
    bool duplicate = false;
};

constexpr qint64 kTimeoutMs = 90000;

// Whether a run of the account at profile must be proven before it takes
// the slot: another local user's home holds login details of the account,
// and the account signs in to the storage service (classic accounts sign
// in through their own tunnel and are not asked).
bool needed(const QString &account, const QString &profile);

Result prove(const QString &account, const QString &profile);

// prove() on a thread of the checks' own pool (so that slow answers never
// hold the daemon's other workers), then done(result) on context's thread.
// One check per profile and account at a time: a start asked while its
// profile's check runs is answered Unchecked at once.
void proveLater(const QString &account, const QString &profile, QObject *context,
                std::function<void(const Result &)> done);

// What a start whose credentials were not proven ends with: the sign-in
// error the run itself would have ended with, or why the sign-in could not
// be checked.
QString failureText(const Result &result);

} // namespace AccountSignInProof
