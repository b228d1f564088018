/*
 * Answers questions about the console user, the machine and an account, and converts dates,
 * digests, JSON, Base64 and gzip texts. Questions about the console user's habits start from
 * getConsoleUserName: that user's home leads to a locale.conf, and the locale name found there
 * decides the clock form and the report language. Per-account flags go another way: a settings key
 * is filled with a home folder and a user name to make a path, and a missing entry in the property
 * list there falls back to a default. The state kept between calls is the report text tables,
 * filled under a lock, and the OpenSSL providers, loaded on first use.
 */
#include "foundation/HVDaemonUtility.h"
#include "registries/FileRegistry.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/SchedulerFiles.h"

#include "platform/AtomicFile.h"
#include "platform/OwnFileReader.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <arpa/inet.h>
#include <mutex>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <zlib.h>

namespace {

// Shared by both date conversions below, so a text written by one can be read back by the other.
// It carries no zone: the text means local time.
const QString kDateForm = QStringLiteral("MM-dd-yyyy HH:mm:ss");

QString readText(const QString &path)
{
    return ProfileFileReads::readTextAt(path);
}

// A settings-key template filled in order.
QString formatted(const QString &key, const QStringList &values)
{
    return Paths::standardize(FileRegistry::fillPlaceholders(HVLocalizedString(key), values));
}

// The home folder fills the first placeholder of the template and the account user the second, so
// the order of the list matters.
QString loginDetailsPath(const QString &user, const QString &profile)
{
    return formatted(QStringLiteral("LoginDetailsFilePath"), {Paths::homeFolder(profile), user});
}

// The block size sets how much is read at a time and has no effect on the digest. Callers choose
// the failure text, which stands for a file that cannot be opened; an empty file still gets a real
// digest.
QString fileMd5(const QString &path, qint64 block, const QString &failure)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure;
    QCryptographicHash hash(QCryptographicHash::Md5);
    while (!file.atEnd())
        hash.addData(file.read(block));
    return QString::fromLatin1(hash.result().toHex());
}

// Takes the first line whose part before the first colon equals field. For "MemTotal:
// 16318412 kB" and field "MemTotal" the answer is "16318412 kB". /proc/cpuinfo repeats its fields
// for each processor, so the first processor's value stands for all.
QString fromProc(const QString &file, const QString &field)
{
    for (const QString &line : readText(Paths::rooted(file)).split(QLatin1Char('\n'))) {
        if (line.section(QLatin1Char(':'), 0, 0).trimmed() == field)
            return line.section(QLatin1Char(':'), 1).trimmed();
    }
    return QString();
}

// The locale a session started from this locale.conf text takes for one
// category: LC_ALL overrides everything, then the category's own variable,
// then LANG; empty when the text names none.
QString localeNameFor(const QByteArray &conf, const char *category)
{
    // A map, so a variable assigned twice keeps its last value, as it would in a shell.
    QMap<QString, QString> values;
    for (const QByteArray &raw : conf.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype at = line.indexOf(u'=');
        // Comments, lines without "=" and lines with nothing before it are passed over.
        if (line.startsWith(u'#') || at <= 0)
            continue;
        QString value = line.mid(at + 1).trimmed();
        // One pair of matching quotes is taken off: "de_DE.UTF-8" in double or single quotes
        // becomes de_DE.UTF-8. The size check keeps a lone quote character from counting as both
        // ends of a pair.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        values.insert(line.left(at).trimmed(), value);
    }
    // The order of this list is the precedence. An empty value does not count as set, so "LC_ALL="
    // lets the category's variable or LANG decide.
    for (const char *key : {"LC_ALL", category, "LANG"})
        if (const QString value = values.value(QString::fromLatin1(key)); !value.isEmpty())
            return value;
    return QString();
}

QString timeLocaleName(const QByteArray &conf) { return localeNameFor(conf, "LC_TIME"); }

