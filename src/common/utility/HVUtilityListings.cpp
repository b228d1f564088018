// Server listings (classic replies, rsync-style lines, the storage-service
// utility's bracketed lines), the remembered folder flags and sizes, the
// snapshot folder helpers and the field extractors of utility output lines.
#include "utility/HVUtility.h"

#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "platform/PropertyList.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"

#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QRegularExpression>
#include <QTimeZone>

#include <optional>

namespace {

// What is remembered from server listings, shared by the whole program. The mutex guards all three
// members. The two tables map a full server path to "directory" or "not directory" and to a size
// text; while they are absent, no listing has been collected since the start or the last reset,
// and the single-entry setters do nothing.
struct ListingState {
    QMutex mutex;
    std::optional<QHash<QString, QString>> directories;
    std::optional<QHash<QString, QString>> sizes;
    QVariantList serverFiles;
};

ListingState &state()
{
    // Created on first use, which C++ makes thread-safe, and alive until the program ends.
    static ListingState s;
    return s;
}

// The caller must hold the mutex. Existing tables are left as they are, so what earlier listings
// recorded stays until resetServerListingState.
void ensureChecklists(ListingState &s)
{
    if (!s.directories)
        s.directories.emplace();
    if (!s.sizes)
        s.sizes.emplace();
}

QString serverPath(const QString &parent, const QString &name)
{
    // The root parent is treated apart to avoid a double slash: "/" and "a" give "/a", while "/x"
    // and "a" give "/x/a". Lookups compare whole strings, so paths must be built the same way
    // everywhere.
    return parent == QLatin1String("/") ? QLatin1Char('/') + name : parent + QLatin1Char('/') + name;
}

QString lastComponent(const QString &path)
{
    // A path that ends in a slash gives an empty component.
    return path.section(QLatin1Char('/'), -1);
}

bool isOn(const QVariant &value)
{
    // Text is compared by hand because QVariant's own conversion takes any text except an empty
    // one, "0" and "false" as true, so "NO" would count as on.
    if (value.typeId() == QMetaType::QString)
        return value.toString().compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
               || value.toString() == QLatin1String("1");
    return value.toBool();
}

// Whether a classic listing keeps the entries whose name begins with ".".
// The application follows the account's own choice in its defaults file,
// and keeps them while that file has not been written yet. The daemon and
// the monitor follow the key at the top of their own preference files and
// drop them unless it is on: the daemon opens no user's file for it.
bool showsHiddenEntries()
{
    if (Program::isApplication()) {
        const QString defaults =
            SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::AppDefaultSettings);
        const QFileInfo file(defaults);
        // isSymLink is asked as well because exists() is false for a link whose target is missing;
        // such a file still counts as written.
        return !(file.exists() || file.isSymLink()) || HVUtility::ShowHiddenFilesKey();
    }
    const QString own = HVLocalizedString(Program::isDaemon() ? QStringLiteral("DeamonPreferencePath")
                                                               : QStringLiteral("MonitorPreferenceFile"));
    if (!own.startsWith(QLatin1Char('/')) && !own.startsWith(QLatin1Char('~')))
        return false;
    return isOn(PropertyList::readDictionary(Paths::standardize(own)).value(QStringLiteral("ShowHiddenFilesKey ")));
}

bool isSystemEntry(const QString &name)
{
    static const QStringList names{QStringLiteral("filelist_final.ldb"), QStringLiteral("filelist.ldb"),
                                   QStringLiteral("Encrypted_Data"), QStringLiteral("backup_restore_logs_do_not_delete")};
    // The names must match exactly, case included, while the index lists are recognised by their
    // ending.
    return names.contains(name) || name.endsWith(QLatin1String(".idxlist"));
}

// The four fields stand in the order of the reply; the append in classicRecords fills them by
// position, so the order must not change.
struct ClassicRecord {
    QString name, size, time, mode;
};

