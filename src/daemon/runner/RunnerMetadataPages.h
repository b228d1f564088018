#pragma once
// The metadata check of a job runner backup for an account that does not
// deduplicate: each page of the upload list read from the file index goes
// past the storage utility first, so that files the server already holds
// as they are here are not sent again. The job runner installs the object
// that runs the check; without it every file goes up.
#include "foundation/InstalledInterface.h"

#include <QList>
#include <QString>

#include <functional>

class RunnerMetadataPages : public InstalledInterface<RunnerMetadataPages> {
public:
    virtual ~RunnerMetadataPages() { uninstall(this); }

    struct Account {
        QString account, profile;
        QString executable;
        QString user, server, serverIP;
        QString port;              // "--port=<n>"
        QString encodedPassword, encodedPrivateKey;
        QString destination;       // the uploads' folder below the account's top, "/<computer>"
    };
    struct File {
        QString path;
        qint64 size = 0;
        qint64 modified = 0;       // seconds since 1970
    };
    struct Checked {
        QList<File> toUpload;
        qint64 inSync = 0, inSyncBytes = 0;
        // Not empty: an account-level error ends the run with this message
        // (the account's clients told).
        QString endMessage;
    };
    // Checks one page; blocks while the utility runs. stop: the run stops.
    using Checker = std::function<Checked(const QList<File> &page, const std::function<bool()> &stop)>;

    // A checker for one run of account (its running file numbers its own).
    virtual Checker checkerFor(const Account &account) = 0;
};