// The console user's locale for category: that user's session takes it from
// ~/.config/locale.conf, else from the system's. The user's file is read as
// that user's own, on a thread of its own with a bound, so a home that
// hangs costs only it. Empty without a console user or a locale named.
QString consoleUserLocaleName(const char *category)
{
    const QString user = HVDaemonUtility::getConsoleUserName();
    // getConsoleUserName may fall back to the last console user without checking for a home
    // folder, so the folder is checked here again.
    if (user.isEmpty() || !QFileInfo(Paths::homeFolder(user)).isDir())
        return QString();
    const std::optional<OwnFileReader::Home> home = OwnFileReader::homeOfUser(user);
    if (!home)
        return QString();
    const QString conf = home->path + QStringLiteral("/.config/locale.conf");
    // The work captures copies of user and conf, so it does not depend on this call's locals. The
    // outer optional comes from the bounded run and the inner one from the file read, which is why
    // both are tested before the text is used.
    const std::optional<std::optional<QByteArray>> own = ProfileFileReads::bounded(home->uid, [user, conf] {
        return OwnFileReader::readOfUser(user, conf, nullptr, OwnFileReader::Options{.maxBytes = 64 * 1024});
    });
    QString name = own && *own ? localeNameFor(**own, category) : QString();
    // The system's file is consulted when the user's could not be read, and also when it was read
    // but names no locale for this category.
    if (name.isEmpty())
        name = localeNameFor(
            OwnFileReader::readTrusted(Paths::rooted(QStringLiteral("/etc/locale.conf")), nullptr, 64 * 1024).value_or(QByteArray()),
            category);
    return name;
}

// "en_US.UTF-8@euro" names the locale en_US; "C" and "POSIX" the C locale.
QLocale localeNamed(const QString &name)
{
    // The encoding is cut first and the modifier second, so "de_DE@euro", which has no encoding,
    // also ends as de_DE.
    const QString base = name.section(u'.', 0, 0).section(u'@', 0, 0);
    if (base.isEmpty() || base == QLatin1String("C") || base == QLatin1String("POSIX"))
        return QLocale::c();
    return QLocale(base);
}

} // namespace

// ---- Console user, system, machine ---------------------------------------------------

QString HVDaemonUtility::getConsoleUserName()
{
    // A current user without a home folder, such as a greeter account, is passed over for the last
    // console user. That fallback is returned unchecked, so callers must be ready for an empty
    // name or one without a home.
    const QString user = currentConsoleUserName();
    if (!user.isEmpty() && QFileInfo(Paths::homeFolder(user)).isDir())
        return user;
    return lastConsoleUserName();
}

QString HVDaemonUtility::MacOSVersionWithBugfix()
{
    return MacOSVersionWithAllDigits();
}

// An equal version also answers true, so this means "at least major.minor". With version 22.4.0,
// (22, 4) and (21, 9) give true and (22, 5) gives false. The minor numbers count only when the
// majors are equal.
bool HVDaemonUtility::isOSVersionGreaterThan(int major, int minor)
{
    const QStringList parts = MacOSVersionWithBugfix().split(QLatin1Char('.'));
    // A version starting 0.0 is taken as unknown and answers false whatever is asked, even for (0,
    // 0).
    if (parts.size() < 2 || (parts[0] == QLatin1String("0") && parts[1] == QLatin1String("0")))
        return false;
    const int have[2] = {parts[0].toInt(), parts[1].toInt()};
    return have[0] > major || (have[0] == major && have[1] >= minor);
}

// Gives the word "null" in place of an empty serial number, so the result is never empty.
QString HVDaemonUtility::machineIDForNullCheck()
{
    const QString serial = hardwareSerialNumber();
    return serial.isEmpty() ? QStringLiteral("null") : serial;
}

