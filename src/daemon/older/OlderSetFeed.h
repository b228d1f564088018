#pragma once
// Feeds a backup set to an older engine driver: every regular file below
// the set's entries once, no symbolic link followed or listed, in filtered
// batches of two lists' worth. Entries that are not there are left out;
// those on a volume that is not mounted (or not writable) are named, so
// the summary can say that a drive was disconnected.
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class OlderEngineDriver;

struct OlderSetFeed {
    QSet<QString> ejectedVolumes;
    bool excludedItems = false; // the filter left something out
    // Session-log lines of files the filter refused (line breaks in names).
    QStringList skipLines;
    // Feeds the files and ends the driver's feeding.
    void feed(OlderEngineDriver &driver, const QStringList &set, const QString &user, const QString &profile, int listSize);
    // Hands each file the filter keeps to take, filtering batchSize files at
    // a time. Needs no driver, so it may run on a worker thread.
    void walk(const QStringList &set, const QString &user, const QString &profile, int batchSize,
              const std::function<void(const QString &path, qint64 size)> &sink);
};
