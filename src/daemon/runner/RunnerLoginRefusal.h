#pragma once
// Why an account's login check failed, as the daemon's login output (the
// last dry run's output, root's own file) tells it, and what the user and
// the logs are told: the same reading serves a due schedule whose account
// cannot log in and a folder watch whose account has no server.
//   - "account is under maintenance": the account is under maintenance;
//   - "@ERROR: protocol version mismatch": this application is too old for
//     the server (the job is refused; the daemon goes on serving);
//   - "@ERROR: account has been cancelled": the account is cancelled;
//   - anything else, or no output: the account service says whether the
//     account expired (1) or was cancelled (2); otherwise (0) the
//     connection is the likely cause.
#include <QString>

#include <optional>

namespace RunnerLoginRefusal {

enum class Kind { Maintenance, VersionMismatch, Cancelled, Other };

// The daemon's login output file.
QString outputPath();
// Its text (its first megabyte); none without the file.
std::optional<QString> readOutput();
Kind kindOf(const QString &loginOutput);

// The message of an application too old for the server.
QString olderVersionText();
// The failure's own words for the logs of account's job.
QString failureText(Kind kind, const QString &account);

// What a due schedule's refusal writes and sends. expired: the account
// service's answer for Kind::Other (0 active or unknown, 1 expired, 2
// cancelled).
struct Scheduled {
    // Into the schedule trace, the daemon session log and the session log.
    QString failure;
    // To the user (notice, e-mail and session reports).
    QString sent;
    // The schedule trace's line after the send.
    QString report;
    // Whether the account's failure day counts it ("Login Failure").
    bool failureDay = false;
    // Whether the account's failure-days reminder is asked.
    bool reminder = false;
    // Whether the daemon session log gets the schedule's details first
    // (a login that failed for no reason the server gave).
    bool details = false;
};
Scheduled forSchedule(Kind kind, int expired, const QString &account);

} // namespace RunnerLoginRefusal
