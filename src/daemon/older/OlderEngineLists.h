#pragma once
// How the older engine driver cuts what it is fed into numbered lists for
// its two engines.
//
// A backup is fed file by file. Once twice the list size has gathered (the
// list size for a Wi-Fi drive's small files), the batch is dealt: each path goes to the engine whose list holds fewer bytes
// so far (engine 1 on a tie), and the two lists are written, engine 1's
// first, as the next numbers (0, 1, 2, ...). The rest is dealt when feeding
// ends.
// The job runner deals alternately instead (Deal::Alternate): the first
// file fed to engine 1's list, the second to engine 2's, and so on; a list
// is written as the next number the moment it holds the list size, so an
// engine can start on its first full list while feeding goes on, and what
// a batch leaves is written at the batch's end (engine 1's first). No list
// ever holds more than the list size, except while whole hand-overs are
// asked for: each batch is then written at its end as two lists however
// large, the odd files (1st, 3rd, ...) on engine 1's and the even ones on
// engine 2's. A restore deals its paths alternately, writing a list as soon as it
// holds the list size and what is left at the end, engine 1's first; a list
// of individually chosen files starts with the root marker. The storage
// driver's own restores deal the first path to engine 1; the job runner's and
// the classic driver's to engine 2 (the even paths engine 2's, the odd ones
// engine 1's). The deal is in memory on the daemon's event loop and takes no
// pause: the engines are processes of their own.
//
// The list size belongs to one driver: 1,500 for local-drive runs, 950 for
// the others.
//
// A file the destination cannot hold is refused before it is listed: on a
// FAT drive any file of 4 GiB or more, and everywhere a path with a line
// feed or carriage return in it, which a list of lines cannot carry.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

class OlderEngineLists {
public:
    static constexpr int kLocalListSize = 1500;
    static constexpr int kListSize = 950;
    static constexpr qint64 kFatLargest = (qint64(1) << 32) - 1;
    static const QString &restoreRootMarker();
    // The root line of every list of a restore from a drive: its lines name
    // the stored items themselves, so the utility takes them whole.
    static const QString &localRestoreRootLine();

    struct List {
        int number = 0;
        int engine = 1; // the engine the deal meant it for (1 or 2)
        QStringList lines;
        // Written at the end of a deal by size or of a restore deal (not one
        // cut at the list size mid-deal).
        bool dealEnd = false;
    };

    // SecondFirst (the classic driver's): each call deals its paths in
    // turn starting with engine 2, a list written at the list size and the
    // rest at the end of the call, engine 1's before engine 2's. A job
    // runner's restore (Alternate) is dealt the same way.
    enum class Deal { BySize, Alternate, SecondFirst };

    // dealAt: how many fed files a deal by size takes at once (0: twice the
    // list size; the Wi-Fi small files' collection is dealt at the list
    // size).
    explicit OlderEngineLists(int listSize, Deal deal = Deal::BySize, int dealAt = 0)
        : mListSize(listSize), mDeal(deal), mDealAt(dealAt > 0 ? dealAt : 2 * listSize)
    {
    }

    int listSize() const { return mListSize; }
    // Alternate deal: the batches fed from now on are not cut at the list
    // size (see above).
    void setWholeHandOvers(bool whole) { mWholeHandOvers = whole; }
    // Lists written so far (the next list's number).
    int count() const { return mCount; }
    qint64 filesListed() const { return mFilesListed; }
    // Files fed but not yet dealt.
    bool hasPending() const { return !mPending.isEmpty() || !mOpen[0].isEmpty() || !mOpen[1].isEmpty(); }
    qint64 bytesListed() const { return mBytesListed; }

    // The session-log line of a file that is not listed, or nothing when it
    // may be listed (runner: a job runner's run, whose FAT line is its own).
    static std::optional<QString> refusal(const QString &path, qint64 size, bool fat, bool runner = false);

    // Backups: feeds one file; the lists that became due.
    QList<List> add(const QString &path, qint64 size);
    // Backups dealt alternately: a selected folder that brought no file is
    // listed itself on engine 1's list, neither counted as a file nor
    // taking a turn of the deal; the lists that became due.
    QList<List> addFolder(const QString &path);
    // Backups: the lists of what is left.
    QList<List> finish();
    // Backups dealt alternately: the end of a batch handed over; the lists
    // of what it left (none when dealt by size: that waits for a full deal).
    QList<List> endBatch();
    // Backups: deals one batch (sizes by path) into at most two lists.
    QList<List> dealBackup(const QList<QPair<QString, qint64>> &files);
    // Restores: deals paths alternately, a list written at the list size
    // and the rest at the end. A first element equal to the root marker
    // starts every list with it.
    QList<List> dealRestore(QStringList paths);
    // Restores: the same deal, every list starting with root (a folder of
    // the account, or the root marker).
    // position: where the first path stands in a deal of several folders'
    // files (the classic deal alternates over the whole of it).
    QList<List> dealRestoreUnder(const QString &root, const QStringList &paths, qsizetype position = 0);

private:
    QList<List> flushAlternate();
    QList<List> dealSecondFirst(const QStringList &paths, const QString &root, qsizetype position = 0);

    int mListSize;
    Deal mDeal;
    int mDealAt;
    int mCount = 0;
    bool mWholeHandOvers = false;
    // Alternate deal: the files dealt so far and the two open lists.
    qint64 mDealt = 0;
    QStringList mOpen[2];
    qint64 mFilesListed = 0;
    qint64 mBytesListed = 0;
    QList<QPair<QString, qint64>> mPending;
};