// The answer is collected once and then served from the file. Changed hardware shows up after that
// file has been removed or emptied.
QString HVDaemonUtility::machineDetails()
{
    const QString cache = Paths::standardize(HVLocalizedString(QStringLiteral("MachineDetails")));
    const QString cached = readText(cache);
    // A file holding nothing but white space counts as empty and is collected again; other text is
    // returned exactly as stored.
    if (!cached.trimmed().isEmpty())
        return cached;
    QStringList lines;
    const QString model = readText(Paths::rooted(QStringLiteral("/sys/class/dmi/id/product_name"))).trimmed();
    if (!model.isEmpty())
        lines << QStringLiteral("Model Name: ") + model;
    const QString processor = fromProc(QStringLiteral("/proc/cpuinfo"), QStringLiteral("model name"));
    if (!processor.isEmpty())
        lines << QStringLiteral("Processor Name: ") + processor;
    const QString memory = fromProc(QStringLiteral("/proc/meminfo"), QStringLiteral("MemTotal"));
    if (!memory.isEmpty()) {
        // MemTotal is in KiB, and dividing by 1024 twice gives GiB. 16318412 / 1048576 is about
        // 15.56, which rounds to "Memory: 16 GB".
        const qint64 kib = memory.section(QLatin1Char(' '), 0, 0).toLongLong();
        lines << QStringLiteral("Memory: %1 GB").arg(qRound64(double(kib) / (1024.0 * 1024.0)));
    }
    const QString details = lines.join(QLatin1Char('\n')).trimmed();
    if (!details.isEmpty()) {
        // The folder has to exist before the atomic write. The outcome of the write is not looked
        // at: the details are returned either way, and a failed write means they are collected
        // again next time.
        QDir().mkpath(QFileInfo(cache).path());
        AtomicFile::Options options;
        options.mode = 0644;
        AtomicFile::write(cache, details.toUtf8(), options);
        return details;
    }
    // Nothing is stored on this path, so the next call tries the sources again.
    QString fallback;
    if (!model.isEmpty())
        fallback += QStringLiteral("Hardware model: %1\n").arg(model);
    return fallback + QStringLiteral("Active cpus:    %1\n").arg(QThread::idealThreadCount());
}

QString HVDaemonUtility::getIPAddress()
{
    struct ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return QStringLiteral("error");
    QString address = QStringLiteral("error");
    for (struct ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs may list an interface with a null address, so the pointer is tested before
        // its family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *in = reinterpret_cast<const struct sockaddr_in *>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            address = QString::fromLatin1(text);
    }
    ::freeifaddrs(list);
    return address;
}

// No locale name means false, so notices then use the 12-hour form.
bool HVDaemonUtility::is24HourFormatEnabledRoot()
{
    // The clock is the console user's, not the daemon's own environment.
    const QString name = consoleUserLocaleName("LC_TIME");
    return !name.isEmpty() && is24HourTimeFormatEnabled(localeNamed(name));
}

// Cuts the locale name down to its language: "de_AT.UTF-8" gives "de". The three cuts also cover
// names without a territory, such as "fr.UTF-8". "pt_BR.UTF-8" gives "pt", which is not offered,
// and so falls back to "en".
QString HVDaemonUtility::consoleUserReportLanguage()
{
    const QString language = consoleUserLocaleName("LC_MESSAGES").section(u'_', 0, 0).section(u'.', 0, 0).section(u'@', 0, 0);
    for (const char *offered : {"en", "fr", "de", "es"})
        if (language == QLatin1String(offered))
            return language;
    return QStringLiteral("en");
}

std::optional<QString> HVDaemonUtility::reportTextIn(const QString &language, const QString &text)
{
    // One table a language, built into the program beside the settings
    // table (none for English: the texts are their own English). Read once.
    static std::mutex lock;
    // Shared by all callers and touched only while the lock is held.
    static QHash<QString, QVariantMap> tables;
    QVariantMap table;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = tables.constFind(language);
        if (it == tables.constEnd()) {
            const QString path = QStringLiteral(":/settings/daemon/%1.lproj/Localizable.plist").arg(language);
            // A language without a table is stored as an empty map, so the resource is not looked
            // for again on later calls.
            it = tables.insert(language, QFileInfo::exists(path) ? PropertyList::readDictionary(path) : QVariantMap());
        }
        // The map is copied out under the lock, which is cheap because Qt shares its data. The
        // lookup below then needs no lock, and another thread may add a language meanwhile.
        table = *it;
    }
    const QVariant found = table.value(text);
    // A missing text yields an invalid variant, which fails this test, so the caller can tell "no
    // translation" from a translation that is empty.
    if (found.typeId() != QMetaType::QString)
        return std::nullopt;
    return found.toString();
}

