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
// The question is asked only where it matters, and only of a newcomer. The
// profile that holds the account on this computer (AccountHolders: the
// first whose run went ahead with nobody else naming the account, or whose
// credentials were proven) is never asked: another user's login details
// naming the account later do not stop it. Any other profile is asked when
// the account has a holder, or when another local user's home holds login
// details of the same account (the account is contested). With one profile
// on the account nobody else can be kept out, and a run starts as it always
// did; that profile holds the account from then on.
//
// Whether it matters is known only by reading other users' login details,
// files those users control: needed() reads them through the safe reader
// and runs, like prove(), on the checks' own pool (checkLater), never on the
// daemon's main thread, so that a FIFO, a link or a huge file in another
// user's folder can neither hold nor bloat the daemon. Not even a look
// (stat) into another user's home is made on the main thread: a FUSE mount
// of that user's can hold a lookup forever. Each home is read on a thread
// of its own with a bound (ProfileFileReads::bounded): a home that does not
// answer in time names nothing, and a uid's stuck reads are capped, so a
// read that never returns holds neither the start nor the checks' pool.
//
// prove() runs the storage-service utility's catalogue-kind query
// ("--db-type") as the profile's own user (its uid, gid and groups), with
// the profile's password and key in 0600 files of that user's, against the
// storage server root's deployment settings name ("SignInCheckServer",
// "SignInCheckPort"): never a host, port or proxy from a file a user wrote,
// since the one contesting the account could name a server of their own
// that takes any password. It blocks for up to kTimeoutMs.
#include <QString>

#include <functional>

class QObject;

namespace AccountSignInProof {

enum class Verdict {
    NotNeeded, // nobody else's login details name the account: no question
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
// the slot: the account signs in to the storage service (classic accounts
// sign in through their own tunnel and are not asked), profile does not
// hold it, and another profile does or another local user's home holds
// login details of the account. An uncontested profile is recorded as the
// account's holder; a holder whose login details no longer name the
// account is released. Reads other users' files: off the main thread.
bool needed(const QString &account, const QString &profile);
Result prove(const QString &account, const QString &profile);

// Whether the run goes ahead (not needed, or proven).
inline bool mayTakeSlot(const Result &result)
{
    return result.verdict == Verdict::NotNeeded || result.verdict == Verdict::Proven;
}

// needed(), then prove() when it is, on a thread of the checks' own pool
// (so that slow answers never hold the daemon's main thread or its other
// workers), then done(result) on context's thread. One check per profile
// and account at a time: a start asked while its profile's check runs is
// answered Unchecked (duplicate) at once.
void checkLater(const QString &account, const QString &profile, QObject *context,
                std::function<void(const Result &)> done);

// Whether another profile holds the account and profile, a newcomer to
// it, has not proven its credentials: the sign-ins and notices of such a
// newcomer act on nothing. Reads the holder's login details: off the main
// thread.
bool heldByAnother(const QString &account, const QString &profile);

// A sign-in of the account at profile (the channel's "AutoLogin" and
// "NormalLogin", whose account the profile's own login details name): when
// nobody holds the account, needed() on the checks' pool, so that the
// profile holds it when nobody else names it.
void noteSignIn(const QString &account, const QString &profile);

// How many checks run now (their answers may still be on their way to
// their context's thread).
int checksRunning();

// What a start whose credentials were not proven ends with: the sign-in
// error the run itself would have ended with, or why the sign-in could not
// be checked.
QString failureText(const Result &result);

} // namespace AccountSignInProof