// The usable, unfiltered records of a classic reply.
QList<ClassicRecord> classicRecords(const QString &reply)
{
    // Asked once per reply, since the answer may come from reading a preference file.
    const bool showHidden = showsHiddenEntries();
    QList<ClassicRecord> records;
    for (const QString &record : reply.split(QStringLiteral("||"))) {
        const qsizetype first = record.indexOf(QStringLiteral("//"));
        if (first < 0)
            continue;
        const qsizetype second = record.indexOf(QStringLiteral("//"), first + 2);
        // The record sits between two "//" marks. In "//docs|40|t|4//" the marks are at 0 and 13,
        // so 11 characters from index 2 give "docs|40|t|4". Without a closing mark, -1 takes the
        // rest of the record.
        const QString inner = record.mid(first + 2, second < 0 ? -1 : second - first - 2);
        const QStringList fields = inner.split(QLatin1Char('|'));
        // A name that contains "|" splits into more fields and its record is dropped.
        if (fields.size() != 4)
            continue;
        const QString name = lastComponent(QLatin1Char('/') + fields[0]);
        // Both tests look at the last component alone, so an ordinary name inside a hidden folder
        // is kept.
        if ((!showHidden && name.startsWith(QLatin1Char('.'))) || isSystemEntry(name))
            continue;
        records.append({fields[0], fields[1], fields[2], fields[3]});
    }
    return records;
}

// The pieces of a bracketed line and the value of one.
QString pieceValue(const QString &piece)
{
    const qsizetype open = piece.indexOf(QLatin1Char('['));
    // "[12" gives "12". Text before the first bracket is dropped, and a piece without one is
    // returned whole.
    return open < 0 ? piece : piece.mid(open + 1);
}

// The path that starts at piece `from`: its value, then every further
// piece up to the last but one, joined with "]".
std::optional<QString> bracketedPath(const QStringList &pieces, qsizetype from)
{
    // The last piece is what follows the final "]", so it is not part of the path; a start beyond
    // the last but one means that the line has no path.
    if (from > pieces.size() - 2)
        return std::nullopt;
    QStringList parts{pieceValue(pieces.at(from))};
    // Puts back the brackets that the split took out of a name. "[-][5][t][x[1].txt]" splits into
    // "[-", "[5", "[t", "[x[1", ".txt" and an empty piece; from 3 this gives "x[1" and ".txt",
    // joined to "x[1].txt".
    for (qsizetype i = from + 1; i <= pieces.size() - 2; ++i)
        parts << pieces.at(i);
    return parts.join(QLatin1Char(']'));
}

void set(QString *out, const QString &value)
{
    // Callers may pass null for a field they do not want.
    if (out)
        *out = value;
}

} // namespace

// ---- Collections ------------------------------------------------------------------

void HVUtility::collectServerFiles(const QString &reply, const QString &)
{
    // Parsed before the lock is taken, so that no preference file is read while other threads
    // wait.
    const QList<ClassicRecord> records = classicRecords(reply);
    ListingState &s = state();
    QMutexLocker lock(&s.mutex);
    ensureChecklists(s);
    // The list holds the latest reply alone, whereas the two tables keep growing from one listing
    // to the next.
    s.serverFiles.clear();
    for (const ClassicRecord &r : records) {
        const QString path = QLatin1Char('/') + r.name;
        // The list entry carries just the last component, while the tables below are keyed by the
        // full path with its leading slash.
        s.serverFiles.append(QVariantMap{{QStringLiteral("filePath"), lastComponent(path)},
                                         {QStringLiteral("fileSize"), r.size},
                                         {QStringLiteral("fileModificationDate"), r.time}});
        s.sizes->insert(path, r.size);
        // A mode that starts with 4 marks a folder: "40755" is one and "100644" is not.
        s.directories->insert(path, r.mode.startsWith(QLatin1Char('4')) ? QStringLiteral("directory")
                                                                          : QStringLiteral("not directory"));
    }
}

