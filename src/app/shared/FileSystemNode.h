#pragma once
// Entries of the flat lists (backup-set lists, search results, trash and
// version lists), exclusion-list rows, and the two path helpers of the
// selection tree.
#include <QDataStream>
#include <QString>
#include <QVariant>

class FileSystemNode {
public:
    FileSystemNode() = default;
    FileSystemNode(const QString &path, const QString &fileSize, const QVariant &modificationDate, bool isAFile,
                   const QString &version, bool canBackup = true);

    QString fullPath;
    QString relativePath;   // the last component of fullPath at creation
    QString fileSize;
    QVariant modificationDate;
    QString fileVersion;    // the backup-set lists keep the size text here
    bool isAFile = false;
    int checkBoxState = 0;
    QVariant sizeInBytes;
    qint64 mSize = 0;
    QString encFileName;
    QString folderID;
    QString mpcName;
    bool canBackup = true;

    // A size text such as "1.50 MB", "999 bytes" or "--" in bytes.
    static quint64 getFileSize(const QString &text);

    // Orders: negative, 0 or positive as the receiver comes before, with or
    // after other. Files come first in the name order and in compare().
    int compare(const FileSystemNode &other) const;
    int compareNameAscending(const FileSystemNode &other) const;
    int compareNameDescending(const FileSystemNode &other) const;
    int compareSizeAscending(const FileSystemNode &other) const;
    int compareSizeDescending(const FileSystemNode &other) const { return -compareSizeAscending(other); }
    int compareSizeForSearchAscending(const FileSystemNode &other) const;
    int compareSizeForSearchDescending(const FileSystemNode &other) const { return -compareSizeForSearchAscending(other); }
    int compareVersionForSearchAscending(const FileSystemNode &other) const;
    int compareVersionForSearchDescending(const FileSystemNode &other) const
    {
        return -compareVersionForSearchAscending(other);
    }
    int compareDateAscending(const FileSystemNode &other) const;
    int compareDateDescending(const FileSystemNode &other) const { return -compareDateAscending(other); }
    int compareParentFolderPath(const FileSystemNode &other) const;

    // The archived form: the nine archived fields, nothing else.
    QVariantMap toArchive() const;
    static FileSystemNode fromArchive(const QVariantMap &archive);
};

// One row of an exclusion list; folders order before files.
struct SourceListNode {
    QString name;
    int state = 0;
    bool isAFile = false;
    int compare(const SourceListNode &other) const;
};

namespace PathText {
// The text without its last character (an empty text stays empty).
QString removeTrailingCharacter(const QString &text);
// Whether a folder exists at the path.
bool isDir(const QString &path);
// Reads "MM/dd/yyyy HH:mm:ss"; a text that does not read orders before
// every text that does.
int compareDateTexts(const QVariant &a, const QVariant &b);
} // namespace PathText
