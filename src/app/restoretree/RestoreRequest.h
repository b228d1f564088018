#pragma once
// The core-operation requests of restores: the request of each restore
// kind (0-8) and its completion for the account and the source before the
// shell's sender adds the user, the profile and the server type.
//
// Kinds: 0 folder version (detailed 6), 3 the restore set (2 online, 10
// local), 4 trash (3), 5 the deduplicating trash (3, "newDBVorn"), 6 and 7
// search (4 online, 11 local), 8 items carrying their own set into a
// folder of their own ("restoreLocation"). Kinds 1 and 2 restore one
// stored version of one file (detailed 6): a request only when the
// context carries the chosen version.
#include "protocol/CoreOperationRequest.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// One stored version of a file, as the version listing gave it.
struct RestoreFileVersion {
    QString filePath;         // the account's path, "/" first
    qint64 version = 0;
    QString modificationDate; // "MM/dd/yyyy HH:mm:ss"
    QString fileSize;         // size text
    quint64 sizeInBytes = 0;
    // A backup drive's file: filePath is its stored file
    // "/<folder id>/<encoded name>" in the machine folder mpcName, and
    // shownPath the file's own path.
    QString mpcName;
    QString shownPath;
    QString displayName() const { return (shownPath.isEmpty() ? filePath : shownPath).section(QLatin1Char('/'), -1); }
};

struct RestoreRequestContext {
    bool isLocal = false;         // the local or Wi-Fi drive is the source
    bool isLocalSearch = false;   // kinds 6 and 7 from a local search
    bool isNewDBVornUser = false;
    bool isDedup = false;
    bool snapshotView = false;    // a deduplicating account's snapshot
    QString snapshotEndDate;      // "MM-dd-yyyy HH:mm:ss"
    QString deviceId;             // stored form
    QString nickName;
    QString localDeviceName;      // the chosen local restore device's mount point
    QString localDeviceServerRoot; // deduplicating: the device on that drive restored from
    QString restoreDestination;   // the tab's destination
    qint64 selectedVersionTag = 0;
    // Kinds 1 and 2.
    std::optional<RestoreFileVersion> fileVersion;
    // Kind 8.
    QString dragDropRestoreLocation;
    // Kinds 4, 6, 7 and 8: the set the request carries (4, 6 and 7 only
    // when the size list has items).
    QVariantMap restoreSetDictionary;
    QVariantList restoreSetSize;
};

class RestoreRequest {
public:
    // The details of a kind's request; none for kinds 1 and 2 without a
    // chosen version (and any other number). Kind 3 gives an empty map:
    // the defaults apply.
    static std::optional<QVariantMap> detailsFor(int kind, const RestoreRequestContext &context);
    // The request the sender completes: the details' types (or the
    // defaults), the action, and "operationData" with the destination, the
    // local device, the snapshot and the device of a deduplicating account.
    // It names the keys the tab gives (the types, the action and the data);
    // the shell's sender adds the others.
    static CoreOperationRequest complete(const QVariantMap &details, int action, const RestoreRequestContext &context);
    // "MM-dd-yyyy HH:mm:ss" (local time) as microseconds since 1970.
    static QString microsecondsText(const QString &date);
};
