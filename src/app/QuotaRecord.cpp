/*
 * Turns quota figures from sign-in details, the classic reply and the stored property list into
 * megabytes, and from those makes the text and bar level of the quota line. Stored and sign-in
 * values pass through one tolerant parser, so a plain number, decimal text and scrambled text end
 * up as the same double. Both ways of storing end in one write path, which checks the total before
 * it touches the file. No state is kept between calls; the file at the given path is the only
 * thing shared.
 */
#include "QuotaRecord.h"

#include "platform/PropertyList.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace QuotaRecord {

namespace {

QString printed(double v)
{
    // "%lf": six decimals, no grouping, whatever the locale.
    return QString::asprintf("%lf", v);
}

QString scrambled(double v) { return HavrelExtension::encryptedString(printed(v)); }

double bytes(double mb) { return mb * 1024.0 * 1024.0; }

} // namespace

double figureOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        const QString text = value.toString().trimmed();
        bool ok = false;
        // Plain text is tried first, and only what fails as a number is unscrambled. "inf" and
        // "nan" do parse, hence the finite check below.
        double n = text.toDouble(&ok);
        if (!ok)
            n = HavrelExtension::decryptedString(text).trimmed().toDouble(&ok);
        return ok && std::isfinite(n) ? n : 0;
    }
    bool ok = false;
    const double n = value.toDouble(&ok);
    return ok && std::isfinite(n) ? n : 0;
}

QVariantMap read(const QString &path)
{
    const QVariant stored = PropertyList::readFile(path);
    if (stored.typeId() != QMetaType::QVariantMap)
        return {{kTotal, 0.0}, {kUsed, 0.0}};
    QVariantMap record = stored.toMap();
    // Only an absent total takes the default of 5120; one that is present but unreadable becomes
    // 0.
    record.insert(kTotal, record.contains(kTotal) ? figureOf(record.value(kTotal)) : kDefaultTotalMB);
    record.insert(kUsed, std::max(0.0, figureOf(record.value(kUsed))));
    return record;
}

// Unlike read(), a missing total gives 0 here, not the default.
Figures figures(const QVariantMap &record)
{
    return {figureOf(record.value(kTotal)), std::max(0.0, figureOf(record.value(kUsed)))};
}

bool update(const QString &path, const QVariantMap &given)
{
    const double total = figureOf(given.value(kTotal));
    if (!(total > 0))
        return false;
    const QVariant stored = PropertyList::readFile(path);
    // With a stored dictionary, only the two figures are taken from the given record; otherwise
    // its other keys are written too.
    QVariantMap record = stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : given;
    record.insert(kTotal, scrambled(total));
    record.insert(kUsed, scrambled(std::max(0.0, figureOf(given.value(kUsed)))));
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    return PropertyList::writeFile(path, record, PropertyList::Format::Xml, 0600);
}

bool updateTotalOnly(const QString &path, const QVariantMap &given)
{
    if (!QFileInfo::exists(path))
        return update(path, given);
    const QVariant stored = PropertyList::readFile(path);
    const double used = stored.typeId() == QMetaType::QVariantMap ? figureOf(stored.toMap().value(kUsed)) : 0;
    // The used figure goes as plain text because update() parses and scrambles it again; passing a
    // file's unreadable figure on makes it 0.
    return update(path, {{kTotal, given.value(kTotal)}, {kUsed, printed(used)}});
}

std::optional<Figures> parseClassicReply(const QByteArray &reply)
{
    QString text = QString::fromUtf8(reply);
    // "1048576 : 524288" becomes "1048576:524288", that is 1024 MB and 512 MB. An empty side fails
    // the number check.
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return std::nullopt;
    bool okTotal = false, okUsed = false;
    const double total = parts[0].toDouble(&okTotal);
    const double used = parts[1].toDouble(&okUsed);
    if (!okTotal || !okUsed)
        return std::nullopt;
    return Figures{total / 1024.0, used / 1024.0};
}

int percentage(double usedMB, double totalMB, bool capped)
{
    if (!(totalMB > 0))
        return 0;
    // 60000 of 51200 MB gives 117, or 100 when capped.
    const int p = int(std::lround(100.0 * std::max(0.0, usedMB) / totalMB));
    return capped ? std::min(p, 100) : p;
}

QString usedOfTotalText(double usedMB, double totalMB)
{
    return QStringLiteral("%1 of %2 used")
        .arg(HVUtility::quotaUsedFormatedSizeAsString(bytes(usedMB)),
             HVUtility::quotaUsedFormatedSizeAsString(bytes(totalMB)));
}

Line signInLine(const Figures &f, const SignInKind &kind)
{
    if (!kind.totalKnown)
        return {f.usedMB == 0 ? QStringLiteral("Calculating Quota...")
                              : QStringLiteral("Used space: %1").arg(HVUtility::quotaUsedFormatedSizeAsString(bytes(f.usedMB))),
                -1};
    // Zero also stands for a used figure the sign-in did not carry, so plans that show only usage
    // say it is being calculated.
    if (f.usedMB == 0) {
        if (kind.mobileOnlyPlan || kind.subAccount)
            return {QStringLiteral("Calculating Quota..."), -1};
        return {QStringLiteral("Quota : %1").arg(HVUtility::quotaUsedFormatedSizeAsString(bytes(f.totalMB))), 0};
    }
    if (kind.mobileOnlyPlan || (kind.subAccount && kind.storageService))
        return {QStringLiteral("Used space: %1").arg(HVUtility::quotaUsedFormatedSizeAsString(bytes(f.usedMB))), -1};
    // Uncapped, so an account over its quota yields a percentage above 100.
    return {usedOfTotalText(f.usedMB, f.totalMB), percentage(f.usedMB, f.totalMB, false)};
}

SignInKind signInKindOf(const QVariantMap &userDetails, const QVariantMap &accountDetails, const QString &planType)
{
    SignInKind kind;
    kind.storageService = true;
    kind.mobileOnlyPlan = planType == QLatin1String("MobileOnly");
    kind.subAccount = accountDetails.value(QStringLiteral("SubAccount")).toString() == QLatin1String("true");
    // Presence counts, not value: a total of 0 is still known.
    kind.totalKnown = userDetails.contains(QStringLiteral("SolvaneQuota"));
    return kind;
}

Figures fromSignInDetails(const QVariantMap &details, bool *hasUsed)
{
    // Asked separately because an absent figure and a real 0 both come out as 0 below.
    if (hasUsed)
        *hasUsed = details.contains(QStringLiteral("SolvaneQuotaUsed"));
    const double scale = 1.0 / 1048576.0;
    return {figureOf(details.value(QStringLiteral("SolvaneQuota"))) * scale,
            std::max(0.0, figureOf(details.value(QStringLiteral("SolvaneQuotaUsed"))) * scale)};
}

} // namespace QuotaRecord
