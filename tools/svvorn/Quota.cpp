// The quota command: the account's total and used storage and its number
// of files, as one record.
//
//   --get-quota       the live figures: totalquota, quota_used, files_count
//   --quota-fromfile  the figures of the server's quota file: totalquota,
//                     usedquota (the figure, a blank and the time it was
//                     taken) and filecount
//
// The figures come from the account record (account.plist): "quota_total",
// "quota_used" and "quota_files". A used figure or file count that the
// record does not hold is measured in the store: every byte the account
// keeps (files, earlier versions, trash; not transfers in progress) and the
// number of its current files. Without "quota_total" the record carries no
// total. The account service stand-in reads the same record the same way.
#include "Commands.h"
#include "ExitCodes.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>

namespace Svvorn {

namespace {

struct Usage {
    qint64 bytes = 0;
    qint64 files = 0;
};

// Regular files below a folder, symbolic links not followed.
Usage measure(const QString &folder)
{
    Usage usage;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        usage.bytes += info.size();
        ++usage.files;
    }
    return usage;
}

// A figure of the record as text (the record may hold an integer or a
// text); a null text when the record has none.
QString recordFigure(const Account &account, const char *key)
{
    const QVariant value = account.settings().value(QLatin1String(key));
    if (!value.isValid())
        return QString();
    return value.toString().trimmed();
}

} // namespace

int runQuota(RunContext &context)
{
    const Account &account = context.account;
    QString used = recordFigure(account, "quota_used");
    QString files = recordFigure(account, "quota_files");
    if (used.isNull() || files.isNull()) {
        const QString top = account.folder();
        const Usage live = measure(top + QStringLiteral("/files"));
        if (used.isNull()) {
            const qint64 kept = live.bytes + measure(top + QStringLiteral("/versions")).bytes
                                + measure(top + QStringLiteral("/trash")).bytes;
            used = QString::number(kept);
        }
        if (files.isNull())
            files = QString::number(live.files);
    }
    const QString total = recordFigure(account, "quota_total");

    Record record;
    if (!total.isNull())
        record.add(QStringLiteral("totalquota"), total);
    if (context.invocation.has(QStringLiteral("--quota-fromfile"))) {
        record.add(QStringLiteral("usedquota"), used + u' ' + listingDate(QDateTime::currentDateTime()))
            .add(QStringLiteral("filecount"), files);
    } else {
        record.add(QStringLiteral("quota_used"), used).add(QStringLiteral("files_count"), files);
    }
    context.streams.out.writeLine(record.toLine());
    return kExitOk;
}

} // namespace Svvorn
