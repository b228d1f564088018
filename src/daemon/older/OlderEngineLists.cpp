/*
 * Turns paths into numbered lists, each meant for engine 1 or 2. Backup files wait between calls,
 * in mPending for the deals by size and second-first and in the two mOpen lists for the alternate
 * one, until add finds a list or batch due or endBatch or finish flushes them. Restores bring
 * their paths in one call and leave only the counters changed. Numbers come from mCount on every
 * route, so they run on across calls. A returned list is no longer held here, so the caller must
 * keep what each call returns.
 */
#include "older/OlderEngineLists.h"
#include "utility/OlderEngineFilter.h"

#include "utility/HVUtility.h"

namespace {

// Which of the two lists the path at index takes when the first goes to
// engine 2's: the even ones engine 2's (1), the odd ones engine 1's (0).
int secondFirst(qsizetype index) { return index % 2 == 0 ? 1 : 0; }

} // namespace

const QString &OlderEngineLists::restoreRootMarker()
{
    static const QString marker = QString(14, u'$') + QString(15, u'#');
    return marker;
}

const QString &OlderEngineLists::localRestoreRootLine()
{
    static const QString line = QStringLiteral("//");
    return line;
}

std::optional<QString> OlderEngineLists::refusal(const QString &path, qint64 size, bool fat, bool runner)
{
    // The line break is tested first, on any drive. On FAT a size of 4294967295 bytes still passes
    // and 4294967296 is refused; the runner flag changes only the wording.
    if (std::optional<QString> line = OlderEngineFilter::lineBreakRefusal(path))
        return line;
    if (fat && size > kFatLargest && runner)
        return QStringLiteral("[Skipped]: File: %1 File size: %2 Description: The destination drive is of FAT32 format and it "
                              "can store files only less than 4 GB in size]")
            .arg(path, HVUtility::formatedFileSizeAsString(double(size)));
    if (fat && size > kFatLargest)
        return QStringLiteral("[Skipped] File: %1, File size: %2 Description: The destination drive format is of FAT32, so it "
                              "can backup files only up to 4 GB in size.")
            .arg(path, HVUtility::formatedFileSizeAsString(double(size)));
    return std::nullopt;
}

QList<OlderEngineLists::List> OlderEngineLists::add(const QString &path, qint64 size)
{
    // An alternate deal counts a file as it is fed. The other deals count it when its batch is
    // dealt, so until then filesListed does not include pending files.
    if (mDeal == Deal::Alternate) {
        ++mFilesListed;
        mBytesListed += size;
        // With a list size of 950 and files only, engine 1's list fills at the 1899th file and
        // engine 2's at the 1900th.
        const int engine = int(mDealt++ % 2);
        mOpen[engine] << path;
        if (mOpen[engine].size() < mListSize || mWholeHandOvers)
            return {};
        return {List{mCount++, engine + 1, std::exchange(mOpen[engine], {})}};
    }
    mPending.append({path, size});
    // The classic deal takes its paths in batches of more than two lists'
    // worth, each dealt whole.
    if (mPending.size() < qsizetype(mDealAt) + (mDeal == Deal::SecondFirst ? 1 : 0))
        return {};
    // With a list size of 950 and the default batch, a deal by size happens on the 1900th file and
    // a second-first deal on the 1901st.
    return dealBackup(std::exchange(mPending, {}));
}

QList<OlderEngineLists::List> OlderEngineLists::addFolder(const QString &path)
{
    // The folder's line shares engine 1's open list and counts towards its size, but mDealt stays
    // put, so the next file goes where it would have gone anyway. Only the alternate deal's flush
    // empties mOpen, so folders belong to that deal.
    mOpen[0] << path;
    if (mOpen[0].size() < mListSize)
        return {};
    return {List{mCount++, 1, std::exchange(mOpen[0], {})}};
}

QList<OlderEngineLists::List> OlderEngineLists::finish()
{
    if (mDeal == Deal::Alternate)
        return flushAlternate();
    return dealBackup(std::exchange(mPending, {}));
}

QList<OlderEngineLists::List> OlderEngineLists::endBatch()
{
    // A classic batch handed over is written whole, its short rest too.
    if (mDeal == Deal::SecondFirst)
        return dealBackup(std::exchange(mPending, {}));
    return mDeal == Deal::Alternate ? flushAlternate() : QList<List>();
}

QList<OlderEngineLists::List> OlderEngineLists::flushAlternate()
{
    QList<List> out;
    for (int engine = 0; engine < 2; ++engine)
        if (!mOpen[engine].isEmpty())
            out.append({mCount++, engine + 1, std::exchange(mOpen[engine], {})});
    // Each batch deals from engine 1 again.
    mDealt = 0;
    return out;
}

