#pragma once
#include <optional>
// The endpoints of the account-service stand-in. Each later endpoint is one
// more add() in ServiceRoutes.cpp.
#include "HttpService.h"

#include <QHash>
#include <QVariantMap>

class ServiceRoutes {
public:
    explicit ServiceRoutes(const ServiceOptions &options);
    const RouteTable *table() const { return &mTable; }

private:
    RouteTable mTable;
    QHash<QString, int> mCalls;   // per path, for scripted replies
};

// For the stand-in's other route files: whether the store holds the
// account and the clear password is its password.
// A signed-in account's folder (<store>/<server>/<user>) and record
// (account.plist).
struct StandinAccount {
    QString folder;
    QVariantMap record;
};
std::optional<StandinAccount> standinAccount(const QString &store, const QString &user, const QString &password);
bool standinSignIn(const QString &store, const QString &user, const QString &password);
// The account of a name, without its password (the browser sign-ins).
std::optional<StandinAccount> standinAccountNamed(const QString &store, const QString &user);
// Writes an account record (account.plist) as an XML property list. A
// record that exists keeps its owner, group and mode: the storage-service
// stand-in, run as the account's user, reads the same file. A new one is
// 0644.
bool standinWriteRecord(const QString &path, const QVariantMap &record);
// The fields of a form body, decoded.
QHash<QString, QString> standinFormFields(const QByteArray &body);
// A field sealed by the clients under the login request key, opened (the
// random first block dropped); none when it does not open.
std::optional<QString> openSealedField(const QString &field, const QString &key);
