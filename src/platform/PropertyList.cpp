#include "platform/PropertyList.h"

#include "platform/OwnFileReader.h"

#include <QDateTime>
#include <QFile>
#include <QStringDecoder>
#include <QStringList>
#include <QTimeZone>

#include <plist/plist.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PropertyList {

namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const qint64 kEpoch2001 = 978307200;

struct PlistHolder {
    plist_t node = nullptr;
    ~PlistHolder() { if (node) plist_free(node); }
};

// The stored seconds of a date node, exactly: its binary form is the
// header "bplist00" and then the marker 0x33 and a big-endian double.
bool exactDateSeconds(plist_t node, double *seconds)
{
    PlistHolder copy;
    copy.node = plist_copy(node);
    char *out = nullptr;
    uint32_t len = 0;
    plist_to_bin(copy.node, &out, &len);
    bool found = false;
    if (out && len >= 17 && memcmp(out, "bplist00", 8) == 0 && quint8(out[8]) == 0x33) {
        quint64 bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | quint8(out[9 + i]);
        memcpy(seconds, &bits, sizeof bits);
        found = true;
    }
    plist_to_bin_free(out);
    return found;
}

// Milliseconds from 2001-01-01 UTC of a date node. libplist 2.2 gives the
// seconds truncated toward zero and the microseconds as a truncated
// magnitude (so 0.001 s reads as 999 us, and -1.5 s as -1 and 500000):
// round the microseconds, and take the sign from the seconds, or from the
// stored double where the seconds are 0.
qint64 dateMs(plist_t node)
{
    int32_t sec = 0, usec = 0;
    plist_get_date_val(node, &sec, &usec);
    if (sec == 0 && usec != 0) {
        double seconds = 0;
        if (exactDateSeconds(node, &seconds))
            return qint64(std::llround(seconds * 1000.0));
    }
    const qint64 fraction = (qint64(usec) + 500) / 1000;
    return sec < 0 ? qint64(sec) * 1000 - fraction : qint64(sec) * 1000 + fraction;
}


// The objects of a binary property list, read beside libplist's nodes.
// libplist 2.2 measures an ASCII string of a binary list with strlen, so a
// NUL inside one would cut it short and the shortened text would pass for
// the stored one; the true bytes are read here from the object itself.
class BinaryObjects {
public:
    explicit BinaryObjects(const QByteArray &data) : mData(data)
    {
        const qsizetype n = data.size();
        if (n < 8 + 32 || !data.startsWith("bplist00"))
            return;
        const qsizetype t = n - 32;
        mOffsetSize = quint8(data[t + 6]);
        mRefSize = quint8(data[t + 7]);
        mCount = number(t + 8, 8);
        mTop = number(t + 16, 8);
        mTable = number(t + 24, 8);
        mValid = mOffsetSize >= 1 && mOffsetSize <= 8 && mRefSize >= 1 && mRefSize <= 8 && mTop < mCount
                 && mTable < quint64(t) && mCount <= (quint64(t) - mTable) / mOffsetSize;
    }
    bool valid() const { return mValid; }
    quint64 top() const { return mTop; }
    // The marker's kind (its high nibble), or -1 for an object out of reach.
    int kind(quint64 object) const
    {
        const std::optional<qsizetype> at = offsetOf(object);
        return at ? quint8(mData[*at]) >> 4 : -1;
    }
    // The bytes of an ASCII string object.
    std::optional<QByteArray> asciiBytes(quint64 object) const
    {
        qsizetype start = 0;
        const std::optional<quint64> count = counted(object, 0x5, &start);
        if (!count || *count > quint64(mData.size() - start))
            return std::nullopt;
        return mData.mid(start, qsizetype(*count));
    }
    // The object references of an array (0xA) or a dictionary (0xD: its
    // keys, then its values).
    std::optional<QList<quint64>> references(quint64 object, int kindWanted) const
    {
        qsizetype start = 0;
        const std::optional<quint64> count = counted(object, kindWanted, &start);
        if (!count)
            return std::nullopt;
        const quint64 refs = kindWanted == 0xD ? *count * 2 : *count;
        if (refs > quint64(mData.size() - start) / mRefSize)
            return std::nullopt;
        QList<quint64> out;
        out.reserve(qsizetype(refs));
        for (quint64 i = 0; i < refs; ++i)
            out << number(start + qsizetype(i) * mRefSize, mRefSize);
        return out;
    }

private:
    quint64 number(qsizetype at, int size) const
    {
        quint64 v = 0;
        for (int i = 0; i < size; ++i)
            v = (v << 8) | quint8(mData[at + i]);
        return v;
    }
    std::optional<qsizetype> offsetOf(quint64 object) const
    {
        if (!mValid || object >= mCount)
            return std::nullopt;
        const quint64 at = number(qsizetype(mTable + object * mOffsetSize), mOffsetSize);
        if (at < 8 || at >= mTable)
            return std::nullopt;
        return qsizetype(at);
    }
    // The element count of an object of the wanted kind, and where its
    // elements start.
    std::optional<quint64> counted(quint64 object, int kindWanted, qsizetype *start) const
    {
        const std::optional<qsizetype> at = offsetOf(object);
        if (!at || quint8(mData[*at]) >> 4 != kindWanted)
            return std::nullopt;
        quint64 count = quint8(mData[*at]) & 0x0f;
        qsizetype next = *at + 1;
        if (count == 0x0f) {
            // The count follows as an integer object: 0x1N, 2^N bytes.
            if (next >= qsizetype(mTable) || quint8(mData[next]) >> 4 != 0x1)
                return std::nullopt;
            const int size = 1 << (quint8(mData[next]) & 0x0f);
            if (size > 8 || next + 1 + size > qsizetype(mTable))
                return std::nullopt;
            count = number(next + 1, size);
            next += 1 + size;
        }
        *start = next;
        return count;
    }

