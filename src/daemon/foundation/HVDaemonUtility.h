#pragma once
// HVDaemonUtility: the class helpers that the daemon's (and the monitor's)
// HVUtility adds to the shared ones: the console user and system facts as
// root sees them, machine identifiers, dates and numbers of the account
// scripts, digests (MD4 through OpenSSL's legacy provider, MD5, HMAC),
// JSON and gzip texts, and flags read from per-user property lists.
//
// System facts come from /proc, DMI (/sys/class/dmi/id) and
// /etc/os-release; nothing runs a shell. Every operation answers a neutral
// value on failure (nil as a null text or an absent value, "", "0", "443",
// "error", "null", "ERROR GETTING FILE MD5", false) and logs nothing.
#include "utility/HVUtility.h"

#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <optional>

class HVDaemonUtility : public HVUtility {
public:
    // ---- Console user, system, machine ----------------------------------
    // The console user when that user has a home folder, else the last one.
    static QString getConsoleUserName();
    // "major.minor.patch" of the system's version (missing parts 0).
    static QString MacOSVersionWithBugfix();
    static bool isOSVersionGreaterThan(int major, int minor);
    static QString machineIDForNullCheck();
    // The file at "MachineDetails" when it holds text; else the model,
    // processor and memory from DMI and /proc, written to that file;
    // else "Hardware model: ...\nActive cpus:    N\n" (not kept).
    static QString machineDetails();
    // The last IPv4 address of the interface list, or "error".
    static QString getIPAddress();
    // The console user's clock form: 24-hour when that user's locale
    // writes times so; false without a console user with a home folder.
    static bool is24HourFormatEnabledRoot();
    // The language the console user reads reports in: that user's message
    // locale (LC_ALL, LC_MESSAGES, then LANG, of ~/.config/locale.conf,
    // else of /etc/locale.conf) when it is "en", "fr", "de" or "es"; else
    // "en".
    static QString consoleUserReportLanguage();
    // text in language, from that language's table when one ships with the
    // daemon and has it; none otherwise.
    static std::optional<QString> reportTextIn(const QString &language, const QString &text);
    // A schedule's time in notices, local time: "MM/dd/yyyy HH:mm" on the
    // 24-hour clock, else "MM/dd/yyyy hh:mm AM" or "PM"; without a clock
    // given, the console user's.
    static QString scheduleTimeString(const QDateTime &time, bool twentyFourHour);
    static QString scheduleTimeString(const QDateTime &time);

    // ---- Names in utility output lines ----------------------------------
    static QString getVornOutFileName1(const QString &line);
    static QString getVornOutSpecialFileName(const QString &line);

    // ---- Dates and numbers ("MM-dd-yyyy HH:mm:ss" in the local zone) -------
    static QString getLogTimeWithMiliSeconds();
    static QString getCurrentGMTTimeInSeconds();
    // Seconds since 1970 as plain digits (64-bit: no 2038 wrap); null for
    // a null or unreadable text.
    static QString convertDateFormatToUnixWithIntegerType(const QString &date);
    static QString convertDateFormatToGMT(const QString &seconds);
    static bool compareDates(const QString &a, const QString &b);
    static QString removePrefixedZeroesFromString(const QString &text);
    static QString appendZeroesToString(const QString &text);
    static qint64 randomNumberBetween(qint64 min, qint64 max);
    static QString randomStringOfLength(int n);
    static QString modifyHavrelUserName(const QString &name) { return name.toLower(); }

    // ---- Digests, HMAC, JSON, gzip --------------------------------------
    // Null when the legacy provider (which holds MD4) cannot be loaded.
    static QString MD4HashOfString(const QString &text);
    static QString hash_stringFromDigest(const QByteArray &bytes);
    static QString MD5HashValueForFilepath(const QString &path);
    static QString get_File_checksum(const QString &path);
    // Algorithm 0 SHA-1, 1 MD5, 2 SHA-256, 3 SHA-384, 4 SHA-512, 5 SHA-224;
    // null for any other number.
    static QString HMACHashOfString(const QString &text, const QString &key, int algorithm);
    static std::optional<QJsonValue> getObjectFromJSONString(const QString &text);
    static QString getJSONstringFromObject(const QVariant &value);
    // The JSON value of Base64-decoded text (absent when not JSON); a text
    // that is not Base64 comes back as itself.
    static QVariant getBase64DecodedObjectFromString(const QString &text);
    static QString getCompressedStringFromString(const QString &text);
    // Null when the text is not Base64 of gzip data, or inflates to more
    // than kMaxInflatedBytes.
    static constexpr qsizetype kMaxInflatedBytes = qsizetype(64) << 20;
    static QString decompressedStringFromString(const QString &text);

    // ---- Per-user files and flags (profile = local user) ------------------
    static QString getVornSrvPort(const QString &profile);
    // Whether the support-mode marker (setting "MagicFile", a root-owned
    // path) exists: the computer is being looked at by support.
    static bool isMagicFileExists();
    static void setUserTypeWithDedupServerState(bool dedup) { setUserTypeWithDedupState(dedup); }
    // The index list is the user's own (0600), never writable by others.
    static QString getFileIndexForDedupUser(const QString &user);
    static void setFileIndexForDedupUser(const QString &user, const QString &index);
    static bool shouldRetainCoreOperationFiles();
    static bool shouldFollowPollingFlowForUser(const QString &user, const QString &profile);
    static bool isRealDedupUser(const QString &user, const QString &profile);
    static void removeMachineDeleteEntryForUser(const QString &user, const QString &profile);
};
