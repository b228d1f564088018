#include "runner/RunnerMetadataChecker.h"

#include "runner/RunnerMetadataCheck.h"

#include <QDateTime>
#include <QSet>

#include <memory>

RunnerMetadataPages::Checker RunnerMetadataChecker::checkerFor(const Account &a)
{
    RunnerMetadataCheck::Account account;
    account.account = a.account;
    account.executable = a.executable;
    account.user = a.user;
    account.server = a.server;
    account.serverIP = a.serverIP;
    account.port = a.port;
    account.encodedPassword = a.encodedPassword;
    account.encodedPrivateKey = a.encodedPrivateKey;
    account.destination = a.destination;
    // One check object per run: its pages number their exchange files on.
    auto check = std::make_shared<RunnerMetadataCheck>(account, RunnerMetadataCheck::workFolderFor(a.account));
    return [check, user = a.account, profile = a.profile](const QList<File> &page, const std::function<bool()> &stop) {
        QList<RunnerMetadataCheck::Record> records;
        records.reserve(page.size());
        for (const File &f : page) {
            RunnerMetadataCheck::Record r;
            r.path = f.path;
            r.size = f.size;
            r.modified = QDateTime::fromSecsSinceEpoch(f.modified);
            records << r;
        }
        const RunnerMetadataCheck::Result result = check->check(records, stop);
        Checked checked;
        if (result.critical) {
            RunnerAccountErrors *errors = RunnerAccountErrors::installed();
            const std::optional<QString> told = errors ? errors->endsRun(result.errorText, user, profile, false) : std::nullopt;
            checked.endMessage = told.value_or(result.critical->message);
            return checked;
        }
        // Only a file the server says it holds as it is here stays back:
        // one the utility did not answer for (a failed run, a cut reply)
        // goes up, rather than being left out of the backup unnoticed.
        const QSet<QString> inSync(result.inSync.cbegin(), result.inSync.cend());
        for (const File &f : page) {
            if (inSync.contains(f.path)) {
                ++checked.inSync;
                checked.inSyncBytes += f.size;
            } else {
                checked.toUpload.append(f);
            }
        }
        return checked;
    };
}