// The C locale keeps the digits and the AM or PM mark the same whatever locale the daemon runs in.
// 14:05 becomes "14:05" on the 24-hour clock and "02:05 PM" otherwise.
QString HVDaemonUtility::scheduleTimeString(const QDateTime &time, bool twentyFourHour)
{
    return QLocale::c().toString(time.toLocalTime(), twentyFourHour ? QStringLiteral("MM/dd/yyyy HH:mm")
                                                                    : QStringLiteral("MM/dd/yyyy hh:mm AP"));
}

// Looks up the console user's locale on each call. When formatting many times, ask
// is24HourFormatEnabledRoot once and pass the answer to the other overload.
QString HVDaemonUtility::scheduleTimeString(const QDateTime &time)
{
    return scheduleTimeString(time, is24HourFormatEnabledRoot());
}

// ---- Names in output lines -----------------------------------------------------------

QString HVDaemonUtility::getVornOutFileName1(const QString &line)
{
    // The group is greedy and runs from the first "[" to the last "]", so a name with brackets of
    // its own stays whole: "[a[1].txt]" captures "a[1].txt".
    return trimPath(line, QStringLiteral("\\[(.*)\\]"));
}

QString HVDaemonUtility::getVornOutSpecialFileName(const QString &line)
{
    // This pattern asks for no closing bracket, so it also matches a line whose name is cut off
    // before the "]". The group then runs to the end of the line.
    return trimSpecialPath(line, QStringLiteral("\\[(.*)"));
}

// ---- Dates and numbers ----------------------------------------------------------------

QString HVDaemonUtility::getLogTimeWithMiliSeconds()
{
    // Local time with no spaces or colons, such as "03-09-2024-14-05-07.042".
    return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MM-dd-yyyy-HH-mm-ss.zzz"));
}

// Seconds since the epoch are the same count in any time zone, so no conversion is needed.
QString HVDaemonUtility::getCurrentGMTTimeInSeconds()
{
    return QString::number(QDateTime::currentSecsSinceEpoch());
}

// The text is read as local time, so the same text gives different seconds in different zones.
// Where the zone is UTC, "01-02-1970 00:00:00" gives "86400".
QString HVDaemonUtility::convertDateFormatToUnixWithIntegerType(const QString &date)
{
    if (date.isNull())
        return QString();
    const QDateTime when = QLocale::c().toDateTime(date, kDateForm);
    return when.isValid() ? QString::number(when.toSecsSinceEpoch()) : QString();
}

// The reverse of convertDateFormatToUnixWithIntegerType: the result is in local time, as that
// method expects. Text that is not a whole number counts as 0, the epoch.
QString HVDaemonUtility::convertDateFormatToGMT(const QString &seconds)
{
    if (seconds.isNull())
        return QString();
    return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(seconds.toLongLong()), kDateForm);
}

// Compares the values as numbers, not as text, so "007" equals "7". A null on either side gives
// false, even when both are null.
bool HVDaemonUtility::compareDates(const QString &a, const QString &b)
{
    if (a.isNull() || b.isNull())
        return false;
    return a.toDouble() / 1e9 == b.toDouble() / 1e9;
}

QString HVDaemonUtility::removePrefixedZeroesFromString(const QString &text)
{
    if (text.isNull())
        return QString();
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    // A text made up of zeros keeps one: "000" gives "0", and so does an empty text that is not
    // null. "00120" gives "120".
    return i == text.size() ? QStringLiteral("0") : text.mid(i);
}

// Pads on the left to 20 digits, so that numbers compared as text sort by value: "120" becomes
// "00000000000000000120". A text that already has 20 characters or more gives null, not itself.
QString HVDaemonUtility::appendZeroesToString(const QString &text)
{
    if (text.isNull() || text.size() >= 20)
        return QString();
    return text.rightJustified(20, QLatin1Char('0'));
}

