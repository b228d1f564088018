#include "runner/RunnerQuota.h"

#include "utility/HavrelExtension.h"
#include "operations/SolvaneDBManager.h"
#include "scheduler/AccountScript.h"
#include "logging/HVBackupProgressLogger.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace RunnerQuota {

namespace {

const QString kTotal = QStringLiteral("TOTALQUOTASIZE");
const QString kUsed = QStringLiteral("USEDQUOTASIZE");
const QString kScript = QStringLiteral("/cgi-bin/recalculate_mac.cgi");
constexpr double kBytesPerMB = 1048576.0;
// A reply is traced at most this long.
constexpr qsizetype kTracedReply = 200;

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

std::optional<double> number(const QString &text)
{
    bool ok = false;
    const double n = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(n) ? std::optional<double>(n) : std::nullopt;
}

QString formField(const QString &value) { return HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value); }

// The recalculation script's reply as it came: a transport failure, or
// its text and, when its first token is "<total>:<used>" and it is no
// error page, those two fields.
struct Recalculated {
    std::optional<QByteArray> body;
    QString error;
    HttpError failure;
    QString text;
    std::optional<QStringList> fields;
};

Recalculated askRecalculation(const QString &user, const QString &password)
{
    Recalculated out;
    const QByteArray form = (QStringLiteral("USER=") + formField(user) + QStringLiteral("&PASSWD=") + formField(password)).toUtf8();
    out.body = AccountScript::postForm(kScript, form, &out.error, 0, &out.failure);
    if (!out.body)
        return out;
    out.text = QString::fromUtf8(*out.body);
    if (out.text.contains(QLatin1String("HTML")))
        return out;
    const QStringList fields = out.text.trimmed().section(u' ', 0, 0).section(u'\t', 0, 0).split(u':');
    if (fields.size() == 2)
        out.fields = fields;
    return out;
}

QString failureTrace(const QString &error, const HttpError &failure)
{
    return QStringLiteral("Call to recalculate CGI call Failed due to following reason (%1)\n error code:%2\n error Domain:%3")
        .arg(error)
        .arg(failure.code)
        .arg(failure.domain);
}

// "%0.2lf" megabytes of a byte count, when it is a quota (above 0).
std::optional<QString> megabytesOfBytes(const QString &bytes)
{
    const std::optional<double> n = number(bytes);
    if (!n || *n <= 0)
        return std::nullopt;
    return QString::asprintf("%0.2lf", *n / kBytesPerMB);
}

// The total given, with the record's used figure as it stands.
bool storeTotal(const QString &path, const QString &trustedBase, const QString &total)
{
    return update(path, total, read(path).usedMB, trustedBase);
}

// When no more than 10 MB are free, the total is asked again: from the
// credential lookup with the account's password, else from the
// recalculation script.
bool checkForTotalQuota(const QString &path, const QString &trustedBase, const QString &user, const QString &password,
                        const CredentialLookup &lookup)
{
    const Figures now = read(path);
    if (std::llround(now.totalMB - std::max(0.0, now.usedMB)) > 10)
        return false;
    if (!password.isEmpty()) {
        const std::optional<QStringList> answer = lookup.answer ? lookup.answer() : std::nullopt;
        if (!answer || answer->size() < 3)
            return false;
        const std::optional<QString> total = megabytesOfBytes(answer->at(2));
        if (!total) {
            trace(QStringLiteral("The quota of %1 was not refreshed: the credential lookup gave no quota").arg(user));
            return false;
        }
        return storeTotal(path, trustedBase, *total);
    }
    trace(QStringLiteral("\ncheckForTotalQuota script call\n"));
    const Recalculated reply = askRecalculation(user, password);
    if (!reply.fields) {
        trace(reply.body ? QStringLiteral("The quota of %1 was not refreshed: the recalculation answered (%2)")
                               .arg(user, reply.text.left(kTracedReply))
                         : failureTrace(reply.error, reply.failure));
        return false;
    }
    const std::optional<double> totalKB = number(reply.fields->at(0));
    if (!totalKB || *totalKB <= 0) {
        trace(QStringLiteral("The quota of %1 was not refreshed: the recalculation gave no total (%2)")
                  .arg(user, reply.text.left(kTracedReply)));
        return false;
    }
    return storeTotal(path, trustedBase, QString::asprintf("%0.2lf", *totalKB / 1024.0));
}

