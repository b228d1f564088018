/*
 * Holds the entries of flat lists, the comparisons that sort them and the map form they are
 * archived in. Sizes and dates are kept as shown text, so the size and date orders parse that text
 * on each comparison, through getFileSize() and PathText::compareDateTexts(). The descending
 * orders negate the ascending ones, apart from the name order, which keeps files ahead of folders
 * in both directions. toArchive() and fromArchive() must agree on their key names.
 */
#include "FileSystemNode.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

namespace {
int sign(qint64 v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

QString lastComponent(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// Takes a real date as it is and reads anything else as text; a text of another shape gives an
// invalid date, which compareDateTexts() handles.
QDateTime readDate(const QVariant &v)
{
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    return QLocale::c().toDateTime(v.toString(), QStringLiteral("MM/dd/yyyy HH:mm:ss"));
}
} // namespace

FileSystemNode::FileSystemNode(const QString &path, const QString &size, const QVariant &date, bool file,
                               const QString &version, bool backup)
    : fullPath(path)
    , relativePath(lastComponent(path))
    , fileSize(size)
    , modificationDate(date)
    , fileVersion(version)
    , isAFile(file)
    , canBackup(backup)
{
}

// "1.50 MB" has the leading integer 1, so it goes on to 1.5 * 1048576 = 1572864. "999 bytes" has
// no known unit and keeps the factor 1, giving 999.
quint64 FileSystemNode::getFileSize(const QString &text)
{
    // The whole text's integer value first: "--", "" and "0.5 MB" give 0.
    bool ok = false;
    const QString trimmed = text.trimmed();
    int digits = 0;
    // Stops at the first character that is not a digit, so "0.5 MB" leaves "0"; a minus counts in
    // first place alone.
    while (digits < trimmed.size() && (trimmed.at(digits).isDigit() || (digits == 0 && trimmed.at(0) == '-')))
        ++digits;
    if (trimmed.left(digits).toLongLong(&ok) == 0 || !ok)
        return 0;
    const int blank = trimmed.indexOf(QLatin1Char(' '));
    const double number = (blank < 0 ? trimmed : trimmed.left(blank)).toDouble();
    // Units match by exact case: "mb" would count as plain bytes.
    const QString unit = blank < 0 ? QString() : trimmed.mid(blank + 1);
    double factor = 1;
    if (unit == QLatin1String("TB"))
        factor = 1024.0 * 1024 * 1024 * 1024;
    else if (unit == QLatin1String("GB"))
        factor = 1024.0 * 1024 * 1024;
    else if (unit == QLatin1String("MB"))
        factor = 1024.0 * 1024;
    else if (unit == QLatin1String("KB"))
        factor = 1024.0;
    return quint64(number * factor);
}

int FileSystemNode::compare(const FileSystemNode &o) const
{
    if (isAFile == o.isAFile)
        return 0;
    return isAFile ? -1 : 1;
}

int FileSystemNode::compareNameAscending(const FileSystemNode &o) const
{
    if (isAFile != o.isAFile)
        return isAFile ? -1 : 1;
    return sign(fullPath.compare(o.fullPath, Qt::CaseInsensitive));
}

int FileSystemNode::compareNameDescending(const FileSystemNode &o) const
{
    if (isAFile != o.isAFile)
        return isAFile ? -1 : 1;
    // The kinds are equal here, so the negation turns round the names alone and files stay first.
    return -compareNameAscending(o);
}

int FileSystemNode::compareSizeAscending(const FileSystemNode &o) const
{
    if (isAFile != o.isAFile)
        return 0;
    // Reads the size from fileVersion, where the backup-set lists keep it; search results use
    // fileSize in the method below.
    const quint64 a = getFileSize(fileVersion), b = getFileSize(o.fileVersion);
    return a < b ? -1 : a > b ? 1 : 0;
}

int FileSystemNode::compareSizeForSearchAscending(const FileSystemNode &o) const
{
    if (isAFile != o.isAFile)
        return 0;
    const quint64 a = getFileSize(fileSize), b = getFileSize(o.fileSize);
    return a < b ? -1 : a > b ? 1 : 0;
}

int FileSystemNode::compareVersionForSearchAscending(const FileSystemNode &o) const
{
    if (!isAFile || !o.isAFile)
        return 0;
    // Widened to 64 bits before subtracting, so that two far-apart versions cannot overflow. A
    // version that is not a number counts as 0.
    return sign(qint64(fileVersion.toInt()) - o.fileVersion.toInt());
}

int FileSystemNode::compareDateAscending(const FileSystemNode &o) const
{
    if (isAFile != o.isAFile)
        return 0;
    return PathText::compareDateTexts(modificationDate, o.modificationDate);
}

int FileSystemNode::compareParentFolderPath(const FileSystemNode &o) const
{
    // "/a/b.txt" gives "/a"; a path without a slash gives an empty parent, as qMax turns the -1
    // into 0. Unlike the name orders, this one minds case.
    const auto parent = [](const QString &p) { return p.left(qMax(0, p.lastIndexOf(QLatin1Char('/')))); };
    return sign(parent(fullPath).compare(parent(o.fullPath)));
}

QVariantMap FileSystemNode::toArchive() const
{
    return {{QStringLiteral("fullPath"), fullPath},         {QStringLiteral("relativePath"), relativePath},
            {QStringLiteral("fileSize"), fileSize},         {QStringLiteral("modificationDate"), modificationDate},
            {QStringLiteral("fileVersion"), fileVersion},   {QStringLiteral("isAFile"), isAFile},
            {QStringLiteral("canBackup"), canBackup},       {QStringLiteral("checkBoxState"), checkBoxState},
            {QStringLiteral("sizeInBytes"), sizeInBytes}};
}

FileSystemNode FileSystemNode::fromArchive(const QVariantMap &a)
{
    FileSystemNode n;
    n.fullPath = a.value(QStringLiteral("fullPath")).toString();
    n.relativePath = a.value(QStringLiteral("relativePath")).toString();
    n.fileSize = a.value(QStringLiteral("fileSize")).toString();
    n.modificationDate = a.value(QStringLiteral("modificationDate"));
    n.fileVersion = a.value(QStringLiteral("fileVersion")).toString();
    n.isAFile = a.value(QStringLiteral("isAFile")).toBool();
    // An archive without this key gives a node that can be backed up, the same default as the
    // constructor's.
    n.canBackup = a.value(QStringLiteral("canBackup"), true).toBool();
    n.checkBoxState = a.value(QStringLiteral("checkBoxState")).toInt();
    n.sizeInBytes = a.value(QStringLiteral("sizeInBytes"));
    return n;
}

int SourceListNode::compare(const SourceListNode &o) const
{
    if (isAFile == o.isAFile)
        return 0;
    // The reverse of FileSystemNode::compare(): folders come first here.
    return isAFile ? 1 : -1;
}

namespace PathText {
QString removeTrailingCharacter(const QString &text)
{
    return text.isEmpty() ? text : text.left(text.size() - 1);
}

bool isDir(const QString &path)
{
    return QFileInfo(path).isDir();
}

int compareDateTexts(const QVariant &a, const QVariant &b)
{
    const QDateTime x = readDate(a), y = readDate(b);
    // Two unreadable dates tie, which keeps the order consistent when several rows have none.
    if (!x.isValid() || !y.isValid())
        return x.isValid() == y.isValid() ? 0 : x.isValid() ? 1 : -1;
    return x < y ? -1 : x > y ? 1 : 0;
}
} // namespace PathText