// Turns a reply into records for the caller without touching the shared listing state, so no lock
// is needed.
QVariantList HVUtility::parseOutput(const QString &reply)
{
    QVariantList result;
    for (const ClassicRecord &r : classicRecords(reply)) {
        // simplified() reduces the double blank before a one-digit day, as in "Jan  5", which the
        // format would not accept. The C locale is needed because the day and month names are
        // English whatever the user's language.
        QDateTime when = QLocale::c().toDateTime(r.time.simplified(), QStringLiteral("ddd MMM d HH:mm:ss yyyy"));
        QString date = r.time;
        if (when.isValid()) {
            // setTimeZone keeps the clock time and changes only the zone it is read in, so the
            // server's text counts as Los Angeles time. In winter 10:00 there becomes 18:00 on a
            // machine set to UTC. Text that does not parse is passed on as it came.
            when.setTimeZone(QTimeZone("America/Los_Angeles"));
            date = QLocale::c().toString(when.toLocalTime(), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        }
        result.append(QVariantMap{{QStringLiteral("FileName"), r.name},
                                  {QStringLiteral("FileSize"), r.size},
                                  {QStringLiteral("FileModificationDate"), date},
                                  {QStringLiteral("FileType"), r.mode.startsWith(QLatin1Char('4')) ? QStringLiteral("D")
                                                                                                   : QStringLiteral("F")}});
    }
    return result;
}

void HVUtility::collectServerFiles(const QString &parent, const QString &listFile, bool)
{
    // Read before the lock is taken. A file that does not hold a list gives no lines, and the
    // collected list then ends up empty.
    const QVariantList lines = PropertyList::readFile(listFile).toList();
    ListingState &s = state();
    QMutexLocker lock(&s.mutex);
    ensureChecklists(s);
    s.serverFiles.clear();
    for (const QVariant &value : lines) {
        const QString line = value.toString();
        if (line.contains(QLatin1String("/BackUp_nightly."))) {
            const QStringList pieces = line.split(QLatin1Char('/'));
            if (pieces.size() >= 2) {
                // The folder name is the text between the first and second slash, cut at a quote:
                // in "x/BackUp_nightly.3" with quotes around it, the result is BackUp_nightly.3
                // without the closing quote.
                const QString name = pieces.at(1).section(QLatin1Char('"'), 0, 0);
                // Snapshot folders get a single blank as size and date, so these keys are present
                // as in the other records.
                s.serverFiles.append(QVariantMap{{QStringLiteral("filePath"), name},
                                                 {QStringLiteral("fileSize"), QStringLiteral(" ")},
                                                 {QStringLiteral("fileModificationDate"), QStringLiteral(" ")}});
                s.directories->insert(serverPath(parent, name), QStringLiteral("directory"));
            }
            continue;
        }
        // The fields are taken by column and the name starts at column 43, so a line needs at
        // least 44 characters to have one. Lines that start with neither "d" nor "-" are not
        // entries.
        if (!(line.startsWith(QLatin1Char('d')) || line.startsWith(QLatin1Char('-'))) || line.size() < 44)
            continue;
        const QString name = line.mid(43);
        // Hidden names are dropped here whatever the user's setting says; showsHiddenEntries is
        // not asked.
        if (name.startsWith(QLatin1Char('.')))
            continue;
        const QString path = serverPath(parent, name);
        QVariantMap record{{QStringLiteral("filePath"), name}};
        if (line.startsWith(QLatin1Char('d'))) {
            s.directories->insert(path, QStringLiteral("directory"));
        } else {
            s.directories->insert(path, QStringLiteral("not directory"));
            // The remembered size covers columns 10 to 22 and the record's size below columns 11
            // to 22. Neither is trimmed, so both may carry leading blanks. Folders get no
            // remembered size.
            s.sizes->insert(path, line.mid(10, 13));
        }
        record.insert(QStringLiteral("fileModificationDate"), line.mid(23, 19));
        record.insert(QStringLiteral("fileSize"), line.mid(11, 12));
        s.serverFiles.append(record);
    }
}

// Returns its records directly and leaves the list behind collectedServerFiles alone, but it does
// update the shared tables.
QVariantList HVUtility::collectVornServerFiles(const QString &parent, const QString &output)
{
    QVariantList result;
    ListingState &s = state();
    QMutexLocker lock(&s.mutex);
    ensureChecklists(s);
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList pieces = line.split(QLatin1Char(']'));
        // Five bracketed values and the text after the last "]" make six pieces, so a shorter line
        // has no path.
        if (pieces.size() <= 5)
            continue;
        const QString kind = pieceValue(pieces[0]);
        const QString size = pieceValue(pieces[1]);
        const QString version = pieceValue(pieces[2]);
        const QString time = pieceValue(pieces[3]);
        QString name = bracketedPath(pieces, 4).value_or(QString());
        QVariantMap record;
        if (kind.startsWith(QLatin1Char('d')) || kind.startsWith(QLatin1Char('-')))
            record.insert(QStringLiteral("Version"), version);
        const QStringList components = name.split(QLatin1Char('/'));
        // A name with slashes is reduced to its second component: "/a" and "/a/b" both give "a".
        if (components.size() > 1)
            name = components.at(1);
        if (name.startsWith(QLatin1Char('.')) || lastComponent(name) == QLatin1String("backup_restore_logs_do_not_delete")
            || name.endsWith(QLatin1String(".idxlist")))
            continue;
        record.insert(QStringLiteral("filePath"), name);
        const QString path = serverPath(parent, name);
        // A kind other than "d" or "-" is still listed, but without a size or version, and nothing
        // is remembered for it.
        if (kind.startsWith(QLatin1Char('d'))) {
            s.directories->insert(path, QStringLiteral("directory"));
        } else if (kind.startsWith(QLatin1Char('-'))) {
            s.directories->insert(path, QStringLiteral("not directory"));
            record.insert(QStringLiteral("fileSize"), size);
            s.sizes->insert(path, size);
        }
        if (line.size() > 23)
            record.insert(QStringLiteral("fileModificationDate"), time);
        if (!name.isEmpty())
            result.append(record);
    }
    return result;
}

