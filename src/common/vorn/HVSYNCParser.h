#pragma once
// HVSYNCParser: turns one output line of the storage-service utility into
// key/value pairs handed to a DataHandler record.
//
// The utility writes one item a line in one of two forms:
//   bracketed  "[col][col]...[col]"  - the keys come from a column table
//                                      chosen by the caller (an option);
//   attribute  <name k="v" k2="v2"/> - the keys are in the line; values are
//                                      XML-entity decoded.
// The parser knows nothing about the keys' meaning. It has no state apart
// from the column tables, which are built once (thread-safely) on first use;
// every operation may be called from any thread.
//
// The daemon's and the monitor's tables and line handling differ a little
// from the application's (see HeadderForType and ParseLineStr); the running
// program's kind decides.
#include "vorn/DataHandler.h"

#include <QString>
#include <QStringList>

#include <optional>

class HVSYNCParser {
public:
    HVSYNCParser() = delete;

    // Clears the handler, then parses a line of either form. Returns 0 when
    // parsed, -1 for a line shorter than 2 characters, a bracketed line
    // without a table for the option or with fewer columns than the table,
    // and -2 for a line of neither form. The application accepts attribute
    // lines only when they begin with "<"; the daemon and the monitor also
    // accept a line that holds "<" and ">" after other text, dropping the
    // text before the first "<".
    static int ParseLineStr(const QString &line, DataHandler &handler, int option);

    // Parses a bracketed line against an ordered key list. Returns -1, having
    // handed nothing over, when the line has fewer columns than keys. A line
    // that splits into exactly ten pieces at "]" gains a column "0" (padded
    // as the utility pads it) at position 4, in front of its former fifth.
    // The last key takes the rest of the line, so a last column with "]" in
    // it comes back whole. Values keep their blanks.
    static int FlatParseStringData(const QString &line, DataHandler &handler, const QStringList &keys);

    // Parses an attribute line; hands over every key="value" attribute that
    // ends with a blank or with "/" before ">". Returns 0.
    static int xmlParseStringData(const QString &line, DataHandler &handler);

    // The same for a line of an XML document: the document's own frame lines
    // ("<?xml...", "<tree..." and "...</tree>") yield -2.
    static int xmlWebParseStringData(const QString &line, DataHandler &handler);

    // The position just after the attribute that starts at position: 0 at the
    // end of the element, -1 when position (or the one after it) lies past
    // the line, the line's length + 1 when the line ends first.
    static qsizetype LocateNextDataLocation(const QString &line, qsizetype position);

    // Splits one attribute text ('key="value"' plus its trailing blank or
    // "/"). Returns -1 when there is no "=". Otherwise 0, with value null
    // when the text is too short to hold a quoted value.
    static int ExtractData(const QString &attribute, QString &key, QString &value);

    // The column table of an option (0-9), or none.
    static std::optional<QStringList> HeadderForType(int option);

    // The text with XML character references replaced: the five named
    // entities and numeric references (decimal "&#NNN" or hexadecimal
    // "&#xHHH", with their ";" when present), whole Unicode scalar values
    // included. Anything else - unknown names, references without digits,
    // zero, surrogates and values past U+10FFFF - stays as written.
    static QString stringByDecodingXMLEntities(const QString &text);
};
