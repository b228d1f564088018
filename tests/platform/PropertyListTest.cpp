/*
 * Checks PropertyList in memory and on disk. In-memory values go out through toData and back
 * through fromData; the fixture's roundTrip does this for both formats, so a TEST_P body runs once
 * for XML and once for binary. The plain tests cover binary-specific reading, garbage input and
 * the file calls writeFile, readFile and readDictionary. The file tests look at the disk through
 * modeOf, entries and contents, which do not use PropertyList, and the failure tests compare a
 * snapshot taken before the write with the state after it.
 */
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using PropertyList::Format;

namespace {

// GetParam() is the format under test, supplied by INSTANTIATE_TEST_SUITE_P further down. The
// branches on it have two ways only, and they differ in which format is the else side, so a third
// Format value would need each of them looked at.
class PropertyListFormats : public ::testing::TestWithParam<Format> {
protected:
    // Writes v in the current format and reads it back. It returns a value, so it can use EXPECT
    // but not ASSERT, which needs a void function: after a failed read the caller still gets an
    // invalid QVariant, and its own type check fails as well.
    QVariant roundTrip(const QVariant &v)
    {
        const QByteArray bytes = PropertyList::toData(v, GetParam());
        EXPECT_FALSE(bytes.isEmpty());
        // fromData is not told the format, so output in the wrong one could still make the round
        // trip. The leading bytes prove that toData wrote the format asked for.
        if (GetParam() == Format::Binary)
            EXPECT_TRUE(bytes.startsWith("bplist00"));
        else
            EXPECT_TRUE(bytes.startsWith("<?xml"));
        QString error;
        const QVariant back = PropertyList::fromData(bytes, &error);
        EXPECT_TRUE(back.isValid()) << error.toStdString();
        return back;
    }
};

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Permission bits of path, with setuid, setgid and sticky, after following links. The failure
// value mode_t(-1) has bits outside the 07777 mask, so it can't equal a real mode and a missing
// file fails the comparison.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

// Names in dir, hidden ones included so that a dot-named temporary file left behind would show.
// Sorting by name makes the result comparable with a fixed list.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Whole content of path. An empty result stands for an empty file and for one that could not be
// opened.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST_P(PropertyListFormats, StringsIncludingNonAscii)
{
    // The samples cover an empty string, characters that XML has to escape, text beyond ASCII, and
    // characters beyond U+FFFF, which take two UTF-16 units each in a QString.
    for (const QString &s : {QString(""), QString("plain"), QString("<a & b> \"q\" 'x'"),
                             QString::fromUtf8("Grüße, 日本語, ελληνικά"), QString::fromUtf8("astral 😀 𝄞 end"),
                             QString("line\nbreak\ttab")}) {
        const QVariant back = roundTrip(s);
        EXPECT_EQ(back.typeId(), QMetaType::QString);
        EXPECT_EQ(back.toString(), s);
    }
}

TEST_P(PropertyListFormats, IntegersIncludingNegativeAndZero)
{
    // The values sit around storage widths: 255 fits one byte and 256 does not, 65536 needs more
    // than two, and 3000000000 is above the signed 32-bit maximum of 2147483647. The qint64 limits
    // close the range.
    for (qint64 n : {qint64(0), qint64(1), qint64(-1), qint64(42), qint64(-5), qint64(255), qint64(256),
                     qint64(65536), qint64(3000000000LL), qint64(-3000000000LL),
                     std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min()}) {
        const QVariant back = roundTrip(QVariant(n));
        EXPECT_EQ(back.typeId(), QMetaType::LongLong) << n;
        EXPECT_EQ(back.toLongLong(), n);
    }
    // Narrower integer types are written too and read back as qint64.
    EXPECT_EQ(roundTrip(QVariant(int(-7))).toLongLong(), -7);
    EXPECT_EQ(roundTrip(QVariant(uint(7))).toLongLong(), 7);
}

TEST_P(PropertyListFormats, NegativeIntegersAreSignedInTheFile)
{
    // Another reader must see -5, not 2^64 - 5.
    const QByteArray bytes = PropertyList::toData(QVariant(qint64(-5)), GetParam());
    // In the binary format 0x13 marks an integer of 2^3 = 8 bytes. The eight bytes after it are -5
    // in big-endian two's complement: fifteen f digits and a b.
    if (GetParam() == Format::Xml)
        EXPECT_TRUE(bytes.contains("<integer>-5</integer>")) << bytes.toStdString();
    else
        EXPECT_TRUE(bytes.contains(QByteArray::fromHex("13fffffffffffffffb")));
}

TEST_P(PropertyListFormats, Reals)
{
    // 0.1 and pi need about 17 significant digits to survive as text, and 1e300 and -2.5e-300 lie
    // outside the range of a float, so a short decimal form or a narrower type would show here.
    for (double d : {0.0, 1.5, -3.25, 0.1, 3.141592653589793, 1e-10, 1e300, -2.5e-300}) {
        const QVariant back = roundTrip(QVariant(d));
        // 0.0 has no fraction, yet it must come back as a real and not as an integer.
        EXPECT_EQ(back.typeId(), QMetaType::Double);
        // EXPECT_DOUBLE_EQ accepts a difference of up to four units in the last place.
        EXPECT_DOUBLE_EQ(back.toDouble(), d);
    }
}

TEST_P(PropertyListFormats, Booleans)
{
    for (bool b : {true, false}) {
        const QVariant back = roundTrip(QVariant(b));
        // The type is checked on its own because toBool() would also give true for an integer 1.
        EXPECT_EQ(back.typeId(), QMetaType::Bool);
        EXPECT_EQ(back.toBool(), b);
    }
}

TEST_P(PropertyListFormats, DataWithNulBytes)
{
    // The length is given because the literal starts with a NUL: measured as a C string it would
    // be empty.
    const QByteArray data("\0a\0\xff\x01\0", 6);
    for (const QByteArray &b : {data, QByteArray(), QByteArray(1000, '\0')}) {
        const QVariant back = roundTrip(b);
        EXPECT_EQ(back.typeId(), QMetaType::QByteArray);
        EXPECT_EQ(back.toByteArray(), b);
    }
}

TEST_P(PropertyListFormats, DatesIncludingBefore2001)
{
    // The XML form holds whole seconds only (as on the original platform);
    // the binary form holds the millisecond.
    const bool ms = GetParam() == Format::Binary;
    // Property list dates count from 2001-01-01 UTC, so earlier ones are negative: 2000-12-31
    // 23:59:59.500 is -0.5 s and 23:59:58.999 is -1.001 s. Splitting such a value into seconds and
    // a fraction the wrong way would shift it. For XML the milliseconds are set to 0, as they
    // would be lost.
    const QList<QDateTime> dates{
        utc(2001, 1, 1, 0, 0, 0, 0),          utc(2001, 1, 1, 0, 0, 0, ms ? 1 : 0),
        utc(2000, 12, 31, 23, 59, 59, ms ? 500 : 0), utc(2000, 12, 31, 23, 59, 58, ms ? 999 : 0),
        utc(1999, 6, 15, 8, 30, 0, ms ? 250 : 0),    utc(1970, 1, 1, 0, 0, 0, ms ? 7 : 0),
        utc(1969, 12, 31, 23, 59, 59, 0),      utc(2026, 3, 4, 5, 6, 7, ms ? 891 : 0),
        utc(2068, 1, 1, 0, 0, 0, ms ? 123 : 0)};
    for (const QDateTime &when : dates) {
        const QVariant back = roundTrip(when);
        // ASSERT leaves the test here, since toDateTime() on another type would only add a
        // misleading second failure.
        ASSERT_EQ(back.typeId(), QMetaType::QDateTime);
        EXPECT_EQ(back.toDateTime().toMSecsSinceEpoch(), when.toMSecsSinceEpoch())
            << when.toString(Qt::ISODateWithMs).toStdString() << " read as "
            << back.toDateTime().toString(Qt::ISODateWithMs).toStdString();
        EXPECT_EQ(back.toDateTime().timeSpec(), Qt::UTC);
    }
    // A local-time date is the same instant after the trip.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(1700000000000LL + (ms ? 321 : 0));
    // QDateTime's == compares instants, so the UTC value read back equals the local one although
    // their time specs differ.
    EXPECT_EQ(roundTrip(local).toDateTime(), local);
}

TEST(PropertyList, BinaryDatesKeepEveryMillisecondAroundAndBefore2001)
{
    // The first base is 2001-01-01 00:00:00 UTC in milliseconds and the next two are one and two
    // seconds earlier, where the stored number turns negative. As a fraction of a second, only
    // multiples of 125 ms are exact in a double, so a conversion that truncates could lose a
    // millisecond; hence the run through all 1000.
    for (qint64 base : {qint64(978307200000LL), qint64(978307199000LL), qint64(978307198000LL),
                        qint64(1767225600000LL), qint64(900000000000LL)}) {
        for (int ms = 0; ms < 1000; ++ms) {
            const QDateTime when = QDateTime::fromMSecsSinceEpoch(base + ms, Qt::UTC);
            const QDateTime back = PropertyList::fromData(PropertyList::toData(when, Format::Binary)).toDateTime();
            // ASSERT stops at the first wrong millisecond; EXPECT could print up to 5000 failures.
            ASSERT_EQ(back.toMSecsSinceEpoch(), when.toMSecsSinceEpoch()) << base << " + " << ms;
        }
    }
}

TEST_P(PropertyListFormats, ArraysAndDictionariesNested)
{
    const QVariantMap inner{{"n", qint64(-2)}, {"s", QString::fromUtf8("ü")}, {"empty", QVariantMap()}};
    // Mixes the kinds of value in one list, with empty containers inside others. The date has no
    // milliseconds, so the same expected map holds for XML and binary.
    const QVariantList list{qint64(1), QString("two"), 3.5, true, QByteArray("\0x", 2), inner,
                            QVariantList{QVariantList{}, QString("deep")}, utc(2010, 5, 6, 7, 8, 9)};
    const QVariantMap top{{"list", list}, {"dict", inner}, {QString::fromUtf8("kéy"), false},
                          {"", QString("empty key")}, {"emptyList", QVariantList()}};
    const QVariant back = roundTrip(top);
    ASSERT_EQ(back.typeId(), QMetaType::QVariantMap);
    EXPECT_EQ(back.toMap(), top);
    EXPECT_EQ(back.toMap().value("list").typeId(), QMetaType::QVariantList);
    EXPECT_EQ(back.toMap().value("list").toList().size(), list.size());
}

TEST_P(PropertyListFormats, StringListsHashesAndUids)
{
    // Types that are accepted for writing but not restored: the hash is read back as a QVariantMap
    // and the QStringList as a QVariantList of strings.
    const QVariantHash hash{{"a", QStringList{"x", "y"}}, {"b", QVariant::fromValue(PropertyList::Uid{7})}};
    const QVariantMap back = roundTrip(hash).toMap();
    EXPECT_EQ(back.value("a").toList(), (QVariantList{QString("x"), QString("y")}));
    if (GetParam() == Format::Binary) {
        // value<Uid>() on a variant of another type would quietly give a default Uid, so the type
        // is settled first.
        ASSERT_EQ(back.value("b").typeId(), qMetaTypeId<PropertyList::Uid>());
        EXPECT_EQ(back.value("b").value<PropertyList::Uid>().value, 7u);
    } else {
        // XML has no UID type: it is written (and read) as {"CF$UID": n}.
        EXPECT_EQ(back.value("b").toMap(), (QVariantMap{{"CF$UID", qint64(7)}}));
    }
}

TEST_P(PropertyListFormats, ValuesWithoutAPlistFormAreRefused)
{
    // An empty byte array is the sign of refusal. One value without a form, here an invalid
    // variant in a list or a null date in a map, refuses the whole tree; it is not dropped while
    // the rest is written.
    EXPECT_TRUE(PropertyList::toData(QVariant(), GetParam()).isEmpty());
    EXPECT_TRUE(PropertyList::toData(QVariantList{QString("ok"), QVariant()}, GetParam()).isEmpty());
    EXPECT_TRUE(PropertyList::toData(QVariantMap{{"d", QDateTime()}}, GetParam()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Both, PropertyListFormats, ::testing::Values(Format::Xml, Format::Binary),
                         [](const ::testing::TestParamInfo<Format> &info) {
                             // The returned text becomes the suffix of the test name, as in
                             // Both/PropertyListFormats.Reals/Xml. Suffixes must be unique within
                             // the suite.
                             return info.param == Format::Xml ? std::string("Xml") : std::string("Binary");
                         });

TEST(PropertyList, DatesFarOutsideTheStoredRangeClampRatherThanWrap)
{
    const QDateTime far = utc(3001, 1, 1, 0, 0, 0);
    const QDateTime back = PropertyList::fromData(PropertyList::toData(far, Format::Binary)).toDateTime();
    // The exact limits are left open: the year 3001 has to read back later than 2060, and 1800,
    // below, earlier than 1940. A value that wrapped round could turn up on the wrong side.
    EXPECT_GT(back, utc(2060, 1, 1, 0, 0, 0));
    const QDateTime old = utc(1800, 1, 1, 0, 0, 0);
    const QDateTime backOld = PropertyList::fromData(PropertyList::toData(old, Format::Binary)).toDateTime();
    EXPECT_LT(backOld, utc(1940, 1, 1, 0, 0, 0));
}

TEST(PropertyList, GarbageIsNotAPropertyList)
{
    QString error;
    EXPECT_FALSE(PropertyList::fromData(QByteArray(), &error).isValid());
    EXPECT_FALSE(error.isEmpty());
    // Cleared so that the next check can't pass on the message of the call before it.
    error.clear();
    EXPECT_FALSE(PropertyList::fromData("this is not a plist", &error).isValid());
    EXPECT_FALSE(error.isEmpty());
    // The header is right but the body is not, so recognising the format must not be enough. The
    // error argument is optional and left out here.
    EXPECT_FALSE(PropertyList::fromData("bplist00\x01\x02\x03garbage").isValid());
    // A truncated binary list.
    const QByteArray good = PropertyList::toData(QVariantMap{{"a", QString("b")}}, Format::Binary);
    // A binary list ends in a 32-byte trailer that tells where its objects are. Without the last
    // 10 bytes, the final 32 no longer line up with it.
    EXPECT_FALSE(PropertyList::fromData(good.left(good.size() - 10)).isValid());
}

// A binary list's ASCII strings keep a NUL and what follows it, as values,
// keys and array items: libplist alone would cut them at the NUL.
TEST(PropertyList, BinaryTextsHoldingANulAreReadWhole)
{
    // {"a": ["x\0y", "plain"], "k\0x": "v\0w"}, as another writer stores it.
    const QByteArray stored("bplist00\xd2\x01\x02\x03\x06\x51\x61\x53\x6b\x00\x78\xa2\x04\x05\x53\x78\x00\x79"
                            "\x55\x70\x6c\x61\x69\x6e\x53\x76\x00\x77\x08\x0d\x0f\x13\x16\x1a\x20\x00\x00\x00"
                            "\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00"
                            "\x00\x00\x00\x00\x00\x00\x00\x00\x24",
                            75);
    const QVariantMap read = PropertyList::fromData(stored).toMap();
    // Built from a QChar because a string made from a C literal would end at the NUL.
    const QString nul(QChar(u'\0'));
    EXPECT_EQ(read, (QVariantMap{{"a", QVariantList{QString("x" + nul + "y"), QString("plain")}},
                                 {QString("k" + nul + "x"), QString("v" + nul + "w")}}));
    // A damaged offset table falls back to what libplist read, never past
    // the data.
    QByteArray damaged = stored;
    // The last eight bytes of a binary list hold the position of the offset table, big-endian.
    // With 0x7f = 127 as the low byte it points beyond the 75 bytes of data. The result of the
    // read is ignored: getting through it is the check.
    damaged[damaged.size() - 1] = char(0x7f);
    (void)PropertyList::fromData(damaged);
}

TEST(PropertyList, ReadDictionaryOfMissingOrGarbageOrNonDictionaryIsEmpty)
{
    QTemporaryDir dir;
    // readDictionary gives the same empty map for a missing file, an empty path and a folder, so a
    // caller can't tell these from an empty dictionary.
    EXPECT_TRUE(PropertyList::readDictionary(dir.filePath("missing.plist")).isEmpty());
    EXPECT_TRUE(PropertyList::readDictionary(QString()).isEmpty());
    EXPECT_TRUE(PropertyList::readDictionary(dir.path()).isEmpty());   // a folder

    const QString garbage = dir.filePath("garbage.plist");
    {
        // The inner block closes the file, and so flushes it, before it is read below.
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is explicit because the data begins with a NUL; 19 is the 18 characters and
        // the literal's closing NUL.
        f.write("\x00\x01 not a plist <<<", 19);
    }
    EXPECT_TRUE(PropertyList::readDictionary(garbage).isEmpty());
    EXPECT_FALSE(PropertyList::readFile(garbage).isValid());

    const QString array = dir.filePath("array.plist");
    ASSERT_TRUE(PropertyList::writeFile(array, QVariantList{QString("x")}));
    // The array is a valid property list, as readFile shows on the next line; readDictionary turns
    // it into an empty map because the top level is not a dictionary.
    EXPECT_TRUE(PropertyList::readDictionary(array).isEmpty());
    EXPECT_EQ(PropertyList::readFile(array).toList().size(), 1);

    const QString dict = dir.filePath("dict.plist");
    ASSERT_TRUE(PropertyList::writeFile(dict, QVariantMap{{"k", qint64(1)}}, Format::Binary));
    EXPECT_EQ(PropertyList::readDictionary(dict), (QVariantMap{{"k", qint64(1)}}));
}

TEST(PropertyList, WriteFileSetsExactlyTheGivenModeWhateverTheUmask)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.plist");
    // The umask belongs to the whole process, so it is saved here and put back below. The checks
    // in between are EXPECTs: a failed ASSERT would return early and leave a changed umask to
    // later tests.
    const mode_t old = umask(077);
    // A mode given merely at creation would come out as 0644 & ~077 = 0600 here, so the mode has
    // to be set explicitly.
    EXPECT_TRUE(PropertyList::writeFile(path, QVariantMap{{"a", qint64(1)}}, Format::Xml, 0644));
    EXPECT_EQ(modeOf(path), mode_t(0644));
    umask(0);
    // The existing file has mode 0644. The new mode must replace it, not be inherited from it, and
    // a umask of 0 takes nothing away to help.
    EXPECT_TRUE(PropertyList::writeFile(path, QVariantMap{{"a", qint64(2)}}, Format::Xml, 0600));
    EXPECT_EQ(modeOf(path), mode_t(0600));
    umask(022);
    EXPECT_TRUE(PropertyList::writeFile(path, QVariantMap{{"a", qint64(3)}}, Format::Binary, 0640));
    EXPECT_EQ(modeOf(path), mode_t(0640));
    umask(old);
    EXPECT_EQ(PropertyList::readDictionary(path).value("a").toLongLong(), 3);
    EXPECT_EQ(entries(dir.path()), QStringList{"settings.plist"});
}

TEST(PropertyList, FailedWritesLeaveTheOldFileAndNoTemporaryFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("state.plist");
    const QVariantMap original{{"kept", QString("yes")}};
    ASSERT_TRUE(PropertyList::writeFile(path, original, Format::Xml, 0644));
    const QByteArray before = contents(path);

    // A value with no plist form.
    QString error;
    // Asks for 0600 while the file has 0644, so a failed write that had already touched the mode
    // would show in the check at the end.
    EXPECT_FALSE(PropertyList::writeFile(path, QVariantMap{{"bad", QVariant()}}, Format::Xml, 0600, &error));
    EXPECT_FALSE(error.isEmpty());
    // A folder that does not exist.
    EXPECT_FALSE(PropertyList::writeFile(dir.filePath("no/such/dir/x.plist"), original));
    // A target that cannot be replaced: a non-empty folder of that name.
    const QString blocked = dir.filePath("blocked.plist");
    // A file can't be renamed over a folder, so this write can fail at its last step, when there
    // may already be a temporary file to clear away.
    ASSERT_TRUE(QDir().mkpath(blocked + "/child"));
    error.clear();
    EXPECT_FALSE(PropertyList::writeFile(blocked, original, Format::Xml, 0600, &error));
    EXPECT_FALSE(error.isEmpty());

    EXPECT_EQ(contents(path), before);
    EXPECT_EQ(modeOf(path), mode_t(0644));
    // The full listing proves that none of the failed writes left a file of its own.
    EXPECT_EQ(entries(dir.path()), (QStringList{"blocked.plist", "state.plist"}));
}

TEST(PropertyList, AWriteThatFailsMidwayLeavesTheOldFile)
{
    // A file-size limit makes the temporary file's write fail part way (as a
    // full disk would); that happens in a child so the limit stays there.
    QTemporaryDir dir;
    const QString path = dir.filePath("big.plist");
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"small", qint64(1)}}, Format::Xml, 0644));
    const QByteArray before = contents(path);

    QVariantMap big;
    // 2000 values of 100 characters make at least 200,000 bytes, far above the 4096 allowed below.
    for (int i = 0; i < 2000; ++i)
        big.insert(QString("key%1").arg(i), QString(100, QLatin1Char('x')));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ kills a process that passes its file-size limit. Ignored, it lets
        // write() fail with EFBIG, so writeFile gets to run its error path.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool wrote = PropertyList::writeFile(path, big, Format::Xml, 0600);
        // _exit skips destructors and exit handlers: the child's copy of dir would otherwise
        // delete the folder the parent still examines. The code is 0 when the write failed, which
        // is the outcome wanted.
        _exit(wrote ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Separates a child that ended by itself from one killed by a signal, for which WEXITSTATUS
    // means nothing.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
    EXPECT_EQ(contents(path), before);
    EXPECT_EQ(modeOf(path), mode_t(0644));
    EXPECT_EQ(entries(dir.path()), QStringList{"big.plist"});
}

TEST(PropertyList, RewritingReplacesTheFileAtomically)
{
    // The old inode stays intact for a reader that opened it before the rename.
    QTemporaryDir dir;
    const QString path = dir.filePath("a.plist");
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"v", qint64(1)}}));
    QFile reader(path);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"v", qint64(2)}}));
    // The descriptor opened before the second write still refers to the first file, so it reads 1.
    // Rewriting in place would have shown it the new or half-written content.
    EXPECT_EQ(PropertyList::fromData(reader.readAll()).toMap().value("v").toLongLong(), 1);
    EXPECT_EQ(PropertyList::readDictionary(path).value("v").toLongLong(), 2);
}