void HVUtility::setDirNode(const QString &mode, const QString &size, const QString &name, const QString &parent)
{
    const QString path = serverPath(parent, name);
    // Here a leading "d", "D" or "0" marks a folder, unlike the leading 4 in classic replies.
    const bool folder = mode.startsWith(QLatin1Char('d')) || mode.startsWith(QLatin1Char('0')) || mode.startsWith(QLatin1Char('D'));
    ListingState &s = state();
    QMutexLocker lock(&s.mutex);
    // The tables are updated only if a listing has already created them; this method does not
    // create them itself.
    if (s.sizes)
        s.sizes->insert(path, size);
    if (s.directories)
        s.directories->insert(path, folder ? QStringLiteral("directory") : QStringLiteral("not directory"));
}

void HVUtility::parsedEntriesForInfo(const QString &line, QString *size, QString *path)
{
    const QStringList pieces = line.split(QLatin1Char(' '));
    // The positions of the non-empty pieces. Runs of blanks produce empty pieces, and keeping
    // those lets the path be joined again with its own blanks intact.
    QList<qsizetype> filled;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        if (!pieces.at(i).isEmpty())
            filled << i;
    if (filled.size() >= 2)
        set(size, pieces.at(filled.at(1)));
    // The path starts at the fifth field: "a 12 b c my  file" gives size "12" and path "my  file",
    // both blanks kept. With fewer than four fields the whole line serves as the path, and with
    // exactly four it is empty.
    if (filled.size() < 4)
        set(path, line);
    else if (filled.size() == 4)
        set(path, QStringLiteral(""));
    else
        set(path, pieces.mid(filled.at(4)).join(QLatin1Char(' ')));
}

bool HVUtility::isRemoteDirectory(const QString &path)
{
    ListingState &s = state();
    QMutexLocker lock(&s.mutex);
    // A path that no listing has mentioned gives false, so false does not prove that it is a file.
    return s.directories && s.directories->value(path) == QLatin1String("directory");
}

QString HVUtility::remoteFileSize(const QString &path)
{
    ListingState &s = state();
    QMutexLocker lock(&s.mutex);
    // An empty result means that no size is known; a folder may have none.
    return s.sizes ? s.sizes->value(path) : QString();
}

void HVUtility::setRemoteSize(const QString &size, const QString &path)
{
    ListingState &s = state();
    QMutexLocker lock(&s.mutex);
    // The size is dropped without notice while no listing has created the table.
    if (s.sizes)
        s.sizes->insert(path, size);
}

