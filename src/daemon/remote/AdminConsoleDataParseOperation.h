#pragma once
// The administrator's full settings document ("Admin" root, one "User"
// element with "id" per sub-account, one element per setting inside it)
// read into sub-account -> element key -> attributes. The schedule values
// "nxttrftime", "email", "mailnoti" and "freq" are keyed "<name>_<set>";
// other platforms' backup sets are skipped.
//
// The reader takes no document type declaration and expands no entity;
// documents above 16 MiB are refused whole.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class AdminConsoleDataParseOperation {
public:
    static constexpr qsizetype kMaxBytes = qsizetype(16) << 20;

    explicit AdminConsoleDataParseOperation(const QByteArray &xml);

    // The users completed before any error.
    QMap<QString, QVariantMap> parsedDict() const { return mParsed; }
    // The users in document order; empty when the document is malformed.
    QStringList parsedUsers() const { return mUsers; }
    bool hadError() const { return mError; }

private:
    QMap<QString, QVariantMap> mParsed;
    QStringList mUsers;
    bool mError = false;
};