    const QByteArray &mData;
    bool mValid = false;
    int mOffsetSize = 0;
    int mRefSize = 0;
    quint64 mCount = 0;
    quint64 mTop = 0;
    quint64 mTable = 0;
};

// A text from its bytes: bytes that are not UTF-8 are no text and come back
// as bytes, so that a reader that wants text can tell.
QVariant textOf(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return QVariant(bytes);
    return QVariant(text);
}

QVariant toVariant(plist_t node, const BinaryObjects *binary, quint64 object)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(b != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return QVariant(qint64(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QVariant(d);
    }
    case PLIST_STRING: {
        // The whole stored text, a NUL inside it kept (a C string would end
        // there and a shortened text would pass for the stored one). Bytes
        // that are not UTF-8 are no text: they come back as bytes, so that
        // a reader that wants text can tell.
        if (binary) {
            if (const std::optional<QByteArray> stored = binary->asciiBytes(object))
                return textOf(*stored);
        }
        uint64_t length = 0;
        const char *s = plist_get_string_ptr(node, &length);
        return textOf(QByteArray(s ? s : "", s ? qsizetype(length) : 0));
    }
    case PLIST_KEY: {
        char *s = nullptr;
        plist_get_key_val(node, &s);
        QString text = QString::fromUtf8(s ? s : "");
        free(s);
        return QVariant(text);
    }
    case PLIST_DATA: {
        char *d = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &d, &len);
        QByteArray bytes(d ? d : "", qsizetype(len));
        free(d);
        return QVariant(bytes);
    }
    case PLIST_DATE:
        return QVariant(QDateTime::fromMSecsSinceEpoch(kEpoch2001 * 1000 + dateMs(node), Qt::UTC));
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return QVariant::fromValue(Uid{v});
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        std::optional<QList<quint64>> refs = binary ? binary->references(object, 0xA) : std::nullopt;
        if (refs && refs->size() != qsizetype(n))
            refs.reset();
        list.reserve(n);
        // Walked with an iterator: the parser links an array's items as a
        // list, where taking item i walks i items, and a list of a hundred
        // thousand entries (a large backup set) would take minutes.
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        for (uint32_t i = 0; i < n; ++i) {
            plist_t item = nullptr;
            plist_array_next_item(node, it, &item);
            if (!item)
                break;
            list.append(toVariant(item, refs ? binary : nullptr, refs ? refs->at(i) : 0));
        }
        free(it);
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        // The binary form's keys and values, in the order libplist read them.
        QList<quint64> refs;
        if (binary)
            refs = binary->references(object, 0xD).value_or(QList<quint64>());
        if (refs.size() != 2 * qsizetype(plist_dict_get_size(node)))
            refs.clear();
        qsizetype pairs = refs.size() / 2;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (qsizetype i = 0;; ++i) {
            char *key = nullptr;
            plist_t val = nullptr;
            plist_dict_next_item(node, it, &key, &val);
            if (!val) {
                free(key);
                break;
            }
            QString name = QString::fromUtf8(key ? key : "");
            const BinaryObjects *inner = nullptr;
            quint64 valueObject = 0;
            if (i < pairs) {
                // A stored ASCII key that libplist cut at a NUL keeps its
                // whole text; a key that does not begin as libplist read it
                // means the orders differ, and the binary form is left alone.
                const std::optional<QByteArray> stored = binary->asciiBytes(refs.at(i));
                if (!stored || stored->startsWith(QByteArray(key ? key : ""))) {
                    if (stored)
                        name = QString::fromUtf8(*stored);
                    inner = binary;
                    valueObject = refs.at(pairs + i);
                } else {
                    pairs = 0;
                }
            }
            map.insert(name, toVariant(val, inner, valueObject));
            free(key);
        }
        free(it);
        return QVariant(map);
    }
    default:
        return QVariant();
    }
}

