#pragma once
// UtilityArgumentRequest: what the caller of an argument set of the
// storage-service utility supplies (SVSupportFileManager::
// getArgumentsForOperationType). Every value is a text; each set reads only
// the keys it needs, and a value the caller leaves out is null (a set then
// fills the option with the empty text). Numbers read from the map become
// their decimal texts.
//
// Keys, exactly as the callers' dictionaries spell them:
//   "proxyargument"  the utility's proxy argument, complete ("--proxy=...")
//   "deviceid"       the server's identifier of the backed-up computer
//   "filepath"       a server path, appended to the home target
//   "filesfrom"      the path of a file that lists the items
//   "enddate"        the end date of a snapshot
//   "nickname"       the computer's nickname
//   "version"        the operating-system version
//   "location"       a location word
//   "ruzPath"        the utility's own path (set 3)
//   "poratbleDest"   the portable-drive destination path
//   "output", "error" the output and error file paths (set 3)
//   "server-root"    the server root (set 3)
//   "root", "serachkey" the root folder and the text of a search
//   "folderVersion"  a number of earlier versions
//   "rowid", "flrowid" row identifiers of a paged search
//
// The argument list comes back as a UtilityArgumentList: the arguments and
// the secret files they name. Keep the list (or its `secrets`) until the
// utility has finished: when the last copy goes, the files go with it.
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

// Owned by the list below; SecretFiles.h tells what it does.
class SecretFiles;

struct UtilityArgumentRequest {
    QString proxyargument;
    QString deviceid;
    QString filepath;
    QString filesfrom;
    QString enddate;
    QString nickname;
    QString version;
    QString location;
    QString ruzPath;
    QString poratbleDest;
    QString output;
    QString error;
    QString serverRoot; // "server-root"
    QString root;
    QString serachkey;
    QString folderVersion;
    QString rowid;
    QString flrowid;

    // Unknown keys are ignored; a key that is absent or holds no value
    // leaves its field null.
    static UtilityArgumentRequest fromMap(const QVariantMap &map);
    // The fields that are not null, under their keys.
    QVariantMap toMap() const;

    // The utility's proxy argument from the proxy settings list (file code
    // 98, "ProxySetting"), as the controllers pass it in "proxyargument":
    // with "ProxyEnable" 1 the list's address and port, and with
    // "ProxyAuthEnable" 1 also its user name and unscrambled password;
    // otherwise none of them. "--proxy=" when user name and address are
    // both empty, "--proxy=:@<address>:<port>" without a user name, else
    // "--proxy=<user>:<password>@<address>:<port>". A missing or unreadable
    // list gives "--proxy=". The argument set never passes the password on:
    // see SVSupportFileManager::getArgumentsForOperationType.
    static QString proxyArgumentFromSettings();

    bool operator==(const UtilityArgumentRequest &) const = default;
};

struct UtilityArgumentList {
    QStringList arguments;
    // The password, key and proxy-password files the arguments name.
    std::shared_ptr<SecretFiles> secrets;
};
