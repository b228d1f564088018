#pragma once
// The listing request of a classic account: the account's web server is
// asked to write the account's file list into its listing files, and its
// presence script is asked until it says the list is ready.
//
// The old listing files are asked away first (their reply is ignored), so
// that an old list is never taken for the new one. The listing request
// posts the user name and password in the form body (never in a query),
// and is tried again up to six times, 180 s apart, when it fails; a reply
// that says "Invalid" ends the listing. The presence script is asked with
// num=1, then num=2, in up to three passes 300 s apart; a reply whose
// second ":"-separated field is "yes" means ready. Every request has a
// bounded wait; all of it runs on the mirror update's thread.
#include <QByteArray>
#include <QString>

#include <optional>

namespace ClassicListingRequest {

// Whether a presence reply says the list is ready ("a:yes", "a:yes:more";
// not "yes").
bool isReady(const QByteArray &reply);
// The presence script's host: a host beginning with "web" asks the "app"
// host of the same name.
QString probeHost(const QString &host);

struct Account {
    QString host;   // host[:port] of the account's web server
    QString user;
    QString password;
    // An account of the older web servers: its listing and delete scripts
    // are the ones without "_long".
    bool w2 = false;
};

// Whether the profile's last sign-in maps the user name to a server whose
// name begins with "www." (an account of the older web servers).
bool isW2Account(const QString &profile, const QString &user);

struct Waits {
    int requestRetries = 6;
    qint64 retryWaitMs = 180000;
    int probePasses = 3;
    qint64 passWaitMs = 300000;
    qint64 requestTimeoutMs = 7200000;
    qint64 probeTimeoutMs = 900000;
    // The wait for the final list before it is fetched.
    int finalProbes = 25;
    qint64 finalWaitMs = 300000;
};

enum class Result { Ready, NotReady, Invalid };

Result requestListing(const Account &account, const Waits &waits = {});
// Once the list is ready, whether its final file is: the presence script
// is asked with num=2 on the account's own web server (not the probe's
// host), up to 25 times, 300 s apart. A "yes" to num=1 alone says no more
// than that the server has begun the list; fetching it then could take a
// list still being written for the account's whole content.
bool waitForFinalList(const Account &account, const Waits &waits = {});
// Asks the server to remove the account's listing files (before a new
// listing, and once the list has been downloaded); the reply is not read.
void deleteListingFiles(const Account &account, qint64 timeoutMs);

// One form POST to a script of the account's web server (host[:port],
// HTTPS): the reply body, or none when the request failed (*why then says
// why).
std::optional<QByteArray> postForm(const QString &host, const QString &path, const QByteArray &body, qint64 timeoutMs,
                                   QString *why = nullptr);

} // namespace ClassicListingRequest