plist_t fromVariant(const QVariant &v)
{
    const int type = v.typeId();
    if (type == qMetaTypeId<Uid>())
        return plist_new_uid(v.value<Uid>().value);
    switch (type) {
    case QMetaType::Bool:
        return plist_new_bool(v.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return plist_new_uint(uint64_t(v.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return plist_new_uint(uint64_t(v.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(v.toDouble());
    case QMetaType::QString:
        return plist_new_string(v.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        return plist_new_data(b.constData(), uint64_t(b.size()));
    }
    case QMetaType::QDateTime: {
        const QDateTime when = v.toDateTime();
        if (!when.isValid())
            return nullptr;
        // libplist 2.2 takes 32-bit seconds (1933-2069 around 2001): clamp
        // rather than wrap, so that a far date stays far in its direction.
        const qint64 limit = qint64(std::numeric_limits<int32_t>::max()) * 1000;
        const qint64 rel = qBound(-limit, when.toMSecsSinceEpoch() - kEpoch2001 * 1000, limit);
        // Floor division keeps the microseconds non-negative before 2001.
        qint64 sec = rel / 1000;
        qint64 rem = rel % 1000;
        if (rem < 0) {
            rem += 1000;
            --sec;
        }
        return plist_new_date(int32_t(sec), int32_t(rem * 1000));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        plist_t arr = plist_new_array();
        for (const QVariant &item : v.toList()) {
            plist_t child = fromVariant(item);
            if (!child) {
                plist_free(arr);
                return nullptr;
            }
            plist_array_append_item(arr, child);
        }
        return arr;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = v.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_t child = fromVariant(it.value());
            if (!child) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

QVariant fromData(const QByteArray &data, QString *error)
{
    if (data.isEmpty()) {
        setError(error, QStringLiteral("empty data"));
        return QVariant();
    }
    PlistHolder h;
    plist_from_memory(data.constData(), uint32_t(data.size()), &h.node);
    if (!h.node) {
        setError(error, QStringLiteral("not a property list"));
        return QVariant();
    }
    const BinaryObjects binary(data);
    return toVariant(h.node, binary.valid() ? &binary : nullptr, binary.top());
}

QByteArray toData(const QVariant &value, Format format)
{
    PlistHolder h;
    h.node = fromVariant(value);
    if (!h.node)
        return QByteArray();
    char *out = nullptr;
    uint32_t len = 0;
    QByteArray result;
    if (format == Format::Xml) {
        plist_to_xml(h.node, &out, &len);
        if (out)
            result = QByteArray(out, qsizetype(len));
        plist_to_xml_free(out);
    } else {
        plist_to_bin(h.node, &out, &len);
        if (out)
            result = QByteArray(out, qsizetype(len));
        plist_to_bin_free(out);
    }
    return result;
}

QVariant readFile(const QString &path, QString *error)
{
    // Whoever put it there, a FIFO or a device is never waited on or read
    // without end: only a regular file of a bounded size is taken; and
    // root takes a file below a home only as that user's own.
    constexpr qint64 kMaxBytes = 256 * 1024 * 1024;
    if (path.startsWith(QLatin1Char(':'))) {
        // A table compiled into the program (a Qt resource).
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            setError(error, QStringLiteral("cannot open %1").arg(path));
            return QVariant();
        }
        return fromData(f.readAll(), error);
    }
    QString why;
    const std::optional<QByteArray> data = OwnFileReader::readAt(path, &why, kMaxBytes);
    if (!data) {
        setError(error, why);
        return QVariant();
    }
    return fromData(*data, error);
}

QVariantMap readDictionary(const QString &path)
{
    const QVariant v = readFile(path);
    if (v.typeId() != QMetaType::QVariantMap)
        return QVariantMap();
    return v.toMap();
}

bool writeFile(const QString &path, const QVariant &value, Format format, mode_t mode, QString *error)
{
    AtomicFile::Options options;
    options.mode = mode;
    return writeFile(path, value, format, options, error);
}

bool writeFile(const QString &path, const QVariant &value, Format format, const AtomicFile::Options &options,
               QString *error)
{
    const QByteArray bytes = toData(value, format);
    if (bytes.isEmpty()) {
        setError(error, QStringLiteral("value has no property-list form"));
        return false;
    }
    return AtomicFile::write(path, bytes, options, error);
}

} // namespace PropertyList
