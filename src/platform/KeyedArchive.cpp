/*
 * Converts between QVariant trees and the NSKeyedArchiver layout, in which values sit in one flat
 * object list and point to each other by index. Writing first flattens the tree into that list,
 * then wraps it with a named root reference and hands it to PropertyList as a binary plist.
 * Reading checks the wrapper, then follows references from the root and rebuilds the tree,
 * refusing cycles, excessive nesting and malformed entries. Both directions keep a failure flag
 * that stays set once raised, and a flagged result is dropped whole, so callers never get half an
 * archive.
 */
#include "platform/KeyedArchive.h"

#include "platform/OwnFileReader.h"

#include "platform/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSet>

#include <cmath>
#include <limits>

namespace KeyedArchive {

namespace {

using PropertyList::Uid;

// Keyed-archive dates count seconds from 2001-01-01 00:00:00 UTC.
const qint64 kEpoch2001Ms = 978307200LL * 1000;
// How deep object references may nest before an archive counts as malformed.
const int kMaxDepth = 256;

// Entry 0 of the object list. References to it stand for "no value" in both directions.
const QString kNull = QStringLiteral("$null");
const QString kClass = QStringLiteral("$class");
const QString kClassName = QStringLiteral("$classname");
const QString kClasses = QStringLiteral("$classes");
const QString kObjects = QStringLiteral("NS.objects");
const QString kKeys = QStringLiteral("NS.keys");
const QString kTime = QStringLiteral("NS.time");
const QString kNSObject = QStringLiteral("NSObject");

// Bool counts as a number here, so true and false take the same paths as integers, both in fields
// and as dictionary keys.
bool isNumber(int type)
{
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// A number in the plist forms: qint64 (quint64 past its range), double, bool.
QVariant plainNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return QVariant(v.toBool());
    case QMetaType::Double:
    case QMetaType::Float:
        return QVariant(v.toDouble());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        // Unsigned values become signed whenever they fit: 5 turns into a qint64, while
        // 9223372036854775808, one past the signed maximum, stays a quint64 instead of wrapping to
        // a negative number.
        const quint64 u = v.toULongLong();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return QVariant(u);
        return QVariant(qint64(u));
    }
    default:
        return QVariant(v.toLongLong());
    }
}

// Keys starting with "$" belong to the format, so a field named "$class" is stored as "$$class"
// and cannot collide with the real class reference. A key such as "name" is unchanged.
QString escapeKey(const QString &key)
{
    return key.startsWith(QLatin1Char('$')) ? QLatin1Char('$') + key : key;
}

// Takes off exactly one "$", so "$$class" becomes "$class" again and "$$$a" becomes "$$a". A key
// with a single leading "$" was not escaped and stays as it is.
QString unescapeKey(const QString &key)
{
    return key.startsWith(QLatin1String("$$")) ? key.mid(1) : key;
}

// Flattens one value tree into the object list. An Encoder serves one root: objects and the class
// cache grow together, and the cached references are only valid for this list.
class Encoder {
public:
    // Starting with "$null" makes index 0 the null reference, so the first real value gets index
    // 1.
    QVariantList objects{QVariant(kNull)};
    // Once set, encode answers reference 0 at once and the list may hold unfilled slots, so look
    // at this flag before using objects.
    bool failed = false;

