#pragma once
// The account's quota as the application keeps and shows it.
//
// The record ("UserDetailsPath", the user's own 0600 property list) holds
// "TOTALQUOTASIZE" and "USEDQUOTASIZE" in megabytes, each the "%lf" text
// of the figure in the settings files' scrambled form; readers also take a
// plain number or a plain decimal text, because the daemon and older
// installations wrote those. A record whose total is not above 0 is never
// written, so a failed quota reply cannot erase a known total. Other keys
// of the file are kept.
//
// The texts of the quota line: "%@ of %@ used" (binary units, two
// decimals), "Used space: %@" for plans that only count usage, "Quota : %@"
// before any use is known, and the level bar's whole percentage.
#include "model/QuotaFiguresRecord.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace QuotaRecord {

inline const QString kTotal = QStringLiteral("TOTALQUOTASIZE");
inline const QString kUsed = QStringLiteral("USEDQUOTASIZE");
// The total a record without one is read with (MB).
constexpr double kDefaultTotalMB = 5120;

using Figures = QuotaFiguresRecord;

// The stored record (getQuotaDetails): the file's keys with both figures
// as numbers; {0, 0} when the file is missing or unreadable.
QVariantMap read(const QString &path);
Figures figures(const QVariantMap &record);
// A figure as a record may hold it: a number, a decimal text or the
// scrambled text of one; 0 for anything else.
double figureOf(const QVariant &value);

// Stores a record (updateQuotaDetails:): only when its total is above 0;
// the used figure is stored as 0 when it is 0 or less. True when written.
bool update(const QString &path, const QVariantMap &record);
// Stores the record's total and keeps the stored used figure
// (updateQuotaDetailsForRsync:); without a stored file, the record as given.
bool updateTotalOnly(const QString &path, const QVariantMap &record);

// The classic quota call's reply "<total KB>:<used KB>" (blanks and line
// ends anywhere are dropped): the figures in MB, or none when it does not
// hold exactly two parts.
std::optional<Figures> parseClassicReply(const QByteArray &reply);

// 100 x used / total rounded, 0 without a total; capped at 100 when asked.
int percentage(double usedMB, double totalMB, bool capped = true);
// "1.5 GB of 50 GB used" (the size formatter drops trailing zeros).
QString usedOfTotalText(double usedMB, double totalMB);

// The quota line right after a sign-in.
struct Line {
    QString text;
    // The level bar's percentage, or -1 when it keeps its value.
    int percent = -1;
};
struct SignInKind {
    bool storageService = false;
    bool mobileOnlyPlan = false;
    bool subAccount = false;
    // False when the sign-in gave no quota at all: the line then says
    // what is used (or that it is being calculated), never "of 0 bytes".
    bool totalKnown = true;
};
Line signInLine(const Figures &f, const SignInKind &kind);
// A storage-service account's kind from its sign-in: the plan type, the
// account details' "SubAccount" ("true" for a sub-account, whatever its
// plan) and whether the user details gave a total.
SignInKind signInKindOf(const QVariantMap &userDetails, const QVariantMap &accountDetails, const QString &planType);

// The sign-in details' figures ("SolvaneQuota", "SolvaneQuotaUsed", bytes)
// in MB; hasUsed says whether the details carried a used figure at all.
Figures fromSignInDetails(const QVariantMap &userDetails, bool *hasUsed = nullptr);

} // namespace QuotaRecord
