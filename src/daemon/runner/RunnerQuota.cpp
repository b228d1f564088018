#include "runner/RunnerQuota.h"

#include "utility/HavrelExtension.h"
#include "operations/SolvaneDBManager.h"
#include "scheduler/AccountScript.h"
#include "logging/HVBackupProgressLogger.h"

#include <cmath>

namespace RunnerQuota {

namespace {

const QString kTotal = QStringLiteral("TOTALQUOTASIZE");
const QString kUsed = QStringLiteral("USEDQUOTASIZE");
const QString kScript = QStringLiteral("/cgi-bin/recalculate_mac.cgi");

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, true); }

// A figure as callers give it: a number, a plain decimal text or one in
// the settings files' stored form. None when it is none of these.
std::optional<double> figure(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        double n = text.toDouble(&ok);
        if (!ok)
            n = HavrelExtension::decryptedString(text).trimmed().toDouble(&ok);
        return ok && std::isfinite(n) ? std::optional<double>(n) : std::nullopt;
    }
    const double n = value.toDouble(&ok);
    return ok && std::isfinite(n) ? std::optional<double>(n) : std::nullopt;
}

QString formField(const QString &value) { return HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value); }

} // namespace

Figures read(const QString &path)
{
    const QVariantMap record = SolvaneDBManager::getQuotaDetails(path);
    return {record.value(kTotal).toDouble(), record.value(kUsed).toDouble()};
}

bool update(const QString &path, const QVariant &total, const QVariant &used, const QString &trustedBase)
{
    QVariantMap figures;
    if (const std::optional<double> t = figure(total); t && *t > 0)
        figures.insert(kTotal, *t);
    const double u = figure(used).value_or(0);
    figures.insert(kUsed, u > 0 ? u : 0.0);
    return SolvaneDBManager::updateQuotaDetails(path, figures, trustedBase);
}

std::optional<Figures> recalculation(const QString &user, const QString &password, QString *error)
{
    QString failure;
    const QByteArray body = (QStringLiteral("USER=") + formField(user) + QStringLiteral("&PASSWD=") + formField(password)).toUtf8();
    const std::optional<QByteArray> reply = AccountScript::postForm(kScript, body, &failure);
    auto fail = [&](const QString &why) -> std::optional<Figures> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (!reply)
        return fail(failure);
    const QString text = QString::fromUtf8(*reply);
    if (text.trimmed().isEmpty())
        return fail(QStringLiteral("an empty reply"));
    if (text.contains(QLatin1String("HTML")))
        return fail(QStringLiteral("an error page"));
    const QString token = text.trimmed().section(u' ', 0, 0).section(u'\t', 0, 0);
    const QStringList fields = token.split(u':');
    if (fields.size() != 2)
        return fail(QStringLiteral("a reply not of the form total:used (%1)").arg(token.left(80)));
    bool totalOk = false, usedOk = false;
    const double totalKB = fields.at(0).trimmed().toDouble(&totalOk);
    const double usedKB = fields.at(1).trimmed().toDouble(&usedOk);
    if (!totalOk || !usedOk || !std::isfinite(totalKB) || !std::isfinite(usedKB))
        return fail(QStringLiteral("figures that are not numbers (%1)").arg(token.left(80)));
    return Figures{totalKB / 1024.0, usedKB > 0 ? usedKB / 1024.0 : 0.0};
}

bool refresh(const QString &path, const QString &trustedBase, const QString &user, const QString &password)
{
    const Figures now = read(path);
    const bool lowOnSpace = std::llround(now.totalMB - std::max(0.0, now.usedMB)) <= 10;
    const bool noTotal = now.totalMB <= 0;
    if (!lowOnSpace && !noTotal)
        return false;
    QString error;
    const std::optional<Figures> fresh = recalculation(user, password, &error);
    if (!fresh) {
        trace(QStringLiteral("The quota of %1 was not recalculated: %2").arg(user, error));
        return false;
    }
    // The total only when it was due; the used figure when the record had
    // no total, as the server counts it.
    const double used = noTotal ? fresh->usedMB : now.usedMB;
    const bool changed = update(path, lowOnSpace ? QVariant(fresh->totalMB) : QVariant(), used, trustedBase);
    trace(QStringLiteral("The quota of %1 is %2 MB, %3 MB used").arg(user).arg(read(path).totalMB, 0, 'f', 2).arg(read(path).usedMB, 0, 'f', 2));
    return changed;
}

} // namespace RunnerQuota
