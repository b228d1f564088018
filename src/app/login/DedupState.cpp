/*
 * Settles whether deduplication is on for an account, stores the answer and prepares the daemon's
 * message about it. decide holds the rules and touches no files: atSignIn collects its inputs,
 * writes the settings it answers and then builds the message, which the caller has to send.
 * enabledForLogin stands apart and only reads what is stored.
 */
#include "DedupState.h"

#include "LoginFiles.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFile>
#include <QFileInfo>

namespace DedupState {

namespace {

// A lookup that answers the key itself counts as a missing setting. That case and an unsuitable
// account name give an empty path, which callers must test before use.
QString userTemplate(const QString &key, const QString &userName)
{
    QString value = HVLocalizedString(key);
    if (value.isEmpty() || value == key || !Paths::isSafeName(userName))
        return QString();
    return Paths::standardize(value.replace(QLatin1String("%@"), userName));
}

void daemonTrace(const QString &line) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(line, true); }

} // namespace

// Example: login flag on, no settings file, no new bucket. With optimizeCpuDefault false the
// result is on, and {OptimizeCpu false, deduplicationEnabled true} is to be written. With it true,
// the same login ends as off and {true, false} is written.
Decision decide(const Inputs &in)
{
    Decision d;
    // Blank text counts as no override. The trimming lets "1" followed by a line break still mean
    // on.
    if (in.overrideText && !in.overrideText->trimmed().isEmpty()) {
        d.overridden = true;
        d.wanted = in.overrideText->trimmed() == QLatin1String("1");
    } else {
        d.wanted = in.loginFlag;
    }
    const bool stored = in.settings && in.settings->value(QStringLiteral("deduplicationEnabled")).toBool();
    const bool hasOptimize = in.settings && in.settings->contains(QStringLiteral("OptimizeCpu"));
    if (hasOptimize && in.settings->value(QStringLiteral("OptimizeCpu")).toBool())
        d.wanted = false;
    // Without a new bucket, a state equal to the stored one ends here with write unset. A new
    // bucket skips the comparison, so even an unchanged state is written and announced.
    if (!in.newBucket) {
        if (!in.settings && !d.wanted)
            return d;
        if (in.settings && stored == d.wanted)
            return d;
    }
    // The computer's default counts only while the file has no "OptimizeCpu" of its own. Writing
    // it down makes it the account's stored choice for later sign-ins.
    bool optimize = in.optimizeCpuDefault;
    if (hasOptimize)
        optimize = in.settings->value(QStringLiteral("OptimizeCpu")).toBool();
    else if (optimize)
        d.wanted = false;
    d.write = QVariantMap{{QStringLiteral("OptimizeCpu"), optimize}, {QStringLiteral("deduplicationEnabled"), d.wanted}};
    return d;
}

std::optional<DeduplicationStateMessage> message(const QString &profile, const QString &userName, bool flag,
                                                 bool newBucket, const QVariantMap &deviceRecord)
{
    const QString device = deviceRecord.value(QStringLiteral("device_id")).toString();
    if (device.isEmpty())
        return std::nullopt;
    DeduplicationStateMessage m;
    m.profile = profile;
    m.userName = userName;
    m.deduplication = flag;
    m.deviceId = device;
    // Set only for a new bucket, otherwise left as the message type initialises it.
    if (newBucket)
        m.isNewlyBucketCreated = true;
    return m;
}

std::optional<QJsonObject> messageData(const QString &profile, const QString &userName, bool flag, bool newBucket,
                                       const QVariantMap &deviceRecord)
{
    const std::optional<DeduplicationStateMessage> m = message(profile, userName, flag, newBucket, deviceRecord);
    if (!m)
        return std::nullopt;
    // Taken out of the complete frame, so the field names and values are those the message itself
    // produces.
    return m->toFrame().value(QStringLiteral("data")).toObject();
}

std::optional<DeduplicationStateMessage> atSignIn(const QVariantMap &userDetails, const QString &profile, bool newBucket)
{
    const QString user = userDetails.value(QStringLiteral("SolvaneUsername")).toString();
    if (!Paths::isSafeName(user))
        return std::nullopt;
    Inputs in;
    const QString overridePath = userTemplate(QStringLiteral("DedupFlowOverridePath"), user);
    QFile overrideFile(overridePath);
    // A flag needs few bytes, so at most 64 are read. If the file cannot be opened, the login's
    // flag decides.
    if (!overridePath.isEmpty() && overrideFile.open(QIODevice::ReadOnly))
        in.overrideText = QString::fromUtf8(overrideFile.read(64));
    in.loginFlag = userDetails.value(QStringLiteral("dedup_enabled")).toBool();
    const QString settingsPath = userTemplate(QStringLiteral("DeduplicationSettingFilePath"), user);
    if (!settingsPath.isEmpty() && QFileInfo::exists(settingsPath))
        in.settings = PropertyList::readDictionary(settingsPath);
    in.newBucket = newBucket;
    in.optimizeCpuDefault = HVUtility::optimizeCpuDefaultValue();

    const Decision d = decide(in);
    if (d.overridden)
        daemonTrace(QStringLiteral("--- NEW-DEDUP-FLOW: Override login dedupflow from a text file value: %1 ---")
                        .arg(in.overrideText->trimmed()));
    if (!d.write || settingsPath.isEmpty())
        return std::nullopt;
    // Stored before the device record is looked up: a missing record drops the message, not the
    // setting.
    LoginFiles::writePrivatePlist(settingsPath, *d.write);

    const std::optional<DeduplicationStateMessage> data =
        message(profile, user, d.wanted, newBucket, LoginFiles::deviceRecord(profile, user));
    if (!data)
        return std::nullopt;
    if (newBucket)
        daemonTrace(QStringLiteral("--- NEW-DEDUP-FLOW: Sending NewlyBucketCreated message to Daemon"));
    daemonTrace(QStringLiteral("--- Sending New-Deduplication message from Solvane to Daemon ----"));
    return data;
}

bool enabledForLogin(const QString &userName)
{
    const QString path = userTemplate(QStringLiteral("DeduplicationSettingFilePath"), userName);
    if (!path.isEmpty()) {
        QString error;
        // A readable file without the key answers off. The computer's default is used only when
        // the file cannot be read or is not a dictionary.
        const QVariant settings = PropertyList::readFile(path, &error);
        if (error.isEmpty() && settings.typeId() == QMetaType::QVariantMap)
            return settings.toMap().value(QStringLiteral("deduplicationEnabled")).toBool();
    }
    return !HVUtility::optimizeCpuDefaultValue();
}

} // namespace DedupState
