/*
 * Turns one line of utility output into named fields of a DataHandler. ParseLineStr clears the
 * handler and chooses by the first character: a "[" line is cut into columns that get their names
 * from the option's table, while a "<" line is walked attribute by attribute and brings its own
 * names. In that walk LocateNextDataLocation finds where an attribute ends, ExtractData splits it
 * and stringByDecodingXMLEntities decodes the value. The result is 0 for a line that was taken and
 * negative otherwise.
 */
#include "vorn/HVSYNCParser.h"

#include "settingskeys/Program.h"
#include "user/urlEncode.h"

#include <array>

namespace {

// A part of a text, "" (never null) when it is empty.
QString part(const QString &text, qsizetype from, qsizetype length = -1)
{
    // A negative length means "to the end", so a caller that computes a length has to rule out
    // negatives first, as ExtractData does.
    if (length < 0)
        length = text.size() - from;
    if (length <= 0)
        return QStringLiteral("");
    return text.mid(from, length);
}

// Column tables by option. The daemon and the monitor kept the older
// transfer table under option 0 and the older search table under option 8.
struct ColumnTables {
    std::array<std::optional<QStringList>, 10> application;
    std::array<std::optional<QStringList>, 10> daemon;
};

// Built once, on first use. The order of names in a list is the order of columns in the line, and
// the last name takes whatever is left. nullopt marks an option without a table.
const ColumnTables &columnTables()
{
    static const ColumnTables tables = [] {
        const QStringList transfer = {"offset",  "size",        "tottrf_sz", "tot_sz", "cum_size",
                                      "per",     "rate_trf",    "remain_time", "trf_type", "folder_id",
                                      "mpc",     "enc_name",    "fname"};
        const QStringList search = {"mod_time", "size", "file_ver", "in_trash", "fname"};
        const QStringList remoteList = {"perm", "size", "file_ver", "mod_time", "fname"};
        const QStringList versions = {"mod_time", "size", "ver"};
        const QStringList deletion = {"op", "fname"};
        const QStringList quota = {"quota_used", "files_count"};
        const QStringList folderSize = {"folder_size", "files_count"};
        const QStringList olderTransfer = {"offset", "size",     "tottrf_sz",   "tot_sz",   "cum_size",
                                           "per",    "rate_trf", "remain_time", "trf_type", "fname"};
        const QStringList listing = {"mod_time", "size", "file_ver", "in_trash", "fname", "index", "fnameOld"};
        const QStringList olderSearch = {"perm", "size", "mod_time", "fname"};

        ColumnTables t;
        t.application = {transfer, search, remoteList, versions, deletion,
                         quota,    folderSize, olderTransfer, listing, olderSearch};
        t.daemon = {olderTransfer, search, remoteList, versions, deletion,
                    quota,         folderSize, olderTransfer, olderSearch, std::nullopt};
        return t;
    }();
    return tables;
}

// Takes ASCII digits only; QChar::isDigit would also accept digits of other scripts, for which the
// subtraction gives no digit value.
int decimalDigit(QChar c)
{
    const char16_t u = c.unicode();
    return u >= '0' && u <= '9' ? u - '0' : -1;
}

} // namespace

int HVSYNCParser::ParseLineStr(const QString &line, DataHandler &handler, int option)
{
    // Comes before every test, so that a record used again keeps nothing of the previous line even
    // when this one is refused.
    handler.ClearData();
    if (line.size() < 2)
        return -1;

    if (line.startsWith(u'[')) {
        const std::optional<QStringList> keys = HeadderForType(option);
        if (!keys)
            return -1;
        return FlatParseStringData(line, handler, *keys);
    }
    if (line.startsWith(u'<'))
        return xmlParseStringData(line, handler);

    // In the daemon and the monitor an element may follow other text on its
    // line; that text is dropped.
    if (!Program::isApplication() && line.contains(u'<') && line.contains(u'>'))
        return xmlParseStringData(line.mid(line.indexOf(u'<')), handler);
    return -2;
}

