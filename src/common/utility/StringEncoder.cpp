#include "utility/StringEncoder.h"
#include "platform/ProcessStarts.h"

#include "platform/Paths.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "registries/SecretFiles.h"
#include "user/urlEncode.h"

#include <QFile>
#include <QProcess>

namespace {
// The fixed prefix the utility expects in front of the encoded text.
const char kPrefix[] = "Rk73mPw2xT";
}

StringEncoder::StringEncoder(QObject *parent) : QObject(parent) {}

StringEncoder::~StringEncoder()
{
    mDone = nullptr;
    cancel();
}

void StringEncoder::encode(const QString &text, bool utilityEncoding, Done done)
{
    if (mProcess) {
        if (done)
            done(std::nullopt);
        return;
    }
    mDone = std::move(done);
    mSecrets = new SecretFiles();
    const QString folder = mSecrets->makeOwnFolder();
    if (folder.isEmpty()) {
        end(std::nullopt);
        return;
    }
    mOutFile = folder + QStringLiteral("/out");
    const QString encoded = utilityEncoding ? urlEncode::encodePerRequirementForRUZEncoding(text)
                                            : urlEncode::encodePerRequirement(text);
    const QString command = QStringLiteral("--string-encode=%1%2\n--out-file=%3")
                                .arg(QLatin1String(kPrefix), encoded, mOutFile);
    const QString commandFile = mSecrets->write(QStringLiteral("cmd"), command.toUtf8());
    if (commandFile.isEmpty()) {
        end(std::nullopt);
        return;
    }
    mProcess = new QProcess(this);
    mProcess->setProgram(HVLocalizedString(QStringLiteral("ExecuterPathVorn")));
    mProcess->setArguments({QStringLiteral("--utf8-cmd=") + commandFile});
    mProcess->setProcessChannelMode(QProcess::MergedChannels);
    connect(mProcess, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        std::optional<QString> result;
        QFile out(mOutFile);
        if (status == QProcess::NormalExit && out.open(QIODevice::ReadOnly))
            result = QString::fromUtf8(out.readAll());
        else
            HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                QStringLiteral("executeEncodeCmd: no output (exit %1)").arg(code), true);
        end(result);
    });
    connect(mProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                QStringLiteral("executeEncodeCmd: the utility did not start"), true);
            end(std::nullopt);
        }
    });
    bool ok = false;
    qint64 limit = HVLocalizedString(QStringLiteral("StringEncodeTimeoutMs")).toLongLong(&ok);
    if (!ok || limit <= 0)
        limit = 30000;
    auto *timer = new Timing::Timer(this);
    timer->setSingleShot(true);
    connect(timer, &Timing::Timer::timeout, this, [this] {
        HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
            QStringLiteral("executeEncodeCmd: the utility did not finish in time"), true);
        end(std::nullopt);
    });
    mTimer = timer;
    timer->start(limit);
    ProcessStarts::start(QStringLiteral("string encoding"), *mProcess, false, nullptr, QIODevice::ReadWrite,
                         ProcessStarts::OnRefusal::Signal);
}

void StringEncoder::cancel()
{
    end(std::nullopt);
}

void StringEncoder::end(const std::optional<QString> &result)
{
    if (mTimer) {
        mTimer->deleteLater();
        mTimer = nullptr;
    }
    if (mProcess) {
        QProcess *process = mProcess;
        mProcess = nullptr;
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(2000);
        }
        process->deleteLater();
    }
    if (mSecrets) {
        if (!mOutFile.isEmpty())
            QFile::remove(mOutFile);
        delete mSecrets;   // removes the command file, the output and the folder
        mSecrets = nullptr;
    }
    Done done = std::move(mDone);
    mDone = nullptr;
    if (done)
        done(result);
}
