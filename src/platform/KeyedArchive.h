#pragma once
// Keyed archives: the object-graph form stored on a binary property list
// with the top-level keys "$archiver" ("NSKeyedArchiver"), "$version"
// (100000), "$top" (root key -> UID) and "$objects" (index 0 is "$null").
//
// Values map as follows:
//   QString, QByteArray            -> a plain string / data object
//   QVariantList / QStringList     -> an array object ("NS.objects")
//   QVariantMap                    -> a dictionary object ("NS.keys", "NS.objects")
//   QDateTime                      -> a date object ("NS.time", seconds since 2001-01-01 UTC)
//   integer, double, bool          -> a number object (a plain plist number in $objects)
//   KeyedArchive::Object           -> an instance of a caller-named class whose
//                                     fields are encoded under their keys
// Inside an Object, integer, double and bool fields are encoded inline
// (as the archiver's encodeInteger/encodeDouble/encodeBool do); every other
// field is an object reference. An invalid QVariant field is "$null".
// A field key that starts with "$" is stored with one more "$", as the
// archiver escapes it, so that it cannot clash with "$class".
//
// Reading gives back QString, QByteArray, QVariantList (NSArray, NSSet and
// their mutable forms), QVariantMap (NSDictionary; keys as strings),
// QDateTime (UTC, to the millisecond), qint64 / double / bool for numbers
// and inline fields, an invalid QVariant for "$null", and Object for every
// other class (its superclasses being the stored chain after the class
// itself, so ending with "NSObject"). A malformed archive (a reference out
// of range, a cycle, nesting deeper than 256, a missing class) reads as an
// invalid QVariant with *ok false.
#include "platform/AtomicFile.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <sys/types.h>

namespace KeyedArchive {

struct Object {
    // The archived class name and its class chain, most specific first;
    // "NSObject" is appended when the chain does not end with it.
    QString className;
    QStringList superclasses;
    QVariantMap fields;

    bool operator==(const Object &o) const
    {
        return className == o.className && superclasses == o.superclasses && fields == o.fields;
    }
    bool operator!=(const Object &o) const { return !(*this == o); }
};

// Archives one root value under rootKey; the binary plist bytes, or empty
// when a value has no archived form (a type other than those above).
QByteArray archive(const QString &rootKey, const QVariant &root);

// The value stored under rootKey; an invalid QVariant (and *ok false) when
// the data is not a keyed archive or has no such key. Objects of classes
// other than the standard collection, string, number, date and data
// classes come back as KeyedArchive::Object.
QVariant unarchive(const QByteArray &data, const QString &rootKey, bool *ok = nullptr);

// File forms of the two above; the write is atomic with the given mode.
bool writeFile(const QString &path, const QString &rootKey, const QVariant &root, mode_t mode = 0600);
// The same with the file's mode and owner in options, so that root writing
// a user's archive hands it to that user ({.owner = uid}).
bool writeFile(const QString &path, const QString &rootKey, const QVariant &root,
               const AtomicFile::Options &options, QString *error = nullptr);
QVariant readFile(const QString &path, const QString &rootKey, bool *ok = nullptr);

} // namespace KeyedArchive

Q_DECLARE_METATYPE(KeyedArchive::Object)
