#pragma once
// What an administrator (parent) account sends its sub-accounts: a
// message of Base64 text of gzip data holding "\r\n"-separated lines of
// lock lines ("lousers" with a lock-code list in "key"), unlock lines
// ("ulusers"), target lines ("pusers": "all" or the sub-accounts the
// records are for), propagated records and an install request.
//
// Records go through the apply pass with the administrator's own ledger
// and no lock test; locks and unlocks change the listed codes of each
// profile's lock store for the sub-accounts that are not targets.
// Undecodable text (bad Base64, a truncated or oversized gzip stream)
// changes nothing.
#include "remote/AccountPropagation.h"

#include <QString>
#include <QStringList>

namespace AdminPropagation {

struct Message {
    QString lockUsers, lockKey, unlockUsers, unlockKey;
    bool all = false;
    QStringList targets;
    // settings, schedules, backup sets, notification, periodic cleanup
    QStringList groups[5];
    QString install;
};
Message read(const QString &text);

// The sub-accounts of the parent signed in here and each one's profiles
// (the registry by default).
struct SubAccounts {
    std::function<QStringList(const QString &parent)> of;
    std::function<QStringList(const QString &subAccount)> profiles;
    static SubAccounts registry(const RemoteContext &context);
};

// A poll message's content (Base64 of gzip). False when it did not decode.
bool applyMessage(const QString &content, const QString &parent,
                  const AccountPropagation::Appliers &appliers = AccountPropagation::Appliers::daemon(RemoteContext::process()),
                  const SubAccounts &subAccounts = SubAccounts::registry(RemoteContext::process()));

// The administrator's full pull for one sub-account and profile (Base64
// of gzip of the settings document): its lock element replaces the
// profile's lock store, its records go through the apply pass, and a
// pending install request is carried out once. False when it did not
// decode.
bool applyFullPull(const QString &content, const QString &parent, const QString &subAccount, const QString &profile,
                   const AccountPropagation::Appliers &appliers = AccountPropagation::Appliers::daemon(RemoteContext::process()));

// The record lines of one sub-account's settings document entry, as
// propagated lines; *lockPositions and *install take its lock positions
// and its install record.
QStringList recordLines(const QVariantMap &entry, QString *lockPositions, QVariantMap *install);

} // namespace AdminPropagation