void HVUtility::setRemoteDirectoryState(const QString &stateText, const QString &path)
{
    ListingState &s = state();
    QMutexLocker lock(&s.mutex);
    // The text is stored as given, and isRemoteDirectory answers true for exactly "directory" and
    // nothing else.
    if (s.directories)
        s.directories->insert(path, stateText);
}

QVariantList HVUtility::collectedServerFiles()
{
    ListingState &s = state();
    QMutexLocker lock(&s.mutex);
    // The caller gets its own copy, taken under the lock, which a later listing does not change.
    return s.serverFiles;
}

void HVUtility::resetServerListingState()
{
    ListingState &s = state();
    QMutexLocker lock(&s.mutex);
    // The tables become absent, not just empty, so the single-entry setters do nothing again until
    // the next listing.
    s.directories.reset();
    s.sizes.reset();
    s.serverFiles.clear();
}

// ---- Snapshots ---------------------------------------------------------------------

QString HVUtility::snapshotVersion(const QString &text)
{
    if (!text.contains(QLatin1String("BackUp_nightly.")))
        return QStringLiteral("");
    // "BackUp_nightly.3" splits at "_" into "BackUp" and "nightly.3", and the latter at "." into
    // "nightly" and "3", which is the result. The count starts at the first underscore of the
    // whole text.
    const QStringList pieces = text.split(QLatin1Char('_'));
    if (pieces.size() < 2)
        return QStringLiteral("");
    const QStringList parts = pieces.at(1).split(QLatin1Char('.'));
    return parts.size() < 2 ? QStringLiteral("") : parts.at(1);
}

QStringList HVUtility::parentFolderAndFilePath(const QString &givenPath)
{
    // The leading slash is removed first so that the snapshot folder is component 0 when the rest
    // of the path is cut out below.
    QString path = givenPath;
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    // A path outside the snapshots has an empty first element and comes back with its leading
    // slash: "docs/a" gives "" and "/docs/a".
    if (!path.contains(QLatin1String("BackUp_nightly.")))
        return {QStringLiteral(""), QLatin1Char('/') + path};
    return {snapshotVersion(path), QLatin1Char('/') + path.section(QLatin1Char('/'), 1)};
}

void HVUtility::moveSnapshotFoldersToTop(QVariantList &records)
{
    // Three groups filled in order and then joined, so records keep their relative order within a
    // group. The snapshot test comes first and wins for a name that also ends in "_MAC".
    QVariantList snapshots, computers, others;
    for (const QVariant &record : std::as_const(records)) {
        const QString name = record.toMap().value(QStringLiteral("filePath")).toString();
        if (name.startsWith(QLatin1String("BackUp_nightly")))
            snapshots << record;
        else if (name.endsWith(QLatin1String("_MAC")))
            computers << record;
        else
            others << record;
    }
    records = snapshots + computers + others;
}

QVariantList HVUtility::sortMacFoldersInSnapshots(QVariantList &records)
{
    QVariantList computers, others;
    for (const QVariant &record : std::as_const(records)) {
        if (record.toMap().value(QStringLiteral("filePath")).toString().endsWith(QLatin1String("_MAC")))
            computers << record;
        else
            others << record;
    }
    // The argument itself is reordered and also returned, so callers may use either. Snapshot
    // folders get no place of their own here, unlike in moveSnapshotFoldersToTop.
    records = computers + others;
    return records;
}

// ---- Output-line fields ---------------------------------------------------------------

void HVUtility::parsedEntriesForOutputInfoSearch(const QString &line, QString *size, QString *path, QString *date)
{
    const QStringList pieces = line.split(QLatin1Char(' '));
    QList<qsizetype> filled;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        if (!pieces.at(i).isEmpty())
            filled << i;
    // Each output is set only if its field is there, so on a short line the caller's earlier
    // values remain. This differs from parsedEntriesForInfo, which always sets the path.
    if (filled.size() >= 2)
        set(size, pieces.at(filled.at(1)));
    if (filled.size() >= 3)
        set(date, pieces.at(filled.at(2)));
    // The path starts at the fifth field and is joined from the original pieces, so repeated
    // blanks in a name survive. The fourth field is not returned.
    if (filled.size() >= 5)
        set(path, pieces.mid(filled.at(4)).join(QLatin1Char(' ')));
}

