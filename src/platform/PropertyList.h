#pragma once
// Property lists (XML and binary) through libplist, mapped onto QVariant:
//   dictionary -> QVariantMap        array   -> QVariantList
//   string     -> QString            integer -> qint64
//   real       -> double             boolean -> bool
//   date       -> QDateTime (UTC)    data    -> QByteArray
// Writing accepts the same types, plus the other integer types, QStringList
// and QVariantHash. A keyed-archive UID reads back as a PropertyList::Uid
// from binary (XML has no UID type: it is written and read as {"CF$UID": n}).
// Dates keep the millisecond in binary and whole seconds in XML (the XML
// form's own precision); libplist 2.2 stores 32-bit seconds from 2001, so
// dates outside about 1933-2069 are clamped to that range. An invalid
// QDateTime, like an invalid QVariant, has no plist form.
#include "platform/AtomicFile.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <sys/types.h>

namespace PropertyList {

enum class Format { Xml, Binary };

// A keyed-archive object reference (a plist UID value).
struct Uid {
    quint64 value = 0;
    bool operator==(const Uid &o) const { return value == o.value; }
};

// Parses XML or binary data (told apart by the data itself). Returns an
// invalid QVariant and sets *error when the data is not a property list.
QVariant fromData(const QByteArray &data, QString *error = nullptr);

// Serialises a value; an empty result when a value has no plist form.
QByteArray toData(const QVariant &value, Format format = Format::Xml);

// Reads a file; an invalid QVariant when it is missing or unreadable.
QVariant readFile(const QString &path, QString *error = nullptr);

// The dictionary at path, or an empty map when the file is missing, is not
// a property list, or does not hold a dictionary.
QVariantMap readDictionary(const QString &path);

// Writes atomically: a temporary file beside the target, fsync, then
// rename over the target, which ends with exactly the given mode.
// Parent folders are not created. Returns false on any failure, leaving the
// previous file untouched.
bool writeFile(const QString &path, const QVariant &value, Format format = Format::Xml,
               mode_t mode = 0600, QString *error = nullptr);
// The same with the file's mode and owner in options, so that root writing
// a user's file hands it to that user ({.owner = uid}).
bool writeFile(const QString &path, const QVariant &value, Format format, const AtomicFile::Options &options,
               QString *error = nullptr);

} // namespace PropertyList

Q_DECLARE_METATYPE(PropertyList::Uid)