    // The reference of a value (0, "$null", for an invalid one).
    Uid encode(const QVariant &v)
    {
        if (!v.isValid() || failed)
            return Uid{0};
        const int type = v.typeId();
        if (type == qMetaTypeId<Object>())
            return encodeObject(v.value<Object>());
        if (isNumber(type))
            return append(plainNumber(v));
        switch (type) {
        case QMetaType::QString:
            return append(QVariant(v.toString()));
        case QMetaType::QByteArray:
            return append(QVariant(v.toByteArray()));
        case QMetaType::QDateTime: {
            const QDateTime when = v.toDateTime();
            // An invalid date is archived as null and does not fail the archive.
            if (!when.isValid())
                return Uid{0};
            // The slot is reserved before the parts are encoded, so a container comes before its
            // contents; the root is thereby always entry 1. It is filled by index at the end,
            // because appending the parts may move the list's storage.
            const Uid self = reserve();
            QVariantMap date;
            date.insert(kTime, double(when.toMSecsSinceEpoch() - kEpoch2001Ms) / 1000.0);
            date.insert(kClass, QVariant::fromValue(classRef({QStringLiteral("NSDate"), kNSObject})));
            objects[qsizetype(self.value)] = date;
            return self;
        }
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            const Uid self = reserve();
            QVariantList refs;
            // Items are stored as references, numbers included. Equal values are not merged: a
            // list holding "x" twice adds two string entries.
            for (const QVariant &item : v.toList())
                refs.append(QVariant::fromValue(encode(item)));
            QVariantMap array;
            array.insert(kObjects, refs);
            array.insert(kClass, QVariant::fromValue(classRef(
                {QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"), kNSObject})));
            objects[qsizetype(self.value)] = array;
            return self;
        }
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash: {
            const Uid self = reserve();
            // Going through a map gives sorted keys, so a hash is written in a stable order. Keys
            // and values go into two parallel lists, matched by position. As the root, {"a": "b"}
            // takes entry 1 for the dictionary, 2 for "a", 3 for "b" and 4 for the class.
            const QVariantMap map = v.toMap();
            QVariantList keys, values;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                keys.append(QVariant::fromValue(encode(QVariant(it.key()))));
                values.append(QVariant::fromValue(encode(it.value())));
            }
            QVariantMap dict;
            dict.insert(kKeys, keys);
            dict.insert(kObjects, values);
            dict.insert(kClass, QVariant::fromValue(classRef(
                {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"), kNSObject})));
            objects[qsizetype(self.value)] = dict;
            return self;
        }
        default:
            failed = true;   // no archived form
            return Uid{0};
        }
    }

private:
    QHash<QString, quint64> mClasses;   // class chain (joined) -> its reference

    // The empty slot must be filled by the caller before the list is written; the decoder rejects
    // an entry without a value.
    Uid reserve()
    {
        objects.append(QVariant());
        return Uid{quint64(objects.size() - 1)};
    }

    Uid append(const QVariant &plain)
    {
        objects.append(plain);
        return Uid{quint64(objects.size() - 1)};
    }

    // One class descriptor per class chain, shared by all its instances.
    Uid classRef(const QStringList &chain)
    {
        // The whole chain is the key, not just the class name, so two objects of the same class
        // name but different superclasses get separate descriptors.
        const QString key = chain.join(QLatin1Char('\n'));
        const auto it = mClasses.constFind(key);
        if (it != mClasses.constEnd())
            return Uid{it.value()};
        QVariantMap descriptor;
        descriptor.insert(kClassName, chain.first());
        descriptor.insert(kClasses, chain);
        const Uid ref = append(descriptor);
        mClasses.insert(key, ref.value);
        return ref;
    }

    Uid encodeObject(const Object &object)
    {
        // The class name is what the decoder uses to choose a form, so an object without one fails
        // the whole archive.
        if (object.className.isEmpty()) {
            failed = true;
            return Uid{0};
        }
        QStringList chain{object.className};
        for (const QString &name : object.superclasses) {
            // Skips the class's own name at the head of the superclasses and any empty names.
            // Class "Foo" with superclasses "Foo", "Base" gives "Foo", "Base", "NSObject".
            if (!(chain.size() == 1 && name == object.className) && !name.isEmpty())
                chain.append(name);
        }
        // The root class is added only when it is not already last, so a decoded object, whose
        // superclasses already end in it, does not gain another when written again.
        if (chain.last() != kNSObject)
            chain.append(kNSObject);

        const Uid self = reserve();
        QVariantMap dict;
        for (auto it = object.fields.cbegin(); it != object.fields.cend(); ++it) {
            const QVariant &value = it.value();
            // Numbers are stored directly in the instance, unlike those in lists and dictionaries.
            // Other values, null included, become references.
            if (isNumber(value.typeId()))
                dict.insert(escapeKey(it.key()), plainNumber(value));
            else
                dict.insert(escapeKey(it.key()), QVariant::fromValue(encode(value)));
        }
        dict.insert(kClass, QVariant::fromValue(classRef(chain)));
        objects[qsizetype(self.value)] = dict;
        return self;
    }
};

// The whole archive as a property-list value; invalid when a value has no
// archived form.
QVariant archiveValue(const QString &rootKey, const QVariant &root)
{
    Encoder encoder;
    // The flag is checked right after encoding because the reference alone tells nothing: 0 is
    // returned for a failure and for a valid null alike.
    const Uid top = encoder.encode(root);
    if (encoder.failed)
        return QVariant();
    QVariantMap archive;
    archive.insert(QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver"));
    archive.insert(QStringLiteral("$version"), qint64(100000));
    archive.insert(QStringLiteral("$top"), QVariantMap{{rootKey, QVariant::fromValue(top)}});
    archive.insert(QStringLiteral("$objects"), encoder.objects);
    return archive;
}

// A reference: a plist UID, or its XML form {"CF$UID": n}.
bool isUid(const QVariant &v)
{
    if (v.typeId() == qMetaTypeId<Uid>())
        return true;
    if (v.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap m = v.toMap();
    // The size is tested first, since first() and firstKey() need a non-empty map. Negative
    // numbers are refused because uidValue would turn them into huge unsigned indexes.
    return m.size() == 1 && m.first().typeId() == QMetaType::LongLong && m.firstKey() == QLatin1String("CF$UID")
        && m.first().toLongLong() >= 0;
}

// Call only after isUid has accepted the value; the map form is read without further checks.
quint64 uidValue(const QVariant &v)
{
    if (v.typeId() == qMetaTypeId<Uid>())
        return v.value<Uid>().value;
    return quint64(v.toMap().first().toLongLong());
}

// Rebuilds values by following references, with decode and decodeInstance calling each other for
// nested objects. It keeps a reference to the object list, not a copy, so the list must outlive
// the decoder.
class Decoder {
public:
    explicit Decoder(const QVariantList &objects) : mObjects(objects) {}
    bool failed = false;

    QVariant decodeRef(const QVariant &ref, int depth)
    {
        if (!isUid(ref))
            return fail();
        return decode(uidValue(ref), depth);
    }

private:
    const QVariantList &mObjects;
    QHash<quint64, QVariant> mDone;   // shared references decode once
    QSet<quint64> mActive;            // the references being decoded (cycles)

    // Lets a caller flag the failure and return in one statement. An invalid result alone is no
    // sign of failure, as null decodes to the same, so callers test the flag.
    QVariant fail()
    {
        failed = true;
        return QVariant();
    }

    QVariant decode(quint64 index, int depth)
    {
        if (failed)
            return QVariant();
        // Null is answered before the range check and without reading the entry.
        if (index == 0)
            return QVariant();
        // An index still in mActive is an ancestor of itself: if entry 1 holds 2 and 2 holds 1,
        // the second visit to 1 fails here instead of recursing without end. The range check also
        // protects the at() below.
        if (index >= quint64(mObjects.size()) || depth > kMaxDepth || mActive.contains(index))
            return fail();
        const auto done = mDone.constFind(index);
        if (done != mDone.constEnd())
            return done.value();

        // Held only while the entry's parts are decoded. Removing it afterwards lets siblings
        // share an object: a list with the same reference twice decodes it once and takes the
        // second from mDone.
        mActive.insert(index);
        const QVariant &stored = mObjects.at(qsizetype(index));
        QVariant result;
        switch (stored.typeId()) {
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Bool:
        case QMetaType::QDateTime:
            result = stored;
            break;
        case QMetaType::QVariantMap:
            result = decodeInstance(stored.toMap(), depth);
            break;
        default:
            // A bare list or a reference is not accepted as an entry; lists have to come as
            // instances with a class.
            result = fail();
        }
        mActive.remove(index);
        if (failed)
            return QVariant();
        mDone.insert(index, result);
        return result;
    }

    // Returns the class name followed by its superclasses, or an empty list if the descriptor is
    // unusable. The descriptor is read straight from the object list, since it has no class of its
    // own and decodeInstance would reject it.
    QStringList classChain(const QVariantMap &instance, int depth)
    {
        const QVariant ref = instance.value(kClass);
        if (!isUid(ref))
            return {};
        const quint64 index = uidValue(ref);
        if (index == 0 || index >= quint64(mObjects.size()))
            return {};
        const QVariantMap descriptor = mObjects.at(qsizetype(index)).toMap();
        const QVariant name = descriptor.value(kClassName);
        if (name.typeId() != QMetaType::QString || name.toString().isEmpty())
            return {};
        QStringList chain{name.toString()};
        const QVariant classes = descriptor.value(kClasses);
        if (classes.typeId() == QMetaType::QVariantList) {
            const QVariantList list = classes.toList();
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (list.at(i).typeId() != QMetaType::QString)
                    return {};
                const QString entry = list.at(i).toString();
                // The class list normally repeats the class name first, and that repeat is
                // dropped. Name "Foo" with classes "Foo", "NSObject" gives "Foo", "NSObject".
                // Without a class list the chain is the name alone.
                if (!(i == 0 && entry == chain.first()))
                    chain.append(entry);
            }
        }
        return chain;
    }

    // A missing key fails like a wrong type. On failure *out may hold the items decoded so far, so
    // it must not be used.
    bool refList(const QVariantMap &instance, const QString &key, int depth, QVariantList *out)
    {
        const QVariant v = instance.value(key);
        if (v.typeId() != QMetaType::QVariantList)
            return false;
        for (const QVariant &ref : v.toList()) {
            out->append(decodeRef(ref, depth + 1));
            if (failed)
                return false;
        }
        return true;
    }

    QVariant decodeInstance(const QVariantMap &instance, int depth)
    {
        const QStringList chain = classChain(instance, depth);
        if (chain.isEmpty())
            return fail();
        const QString &name = chain.first();

        if (name == QLatin1String("NSArray") || name == QLatin1String("NSMutableArray")
            || name == QLatin1String("NSSet") || name == QLatin1String("NSMutableSet")
            || name == QLatin1String("NSOrderedSet") || name == QLatin1String("NSMutableOrderedSet")) {
            // Sets and ordered sets become plain lists too; the kind of collection is lost, and
            // encoding the result again writes an array.
            QVariantList items;
            if (!refList(instance, kObjects, depth, &items))
                return fail();
            return items;
        }
        if (name == QLatin1String("NSDictionary") || name == QLatin1String("NSMutableDictionary")) {
            QVariantList keys, values;
            if (!refList(instance, kKeys, depth, &keys) || !refList(instance, kObjects, depth, &values)
                || keys.size() != values.size())
                return fail();
            QVariantMap map;
            for (qsizetype i = 0; i < keys.size(); ++i) {
                // Number keys are turned into text, so 1 becomes "1". If a string key "1" is
                // present as well, the later of the two replaces the earlier. Null and other types
                // of key fail the archive.
                const QVariant &key = keys.at(i);
                if (key.typeId() != QMetaType::QString && !isNumber(key.typeId()))
                    return fail();
                map.insert(key.toString(), values.at(i));
            }
            return map;
        }
        if (name == QLatin1String("NSDate")) {
            const QVariant time = instance.value(kTime);
            if (!isNumber(time.typeId()))
                return fail();
            const double seconds = time.toDouble();
            // Beyond about 300,000 years either way a date is not a date.
            if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13)
                return fail();
            // Rounding is needed because fractions of a second are often inexact in binary, and
            // cutting them off could lose a millisecond. A stored 1.5 gives 978307201500 ms since
            // 1970. The limit above keeps the product well inside a qint64.
            return QDateTime::fromMSecsSinceEpoch(kEpoch2001Ms + qint64(std::llround(seconds * 1000.0)), Qt::UTC);
        }
        if (name == QLatin1String("NSString") || name == QLatin1String("NSMutableString")) {
            const QVariant text = instance.value(QStringLiteral("NS.string"));
            if (text.typeId() != QMetaType::QString)
                return fail();
            return text;
        }
        if (name == QLatin1String("NSData") || name == QLatin1String("NSMutableData")) {
            const QVariant bytes = instance.value(QStringLiteral("NS.bytes"));
            if (bytes.typeId() != QMetaType::QByteArray)
                return fail();
            return bytes;
        }

        // Any other class becomes a generic Object, with the first name as its class and the rest
        // as superclasses. Its field names are unescaped, undoing what encodeObject did.
        Object object;
        object.className = name;
        object.superclasses = chain.mid(1);
        for (auto it = instance.cbegin(); it != instance.cend(); ++it) {
            if (it.key() == kClass)
                continue;
            object.fields.insert(unescapeKey(it.key()), decodeInline(it.value(), depth + 1));
            if (failed)
                return QVariant();
        }
        return QVariant::fromValue(object);
    }

    // A field value stored in an instance: a reference, or an inline value.
    QVariant decodeInline(const QVariant &v, int depth)
    {
        // Nested inline lists and maps do not pass through decode, so the depth limit has to be
        // applied here too.
        if (depth > kMaxDepth)
            return fail();
        // Tested before the map case, because the XML form of a reference is itself a map and
        // would otherwise be returned as plain data.
        if (isUid(v))
            return decodeRef(v, depth);
        if (v.typeId() == QMetaType::QVariantList) {
            QVariantList items;
            for (const QVariant &item : v.toList()) {
                items.append(decodeInline(item, depth + 1));
                if (failed)
                    return QVariant();
            }
            return items;
        }
        if (v.typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = v.toMap();
            QVariantMap out;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                out.insert(it.key(), decodeInline(it.value(), depth + 1));
                if (failed)
                    return QVariant();
            }
            return out;
        }
        return v;
    }
};

void setOk(bool *ok, bool value)
{
    if (ok)
        *ok = value;
}

} // namespace

QByteArray archive(const QString &rootKey, const QVariant &root)
{
    const QVariant value = archiveValue(rootKey, root);
    if (!value.isValid())
        return QByteArray();
    return PropertyList::toData(value, PropertyList::Format::Binary);
}

QVariant unarchive(const QByteArray &data, const QString &rootKey, bool *ok)
{
    // Set to false first, so the early returns below all report failure without touching it again.
    setOk(ok, false);
    const QVariant parsed = PropertyList::fromData(data);
    if (parsed.typeId() != QMetaType::QVariantMap)
        return QVariant();
    const QVariantMap archive = parsed.toMap();
    if (archive.value(QStringLiteral("$archiver")).toString() != QLatin1String("NSKeyedArchiver"))
        return QVariant();
    const QVariant objects = archive.value(QStringLiteral("$objects"));
    const QVariant top = archive.value(QStringLiteral("$top"));
    if (objects.typeId() != QMetaType::QVariantList || top.typeId() != QMetaType::QVariantMap)
        return QVariant();
    const QVariantMap topMap = top.toMap();
    const auto rootRef = topMap.constFind(rootKey);
    // The root must be a reference; a value placed directly under the key is refused, as is a
    // missing key.
    if (rootRef == topMap.constEnd() || !isUid(rootRef.value()))
        return QVariant();

    // A named variable, because the decoder only refers to the list and a temporary would be gone
    // before decoding starts.
    const QVariantList objectList = objects.toList();
    Decoder decoder(objectList);
    const QVariant result = decoder.decodeRef(rootRef.value(), 0);
    if (decoder.failed)
        return QVariant();
    // A null root is a success with an invalid result, so ok is what tells it from a failure.
    setOk(ok, true);
    return result;
}

bool writeFile(const QString &path, const QString &rootKey, const QVariant &root, mode_t mode)
{
    AtomicFile::Options options;
    options.mode = mode;
    return writeFile(path, rootKey, root, options);
}

bool writeFile(const QString &path, const QString &rootKey, const QVariant &root,
               const AtomicFile::Options &options, QString *error)
{
    // The value is built before the path is used, so one without an archived form leaves an
    // existing file untouched.
    const QVariant value = archiveValue(rootKey, root);
    if (!value.isValid()) {
        if (error)
            *error = QStringLiteral("value has no keyed-archive form");
        return false;
    }
    return PropertyList::writeFile(path, value, PropertyList::Format::Binary, options, error);
}

// An empty path, a failed read and a malformed archive look alike to the caller: an invalid value
// with ok false.
QVariant readFile(const QString &path, const QString &rootKey, bool *ok)
{
    setOk(ok, false);
    // Never a FIFO or device, capped, and for root below a home only the
    // user's own file (see OwnFileReader::readAt).
    const std::optional<QByteArray> data = path.isEmpty() ? std::nullopt : OwnFileReader::readAt(path);
    if (!data)
        return QVariant();
    return unarchive(*data, rootKey, ok);
}

} // namespace KeyedArchive