void HVUtility::parsedEntriesForOutputInfoSearch(const QString &line, QString *size, QString *path, QString *date,
                                                 QString *version1, QString *permission, QString *, bool forVornUser)
{
    const QStringList pieces = line.split(QLatin1Char(']'));
    // A line with fewer than five pieces leaves all outputs as the caller set them.
    if (pieces.size() < 5)
        return;
    set(permission, pieceValue(pieces[0]));
    set(size, pieceValue(pieces[1]));
    // The two layouts differ from the third value on: one has a version before the date, the other
    // has the date at once.
    if (forVornUser) {
        set(version1, pieceValue(pieces[2]));
        set(date, pieceValue(pieces[3]));
    } else {
        set(date, pieceValue(pieces[2]));
    }
    // In the plain layout "[p][5][t][/a]" gives five pieces and the path "/a" from index 3. The
    // other layout starts at index 5, so it needs at least seven pieces; with fewer, the path is
    // left unset although the other fields are filled.
    const std::optional<QString> found = bracketedPath(pieces, forVornUser ? 5 : 3);
    if (found) {
        set(path, *found);
        // Also remembers the size under this path, so remoteFileSize can answer for it later, even
        // when the caller passed no size or path pointer.
        setRemoteSize(pieceValue(pieces[1]), *found);
    }
}

void HVUtility::parsedEntriesForOutputInfoSearch1(const QString &line, QString *size, QString *path, QString *date,
                                                  QString *version)
{
    const QStringList pieces = line.split(QLatin1Char(']'));
    if (pieces.size() < 5)
        return;
    set(date, pieceValue(pieces[0]));
    set(size, pieceValue(pieces[1]));
    set(version, pieceValue(pieces[2]));
    // The fourth value is passed over. A line of exactly five pieces sets the date, size and
    // version but leaves the path untouched.
    if (const std::optional<QString> found = bracketedPath(pieces, 4))
        set(path, *found);
}

void HVUtility::parseErrorForVerificationFailedFile(const QString &line, QString *path)
{
    if (!line.contains(QLatin1Char(']')))
        return;
    // Empty parts are skipped, so the closing "]" adds no piece: "[a][b][/x][c][d]" gives five,
    // and the third is the path "/x". With fewer than five, path stays as it was.
    const QStringList pieces = line.split(QLatin1Char(']'), Qt::SkipEmptyParts);
    if (pieces.size() >= 5)
        set(path, pieceValue(pieces.at(2)));
}

QString HVUtility::trimPath(const QString &text, const QString &pattern)
{
    const QRegularExpressionMatch match =
        QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption).match(text);
    // Returns the whole first match, not a capture group, so delimiters in the pattern stay in the
    // result. No match, or a pattern that does not compile, gives an empty string.
    return match.hasMatch() ? match.captured(0) : QStringLiteral("");
}

QString HVUtility::trimSpecialPath(const QString &text, const QString &pattern)
{
    return trimPath(text, pattern);
}

QString HVUtility::getFileName(const QString &text)
{
    // The quotes are part of the result. The match is greedy and runs from the first quote to the
    // last one on the line, so two quoted names come back as one piece with the text between them.
    return trimPath(text, QStringLiteral("\"(.*)\""));
}

QString HVUtility::getVornOutFileName(const QString &line)
{
    if (Program::kind() == ProgramKind::Application)
        return trimPath(line, QStringLiteral("\\/(\\w+(\\s|\\w+)*\\/)*(\\w+(\\s)*\\w*\\.?\\w+)"));
    // The programs other than the application prefer the bracketed part, returned with its
    // brackets, and fall back to the quoted name when there is none.
    const QString bracketed = trimPath(line, QStringLiteral("\\[(.*)\\]"));
    return bracketed.isEmpty() ? getFileName(line) : bracketed;
}
