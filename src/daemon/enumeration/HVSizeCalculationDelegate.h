#pragma once
// HVSizeCalculationDelegate: records what a background size calculator
// finds in the set's lists in the console user's home, and at the end of a
// run rewrites the set's flag file (the account name while entries still
// read "--", else empty).
//
// The lists and the flag file lie in a folder the user can change, so they
// are read and written from the home folder down without following links,
// and every file written is the console user's own, 0600.
//
// Lists of one set (key formatted with the home folder and the account):
//   size list       "BackupsetSizePath" / "LocalBackupsetSizePath": path -> size as
//                   text, "--" while not calculated; only updated, never created here.
//                   A deduplicating account's online set uses "networkDriveSizePath"
//                   (in the same folder) instead, unless its "UserStatusForDedup"
//                   holds its enumeration back ("EnumerationStatus" "0")
//   new-format list "NewOnlineBackupsetSizePath" / "NewLocalBackupsetSizePath": path ->
//                   {"fileCount", "fileSize", "fileStatus"}; created when missing
//   flag file       "BackupsetSizeFlagPath" / "LocalBackupsetSizeFlagPath": UTF-8 text
#include "enumeration/SVSizeCalculator.h"

#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace SizeListFiles {

struct SetFiles {
    QString flag, sizeList, newList;
};
// The uid a profile's files belong to: the user's, or, for a profile the
// user database does not know, the owner of its home folder.
std::optional<uid_t> profileOwner(const QString &profile, const QString &home);
// A per-user file of the settings table: the key's "~" or first "%@" is
// the home folder, the next "%@" the account.
QString userFilePath(const char *key, const QString &home, const QString &account);
// The files of a set of the account in the home folder ("" when no home),
// with the deduplicating substitute for the size list. The account's kind
// is judged by the files of the profile the home belongs to.
SetFiles filesFor(bool isLocal, const QString &home, const QString &account, const QString &profile);
// The file's text, read without following a link below home; absent when
// it cannot be read. With an owner, also absent unless it is a regular file
// of that owner that neither group nor others may write (*why says so).
// A file larger than maxBytes is not read at all.
std::optional<QByteArray> readText(const QString &home, const QString &path, std::optional<uid_t> owner = std::nullopt,
                                   QString *why = nullptr, qint64 maxBytes = 64 << 20);
// The dictionary of a list (empty when it cannot be read).
QVariantMap readList(const QString &home, const QString &path, bool *readable = nullptr);
// Atomic writes of the console user's own files (0600), below home.
bool writeText(const QString &home, const QString &owner, const QString &path, const QByteArray &bytes);
bool writeList(const QString &home, const QString &owner, const QString &path, const QVariantMap &list);
// The flag-file write: up to three attempts, a second apart.
bool writeFlag(const QString &home, const QString &owner, const QString &path, const QString &text,
               const std::function<void(int)> &sleeper = {});

} // namespace SizeListFiles

class HVSizeCalculationDelegate : public SVSizeCalculator::Delegate {
public:
    // The dashboard push on a thin client: the set, account, profile,
    // details, whether it is the run's last.
    using DetailsPusher = std::function<void(SizeSetKind backupType, const QString &user, const QString &profile,
                                             const QVariantMap &details, bool last)>;

    explicit HVSizeCalculationDelegate(bool isLocal);

    void setUserName(const QString &name);
    QString userName() const;
    void setConsoleUserName(const QString &name);
    QString consoleUserName() const;
    // The flag file the tick read and marked for this run: its end answers
    // there, whichever account's lists the flag named.
    void setFlagFile(const QString &path);
    void setMIsLocalBackup(bool v) { mIsLocalBackup = v; }
    void setShouldCalculateSizeForUIDisplay(bool v) { mUIDisplay = v; }
    bool shouldCalculateSizeForUIDisplay() const { return mUIDisplay; }
    void setDetailsPusher(DetailsPusher pusher) { mPusher = std::move(pusher); }
    void setSleeper(std::function<void(int)> sleeper) { mSleeper = std::move(sleeper); }

    void sizeCalculationDidStart(bool isLocal) override;
    void didCalculateSize(qint64 size, qint64 count, const QString &path, SizeSetKind backupType, bool canBackup) override;
    void didFinishSizeCalculation(bool isLocal) override;
    void Cancel() override {}

    // The dashboard pushes after this many results.
    static constexpr int kResultsPerPush = 3;

private:
    struct Context {
        QString user, console, home, flagFile;
    };
    Context context() const;

    mutable QMutex mLock;
    QString mUserName, mConsoleUserName, mFlagFile;
    std::atomic<bool> mIsLocalBackup;
    std::atomic<bool> mUIDisplay{false};
    QVariantMap mBackupSetSizeDetails;
    qint16 mBackupSetDetailsUpdationCount = 0;
    DetailsPusher mPusher;
    std::function<void(int)> mSleeper;
};
