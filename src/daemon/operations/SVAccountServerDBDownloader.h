#pragma once
// SVAccountServerDBDownloader: fills the account database of a
// deduplicating account in one run of the dedup build of the storage
// utility ("--search3 --dedup-search3": the account's whole file list,
// without pages or a resume position), instead of the paged download.
// Every account download (the scheduling's and a backup's) takes it in
// place of the paged download only when the setting
// "AccountDBRecreationRun" is "1" (off by default).
//
// The utility writes the list to its standard output, read line by line
// as it comes (SVRProcessLib): the result lines (longer than 100
// characters, with a file name) become AccountDBRecords, stored 4,000 at a
// time while the run goes on and the rest at its end, so that a list of
// any length is held at most one batch at a time.
//
// The download marker (the account database counts as not downloaded
// while it exists) goes only when the run completed: the utility ended
// with status 0, wrote no error and every batch was stored. Any other end
// keeps the marker, so a partial list is never taken for the account's
// whole one: the download counts as failed and is retried like a failed
// paged one, and while the setting stays on every retry is this run again.
// The exchange folder goes at every end.
//
// The password and the private key reach the utility as paths of 0600
// files that exist for the run alone (DedupSearchPage); the traced command
// line shows neither. Without readable login details no run starts.
#include "operations/CoreOperationsContext.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

class SVServerDatabaseController;

class SVAccountServerDBDownloader {
public:
    static constexpr int kBatchSize = 4000;

    enum class Result { Completed, Failed };

    SVAccountServerDBDownloader(const CoreOperationsContext &context, const QString &userName, const QString &profileName,
                                std::shared_ptr<SVServerDatabaseController> account);

    Result main();

    // What the run parsed, and how many batches the database took.
    qint64 cumulativeCount() const { return mCumulativeCount; }
    int batchesStored() const { return mBatchesStored; }

    // Whether the download scheduling takes this run (the setting).
    static bool isChosen();
    // The run on the registry's account database, unless the database is
    // downloaded already; one account download of a user at a time (shared
    // with the paged download). Nothing when no run was needed.
    static std::optional<Result> downloadWhenNeeded(const CoreOperationsContext &context, const QString &user,
                                                    const QString &profile);

    // The utility's command line for a run in folder (the element 0 the
    // program), with the secrets' files and the device.
    QStringList commandLine(const QString &folder, const QString &passwordFile, const QString &keyFile,
                            const QString &deviceId) const;

private:
    void trace(const QString &line) const;
    // Runs the utility, storing its records as they come; true when the
    // whole list came and was stored.
    bool runUtility(const QStringList &arguments);
    // Stores the first count buffered records; false when refused.
    bool storeBuffered(qsizetype count);

    const CoreOperationsContext mContext;
    const QString mUserName;
    const QString mProfileName;
    std::shared_ptr<SVServerDatabaseController> mAccount;
    QVariantList mBuffer;
    qint64 mCumulativeCount = 0;
    int mBatchesStored = 0;
};
