#pragma once
// Which local profile holds an account on this computer, in root's own
// state ("AccountHoldersFile", root's, 0644): the profile whose runs of the
// account went ahead first with nobody else's login details naming it, or
// whose credentials the storage service accepted while others' did. Login
// details that another local user writes later make that user a newcomer:
// only the newcomer's starts are asked to prove their credentials, and the
// holder's starts go on as before, whatever the deployment's settings.
//
// The record outlives the daemon. A holder keeps it until it signs out of
// the account or its own login details no longer name the account; the
// sign-in check finds the latter and releases it then.
//
// Accounts are e-mail addresses, compared without case (the storage
// service signs in the lower-case form): a newcomer naming the account in
// another case is a newcomer still.
#include <QString>
#include <QStringList>

#include <optional>

namespace AccountHolders {

// The file of the record; empty when the settings give no absolute path.
QString filePath();
struct Holder {
    QString profile;
    // The account as the holder's own login details name it.
    QString account;
    // Newcomers whose credentials the storage service accepted since.
    QStringList proven;
};

// The account's holder as recorded; none when none is.
std::optional<Holder> holderOf(const QString &account);
// Records profile as the account's holder unless another profile is
// recorded already; the holding profile after (empty when the record could
// not be written).
QString claim(const QString &account, const QString &profile);
// Notes that profile, a newcomer to the held account, proved its
// credentials; whether it was noted.
bool noteProven(const QString &account, const QString &profile);
// Takes the record off when profile is the account's holder; whether it
// did.
bool release(const QString &account, const QString &profile);

} // namespace AccountHolders
