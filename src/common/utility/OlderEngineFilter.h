#pragma once
// OlderEngineFilter: the exclusion filter for batches of backup paths that
// the transfer drivers use, the daemon's older engine driver and the
// application's own drivers alike. It reads the account user's entry of the
// profile's settings file afresh for every batch: the selected default
// paths, the selected user paths, the selected partial-name patterns and
// the hidden-files switch (off when the entry does not set it). Unlike the
// walk's filter it adds no rules of its own.
//
// A path is skipped when:
//   - a partial pattern is "/", "*" or "*.*", or a user path is "/" or "*"
//     (the whole batch is skipped, as one entry);
//   - a selected key is "/" or "*" and the path lies on no volume (a mount
//     point under the volume roots);
//   - a key is the path itself, or the path came earlier in the batch;
//   - it holds a line feed or carriage return (with or without rules; its
//     session-log line is in refusals()), a user, hidden-file or default
//     rule excludes it, or it is a link, a socket or a cloud placeholder
//     (with setStoreLinks only a symbolic link, and none inside a Time
//     Machine store, "Backups.backupdb").
// A default path never excludes what lies on a volume. Containment is by
// folder boundary.
//
// Every skip of a backup counts once in excludedCount(); a restore's skips
// mark the run as having excluded items without counting.
//
// The application's own drivers (setApplicationForm) differ in two ways:
// every call with partial patterns writes the name list to the
// application-interface trace, ending with a line " ", and a root
// exclusion skips each path of the batch as an entry of its own, so each
// counts.
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class OlderEngineFilter {
public:
    OlderEngineFilter(const QString &userName, const QString &profileName, bool restore = false);

    // The passing paths, in order.
    QStringList filter(const QStringList &paths);
    void setApplicationForm(bool on) { mApplicationForm = on; }
    // The storage-service driver's link rule: only symbolic links are
    // left out, and those inside a Time Machine store go as they are.
    void setStoreLinks(bool on) { mStoreLinks = on; }
    // The classic driver's copy of the rules: no rule for links, sockets or
    // cloud placeholders (the utility, run as the user, sends regular files
    // only), a root exclusion skips each path as an entry of its own, and
    // every call with partial patterns traces the name list.
    void setClassicForm(bool on) { mClassicForm = on; }
    // A path that passed in an earlier batch of this filter's run is a
    // repeat too (skipped when there are rules, dropped unrecorded when
    // there are none), so that no file is listed twice in a run.
    void setRepeatsAcrossBatches(bool on) { mRepeatsAcrossBatches = on; }
    // The daemon's older job runner paces its default test: 10 microseconds
    // between two entries of the list, so that a long list over a large set
    // leaves the other threads their share.
    void setPacedDefaultTest(bool on) { mPacedDefaultTest = on; }
    // The hidden-item switch read from the monitor's preferences (the
    // classic driver's place for it) instead of the settings file.
    void setHiddenSwitchFromMonitor(bool on) { mHiddenFromMonitor = on; }
    // The user's "enableExcludeHiddenFilesKey" in the profile's monitor
    // preferences ("MonitorPreferenceFile"); NO when missing.
    static bool monitorHiddenSwitch(const QString &userName, const QString &profileName);

    // What the last call skipped.
    const QStringList &skipped() const { return mSkipped; }
    // The "[Skipped]" session-log lines of the paths with a line break.
    const QStringList &refusals() const { return mRefusals; }
    quint64 excludedCount() const { return mExcludedCount; }
    bool isExcludedFromBackupSet() const { return mExcluded; }
    // Calls that had partial patterns (the first of every ten logs them;
    // every one in the classic form).
    int loggedCalls() const { return mLoggingCount; }

    // The user's entry of the profile's settings file ("AppDefaultSettings").
    static QVariantMap settingsEntry(const QString &userName, const QString &profileName);
    // The names the user's rules leave out by full or partial name: the
    // defaults turned on, the user's own names and the partial patterns.
    static QStringList nameExclusions(const QString &userName, const QString &profileName);
    // Whether a file carries a synced cloud folder's placeholder mark.
    static bool isPlaceholderMarked(const QByteArray &nativePath);
    // The session-log line of a path a list of lines cannot carry.
    static std::optional<QString> lineBreakRefusal(const QString &path);

    // The rules of one entry, for a path (exposed for the filter's tests).
    struct Rules {
        QVariantMap defaults, user, partial;
        QStringList patterns;
        bool hidden = false;
        QStringList volumeRoots;
        bool pacedDefaults = false;
    };
    static Rules rulesFrom(const QVariantMap &entry);
    static bool userExcludes(const Rules &rules, const QString &path);
    static bool defaultExcludes(const Rules &rules, const QString &path);
    static QStringList nameExclusions(const Rules &rules);
    // filter() with rules already read.
    QStringList filterWith(const Rules &rules, const QStringList &paths);

private:
    bool linkExcludes(const QString &path) const;

    QString mUser, mProfile;
    bool mRestore;
    bool mApplicationForm = false;
    bool mPacedDefaultTest = false;
    bool mHiddenFromMonitor = false;
    bool mStoreLinks = false;
    bool mClassicForm = false;
    bool mRepeatsAcrossBatches = false;
    QSet<QString> mPassedInRun;
    QStringList mSkipped;
    QStringList mRefusals;
    quint64 mExcludedCount = 0;
    bool mExcluded = false;
    int mLoggingCount = 0;
};
