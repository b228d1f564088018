#pragma once
// The parse of a classic account's listing file ("filelist_final.ldb"),
// fed in chunks as it is read.
//
// The file is a sequence of blocks separated by an empty line, one block a
// folder: the first non-empty line is the folder's server path with one
// final character (normally ":"), whose components from the sixth on form
// the account-relative folder (fewer: the account's top, "/"); every other
// line beginning with "-" is a file in long-listing form:
//   mode links owner group size date time zone name...
// The name is the rest of the line with its inner spaces kept; a zone field
// longer than five characters has the name's beginning glued to it. Lines
// of another kind, and files below the account's log folder, are left out.
//
// Blocks are split on bytes, so a block (and a multi-byte character) that
// spans two chunks is parsed once, whole; a block that is not UTF-8 is read
// as Latin-1.
#include "mirror/MirrorListing.h"

#include <QByteArray>
#include <QList>
#include <QString>

class ClassicListingParser {
public:
    void feed(const QByteArray &chunk);
    // The last block (the file has ended).
    void finish();
    // Rows parsed so far, in mirror form (taken out).
    QList<MirrorListing::Row> takeRows() { return std::exchange(mRows, {}); }

    // The account-relative folder of a header line.
    static QString folderOfHeader(const QString &line);
    // The row of an entry line below folder; false when it is no file entry.
    static bool parseEntry(const QString &folder, const QString &line, MirrorListing::Row *row);

private:
    void block(const QByteArray &bytes);
    QByteArray mPending;
    QList<MirrorListing::Row> mRows;
};
