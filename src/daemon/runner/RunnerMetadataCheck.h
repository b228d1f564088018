#pragma once
// The metadata check of a job runner backup for an account that does not
// deduplicate: a page of the set's files goes to the storage utility
// ("--mdt-check"), which answers per file whether the server's copy has
// the file's size and modification time. Those count in sync and are not
// sent; the others come back as the files to upload.
//
// The exchange files lie in the account's dedup working folder
// ("SchCheckSumLink" beside its run folder) and carry a running number:
// "mdtCheck-<n>.txt" (the list), "mdtCheck_OutData-<n>.txt" and
// "mdtCheck_ErrorData-<n>.txt" (the utility's answer and errors); one check
// uses one number and the next check the next.
//
// An error text that holds an account-level error (RunnerCriticalErrors)
// ends the page with that finding and nothing to upload: the run has to
// stop, not send its files into a refused account. Any other error text
// leaves the answer read as it is (a missing answer: nothing in sync,
// nothing to upload). The password and the private key reach the utility
// as paths of 0600 files that exist for the check alone.
#include "runner/RunnerCriticalErrors.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class RunnerMetadataCheck {
public:
    static constexpr int kReplyLineMinimum = 76;

    struct Account {
        QString account;           // the account user name (messages)
        QString executable;        // the storage utility
        QString user;              // the storage user name
        QString server;            // the storage server
        QString serverIP;          // its address, for the utility's retries
        QString port;              // the port argument, "--port=<n>"
        QString encodedPassword;   // the utility-encoded password
        QString encodedPrivateKey; // the utility-encoded private key, may be empty
        bool continuousProtection = false;
        // The folder below the account's top that the files were sent to
        // ("/<computer>"); empty: the top.
        QString destination;
    };

    // One file of a page (what the account's file index knows of it).
    struct Record {
        QString path;
        qint64 size = 0;
        QDateTime modified;
        QString checksum, fileSeekID, folderSeekID, fullPathSeekID;
        bool operator==(const Record &) const = default;
    };

    struct Result {
        QList<Record> toUpload;
        QStringList inSync;     // the paths found in sync
        qint64 inSyncBytes = 0;
        QString errorText;      // what the utility wrote to its error file
        std::optional<RunnerCriticalErrors::Finding> critical;
    };

    // The working folder of the account's run; null for a name that cannot
    // be a path component.
    static QString workFolderFor(const QString &account);

    RunnerMetadataCheck(Account account, QString workFolder);

    // The list line of one file: "<path>:<checksum>$<mtime>$<size>$<file
    // seek>$<folder seek>$<full-path seek>", both numbers 20 digits.
    static QString listLine(const Record &record);
    // The utility's arguments for one check.
    QStringList arguments(const QString &list, const QString &out, const QString &err, const QString &passwordFile,
                          const QString &keyFile) const;
    // The utility's answer: in-sync files counted, the others to upload.
    // Reading stops (with what was read) once cancelled says so.
    static Result parseReply(const QString &reply, const std::function<bool()> &cancelled = {});

    // Checks one page (blocks until the utility has ended). A cancelled run
    // checks nothing.
    Result check(const QList<Record> &page, const std::function<bool()> &cancelled = {});

    // The running number of the next check's files.
    qint64 fileNumber() const { return mFileNumber; }
    void setFileNumber(qint64 n) { mFileNumber = n; }

private:
    Account mAccount;
    QString mWorkFolder;
    qint64 mFileNumber = 0;
};
