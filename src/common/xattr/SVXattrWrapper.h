#pragma once
// SVXattrWrapper: the extended attributes of one path, read and written as
// raw bytes, with links followed or not (traverseLink NO acts on the link
// itself).
//
// Names. Attribute names in our lists are in the unprefixed form other
// systems use ("com.example.tag"); Linux names carry a namespace. The
// mapping, both ways:
//   Linux "user.<name>"   <->  "<name>"
//   Linux "<ns>.<name>" of any other namespace (trusted, security, system)
//                         <->  "org.solvane.linux.<ns>.<name>"
// So a list saved here or elsewhere reads back the same, and an unprefixed
// name always lands in the user namespace. When writing, only the user
// namespace and the two POSIX ACL names ("system.posix_acl_access",
// "system.posix_acl_default") are applied: security labels, capabilities
// and trusted attributes from a list that came back from the server are
// never written (a restored file must not gain capabilities that way).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class SVXattrWrapper {
public:
    SVXattrWrapper() = delete;

    // The list form of a Linux name, and the Linux name of a list name
    // (absent when that name is never written here).
    static QString listName(const QString &linuxName);
    static std::optional<QString> linuxName(const QString &listName);

    // The attribute names (list form); empty when none or unreadable.
    static QStringList allKeysAtPath(const QString &path, bool traverseLink);
    // The attribute's bytes, or absent when it cannot be read.
    static std::optional<QByteArray> dataForKey(const QString &key, const QString &path, bool traverseLink);
    // Creates or replaces the attribute; false when it cannot be written
    // (or its name is one that is never written here).
    static bool setData(const QByteArray &data, const QString &key, const QString &path, bool traverseLink);
    // Every readable attribute, name -> QByteArray.
    static QVariantMap allXattributes(const QString &path, bool traverseLink);
    // Writes every entry; false when one could not be written.
    static bool setAllXattributes(const QVariantMap &attributes, const QString &path, bool traverseLink);
    static bool removeXAttribute(const QString &key, const QString &path, bool traverseLink);
    // YES when an attribute's value, read as UTF-8, holds "brokMACS": the
    // file is still being copied.
    static bool isTemporaryFile(const QString &path, bool traverseLink);
};