int HVSYNCParser::FlatParseStringData(const QString &line, DataHandler &handler, const QStringList &keys)
{
    QStringList pieces = line.split(u']', Qt::KeepEmptyParts);
    // Older utility builds write transfer lines without the cumulative-size
    // column; give them one of value 0, padded as the utility pads it.
    if (pieces.size() == 10)
        pieces.insert(4, QStringLiteral("[              0"));
    // Has to follow the count of 10 above, which includes the empty piece behind a final "]": nine
    // closed columns make ten pieces. An empty column "[]" leaves "[" and so keeps its place.
    pieces.removeIf([](const QString &p) { return p.isEmpty(); });

    if (keys.isEmpty())
        return 0;
    // Checked before the first Data call, so a short line does not leave a half-filled record.
    if (pieces.size() < keys.size())
        return -1;

    auto afterBracket = [](const QString &piece) {
        const qsizetype open = piece.indexOf(u'[');
        return open < 0 ? piece : part(piece, open + 1);
    };

    const qsizetype last = keys.size() - 1;
    for (qsizetype i = 0; i < last; ++i)
        handler.Data(afterBracket(pieces.at(i)), keys.at(i));

    // The last column takes the rest, so that a name with "]" in it
    // survives whole.
    QString rest = afterBracket(pieces.at(last));
    // With the keys op and fname, "[D][a]b]" is cut into "[D", "[a" and "b"; op gets "D" and fname
    // is put together again as "a]b".
    for (qsizetype i = last + 1; i < pieces.size(); ++i) {
        rest += u']';
        rest += pieces.at(i);
    }
    handler.Data(rest, keys.at(last));
    return 0;
}

// Returns 0 even if no attribute was found. For <row size="5" fname="a b"/> the walk yields "<row
// ", which has no "=" and is skipped, then size with "5" and fname with "a b".
int HVSYNCParser::xmlParseStringData(const QString &line, DataHandler &handler)
{
    qsizetype previous = 0;
    qsizetype next = LocateNextDataLocation(line, 0);
    while (next > 0) {
        // A walk that ran off the end of the line found no terminator: that
        // last attribute is incomplete and is not handed over.
        if (next <= line.size()) {
            QString key;
            QString value;
            // Values are decoded only after the split; a "&quot;" decoded earlier would look like
            // a closing quote to the walk.
            if (ExtractData(part(line, previous, next - previous), key, value) == 0 && !value.isNull())
                handler.Data(stringByDecodingXMLEntities(value), key);
        }
        previous = next;
        next = LocateNextDataLocation(line, previous);
    }
    return 0;
}

// Refuses the lines that frame a tree with -2. Unlike ParseLineStr it does not clear the handler,
// so fields from an earlier line stay unless they are overwritten.
int HVSYNCParser::xmlWebParseStringData(const QString &line, DataHandler &handler)
{
    if (line.startsWith(QLatin1String("<?xml")) || line.startsWith(QLatin1String("<tree"))
        || line.endsWith(QLatin1String("/tree>")))
        return -2;
    return xmlParseStringData(line, handler);
}

// Gives the position just behind the blank or "/" that ends the attribute, 0 when position is
// already at the tag's end, -1 when the text is used up, and length + 1 when no end was found.
// Blanks inside quotes do not count.
qsizetype HVSYNCParser::LocateNextDataLocation(const QString &line, qsizetype position)
{
    const qsizetype length = line.size();
    if (position < 0 || position >= length || position + 1 >= length)
        return -1;

    const QChar c = line.at(position);
    if (c == u'>' || (c == u'/' && line.at(position + 1) == u'>'))
        return 0;

    bool inQuotes = false;
    for (qsizetype i = position; i < length; ++i) {
        const QChar ch = line.at(i);
        if (ch == u'"') {
            inQuotes = !inQuotes;
            continue;
        }
        if (inQuotes)
            continue;
        if (ch == u' ' || (ch == u'/' && i + 1 < length && line.at(i + 1) == u'>'))
            return i + 1;
    }
    return length + 1;
}

