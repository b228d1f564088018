#pragma once
// Changes the servers propagate to every computer of an account (or from
// an administrator to its sub-accounts): one record per "\r\n"-separated
// line, each an XML element whose attributes carry the record, and the
// per-profile ledger of the last change number applied per key, which
// makes each change apply at most once.
#include <QString>
#include <QVariantMap>

#include <optional>

struct PropagationRecord {
    QString type;        // "set", "sch", "bkpset_mac", "noti", "arch_cleanup", "install", ...
    QString key;
    QString value;       // as the XML reader gives it (line breaks folded)
    qint64 id = 0;       // 0 when missing
    QString backupSet;   // "bksetname", else "backupSet"; empty when none
    QString line;        // the line as received
    QVariantMap attributes;

    // None for a line that is not one well-formed element. No document
    // type declaration is accepted, so no entity is ever expanded.
    static std::optional<PropagationRecord> parse(const QString &line);

    // "Hourly" values and other platforms' backup sets are never applied.
    bool ignored() const;
    // The key, then "LB" for the local set or "DB" for another named set.
    QString ledgerKey() const;
    // The text of the first value attribute of the line as received, with
    // its line breaks kept (the XML reader would fold them).
    QString rawValue() const;
};

// The ledger of one profile and flow: a property list in the profile's
// home, the profile user's own file (0600), keyed by account user, then
// by ledger key, holding the last applied id as decimal text.
class PropagationIdLedger {
public:
    PropagationIdLedger(const QString &profile, bool admin);
    // The same kind of ledger kept at another settings key's path (the
    // WebSocket flow keeps change times there in place of ids, stored as
    // numbers; a time stored as text is still read).
    PropagationIdLedger(const QString &profile, const QString &settingsKey);
    QString path() const { return mPath; }
    // Whether the ledger holds an entry for the user (a full pull without
    // one adopts the current ids instead of applying them).
    bool hasUser(const QString &user) const;
    // No earlier message of the user: the file is missing, or reads as a
    // dictionary without the user. A file that is there but does not read
    // as one is not taken for a first message.
    bool isFirstFor(const QString &user) const;
    std::optional<qint64> stored(const QString &user, const QString &ledgerKey) const;
    // Whether a change is newer than the one stored for its key.
    bool isNew(const QString &user, const QString &ledgerKey, qint64 id) const;
    // Stores the id when it is newer; true when it was.
    bool record(const QString &user, const QString &ledgerKey, qint64 id);

private:
    QString mProfile;
    QString mPath;
    bool mAsNumber = false;
};
