#pragma once
// The frames solvane-democlient sends the daemon, as the application
// sends them: its registration and the start of a manual backup or of a
// restore of one account folder into a local folder.
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// {"type", "data"} of each frame, as ClientChannelMessage::encode takes it.
inline QVariantMap demoClientPingFrame(const QString &profile, const QString &user)
{
    return QVariantMap{{"type", "PingMessage"}, {"data", QVariantMap{{"profileName", profile}, {"solvaneUserName", user}}}};
}

inline QVariantMap demoClientBackupFrame(const QString &profile, const QString &user, bool dedup)
{
    return QVariantMap{{"type", "clientCoreOperation"},
                       {"data", QVariantMap{{"userName", user},
                                            {"profileName", profile},
                                            {"operationType", 0},
                                            {"operationDetailedType", 0},
                                            {"operationStartType", 0},
                                            {"actionType", 0},
                                            {"serverType", dedup ? 1 : 0}}}};
}

inline QVariantMap demoClientRestoreFrame(const QString &profile, const QString &user, const QString &folder,
                                          const QString &target)
{
    const QVariantList set{QVariantMap{{"FileName", folder}, {"FileType", "Folder"}, {"fileSize", 0}}};
    return QVariantMap{{"type", "clientCoreOperation"},
                       {"data", QVariantMap{{"userName", user},
                                            {"profileName", profile},
                                            {"operationType", 2},
                                            {"operationDetailedType", 2},
                                            {"operationStartType", 0},
                                            {"actionType", 0},
                                            {"serverType", 0},
                                            {"operationData", QVariantMap{{"restoreLocation", target},
                                                                          {"restoreSetDictionary", QVariantMap()},
                                                                          {"restoreSetSize", set}}}}}};
}