QList<OlderEngineLists::List> OlderEngineLists::dealSecondFirst(const QStringList &paths, const QString &root, qsizetype position)
{
    QList<List> out;
    QStringList lists[2];
    // The root line is left out of the size test below: with a list size of 950 a list under a
    // root is cut at 951 lines, 950 of them paths.
    const qsizetype rootLines = root.isEmpty() ? 0 : 1;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // The position carries the alternation across calls: a folder whose first path stands at 3
        // starts with engine 1, as index 3 is odd.
        const int engine = secondFirst(position + i);
        QStringList &list = lists[engine];
        if (list.isEmpty() && rootLines)
            list << root;
        list << paths.at(i);
        ++mFilesListed;
        if (list.size() - rootLines >= mListSize)
            out.append({mCount++, engine + 1, std::exchange(list, {})});
    }
    for (int engine = 0; engine < 2; ++engine)
        if (!lists[engine].isEmpty())
            out.append({mCount++, engine + 1, lists[engine]});
    return out;
}

QList<OlderEngineLists::List> OlderEngineLists::dealBackup(const QList<QPair<QString, qint64>> &files)
{
    if (mDeal == Deal::SecondFirst) {
        QStringList paths;
        paths.reserve(files.size());
        for (const auto &[path, size] : files) {
            paths << path;
            mBytesListed += size;
        }
        return dealSecondFirst(paths, QString());
    }
    QStringList one, two;
    qint64 sizeOne = 0, sizeTwo = 0;
    for (const auto &[path, size] : files) {
        ++mFilesListed;
        mBytesListed += size;
        // Only a strictly smaller second list takes the file. Sizes 10, 4, 3, 5 put 10 on engine 1
        // and the rest on engine 2, whose totals go 4, 7, 12; the next file then goes to engine 1.
        // Empty files alone all land on engine 1, and no list is cut at the list size here.
        if (sizeTwo < sizeOne) {
            two << path;
            sizeTwo += size;
        } else {
            one << path;
            sizeOne += size;
        }
    }
    QList<List> out;
    if (!one.isEmpty())
        out.append({mCount++, 1, one, true});
    if (!two.isEmpty())
        out.append({mCount++, 2, two, true});
    return out;
}

QList<OlderEngineLists::List> OlderEngineLists::dealRestore(QStringList paths)
{
    QList<List> out;
    if (paths.isEmpty())
        return out;
    // The marker is taken off before dealing, so it takes no turn and is not counted as a file,
    // and is put back at the head of each list.
    const bool marker = paths.first() == restoreRootMarker();
    if (marker)
        paths.removeFirst();
    QStringList lists[2];
    auto begin = [&](QStringList &list) {
        if (marker && list.isEmpty())
            list << restoreRootMarker();
    };
    for (qsizetype i = 0; i < paths.size(); ++i) {
        // The storage driver's own runs start with engine 1; the job
        // runner's, as the classic driver's, with engine 2.
        const int engine = mDeal == Deal::BySize ? int(i % 2) : secondFirst(i);
        // Both lists are begun at each path, so one chosen file under the marker gives two lists,
        // the other holding the marker alone. The marker counts towards the size here: at 950 a
        // list carries 949 paths.
        begin(lists[0]);
        begin(lists[1]);
        lists[engine] << paths.at(i);
        ++mFilesListed;
        if (lists[engine].size() >= mListSize)
            out.append({mCount++, engine + 1, std::exchange(lists[engine], {})});
    }
    for (int engine = 0; engine < 2; ++engine)
        if (!lists[engine].isEmpty())
            out.append({mCount++, engine + 1, lists[engine], true});
    return out;
}

QList<OlderEngineLists::List> OlderEngineLists::dealRestoreUnder(const QString &root, const QStringList &paths, qsizetype position)
{
    // Only lists that name a path are written: an engine with nothing to
    // fetch is not started.
    if (mDeal != Deal::BySize)
        return dealSecondFirst(paths, root, position);
    QList<List> out;
    QStringList lists[2];
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QStringList &list = lists[i % 2];
        if (list.isEmpty())
            list << root;
        list << paths.at(i);
        ++mFilesListed;
        // Greater than, not equal, because the root is one of the lines: the list is cut once it
        // holds the root and a full list size of paths.
        if (list.size() > mListSize)
            out.append({mCount++, int(i % 2) + 1, std::exchange(list, {})});
    }
    for (int engine = 0; engine < 2; ++engine)
        if (!lists[engine].isEmpty())
            out.append({mCount++, engine + 1, lists[engine], true});
    return out;
}
