#pragma once
// The records of continuous protection's changes as the index reads them.
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// UPDATE_TYPE of the change queue.
enum class CdpUpdateType : int { Creation = 0, Rename = 1, ParentRename = 2, ContentModified = 3, Delete = 4 };

// One change: the "data" of a change event, completed by the enumerator.
struct ChangeDetails {
    QString filePath;    // the item (for renames and moves: the old path)
    QString newPath;     // after a rename or move
    QString LMD;         // "MM-dd-yyyy HH:mm:ss" or empty
    qint64 fileSize = 0;
    bool isFolder = false;
    bool isExcluded = false;
    QString Type;        // "Creation", "Rename", "Parent_Rename", "Content_Modified", "Delete"; lists recorded while busy

    QVariantMap toMap() const;
    static ChangeDetails fromMap(const QVariantMap &map);
    // The Type text of a kind and back (none for another text).
    static QString typeText(CdpUpdateType type);
    static std::optional<CdpUpdateType> typeOfText(const QString &text);
};

// A change merged at once.
struct TypedChange {
    CdpUpdateType type = CdpUpdateType::Creation;
    ChangeDetails data;
};

// One fetched row of the change queue. rowId and the stored values identify
// the row as it was read, so that only what was fetched is removed later.
struct QueuedChangeRow {
    qint64 rowId = 0;
    QString PATH;          // without its quotes; a folder keeps its final "/"
    QString LMD;
    qint64 SIZE = 0;
    int THUMB = 0;
    QString UPDATED_NAME;  // without its quotes, or empty
    int updateType = 0;
    QString storedLmd;     // FILE_LMD and UPDATED_NAME as stored
    QString storedUpdatedName;
};

// A change event of the watcher: "Type" ("Creation", "Content_Modified",
// "Rename", "Delete", "FolderMove"; empty in one case of a move in), the
// change and the backup type text.
struct CDPChangeEvent {
    QString Type;
    ChangeDetails data;
    QString backUpType;
};