int HVSYNCParser::ExtractData(const QString &attribute, QString &key, QString &value)
{
    const qsizetype equals = attribute.indexOf(u'=');
    if (equals < 0)
        return -1;
    key = part(attribute, 0, equals);
    // key, "=", opening quote ... closing quote, trailing blank or "/".
    const qsizetype start = equals + 2;
    // The 4 stands for "=", two quotes and one trailing character: size="5" with its blank has 9
    // characters and "=" at 4, which leaves 1. An empty value gives "", while text too short for
    // quotes gives null, which the caller skips.
    const qsizetype valueLength = attribute.size() - equals - 4;
    if (valueLength < 0 || start + valueLength > attribute.size())
        value = QString();
    else
        value = part(attribute, start, valueLength);
    return 0;
}

std::optional<QStringList> HVSYNCParser::HeadderForType(int option)
{
    if (option < 0 || option >= 10)
        return std::nullopt;
    const ColumnTables &t = columnTables();
    return Program::isApplication() ? t.application[option] : t.daemon[option];
}

// Works in a single pass and does not read its own output again, so "&amp;lt;" becomes "&lt;" and
// not "<".
QString HVSYNCParser::stringByDecodingXMLEntities(const QString &text)
{
    qsizetype amp = text.indexOf(u'&');
    if (amp < 0)
        return text;

    struct Named {
        QLatin1String entity;
        char16_t character;
    };
    static const std::array<Named, 5> named = {{{QLatin1String("&amp;"), u'&'},
                                                {QLatin1String("&apos;"), u'\''},
                                                {QLatin1String("&quot;"), u'"'},
                                                {QLatin1String("&lt;"), u'<'},
                                                {QLatin1String("&gt;"), u'>'}}};

    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (amp >= 0) {
        result += QStringView(text).mid(i, amp - i);
        i = amp;

        bool done = false;
        for (const Named &n : named) {
            if (QStringView(text).mid(i).startsWith(n.entity)) {
                result += QChar(n.character);
                i += n.entity.size();
                done = true;
                break;
            }
        }

        if (!done && QStringView(text).mid(i).startsWith(QLatin1String("&#"))) {
            qsizetype j = i + 2;
            const bool hex = j < text.size() && text.at(j) == u'x';
            if (hex)
                ++j;
            const qsizetype digitsStart = j;
            char32_t code = 0;
            bool tooLarge = false;
            for (; j < text.size(); ++j) {
                const int d = hex ? urlEncode::hexDigit(text.at(j)) : decimalDigit(text.at(j));
                if (d < 0)
                    break;
                // Once the code is too large the sum stops growing, which rules out overflow, but
                // the loop still runs over the remaining digits so that the whole reference can be
                // copied as written.
                if (!tooLarge) {
                    code = code * (hex ? 16 : 10) + char32_t(d);
                    if (code > 0x10FFFF)
                        tooLarge = true;
                }
            }
            if (j == digitsStart) {
                // No digits: not a reference; keep "&#" (and "x") as written.
                result += QStringView(text).mid(i, j - i);
                i = j;
            } else {
                // The ";" is optional: "&#65;" and "&#65" both give "A".
                if (j < text.size() && text.at(j) == u';')
                    ++j;
                // Zero, surrogate halves and codes above 0x10FFFF are not characters of their own;
                // such a reference stays in the text unchanged.
                const bool valid = !tooLarge && code != 0 && !(code >= 0xD800 && code <= 0xDFFF);
                if (valid) {
                    const char32_t one[1] = {code};
                    result += QString::fromUcs4(one, 1);
                } else {
                    result += QStringView(text).mid(i, j - i);
                }
                i = j;
            }
            done = true;
        }

        if (!done) {
            // Any other "&...;" stays as written; a "&" without a later ";"
            // leaves the rest of the text as it is.
            const qsizetype semicolon = text.indexOf(u';', i);
            if (semicolon < 0) {
                result += QStringView(text).mid(i);
                return result;
            }
            result += QStringView(text).mid(i, semicolon + 1 - i);
            i = semicolon + 1;
        }
        amp = text.indexOf(u'&', i);
    }
    result += QStringView(text).mid(i);
    return result;
}
