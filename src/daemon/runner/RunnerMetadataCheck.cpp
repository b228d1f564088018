#include "runner/RunnerMetadataCheck.h"

#include "runner/RunnerProcessFiles.h"

#include "platform/AtomicFile.h"
#include "logging/HVBackupProgressLogger.h"
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"
#include "utility/PathList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString twentyDigits(qint64 value) { return QStringLiteral("%1").arg(value, 20, 10, QChar(u'0')); }

QString exchangeFile(const QString &folder, const char *form, qint64 n)
{
    return folder + QString::fromLatin1(form).arg(n);
}

} // namespace

QString RunnerMetadataCheck::workFolderFor(const QString &account)
{
    const QString runFolder = RunnerProcessFiles::folderFor(account);
    return runFolder.isEmpty() ? QString() : QFileInfo(runFolder).path() + QStringLiteral("/SchCheckSumLink/");
}

RunnerMetadataCheck::RunnerMetadataCheck(Account account, QString workFolder)
    : mAccount(std::move(account))
    , mWorkFolder(std::move(workFolder))
{
    if (!mWorkFolder.isEmpty() && !mWorkFolder.endsWith(u'/'))
        mWorkFolder += u'/';
}

QString RunnerMetadataCheck::listLine(const Record &r)
{
    return r.path + u':' + r.checksum + u'$' + twentyDigits(r.modified.isValid() ? r.modified.toSecsSinceEpoch() : 0) + u'$'
           + twentyDigits(r.size) + u'$' + r.fileSeekID + u'$' + r.folderSeekID + u'$' + r.fullPathSeekID;
}

QStringList RunnerMetadataCheck::arguments(const QString &list, const QString &out, const QString &err,
                                           const QString &passwordFile, const QString &keyFile) const
{
    QStringList a{QStringLiteral("--encode"),
                  QStringLiteral("--xml-output"),
                  QStringLiteral("--mdt-check"),
                  QStringLiteral("--files-from=") + list,
                  QStringLiteral("--o=") + out,
                  QStringLiteral("--e=") + err,
                  QStringLiteral("--password-file=") + passwordFile};
    // An account without a key file of its own (the default key) gives the
    // utility no key argument, never one without a value.
    if (!keyFile.isEmpty())
        a << QStringLiteral("--pvt-key=") + keyFile;
    a << mAccount.port << mAccount.user.toLower() + u'@' + mAccount.server + QStringLiteral("::home") + mAccount.destination + u'/';
    return a;
}

RunnerMetadataCheck::Result RunnerMetadataCheck::parseReply(const QString &reply, const std::function<bool()> &cancelled)
{
    Result result;
    for (const QString &line : reply.split(u'\n')) {
        if (cancelled && cancelled())
            break;
        if (line.size() < kReplyLineMinimum)
            continue;
        DedupChecksumData item;
        if (HVSYNCParser::ParseLineStr(line, item, 0) != 0)
            continue;
        const QString name = item.fname();
        if (name.isEmpty())
            continue;
        const qint64 size = item.fileSize().toLongLong();
        const QString status = item.status();
        if (status == QLatin1String("SUCCESS")) {
            result.inSync << name;
            result.inSyncBytes += size;
        } else if (status == QLatin1String("FAILURE")) {
            Record r;
            r.path = name;
            r.size = size;
            r.modified = QDateTime::fromSecsSinceEpoch(item.mdt().toLongLong());
            r.checksum = item.checksum();
            r.fileSeekID = item.fileSeekID();
            r.folderSeekID = item.folderSeekID();
            r.fullPathSeekID = item.fullPathSeekID();
            result.toUpload << r;
        }
    }
    return result;
}

RunnerMetadataCheck::Result RunnerMetadataCheck::check(const QList<Record> &page, const std::function<bool()> &cancelled)
{
    if ((cancelled && cancelled()) || mWorkFolder.isEmpty())
        return {};
    const qint64 n = mFileNumber++;
    const QString list = exchangeFile(mWorkFolder, "mdtCheck-%1.txt", n);
    const QString out = exchangeFile(mWorkFolder, "mdtCheck_OutData-%1.txt", n);
    const QString err = exchangeFile(mWorkFolder, "mdtCheck_ErrorData-%1.txt", n);
    QDir().mkpath(mWorkFolder);
    QStringList lines;
    for (const Record &r : page)
        lines << listLine(r);
    QString why;
    if (!AtomicFile::write(list, PathList::bytes(lines), AtomicFile::Options{}, &why)) {
        HVBackupProgressLogger::progressLogger()->logDedupTrace(QStringLiteral("The metadata list %1 was not written: %2").arg(list, why), true);
        return {};
    }
    QFile::remove(out);
    QFile::remove(err);

    SecretFiles secrets;
    const QString passwordFile = secrets.write(QStringLiteral("password"), mAccount.encodedPassword.toUtf8());
    const QString keyFile =
        mAccount.encodedPrivateKey.isEmpty() ? QString() : secrets.write(QStringLiteral("key"), mAccount.encodedPrivateKey.toUtf8());
    SVCommandExcecuter runner;
    runner.setCommandString(mAccount.executable);
    runner.setCommandArguments(arguments(list, out, err, passwordFile, keyFile));
    runner.setVornServerIP(mAccount.server);
    runner.setServerIP(mAccount.serverIP);
    QString taskError;
    qint32 pid = 0;
    runner.excecute(&taskError, &pid);
    secrets.remove();

    QFile errFile(err);
    const QString errorText = errFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(errFile.readAll()).trimmed() : QString();
    QFile outFile(out);
    Result result = parseReply(outFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(outFile.readAll()) : QString(), cancelled);
    result.errorText = errorText.isEmpty() ? taskError.trimmed() : errorText;
    // Only the utility's own error file names an account-level error.
    if (const std::optional<RunnerCriticalErrors::Finding> critical =
            RunnerCriticalErrors::classify(errorText, {mAccount.account, mAccount.continuousProtection, false, false})) {
        result.critical = critical;
        result.toUpload.clear();
    }
    return result;
}
