#pragma once
// Feeds a backup set to an older engine driver: every file below the set's
// entries once, no symbolic link followed, in filtered batches of two
// lists' worth. The filter decides which links go (those inside a Time
// Machine store) and records a file the set names twice as skipped; the
// classic walk leaves every link out before the filter and drops a repeat
// unrecorded. Entries that are not there are left out; those on a volume
// that is not mounted (or not writable) are named, so the summary can say
// that a drive was disconnected.
//
// The walk is the set walk of the file index (FolderEnumerator): each
// folder opened relative to its parent, never through a link. With walkAs
// set (the profile's user, whom the utility runs as) the walk's opens and
// stats are that user's (ThreadFsIdentity): it lists only what the user may
// read, and a folder the user may not read, or one reached through a link,
// is named in permissionDeniedFolders rather than listed. The filter and
// the sink run with the thread's own ids.
#include "platform/Processes.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class OlderEngineDriver;

struct OlderSetFeed {
    std::optional<Processes::Identity> walkAs;
    // A classic account's walk takes the hidden-item switch from the
    // monitor's preferences.
    bool hiddenSwitchFromMonitor = false;
    // The classic walk: links, sockets and placeholders never listed, a
    // repeat dropped before the filter.
    bool classicWalk = false;
    // Set from another thread: the walk ends at its next item and hands on
    // nothing more.
    std::shared_ptr<const std::atomic<bool>> stop;
    // The stop was met inside a folder of the set (not at one of the set's
    // own files).
    bool stoppedInFolder = false;
    QSet<QString> ejectedVolumes;
    bool excludedItems = false; // the filter left something out
    // Session-log lines of files the filter refused (line breaks in names).
    QStringList skipLines;
    // The folders of the set the walk could not read.
    QStringList permissionDeniedFolders;
    // A job runner's walk: a selected folder that brought no file, in a run
    // where nothing was left out, is named in emptyFolders (as the walk's
    // user saw it), to be listed itself.
    bool listEmptyFolders = false;
    QStringList emptyFolders;
    // A job runner's walk: a path the set names a second time is walked
    // once, the repeat counting as left out.
    bool dropRepeatedEntries = false;
    // Feeds the files and ends the driver's feeding.
    void feed(OlderEngineDriver &driver, const QStringList &set, const QString &user, const QString &profile, int listSize);
    // Hands each file the filter keeps to take, filtering batchSize files at
    // a time. Needs no driver, so it may run on a worker thread.
    void walk(const QStringList &set, const QString &user, const QString &profile, int batchSize,
              const std::function<void(const QString &path, qint64 size)> &sink);
    // The same, with each file's modification time (seconds since 1970) as
    // the walk read it, as the walk's user; 0 when it could not be read.
    void walkTimed(const QStringList &set, const QString &user, const QString &profile, int batchSize,
                   const std::function<void(const QString &path, qint64 size, qint64 modified)> &sink);
};