qint64 HVDaemonUtility::randomNumberBetween(qint64 min, qint64 max)
{
    if (max < min)
        std::swap(min, max);
    // bounded leaves out its upper end, so one is added to make max a possible result: 3 and 5
    // become bounded(3, 6), giving 3, 4 or 5. The largest 64-bit value is passed as it is, because
    // adding one would overflow.
    return QRandomGenerator::system()->bounded(min, max == std::numeric_limits<qint64>::max() ? max : max + 1);
}

QString HVDaemonUtility::randomStringOfLength(int n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString text;
    // 36 is the 26 letters plus the 10 digits; the array's closing null byte lies outside that
    // range. A length of zero or less gives an empty text.
    for (int i = 0; i < n; ++i)
        text += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(36)]);
    return text;
}

// ---- Digests, JSON, gzip ---------------------------------------------------------------

QString HVDaemonUtility::MD4HashOfString(const QString &text)
{
    // MD4 lives in OpenSSL 3's legacy provider; the default one stays
    // loaded for everything else.
    static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // OpenSSL loads its default provider by itself only as long as no provider has been loaded
    // explicitly. Having loaded "legacy", the code must load "default" too, or other algorithms
    // could no longer be fetched. Both are static, so they are loaded once and stay loaded.
    static OSSL_PROVIDER *standard = OSSL_PROVIDER_load(nullptr, "default");
    (void)standard;
    if (!legacy)
        return QString();
    // The fetched method is owned here. It is freed right after the digest is taken, before the
    // result is examined, so success and failure both release it.
    EVP_MD *md = EVP_MD_fetch(nullptr, "MD4", nullptr);
    if (!md)
        return QString();
    const QByteArray bytes = text.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, md, nullptr) == 1;
    EVP_MD_free(md);
    return ok ? hash_stringFromDigest(QByteArray(reinterpret_cast<const char *>(digest), int(length))) : QString();
}

// Two lower-case hex digits a byte, with leading zeros kept: the bytes 0A FF give "0aff".
QString HVDaemonUtility::hash_stringFromDigest(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// Failure comes back as a readable text in the place of a digest, so compare with that text before
// using the result. get_File_checksum gives the same digest but an empty text on failure.
QString HVDaemonUtility::MD5HashValueForFilepath(const QString &path)
{
    return fileMd5(path, 512, QStringLiteral("ERROR GETTING FILE MD5"));
}

QString HVDaemonUtility::get_File_checksum(const QString &path)
{
    return fileMd5(path, 64, QStringLiteral(""));
}

QString HVDaemonUtility::HMACHashOfString(const QString &text, const QString &key, int algorithm)
{
    // The caller's algorithm number is the index into this table, so the order must not change.
    // The range check has to come before the lookup.
    static const QCryptographicHash::Algorithm algorithms[] = {
        QCryptographicHash::Sha1,   QCryptographicHash::Md5,    QCryptographicHash::Sha256,
        QCryptographicHash::Sha384, QCryptographicHash::Sha512, QCryptographicHash::Sha224};
    if (algorithm < 0 || algorithm > 5)
        return QString();
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(text.toLatin1(), key.toLatin1(), algorithms[algorithm]).toHex());
}

// Text that does not parse, the empty text included, gives no value. A document holds either an
// array or an object at its top, so whatever is not an array is returned as an object.
std::optional<QJsonValue> HVDaemonUtility::getObjectFromJSONString(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

// Maps and lists turn into compact JSON. A plain value such as a number cannot be the top of a
// QJsonDocument and gives an empty text.
QString HVDaemonUtility::getJSONstringFromObject(const QVariant &value)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

// Three outcomes: text that is not padded Base64 comes back unchanged, Base64 of JSON gives the
// value, and Base64 of anything else gives an invalid variant. "eyJhIjoxfQ==" decodes to {"a":1}
// and gives a map. A plain word such as "abcd" is valid Base64 by accident, so it gives the
// invalid variant and not itself.
QVariant HVDaemonUtility::getBase64DecodedObjectFromString(const QString &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.isEmpty() || text.size() % 4 != 0)
        return text;
    const std::optional<QJsonValue> value = getObjectFromJSONString(QString::fromUtf8(*decoded));
    return value ? value->toVariant() : QVariant();
}

