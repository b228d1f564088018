#pragma once
// What a classic account's login check does between its tries: the job
// runner installs the object that may ask the account's server names again
// (the account-details script) and spread them into the account's files, so
// that the next try connects to the server the account has now.
#include "foundation/InstalledInterface.h"

#include <QString>

#include <functional>

class QObject;

class ClassicLoginServers : public InstalledInterface<ClassicLoginServers> {
public:
    struct Account {
        QString account;     // the account user name
        QString profile;     // the profile whose files hold it
        QString classicUser; // the storage user name the utility logs in as
        QString server;      // the storage server of the try that failed
        bool tunnel = false; // the run connects through the local tunnel
    };

    virtual ~ClassicLoginServers() { uninstall(this); }

    // Told after a failed try. next is called once, on context's thread and
    // only while context lives, with the server the next try connects to
    // (the same server when nothing changed); it is never held back for
    // long, whatever the script does.
    virtual void afterFailedLogin(const Account &account, QObject *context, std::function<void(const QString &server)> next) = 0;
};
