/*
 * Checks that values survive archiving and reading back, that the bytes have the layout of
 * NSKeyedArchiver, and that damaged input is refused. An archive is a flat "$objects" list whose
 * entries point to each other by index through Uid values, with "$top" naming the entry to start
 * from. Some tests make a round trip through archive and unarchive; others build the object list
 * by hand with handMade, uid and classDict, which allows broken references as well. A failed read
 * gives an invalid value and sets the ok flag to false; as a null root is also an invalid value,
 * the flag is what tells the two apart.
 */
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using KeyedArchive::Object;
using PropertyList::Uid;

namespace {

// Times are fixed in UTC so that the results do not depend on the time zone of the machine running
// the tests.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Archives a value and reads it back under the same key, checking the binary signature on the way.
// A refused value gives empty bytes and fails that check too. It uses EXPECT because the ASSERT
// macros need a function that returns void.
QVariant trip(const QVariant &v, bool *ok = nullptr, const QString &key = QStringLiteral("root"))
{
    const QByteArray bytes = KeyedArchive::archive(key, v);
    EXPECT_TRUE(bytes.startsWith("bplist00"));
    return KeyedArchive::unarchive(bytes, key, ok);
}

// Builds an object with a field of each kind: text, integer, bool, double, date, list, null and
// raw bytes. The blob is given its length because its first byte is zero.
Object scheduleItem(const QString &name, qint64 count, bool enabled, double ratio, const QDateTime &start,
                    const QVariantList &children)
{
    Object o;
    o.className = QStringLiteral("SolvaneScheduleItem");
    o.fields = {{"name", name},          {"count", count},        {"enabled", enabled},
                {"ratio", ratio},        {"start", start},        {"children", children},
                {"nothing", QVariant()}, {"blob", QByteArray("\0\1", 2)}};
    return o;
}

// The hand-made archive of a test: top-level keys around the given objects.
QByteArray handMade(const QVariantList &objects, const QVariant &topRef = QVariant::fromValue(Uid{1}),
                    const QString &archiver = QStringLiteral("NSKeyedArchiver"))
{
    // Writes the parts as they are given, without looking at the references. By default the root
    // is entry 1, so callers put "$null" at index 0, the root object next and its class usually at
    // index 2.
    return PropertyList::toData(QVariantMap{{"$archiver", archiver},
                                            {"$version", qint64(100000)},
                                            {"$top", QVariantMap{{"root", topRef}}},
                                            {"$objects", objects}},
                                PropertyList::Format::Binary);
}

QVariant uid(quint64 v)
{
    return QVariant::fromValue(Uid{v});
}

// The chain runs from the class itself up to its base, and its first entry becomes the class name.
// It must not be empty, since first() needs an element.
QVariantMap classDict(const QStringList &chain)
{
    return {{"$classname", chain.first()}, {"$classes", chain}};
}

} // namespace