QString HVDaemonUtility::getCompressedStringFromString(const QString &text)
{
    const QByteArray input = text.toUtf8();
    z_stream stream{};
    // For zlib, 31 is the largest window, 15, plus 16 to ask for a gzip header and trailer.
    // decompressedStringFromString passes the same number and so expects that wrapper.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QString();
    // deflateBound gives the worst-case size, so the single deflate call with Z_FINISH has room
    // for the whole result. Anything but Z_STREAM_END is treated as failure below.
    QByteArray output(int(deflateBound(&stream, uLong(input.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    stream.avail_in = uInt(input.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = uInt(output.size());
    const int result = deflate(&stream, Z_FINISH);
    output.resize(int(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? QString::fromLatin1(output.toBase64()) : QString();
}

QString HVDaemonUtility::decompressedStringFromString(const QString &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QString();
    z_stream stream{};
    if (inflateInit2(&stream, 31) != Z_OK)
        return QString();
    // inflate keeps reading from this buffer across the loop, so it must outlive the stream.
    QByteArray input = *decoded;
    stream.next_in = reinterpret_cast<Bytef *>(input.data());
    stream.avail_in = uInt(input.size());
    QByteArray output;
    char buffer[16384];
    int result = Z_OK;
    // Z_OK means there is more to come. Complete data ends the loop with Z_STREAM_END; data that
    // is cut short stops making progress, gives an error code and so ends as null, not as partial
    // text.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        output.append(buffer, int(sizeof buffer - stream.avail_out));
        // A small text from a server can inflate to any size; nothing we
        // pull is near this.
        if (output.size() > kMaxInflatedBytes) {
            // Any code other than Z_STREAM_END would do: it makes the final test answer null.
            // Leaving by break, not return, lets inflateEnd free the stream. The limit is 64 *
            // 1048576 = 67108864 bytes, checked after each piece of at most 16384, so the output
            // overshoots by less than one piece.
            result = Z_MEM_ERROR;
            break;
        }
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? QString::fromUtf8(output) : QString();
}

// ---- Per-user files and flags ------------------------------------------------------

QString HVDaemonUtility::getVornSrvPort(const QString &profile)
{
    const QString path = Paths::standardize(HVLocalizedString(QStringLiteral("LastUserLoginDetailsFilePath")), profile);
    const QString port = ProfileFileReads::readDictionary(profile, path).value(QStringLiteral("vornsrvrport")).toString();
    // A missing file, a missing entry and an empty entry all end here with the default port for
    // HTTPS.
    return port.isEmpty() ? QStringLiteral("443") : port;
}

bool HVDaemonUtility::isMagicFileExists()
{
    const QString marker = Paths::standardize(HVLocalizedString(QStringLiteral("MagicFile")));
    // An empty setting means no marker, and so answers false.
    return !marker.isEmpty() && QFileInfo::exists(marker);
}

// Reading can also write: when the list or its entry is missing, "0" is stored and returned. The
// answer is "0" even if storing it did not succeed.
QString HVDaemonUtility::getFileIndexForDedupUser(const QString &user)
{
    const QString console = getConsoleUserName();
    const QString path = formatted(QStringLiteral("FileIndexPathForDedupUser"), {Paths::homeFolder(console), user});
    const QVariant list = ProfileFileReads::readPropertyList(console, path);
    if (list.canConvert<QVariantMap>() && list.toMap().contains(QStringLiteral("FILE_INDEX_FOR_DEDUP_USER")))
        return list.toMap().value(QStringLiteral("FILE_INDEX_FOR_DEDUP_USER")).toString();
    setFileIndexForDedupUser(user, QStringLiteral("0"));
    return QStringLiteral("0");
}

void HVDaemonUtility::setFileIndexForDedupUser(const QString &user, const QString &index)
{
    const QString console = getConsoleUserName();
    const QString home = Paths::homeFolder(console);
    const QString path = formatted(QStringLiteral("FileIndexPathForDedupUser"), {home, user});
    // The present list is read first and one entry replaced, so the other entries survive the
    // rewrite.
    QVariantMap list = ProfileFileReads::readDictionary(console, path);
    list.insert(QStringLiteral("FILE_INDEX_FOR_DEDUP_USER"), index);
    // The account folder and the list are the user's own (the folder 0700
    // when made here, the list 0600), made and written without following a
    // link there: an existing list, or a link in its place, is replaced.
    const std::optional<uid_t> owner = SchedulerFiles::ownerForProfile(console);
    SafeFs::FolderOptions folder;
    folder.mode = 0700;
    folder.owner = owner;
    folder.onlyNew = true;
    // The folders must be in place before the write; if they cannot be made, nothing is written
    // and the caller is not told.
    if (!SafeFs::makeFolders(home, QFileInfo(path).path(), folder))
        return;
    AtomicFile::Options options = SchedulerFiles::userFileOptions(owner);
    options.trustedBase = home;
    PropertyList::writeFile(path, list, PropertyList::Format::Xml, options);
}

bool HVDaemonUtility::shouldRetainCoreOperationFiles()
{
    const QVariantMap list =
        ProfileFileReads::readDictionaryAt(Paths::standardize(HVLocalizedString(QStringLiteral("RetainDetailsFile"))));
    // The value is compared as text, so the string "1" and the number 1 both count, while a stored
    // boolean true reads as "true" and does not.
    return list.value(QStringLiteral("ShouldRetainCoreOperationFiles")).toString() == QLatin1String("1");
}

// Polling is the default: a missing file or entry answers true, and only the exact lower-case
// "yes" turns it off.
bool HVDaemonUtility::shouldFollowPollingFlowForUser(const QString &user, const QString &profile)
{
    return ProfileFileReads::readDictionary(profile, loginDetailsPath(user, profile))
               .value(QStringLiteral("remote_manage_websock_server"))
               .toString()
           != QLatin1String("yes");
}

// Unlike the flag above, a missing file or entry gives false here. A stored text is also accepted:
// Qt reads "", "0" and "false" as false and other texts as true.
bool HVDaemonUtility::isRealDedupUser(const QString &user, const QString &profile)
{
    return ProfileFileReads::readDictionary(profile, loginDetailsPath(user, profile))
        .value(QStringLiteral("dedup_enabled"))
        .toBool();
}

// An entry is removed when account, profile and machine all match, so the same account's entries
// for other machines or profiles stay. When none matches, the file is not rewritten.
void HVDaemonUtility::removeMachineDeleteEntryForUser(const QString &user, const QString &profile)
{
    const QString home = Paths::homeFolder(profile);
    // Without a home folder there is no place for the list, and the path below would be formed
    // from an empty base.
    if (home.isEmpty())
        return;
    const QString path = formatted(QStringLiteral("RemoteManageInfoPath"), {home});
    // Read by the safe reader (no link, the user's own file); a missing or
    // refused list has no entry to remove.
    QVariantList entries = ProfileFileReads::readPropertyList(profile, path).toList();
    const QString machine = machineIDForRemoteMange();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QVariantMap entry = entries.at(i).toMap();
        if (entry.value(QStringLiteral("cname")).toString() == user && entry.value(QStringLiteral("pname")).toString() == profile
            && entry.value(QStringLiteral("mid")).toString() == machine) {
            entries.removeAt(i);
            // The application and the monitor read this list as the user:
            // it stays the user's own file (0600), written from the home
            // without following a link on the way.
            AtomicFile::Options options = SchedulerFiles::userFileOptions(SchedulerFiles::ownerForProfile(profile));
            options.trustedBase = home;
            PropertyList::writeFile(path, entries, PropertyList::Format::Xml, options);
            // Stops after the first match, so a duplicate entry would remain until the next call.
            // Leaving here also means the index shift caused by removeAt cannot skip an entry.
            return;
        }
    }
}
