/*
 * Finds what a line of English means by one table of phrases, and turns kinds into wire words and
 * back by another. ofText() weighs the whole phrase table and returns the kind of the
 * lowest-ranked phrase the text holds; mentions() asks about one kind and ignores rank. Both go
 * through useIn() and holds(), so they agree on which phrases a reading knows and how it takes
 * their case.
 */
#include "protocol/FailureKind.h"

#include <utility>

namespace {

using FailureKinds::Reading;

// How a reading takes a phrase: its rank (the lowest rank a text holds
// decides; 0: the reading does not know the phrase) and its case rule.
struct Use {
    int rank = 0;
    Qt::CaseSensitivity cs = Qt::CaseInsensitive;
};
constexpr Use kUnread{};
constexpr Qt::CaseSensitivity kAny = Qt::CaseInsensitive;
constexpr Qt::CaseSensitivity kExact = Qt::CaseSensitive;

// The text may stand anywhere in the message. One sentence can mean different kinds to two
// readings: "device is deleted/removed." is DeviceDeleted to Engine, by the entry without the full
// stop, and DeviceMissing to Older.
struct Phrase {
    const char *text;
    FailureKind kind;
    Use engine;
    Use completion;
    Use older;
};

// The phrases the utility, the service and the daemon write, and how each
// reading takes them.
const Phrase kPhrases[] = {
    {"account is under maintenance", FailureKind::AccountMaintenance, {1, kAny}, kUnread, kUnread},
    {"encryption verification failed", FailureKind::EncryptionVerification, {2, kAny}, {3, kAny}, {3, kExact}},
    {"private encryption key should have minimum 4 characters", FailureKind::KeyTooShort, {3, kAny}, kUnread, kUnread},
    {"Account has been cancelled", FailureKind::AccountCancelled, {4, kAny}, {1, kExact}, {1, kExact}},
    {"ACCESS A CANCELED ACCOUNT", FailureKind::AccountCancelled, {5, kAny}, kUnread, kUnread},
    {"failed to get the device information", FailureKind::DeviceMissing, {6, kAny}, {2, kAny}, {2, kAny}},
    {"Invalid device id", FailureKind::DeviceMissing, {6, kAny}, {2, kAny}, {2, kAny}},
    // A run's reader sends a deleted device to the device window as well.
    {"device is deleted/removed.", FailureKind::DeviceMissing, kUnread, kUnread, {2, kAny}},
    {"device is deleted/removed", FailureKind::DeviceDeleted, {7, kAny}, kUnread, kUnread},
    {"unauthorized user", FailureKind::UnauthorizedUser, {8, kAny}, kUnread, kUnread},
    {"@ERROR: protocol version mismatch", FailureKind::ProtocolMismatch, {9, kAny}, kUnread, kUnread},
    {"quota exceeded", FailureKind::QuotaExceeded, kUnread, {4, kAny}, kUnread},
    // The daemon words a pulled drive more than one way.
    {"selected disk for local backup was ejected", FailureKind::DestinationEjected, kUnread, {5, kAny}, kUnread},
    {"target disk was ejected", FailureKind::DestinationEjected, kUnread, {5, kExact}, kUnread},
};

Use useIn(const Phrase &phrase, Reading reading)
{
    switch (reading) {
    case Reading::Engine:
        return phrase.engine;
    case Reading::Completion:
        return phrase.completion;
    case Reading::CompletionBesidesCancel:
        // Leaves the cancelled account out so that the next phrase can decide: a text with both
        // "Account has been cancelled" and "quota exceeded" is AccountCancelled to Completion but
        // QuotaExceeded here.
        return phrase.kind == FailureKind::AccountCancelled ? kUnread : phrase.completion;
    case Reading::Older:
        return phrase.older;
    }
    return kUnread;
}

bool holds(const QString &text, const Phrase &phrase, Use use)
{
    return use.rank != 0 && text.contains(QLatin1String(phrase.text), use.cs);
}

// Both directions read this table, so a changed word is no longer understood by a peer that knows
// the old one. None has no row: word() gives an empty text for it and fromWord() cannot return it.
const std::pair<FailureKind, const char *> kWords[] = {
    {FailureKind::Other, "other"},
    {FailureKind::AccountCancelled, "account-cancelled"},
    {FailureKind::DeviceMissing, "device-missing"},
    {FailureKind::DeviceDeleted, "device-deleted"},
    {FailureKind::EncryptionVerification, "encryption-verification"},
    {FailureKind::KeyTooShort, "key-too-short"},
    {FailureKind::QuotaExceeded, "quota-exceeded"},
    {FailureKind::DestinationEjected, "destination-ejected"},
    {FailureKind::AccountMaintenance, "account-maintenance"},
    {FailureKind::UnauthorizedUser, "unauthorized-user"},
    {FailureKind::ProtocolMismatch, "protocol-mismatch"},
};

} // namespace

namespace FailureKinds {

QString word(FailureKind kind)
{
    for (const auto &[k, w] : kWords)
        if (k == kind)
            return QString::fromLatin1(w);
    return QString();
}

std::optional<FailureKind> fromWord(const QString &word)
{
    for (const auto &[k, w] : kWords)
        if (word == QLatin1String(w))
            return k;
    return std::nullopt;
}

FailureKind ofText(const QString &text, Reading reading)
{
    // Without this an empty text would match no phrase and come out as Other, as it does for the
    // other readings.
    if (reading == Reading::Engine && text.isEmpty())
        return FailureKind::None;
    if (reading == Reading::Older && text.size() < 6)
        return FailureKind::Other;
    int best = 0;
    FailureKind kind = FailureKind::Other;
    for (const Phrase &phrase : kPhrases) {
        const Use use = useIn(phrase, reading);
        // A best of 0 means nothing is found yet; a use of rank 0 can pass the comparison, but
        // holds() turns it down. For Engine, "Invalid device id, encryption verification failed"
        // sets best to 2 at the encryption phrase, and the device phrase with its 6 cannot replace
        // it.
        if ((best == 0 || use.rank < best) && holds(text, phrase, use)) {
            best = use.rank;
            kind = phrase.kind;
        }
    }
    return kind;
}

bool mentions(const QString &text, FailureKind kind, Reading reading)
{
    // Other and None have no phrase in the table, so asking for them gives false.
    for (const Phrase &phrase : kPhrases)
        if (phrase.kind == kind && holds(text, phrase, useIn(phrase, reading)))
            return true;
    return false;
}

} // namespace FailureKinds
