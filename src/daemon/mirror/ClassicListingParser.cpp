/*
 * Turns the raw bytes of a classic listing into mirror rows. Chunks collect in a pending buffer
 * until an empty line closes a block; the block is then decoded, its first line gives the folder,
 * and its entry lines become rows below that folder. The caller feeds the chunks in file order and
 * calls finish once at the end, or the last block stays unparsed.
 */
#include "mirror/ClassicListingParser.h"

#include "records/MirrorPathForms.h"

#include <QStringDecoder>

namespace {

const QString kLogsFolder = QStringLiteral("backup_restore_logs_do_not_delete");

QString decoded(const QByteArray &bytes)
{
    // Stateless makes a character cut off at the end of the bytes an error too, so such a block
    // falls back to Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

} // namespace

QString ClassicListingParser::folderOfHeader(const QString &line)
{
    // "/a/b/c/d/docs/work:" loses its last character and splits into seven parts, the first one
    // empty; those from index 5 on give "/docs/work".
    const QStringList parts = line.chopped(line.isEmpty() ? 0 : 1).split(u'/');
    if (parts.size() <= 5)
        return QStringLiteral("/");
    return u'/' + parts.mid(5).join(u'/');
}

bool ClassicListingParser::parseEntry(const QString &folder, const QString &line, MirrorListing::Row *row)
{
    if (!line.startsWith(u'-'))
        return false;
    // Fields 0-7 with where each ends; the name is what follows field 7.
    QStringList fields;
    qsizetype at = 0;
    while (fields.size() < 8) {
        while (at < line.size() && line.at(at) == u' ')
            ++at;
        if (at >= line.size())
            return false;
        const qsizetype start = at;
        while (at < line.size() && line.at(at) != u' ')
            ++at;
        fields << line.mid(start, at - start);
    }
    QString name = fields.at(7).size() > 5 ? fields.at(7).mid(5) : QString();
    if (name.isEmpty()) {
        // Only a name that stands apart from the zone has its leading spaces skipped; after a
        // glued beginning they belong to the name.
        while (at < line.size() && line.at(at) == u' ')
            ++at;
    }
    name += line.mid(at);
    bool sized = false;
    const qint64 size = fields.at(4).toLongLong(&sized);
    if (name.isEmpty() || !sized || fields.at(5).isEmpty())
        return false;
    const QString path = folder == QLatin1String("/") ? u'/' + name : folder + u'/' + name;
    *row = {MirrorPathForms::mirrorForm(path, false), fields.at(5), size};
    return true;
}

void ClassicListingParser::block(const QByteArray &bytes)
{
    const QStringList lines = decoded(bytes).split(u'\n');
    QString folder;
    bool header = false;
    for (const QString &line : lines) {
        if (line.isEmpty())
            continue;
        if (!header) {
            folder = folderOfHeader(line);
            header = true;
            if (folder.contains(kLogsFolder))
                return;
            continue;
        }
        MirrorListing::Row row;
        if (parseEntry(folder, line, &row))
            mRows.append(row);
    }
}

void ClassicListingParser::feed(const QByteArray &chunk)
{
    mPending += chunk;
    qsizetype from = 0;
    // An empty line split between two chunks is still found, since the search runs over the joined
    // buffer.
    for (qsizetype end; (end = mPending.indexOf("\n\n", from)) >= 0; from = end + 2)
        block(mPending.mid(from, end - from));
    mPending.remove(0, from);
}

void ClassicListingParser::finish()
{
    feed(QByteArray());
    if (!mPending.isEmpty())
        block(std::exchange(mPending, {}));
}