TEST(KeyedArchive, EveryValueKindRoundTrips)
{
    bool ok = false;
    for (const QString &s : {QString(""), QString("plain"), QString::fromUtf8("Grüße 日本 😀")}) {
        const QVariant back = trip(s, &ok);
        EXPECT_TRUE(ok);
        // The type is checked beside the value because QVariant converts freely: a number would
        // also give a text through toString().
        EXPECT_EQ(back.typeId(), QMetaType::QString);
        EXPECT_EQ(back.toString(), s);
    }
    // The length is needed, as the data starts with a zero byte and would otherwise be cut to
    // nothing. The eight bytes are two zeros around 0xff, the four letters and a closing zero.
    const QByteArray data("\0\xff\0data\0", 8);
    EXPECT_EQ(trip(data).toByteArray(), data);
    EXPECT_EQ(trip(data).typeId(), QMetaType::QByteArray);

    // -3000000000 and 2^62 do not fit into 32 bits, so a narrowing anywhere on the way would show.
    for (qint64 n : {qint64(0), qint64(-1), qint64(42), qint64(-3000000000LL), qint64(1) << 62}) {
        const QVariant back = trip(n, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(back.typeId(), QMetaType::LongLong);
        EXPECT_EQ(back.toLongLong(), n);
    }
    // A plain int is accepted and comes back as a 64-bit integer.
    EXPECT_EQ(trip(int(-7)).toLongLong(), -7);
    EXPECT_EQ(trip(-2.5).typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(trip(-2.5).toDouble(), -2.5);
    EXPECT_EQ(trip(true).typeId(), QMetaType::Bool);
    EXPECT_TRUE(trip(true).toBool());
    EXPECT_FALSE(trip(false).toBool());

    // Dates are stored relative to the start of 2001, so 1985 and 2000 give negative times and the
    // last value gives exactly zero. The comparison is in milliseconds, so the fraction has to
    // survive as well.
    for (const QDateTime &when : {utc(2026, 1, 2, 3, 4, 5, 678), utc(2000, 12, 31, 23, 59, 59, 1),
                                  utc(1985, 7, 1, 12, 0, 0, 999), utc(2001, 1, 1, 0, 0, 0)}) {
        const QVariant back = trip(when);
        ASSERT_EQ(back.typeId(), QMetaType::QDateTime);
        EXPECT_EQ(back.toDateTime().toMSecsSinceEpoch(), when.toMSecsSinceEpoch());
    }

    // Empty containers, null and false sit side by side because they are easily mistaken for one
    // another; each has to keep its own form and its place.
    const QVariantList list{QString("a"), qint64(1), QVariantList{}, QVariantMap{}, QVariant(), false};
    const QVariant listBack = trip(list);
    EXPECT_EQ(listBack.typeId(), QMetaType::QVariantList);
    EXPECT_EQ(listBack.toList(), list);
    // A string list has no form of its own in the archive and comes back as a general list of
    // strings.
    EXPECT_EQ(trip(QStringList{"x", "y"}).toList(), (QVariantList{QString("x"), QString("y")}));

    // An empty key is allowed, and a key with a null value stays in the map instead of being
    // dropped.
    const QVariantMap map{{"k", QString("v")}, {"n", qint64(2)}, {"", QVariantList{QString("e")}}, {"null", QVariant()}};
    const QVariant mapBack = trip(map);
    EXPECT_EQ(mapBack.typeId(), QMetaType::QVariantMap);
    EXPECT_EQ(mapBack.toMap(), map);
    EXPECT_EQ(trip(QVariantHash{{"h", qint64(1)}}).toMap(), (QVariantMap{{"h", qint64(1)}}));

    Object o;
    o.className = "HVThing";
    o.superclasses = {"HVBase"};
    o.fields = {{"x", qint64(1)}};
    const QVariant objectBack = trip(QVariant::fromValue(o));
    ASSERT_EQ(objectBack.typeId(), qMetaTypeId<Object>());
    Object expected = o;
    // Archiving completes the class chain: HVThing with the base HVBase is read back with HVBase
    // and NSObject as its superclasses.
    expected.superclasses = {"HVBase", "NSObject"};
    EXPECT_EQ(objectBack.value<Object>(), expected);

    // A null root is a valid archive whose value is null.
    ok = false;
    EXPECT_FALSE(trip(QVariant(), &ok).isValid());
    EXPECT_TRUE(ok);
}

TEST(KeyedArchive, NestedObjectsRoundTrip)
{
    const QDateTime start = utc(2026, 2, 3, 4, 5, 6, 789);
    const QDateTime early = utc(1999, 12, 31, 23, 0, 0, 5);
    const Object leaf = scheduleItem("leaf", -4, false, 0.125, early, {});
    const Object mid = scheduleItem(QString::fromUtf8("mittel ü"), 0, true, -1e-3, start,
                                    {QVariant::fromValue(leaf), QString("text"), qint64(9)});
    // The same leaf appears inside mid and again at the top level, so an object has to read
    // correctly at either depth.
    const QVariantList root{QVariant::fromValue(mid), QVariant::fromValue(leaf),
                            QVariant::fromValue(scheduleItem("third", 1 << 20, true, 2.0, start, {QVariantList{}}))};

    bool ok = false;
    const QVariant back = trip(root, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(back.typeId(), QMetaType::QVariantList);
    const QVariantList items = back.toList();
    ASSERT_EQ(items.size(), 3);

    const Object m = items.at(0).value<Object>();
    EXPECT_EQ(m.className, "SolvaneScheduleItem");
    EXPECT_EQ(m.superclasses, QStringList{"NSObject"});
    EXPECT_EQ(m.fields.value("name").typeId(), QMetaType::QString);
    EXPECT_EQ(m.fields.value("name").toString(), QString::fromUtf8("mittel ü"));
    // The value 0 has to stay an integer; the type check tells it from false and from a missing
    // field, which would also convert to 0.
    EXPECT_EQ(m.fields.value("count").typeId(), QMetaType::LongLong);
    EXPECT_EQ(m.fields.value("count").toLongLong(), 0);
    EXPECT_EQ(m.fields.value("enabled").typeId(), QMetaType::Bool);
    EXPECT_TRUE(m.fields.value("enabled").toBool());
    EXPECT_EQ(m.fields.value("ratio").typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(m.fields.value("ratio").toDouble(), -1e-3);
    EXPECT_EQ(m.fields.value("start").toDateTime().toMSecsSinceEpoch(), start.toMSecsSinceEpoch());
    // Both checks are needed: value() gives an invalid QVariant for an absent key too, so
    // contains() proves that the null field was kept.
    EXPECT_TRUE(m.fields.contains("nothing"));
    EXPECT_FALSE(m.fields.value("nothing").isValid());
    EXPECT_EQ(m.fields.value("blob").toByteArray(), QByteArray("\0\1", 2));

    const QVariantList children = m.fields.value("children").toList();
    ASSERT_EQ(children.size(), 3);
    const Object l = children.at(0).value<Object>();
    EXPECT_EQ(l.fields.value("name").toString(), "leaf");
    EXPECT_EQ(l.fields.value("count").toLongLong(), -4);
    EXPECT_FALSE(l.fields.value("enabled").toBool());
    EXPECT_EQ(l.fields.value("enabled").typeId(), QMetaType::Bool);
    EXPECT_EQ(l.fields.value("start").toDateTime().toMSecsSinceEpoch(), early.toMSecsSinceEpoch());
    EXPECT_EQ(children.at(1).toString(), "text");
    EXPECT_EQ(children.at(2).toLongLong(), 9);

    // As a whole: equal once the class chain has its "NSObject".
    auto normalised = [](Object o) {
        // The object is passed by value, so the original leaf keeps its empty superclass list.
        o.superclasses = {"NSObject"};
        return o;
    };
    EXPECT_EQ(items.at(1).value<Object>(), normalised(leaf));
    EXPECT_EQ(items.at(2).value<Object>().fields.value("count").toLongLong(), 1 << 20);
}

TEST(KeyedArchive, TheBytesHaveTheKeyedArchiverStructure)
{
    const QDateTime start = utc(2026, 5, 6, 7, 8, 9, 250);
    Object item;
    item.className = "SolvaneScheduleItem";
    item.superclasses = {"SolvaneBaseItem"};
    // The field named "$class" collides on purpose with the key under which an object stores its
    // class reference. The quarter second in start gives the stored time a fraction.
    item.fields = {{"name", QString("Daily")},     {"count", 3},
                   {"enabled", true},              {"ratio", 0.5},
                   {"start", start},               {"tags", QStringList{"a", "b"}},
                   {"missing", QVariant()},        {"$class", QString("escaped")}};
    // The copy differs in its name alone, so the two objects should share one class entry and
    // still be separate entries themselves.
    Object second = item;
    second.fields["name"] = QString("Weekly");
    const QByteArray bytes = KeyedArchive::archive("root", QVariantList{QVariant::fromValue(item),
                                                                        QVariant::fromValue(second)});
    ASSERT_TRUE(bytes.startsWith("bplist00"));

    // Read back with the plain property-list reader, key by key.
    const QVariantMap top = PropertyList::fromData(bytes).toMap();
    // QVariantMap keeps its keys sorted, so the expected lists are in sorted order and not in the
    // order of writing.
    EXPECT_EQ(top.keys(), (QStringList{"$archiver", "$objects", "$top", "$version"}));
    EXPECT_EQ(top.value("$archiver").toString(), "NSKeyedArchiver");
    EXPECT_EQ(top.value("$version").typeId(), QMetaType::LongLong);
    EXPECT_EQ(top.value("$version").toLongLong(), 100000);
    const QVariantMap tops = top.value("$top").toMap();
    ASSERT_EQ(tops.keys(), QStringList{"root"});
    ASSERT_EQ(tops.value("root").typeId(), qMetaTypeId<Uid>());
    const QVariantList objects = top.value("$objects").toList();
    ASSERT_FALSE(objects.isEmpty());
    EXPECT_EQ(objects.at(0).typeId(), QMetaType::QString);
    // Entry 0 is reserved for "$null", and a reference to index 0 therefore means null.
    EXPECT_EQ(objects.at(0).toString(), "$null");

    // Follows a reference to its entry in the object list. The lambda returns a value, so it
    // cannot use ASSERT; it records a failure for a bad index and returns a null value instead of
    // reading past the end.
    auto at = [&objects](const QVariant &ref) {
        EXPECT_EQ(ref.typeId(), qMetaTypeId<Uid>());
        const quint64 i = ref.value<Uid>().value;
        EXPECT_LT(i, quint64(objects.size()));
        return i < quint64(objects.size()) ? objects.at(qsizetype(i)) : QVariant();
    };

    // The root array.
    const QVariantMap rootArray = at(tops.value("root")).toMap();
    EXPECT_EQ(rootArray.keys(), (QStringList{"$class", "NS.objects"}));
    const QVariantList rootItems = rootArray.value("NS.objects").toList();
    ASSERT_EQ(rootItems.size(), 2);
    const QVariant arrayClassRef = rootArray.value("$class");
    EXPECT_EQ(at(arrayClassRef).toMap(),
              (QVariantMap{{"$classname", "NSMutableArray"},
                           {"$classes", QVariantList{QString("NSMutableArray"), QString("NSArray"), QString("NSObject")}}}));

    // The custom object: its class dict, inline and referenced fields.
    const QVariantMap obj = at(rootItems.at(0)).toMap();
    const QVariant itemClassRef = obj.value("$class");
    EXPECT_EQ(at(itemClassRef).toMap(),
              (QVariantMap{{"$classname", "SolvaneScheduleItem"},
                           {"$classes", QVariantList{QString("SolvaneScheduleItem"), QString("SolvaneBaseItem"),
                                                     QString("NSObject")}}}));
    // Numbers and bools are stored directly in the fields of a custom object, while strings, dates
    // and containers are references to entries of their own.
    EXPECT_EQ(obj.value("count").typeId(), QMetaType::LongLong);
    EXPECT_EQ(obj.value("count").toLongLong(), 3);
    EXPECT_EQ(obj.value("enabled").typeId(), QMetaType::Bool);
    EXPECT_TRUE(obj.value("enabled").toBool());
    EXPECT_EQ(obj.value("ratio").typeId(), QMetaType::Double);
    EXPECT_EQ(obj.value("ratio").toDouble(), 0.5);
    EXPECT_EQ(at(obj.value("name")).toString(), "Daily");
    ASSERT_EQ(obj.value("missing").typeId(), qMetaTypeId<Uid>());
    // A null field is written as a reference to entry 0 and not left out, which is how the reader
    // can tell that the field was there.
    EXPECT_EQ(obj.value("missing").value<Uid>().value, 0u);
    // A field name starting with a dollar sign gets a second one, which keeps "$class" free for
    // the class reference.
    EXPECT_EQ(at(obj.value("$$class")).toString(), "escaped");

    const QVariantMap date = at(obj.value("start")).toMap();
    EXPECT_EQ(date.value("NS.time").typeId(), QMetaType::Double);
    // The archive counts seconds from 1 January 2001 UTC as a double, while Qt counts milliseconds
    // from 1970. The difference between the two is subtracted first, then the result is divided by
    // 1000, leaving .25 as the fraction here.
    EXPECT_DOUBLE_EQ(date.value("NS.time").toDouble(),
                     double(start.toMSecsSinceEpoch() - 978307200000LL) / 1000.0);
    EXPECT_EQ(at(date.value("$class")).toMap(),
              (QVariantMap{{"$classname", "NSDate"}, {"$classes", QVariantList{QString("NSDate"), QString("NSObject")}}}));

    const QVariantMap tags = at(obj.value("tags")).toMap();
    EXPECT_EQ(tags.value("$class").value<Uid>(), arrayClassRef.value<Uid>());   // one descriptor per class
    const QVariantList tagRefs = tags.value("NS.objects").toList();
    ASSERT_EQ(tagRefs.size(), 2);
    EXPECT_EQ(at(tagRefs.at(0)).toString(), "a");
    EXPECT_EQ(at(tagRefs.at(1)).toString(), "b");

    // The second instance shares the class descriptor.
    const QVariantMap obj2 = at(rootItems.at(1)).toMap();
    EXPECT_EQ(obj2.value("$class").value<Uid>(), itemClassRef.value<Uid>());
    EXPECT_EQ(at(obj2.value("name")).toString(), "Weekly");
    // Entries that are not dictionaries convert to an empty map and add nothing. More than three
    // would mean that a class was described twice.
    int descriptors = 0;
    for (const QVariant &o : objects)
        descriptors += o.toMap().contains("$classname") ? 1 : 0;
    EXPECT_EQ(descriptors, 3);   // NSMutableArray, SolvaneScheduleItem, NSDate

    // And the "$class" field comes back under its own name.
    const Object back = KeyedArchive::unarchive(bytes, "root").toList().at(0).value<Object>();
    EXPECT_EQ(back.fields.value("$class").toString(), "escaped");
    EXPECT_EQ(back.fields.value("count").toLongLong(), 3);
}

TEST(KeyedArchive, DictionariesHaveKeysAndObjects)
{
    const QByteArray bytes = KeyedArchive::archive("dict", QVariantMap{{"a", qint64(1)}, {"b", QString("two")}});
    const QVariantMap top = PropertyList::fromData(bytes).toMap();
    const QVariantList objects = top.value("$objects").toList();
    const QVariantMap dict = objects.at(qsizetype(top.value("$top").toMap().value("dict").value<Uid>().value)).toMap();
    // The two lists run in parallel: the key at position i belongs to the object at position i.
    // QVariantMap is sorted, so "a" comes before "b".
    const QVariantList keys = dict.value("NS.keys").toList();
    const QVariantList values = dict.value("NS.objects").toList();
    ASSERT_EQ(keys.size(), 2);
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(objects.at(qsizetype(keys.at(0).value<Uid>().value)).toString(), "a");
    // Inside a container a number is an entry of its own reached by a reference, unlike a number
    // in a field of a custom object.
    EXPECT_EQ(objects.at(qsizetype(values.at(0).value<Uid>().value)).toLongLong(), 1);
    EXPECT_EQ(objects.at(qsizetype(keys.at(1).value<Uid>().value)).toString(), "b");
    EXPECT_EQ(objects.at(qsizetype(values.at(1).value<Uid>().value)).toString(), "two");
    const QVariantMap cls = objects.at(qsizetype(dict.value("$class").value<Uid>().value)).toMap();
    EXPECT_EQ(cls.value("$classname").toString(), "NSMutableDictionary");
    EXPECT_EQ(cls.value("$classes").toStringList(), (QStringList{"NSMutableDictionary", "NSDictionary", "NSObject"}));
}

TEST(KeyedArchive, AnotherRootKeyOrGarbageIsInvalid)
{
    const QByteArray bytes = KeyedArchive::archive("root", QString("x"));
    // The flag starts with the opposite of the expected result before each call, so a read that
    // forgets to set it is noticed.
    bool ok = true;
    EXPECT_FALSE(KeyedArchive::unarchive(bytes, "other", &ok).isValid());
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_FALSE(KeyedArchive::unarchive("garbage bytes", "root", &ok).isValid());
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_FALSE(KeyedArchive::unarchive(QByteArray(), "root", &ok).isValid());
    EXPECT_FALSE(ok);
    ok = true;
    // A binary property list is found through the trailer at its end, so half of the bytes cannot
    // be parsed.
    EXPECT_FALSE(KeyedArchive::unarchive(bytes.left(bytes.size() / 2), "root", &ok).isValid());
    EXPECT_FALSE(ok);
    // A property list that is not an archive.
    ok = true;
    EXPECT_FALSE(KeyedArchive::unarchive(PropertyList::toData(QVariantMap{{"root", QString("x")}}, PropertyList::Format::Binary),
                                         "root", &ok).isValid());
    EXPECT_FALSE(ok);
    ok = true;
    // The objects and the root are well formed here; the archiver name alone leads to the refusal.
    EXPECT_FALSE(KeyedArchive::unarchive(handMade({QString("$null"), QString("x")}, uid(1), "OtherArchiver"),
                                         "root", &ok).isValid());
    EXPECT_FALSE(ok);
    ok = false;
    // The same bytes read well under their own key, so the first refusal above was due to the key
    // and not to the data.
    EXPECT_EQ(KeyedArchive::unarchive(bytes, "root", &ok).toString(), "x");
    EXPECT_TRUE(ok);
}

TEST(KeyedArchive, MalformedArchivesAreInvalidNotCrashes)
{
    const QVariantMap arrayClass = classDict({"NSArray", "NSObject"});
    // Expects both signs of failure, an invalid value and a false flag. The text names the broken
    // form in the output, since the calls all fail at the same lines.
    auto rejects = [](const QByteArray &bytes, const char *what) {
        bool ok = true;
        const QVariant v = KeyedArchive::unarchive(bytes, "root", &ok);
        EXPECT_FALSE(v.isValid()) << what;
        EXPECT_FALSE(ok) << what;
    };
    // Root reference out of range, and a top value that is not a reference.
    rejects(handMade({QString("$null")}, uid(5)), "root out of range");
    // The string stands directly where a reference is expected. It is refused, not taken as the
    // root value.
    rejects(handMade({QString("$null"), QString("x")}, QString("x")), "top not a UID");
    // An element reference out of range.
    rejects(handMade({QString("$null"), QVariantMap{{"NS.objects", QVariantList{uid(99)}}, {"$class", uid(2)}}, arrayClass}),
            "element out of range");
    // A class reference out of range, to "$null", or to something not a class.
    rejects(handMade({QString("$null"), QVariantMap{{"NS.objects", QVariantList{}}, {"$class", uid(7)}}}), "class out of range");
    // Index 0 is in range but means null, so a range check alone does not catch an object without
    // a class.
    rejects(handMade({QString("$null"), QVariantMap{{"NS.objects", QVariantList{}}, {"$class", uid(0)}}}), "class null");
    rejects(handMade({QString("$null"), QVariantMap{{"NS.objects", QVariantList{}}, {"$class", uid(2)}}, QString("no")}),
            "class a string");
    rejects(handMade({QString("$null"), QVariantMap{{"field", qint64(1)}}}), "no class");
    // An array whose elements are not references, or that has none.
    rejects(handMade({QString("$null"), QVariantMap{{"NS.objects", QVariantList{qint64(1)}}, {"$class", uid(2)}}, arrayClass}),
            "inline element");
    // A missing element list is an error and is not read as an empty array; an empty array has an
    // empty "NS.objects".
    rejects(handMade({QString("$null"), QVariantMap{{"$class", uid(2)}}, arrayClass}), "array without objects");
    // A dictionary with more keys than objects.
    rejects(handMade({QString("$null"),
                      QVariantMap{{"NS.keys", QVariantList{uid(3), uid(3)}}, {"NS.objects", QVariantList{uid(3)}}, {"$class", uid(2)}},
                      classDict({"NSDictionary", "NSObject"}), QString("k")}),
            "keys and objects differ");
    // A date without its time.
    rejects(handMade({QString("$null"), QVariantMap{{"$class", uid(2)}}, classDict({"NSDate", "NSObject"})}), "date");
    // A cycle: an array that holds itself, and two objects holding each other.
    rejects(handMade({QString("$null"), QVariantMap{{"NS.objects", QVariantList{uid(1)}}, {"$class", uid(2)}}, arrayClass}),
            "self cycle");
    // Entry 1 points to entry 2 and entry 2 back to entry 1. Without a note of the entries being
    // decoded, following them would never end.
    rejects(handMade({QString("$null"), QVariantMap{{"other", uid(2)}, {"$class", uid(3)}},
                      QVariantMap{{"other", uid(1)}, {"$class", uid(3)}}, classDict({"Node", "NSObject"})}),
            "object cycle");
    // Nesting deeper than the limit (and the same form within it is read).
    auto nested = [&arrayClass](int levels) {
        // The list starts with "$null" and the shared class, so the outermost array is entry 2.
        // Each array is appended at index size() and refers to size() + 1, the entry that follows
        // it: with one level, entry 2 refers to 3, which is "bottom".
        QVariantList deep{QString("$null"), arrayClass};
        for (int i = 0; i < levels; ++i)
            deep.append(QVariantMap{{"NS.objects", QVariantList{uid(quint64(deep.size() + 1))}}, {"$class", uid(1)}});
        deep.append(QString("bottom"));
        return handMade(deep, uid(2));
    };
    rejects(nested(1000), "too deep");
    bool ok = false;
    // The limit therefore lies somewhere from 100 to below 1000 levels. This good case also shows
    // that the form built by nested is valid, so the refusal above comes from the depth.
    EXPECT_EQ(KeyedArchive::unarchive(nested(100), "root", &ok).typeId(), QMetaType::QVariantList);
    EXPECT_TRUE(ok);
    // An array in $objects, and a reference in $objects.
    rejects(handMade({QString("$null"), QVariantList{}}), "bare array");
    // The entry refers to itself, but a reference has no place as an entry of the list in the
    // first place.
    rejects(handMade({QString("$null"), uid(1)}), "bare reference");
}

TEST(KeyedArchive, SharedReferencesDecodeOnceAndShallowNestingIsFine)
{
    // Each level refers to the next twice: 2^60 paths, 60 objects.
    const QVariantMap arrayClass = classDict({"NSArray", "NSObject"});
    QVariantList objects{QString("$null"), arrayClass};
    const int levels = 60;
    for (int i = 0; i < levels; ++i) {
        // Taken before the append, when the new array will land at index size(); so size() + 1 is
        // the entry after it. The first array is entry 2 and refers to 3 twice, and the last
        // refers to the leaf.
        const quint64 next = quint64(objects.size() + 1);
        objects.append(QVariantMap{{"NS.objects", QVariantList{uid(next), uid(next)}}, {"$class", uid(1)}});
    }
    objects.append(QString("leaf"));
    QElapsedTimer t;
    t.start();
    bool ok = false;
    QVariant v = KeyedArchive::unarchive(handMade(objects, uid(2)), "root", &ok);
    EXPECT_TRUE(ok);
    // The bound is generous on purpose. It is there to tell decoding each entry once from walking
    // the paths one by one, not to measure speed.
    EXPECT_LT(t.elapsed(), 10000);
    int depth = 0;
    // Follows the second reference on each level, the one a reader that reuses decoded entries
    // answers from its store. Visiting both branches would bring back the 2^60 steps.
    while (v.typeId() == QMetaType::QVariantList) {
        ASSERT_EQ(v.toList().size(), 2);
        v = v.toList().at(1);
        ++depth;
    }
    EXPECT_EQ(depth, levels);
    EXPECT_EQ(v.toString(), "leaf");
}

// The keys in entries 2 to 5 pair with the objects 6, 8, 10 and 12: "str" with a string instance,
// "data" with a data instance, "set" with a set and "num" with the integer. The set also holds
// entry 5, so one string serves as key and as element. Entry 13 is referred to by nothing and must
// do no harm.
TEST(KeyedArchive, ArchivesInTheOriginalPlatformsFormsAreRead)
{
    // As the original archiver writes them: immutable classes, NSString and
    // NSData instances, a set, an XML archive with CF$UID references.
    const QVariantList objects{
        QString("$null"),
        QVariantMap{{"NS.keys", QVariantList{uid(2), uid(3), uid(4), uid(5)}},
                    {"NS.objects", QVariantList{uid(6), uid(8), uid(10), uid(12)}},
                    {"$class", uid(14)}},
        QString("str"), QString("data"), QString("set"), QString("num"),
        QVariantMap{{"NS.string", QString::fromUtf8("é")}, {"$class", uid(7)}},
        classDict({"NSMutableString", "NSString", "NSObject"}),
        QVariantMap{{"NS.bytes", QByteArray("\0z", 2)}, {"$class", uid(9)}},
        classDict({"NSMutableData", "NSData", "NSObject"}),
        QVariantMap{{"NS.objects", QVariantList{uid(5)}}, {"$class", uid(11)}},
        classDict({"NSSet", "NSObject"}),
        qint64(12),
        QString("unused"),
        classDict({"NSDictionary", "NSObject"})};
    // String and data instances come back as plain values and not as custom objects, and a set
    // comes back as a list.
    const QVariantMap expected{{"str", QString::fromUtf8("é")},
                               {"data", QByteArray("\0z", 2)},
                               {"set", QVariantList{QString("num")}},
                               {"num", qint64(12)}};
    bool ok = false;
    EXPECT_EQ(KeyedArchive::unarchive(handMade(objects), "root", &ok).toMap(), expected);
    EXPECT_TRUE(ok);

    // The same archive as XML: references are {"CF$UID": n} dictionaries.
    const QByteArray xml = PropertyList::toData(PropertyList::fromData(handMade(objects)), PropertyList::Format::Xml);
    // Makes sure that the written XML really uses the dictionary form of references; otherwise the
    // read below would not test it.
    ASSERT_TRUE(xml.contains("CF$UID"));
    ok = false;
    EXPECT_EQ(KeyedArchive::unarchive(xml, "root", &ok).toMap(), expected);
    EXPECT_TRUE(ok);
}

TEST(KeyedArchive, ValuesWithoutAnArchivedFormAreRefused)
{
    // A Uid is how the archive itself refers to entries, so as a value it could not be told from a
    // reference. Refusal shows as an empty result.
    EXPECT_TRUE(KeyedArchive::archive("root", QVariant::fromValue(Uid{1})).isEmpty());
    // One value without a form, at whatever depth it is found here, refuses the whole archive; no
    // part is written in its place.
    EXPECT_TRUE(KeyedArchive::archive("root", QVariantList{QVariant::fromValue(Uid{1})}).isEmpty());
    // An object needs a class name, because its class entry is built from it.
    Object nameless;
    EXPECT_TRUE(KeyedArchive::archive("root", QVariant::fromValue(nameless)).isEmpty());
}

TEST(KeyedArchive, FilesAreWrittenAtomicallyWithTheGivenMode)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("schedules.archive");
    const QVariantList value{QString("one"), qint64(2)};
    // With this mask a file created with mode 0644 would end up as 0600, so the test passes only
    // if the writer sets the mode explicitly. The mask belongs to the whole process and is put
    // back right after the write.
    const mode_t old = umask(077);
    ASSERT_TRUE(KeyedArchive::writeFile(path, "root", value, 0644));
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    // Masks out the file type bits that st_mode also carries and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, mode_t(0644));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("bplist00"));

    bool ok = false;
    EXPECT_EQ(KeyedArchive::readFile(path, "root", &ok).toList(), value);
    EXPECT_TRUE(ok);
    ok = true;
    EXPECT_FALSE(KeyedArchive::readFile(path, "other", &ok).isValid());
    EXPECT_FALSE(ok);
    ok = true;
    // A missing file is reported in the same way as a wrong key, through an invalid value and a
    // false flag.
    EXPECT_FALSE(KeyedArchive::readFile(dir.filePath("missing"), "root", &ok).isValid());
    EXPECT_FALSE(ok);

    // A value that cannot be archived leaves the file as it was.
    EXPECT_FALSE(KeyedArchive::writeFile(path, "root", QVariant::fromValue(Uid{3}), 0600));
    EXPECT_EQ(KeyedArchive::readFile(path, "root").toList(), value);
    // Replacing the file applies the mode of this call: the earlier 0644 is not carried over, and
    // the check below expects 0600.
    ASSERT_TRUE(KeyedArchive::writeFile(path, "root", QString("new"), 0600));
    EXPECT_EQ(KeyedArchive::readFile(path, "root").toString(), "new");
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
    // Neither the refused write nor the good ones may leave anything beside the archive. Hidden is
    // needed in the filter because the temporary names of the atomic writer start with a dot.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"schedules.archive"});
}