// The used figure from the recalculation script, then the total from the
// credential lookup's reply.
bool recalculateQuota(const QString &path, const QString &trustedBase, const QString &user, const QString &password,
                      const CredentialLookup &lookup)
{
    trace(QStringLiteral("Start of recalculateQuota In DaruzuraziVerController"));
    bool changed = false;
    const Recalculated reply = askRecalculation(user, password);
    if (!reply.body) {
        trace(failureTrace(reply.error, reply.failure));
    } else if (reply.text.isEmpty()) {
        trace(QStringLiteral("Call to recalculate CGI call Failed due to quotaString(%1) is invalid reason  ").arg(reply.text));
    } else if (reply.fields) {
        const std::optional<double> usedKB = number(reply.fields->at(1));
        const double used = usedKB ? *usedKB / 1024.0 : std::nan("");
        if (!usedKB || used < 0)
            trace(QStringLiteral("Call to recalculate CGI call-- Failed  due invalid Used Quota Value  (%1) -- Quota String (%2) ")
                      .arg(QString::asprintf("%lf", used), reply.text.left(kTracedReply)));
        // A used figure that is no number is not stored as 0: the record
        // keeps what it knew.
        if (usedKB)
            changed = update(path, QVariant(), used > 0 ? used : 0.0, trustedBase) || changed;
    } else {
        trace(QStringLiteral("Call to recalculate CGI call Failed either due to values are not proper or  quotaString(%1) is invalid reason  ")
                  .arg(reply.text.left(kTracedReply)));
    }

    // The lookup's reply holds the account's password: only its quota
    // field is ever traced.
    trace(QStringLiteral("1. call: solvanee_get_havrel_and_solvane_new"));
    QString error = QStringLiteral("no credential lookup");
    HttpError failure;
    const std::optional<QByteArray> answer = lookup.reply ? lookup.reply(&error, &failure) : std::nullopt;
    const QStringList fields = answer ? QString::fromUtf8(*answer).trimmed().split(u':') : QStringList();
    if (!answer) {
        trace(failureTrace(error, failure));
    } else if (fields.size() >= 4 && fields.first() == QLatin1String("havrel")) {
        trace(QStringLiteral("In recalculateQuota totalQuotaString is (%1)").arg(fields.at(3)));
        if (const std::optional<QString> total = megabytesOfBytes(fields.at(3))) {
            changed = storeTotal(path, trustedBase, *total) || changed;
            trace(QString::asprintf("In recalculateQuota -- total Quota Size is %lf MB", total->toDouble()));
        } else {
            trace(QStringLiteral("The quota of %1 was not refreshed: the credential lookup gave no quota").arg(user));
        }
    } else {
        // An empty reply is the service refusing the sign-in.
        trace(QStringLiteral("Call to recalculate CGI call  failed. Error: Unable to connect to the Server. Incorrect "
                             "Username and/or Password."));
    }
    trace(QStringLiteral("End of recalculateQuota In DaruzuraziVerController"));
    return changed;
}

} // namespace

Figures read(const QString &path)
{
    // A record without a total reads 0 here, so that it is asked for.
    const QVariantMap record = SolvaneDBManager::getQuotaDetails(path, 0.0);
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

bool refresh(const QString &path, const QString &trustedBase, const QString &user, const QString &password,
             const CredentialLookup &lookup)
{
    bool changed = checkForTotalQuota(path, trustedBase, user, password, lookup);
    if (read(path).totalMB <= 0)
        changed = recalculateQuota(path, trustedBase, user, password, lookup) || changed;
    return changed;
}

bool LastRefresh::take(const QString &user, const QDateTime &now)
{
    // A start 31 whole minutes or more after the last forgets its user.
    if (!mAt.isValid() || mAt.secsTo(now) / 60 >= 31)
        mUser.clear();
    if (mUser == user)
        return false;
    mUser = user;
    mAt = now;
    return true;
}

UsedAtEngineEnds::UsedAtEngineEnds(const QString &path, const QString &trustedBase) : mPath(path), mBase(trustedBase) {}

void UsedAtEngineEnds::store(double addedMB)
{
    {
        const std::lock_guard<std::mutex> held(mState->addedLock);
        mState->added = std::max(0.0, addedMB);
    }
    std::thread([path = mPath, base = mBase, state = mState] {
        const std::lock_guard<std::mutex> held(state->lock);
        if (!state->before)
            state->before = std::max(0.0, read(path).usedMB);
        double added = 0;
        {
            const std::lock_guard<std::mutex> figure(state->addedLock);
            added = state->added;
        }
        update(path, QVariant(), *state->before + added, base);
    }).detach();
}

} // namespace RunnerQuota
