/*
 * Serves the list of chosen restore items: short names, menu state, removal and Get Info. The rows
 * are read from the owner's restore set on each call, so a row index is good only until the set
 * changes. Removing chosen rows takes two calls: deleteIndexes() remembers the paths,
 * deleteChosenItems() removes them. Get Info runs one query at a time in mInfo; the local drive
 * answers through the FolderSizeCalculation calls, the account through the property calls, and
 * each of these goes through endInfo() first.
 */
#include "RestoresetViewController.h"

#include <QHash>

#include "RemoteViewController.h"
#include "FolderSizeRuns.h"
#include "RestoreSetFiles.h"
#include "logging/HVLogger.h"
#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QTimer>

RestoresetViewController::RestoresetViewController(RemoteViewController *owner, QObject *parent)
    : QObject(parent)
    , mOwner(owner)
{
}

// A query still running must not report to an object being destroyed.
RestoresetViewController::~RestoresetViewController()
{
    if (mInfo)
        mInfo->setDelegate(nullptr);
}

QStringList RestoresetViewController::rows() const
{
    return mOwner ? mOwner->restoreSet().restoreFiles() : QStringList();
}

// Gives each path the shortest ending that tells it apart. For "/a/x/f.txt", "/b/x/f.txt" and
// "/c/g" the first two both read "f.txt", then "x/f.txt", then "a/x/f.txt" and "b/x/f.txt", while
// the third stays "g".
QStringList RestoresetViewController::shownNames(const QStringList &paths)
{
    QList<QStringList> parts;
    for (const QString &path : paths)
        parts << path.split(u'/', Qt::SkipEmptyParts);
    QList<qsizetype> depth(paths.size(), 1);
    auto tail = [&](qsizetype i) {
        const QStringList &p = parts.at(i);
        // A path without any parts, such as "/", is shown as it is.
        return p.isEmpty() ? paths.at(i) : p.mid(qMax<qsizetype>(0, p.size() - depth.at(i))).join(u'/');
    };
    // Rows that show the same text take one folder more, until each shows
    // something of its own or its whole path.
    for (bool grew = true; grew;) {
        grew = false;
        QHash<QString, QList<qsizetype>> byText;
        for (qsizetype i = 0; i < paths.size(); ++i)
            byText[tail(i)] << i;
        for (const QList<qsizetype> &same : std::as_const(byText)) {
            if (same.size() < 2)
                continue;
            for (const qsizetype i : same) {
                // A row already at its full length stays while its twin grows: "x/f" keeps its
                // text and "a/x/f" moves on from "x/f". Depths only grow and are capped here, so
                // the loop ends even for identical paths.
                if (depth.at(i) < parts.at(i).size()) {
                    ++depth[i];
                    grew = true;
                }
            }
        }
    }
    QStringList shown;
    for (qsizetype i = 0; i < paths.size(); ++i)
        shown << tail(i);
    return shown;
}

RestoresetViewController::MenuState RestoresetViewController::menuState(const QList<int> &selected, int clicked) const
{
    MenuState state;
    state.getInfoShown = !(mOwner && mOwner->localSource() && HVUtility::isWifiDisk());
    const int count = int(rows().size());
    // The selection may hold indexes from before the set shrank; those outside the current rows
    // are ignored.
    QList<int> valid;
    for (int r : selected)
        if (r >= 0 && r < count)
            valid << r;
    // With nothing selected only removing everything can apply, and only if there are rows.
    if (valid.isEmpty()) {
        state.removeAll = count > 0;
        return state;
    }
    state.remove = true;
    state.removeAll = true;
    // Get Info works on a single item and one query at a time: the click must be on an existing
    // row, with no more than one row selected.
    state.getInfo = clicked >= 0 && clicked < count && valid.size() < 2 && !infoRunning();
    return state;
}

// Turns the indexes into paths at once, so rows that move before deleteChosenItems() cannot change
// what is removed. Each call replaces the earlier choice; with no valid index the choice is empty.
QString RestoresetViewController::deleteIndexes(const QList<int> &selected)
{
    const QStringList all = rows();
    QStringList chosen;
    for (int r : selected)
        if (r >= 0 && r < all.size() && !chosen.contains(all.at(r)))
            chosen << all.at(r);
    mPending = chosen.join(u'\n');
    return mPending;
}

void RestoresetViewController::removeContentsFromRestoreSetWithDetails(const QStringList &paths)
{
    if (!mOwner || paths.isEmpty())
        return;
    // Compares counts only, so the paths must be distinct and belong to the set, as those from
    // deleteIndexes() are. With 3 rows, 3 paths clear the set and 2 paths leave one item to be
    // saved.
    if (paths.size() >= rows().size()) {
        mOwner->mController()->removeAllNode();
    } else {
        // The set keeps every other path, also those whose rows the tree
        // has not listed (yet): it is written from the set as it was, not
        // from the tree.
        QStringList rest = rows();
        for (const QString &p : paths)
            rest.removeAll(p);
        RestoreSetFiles files(mOwner->currentSource());
        QList<RestoreSetItem> items = files.itemsFor(rest, *mOwner->mController());
        for (RestoreSetItem &item : items) {
            // Items the tree could not describe get their file or folder kind from the restore
            // set, which still holds them at this point.
            if (!item.known) {
                item.known = true;
                item.isFile = mOwner->restoreSet().isFile(item.path);
            }
        }
        // Comes after the items are collected, since they are looked up through the same
        // controller; the save then writes the collected items, and the reload follows it.
        mOwner->mController()->removeNodesWithPathArray(paths);
        files.save(items);
        mOwner->reloadData();
    }
    mOwner->updateRestoreSet();
}

void RestoresetViewController::deleteChosenItems()
{
    // Splitting an empty string gives one empty entry, not none. Passed on, it would count as one
    // path and, in a set with a single row, clear the set.
    const QStringList paths = mPending.isEmpty() ? QStringList() : mPending.split(u'\n');
    // Cleared before the removal, so a repeated call has nothing left to remove.
    mPending.clear();
    removeContentsFromRestoreSetWithDetails(paths);
}

void RestoresetViewController::deleteAllItems()
{
    if (rows().isEmpty())
        return;
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (!asker)
        return;
    QPointer<RestoresetViewController> self(this);
    asker->ask(QStringLiteral("Are you sure you want to remove all item(s) from restore set ?"),
               HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("Yes"), QStringLiteral("No"),
               QString(), [self](int answer) {
                   // The answer may arrive after this object or its owner has gone. A Yes clears
                   // the set as it is then, including items added since the question.
                   if (self && answer == 1 && self->mOwner) {
                       self->mOwner->mController()->removeAllNode();
                       self->mOwner->updateRestoreSet();
                   }
               });
}

// ---- Get Info ----------------------------------------------------------------------

void RestoresetViewController::getInfo(int row)
{
    // Without an owner there are no rows, so a valid row also guarantees the owner that the code
    // below uses unchecked.
    const QStringList all = rows();
    if (row < 0 || row >= all.size() || infoRunning())
        return;
    // A pulled drive has no catalogue to ask.
    if (mOwner->localSource() && !HVUtility::isVolume(mOwner->localVolume())) {
        if (AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed())
            asker->ask(QStringLiteral("Unable to proceed as destination volume ejected."),
                       HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
        return;
    }
    // Matched by the busyChanged(false) in endInfo(), which each answer reaches.
    emit busyChanged(true, QStringLiteral("Retrieving information... "));
    mInfo = mMake ? mMake() : std::make_unique<VornGetInfoController>();
    mInfo->setExecutorPath(Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn"))));
    mInfo->setDelegate(this);
    // The key is the path as the set stores it and serves for lookups there; the query path needs
    // a leading slash, so "Docs/a.txt" becomes "/Docs/a.txt".
    const QString key = all.at(row);
    const QString path = key.startsWith(u'/') ? key : u'/' + key;
    // The local drive's catalogue knows its items: one file's size and
    // date, or a folder's totals.
    if (mOwner->localSource()) {
        // Kept because the local answer comes back without the path it belongs to.
        mLocalInfoPath = path;
        mInfo->setDeviceId(mOwner->localDeviceFolder());
        mInfo->setLocalNickName(mOwner->localNickName());
        mInfo->getLocalInfoForPath(u'/' + mOwner->storedLocalPath(key), mOwner->restoreSet().isFile(key));
        return;
    }
    mInfo->getInfoForPath(path);
}

void RestoresetViewController::FolderSizeCalculationDidFinishSuccessfully(QObject *, const QVariantMap &output)
{
    const QString path = mLocalInfoPath;
    // Ends the query before any message appears. If the answer turns out to be a failure, the
    // failure handler calls endInfo() again, which then only repeats the busy signal.
    endInfo();
    // An answer the catalogue marks as failed has no size to tell.
    if (output.contains(QStringLiteral("Status")) && output.value(QStringLiteral("Status")).toString() != QLatin1String("Success"))
        return FolderSizeCalculationDidFailWithError(QString(), nullptr);
    show(localInfoText(output, path));
}

QString RestoresetViewController::localInfoText(const QVariantMap &output, const QString &path)
{
    QString name = path;
    // Without this a folder such as "/Docs/Work/" would have an empty last section instead of
    // "Work".
    if (name.endsWith(u'/'))
        name.chop(1);
    name = name.section(u'/', -1);
    // Takes the number before the first space, so "1234 KB" gives 1234; a missing or unreadable
    // value gives 0.
    const qint64 size = output.value(QStringLiteral("fileSize")).toString().section(u' ', 0, 0).toLongLong();
    // The negative values are answers in themselves and must be caught before the size is
    // formatted.
    if (size == -2)
        return QStringLiteral("Your account is under maintenance. Try later.");
    if (size == -1)
        return QStringLiteral("Unable to retrieve the file size at this moment. Try again later. ");
    const QString shownSize = HVUtility::formatedFileSizeAsString(size);
    // Only a folder's answer carries a file count, so its presence decides the wording.
    if (output.contains(QStringLiteral("FileCount")))
        return QStringLiteral("Size of folder '%1'  is %2\nContains: %3 files")
            .arg(name, shownSize, HavrelExtension::numberFormat(output.value(QStringLiteral("FileCount")).toString()));
    const QString format = QStringLiteral("MM/dd/yyyy HH:mm:ss");
    // The C locale keeps reading and printing independent of the user's settings. A date that does
    // not parse is left out of the message.
    const QDateTime modified = QLocale::c().toDateTime(output.value(QStringLiteral("lastModifiedDate")).toString(), format);
    if (modified.isValid())
        return QStringLiteral("Size of file '%1'  is %2\nDate Modified: %3").arg(name, shownSize, QLocale::c().toString(modified, format));
    return QStringLiteral("Size of file '%1'  is %2.").arg(name, HVUtility::formatedFileSizeAsString(size * 1000));
}

void RestoresetViewController::FolderSizeCalculationDidFailWithError(const QString &error, QObject *)
{
    endInfo();
    HVLogger::logInteractiveTrace(QStringLiteral("Local information of %1 failed: %2").arg(mLocalInfoPath, error));
    // The tab's message line, cleared a while later unless a newer
    // message took its place.
    mOwner->showStatus(FolderSizeRuns::failureText());
    QPointer<RemoteViewController> owner(mOwner);
    // The timer is bound to this object and dies with it; the owner is guarded separately because
    // it may go first.
    QTimer::singleShot(messageClearMs, this, [owner] {
        if (owner && owner->statusLine() == FolderSizeRuns::failureText())
            owner->showStatus(QString());
    });
}

// Builds the text for the account's answer. As with the local one, a file count marks a folder,
// and only then are the count and the creation time shown.
QString RestoresetViewController::propertiesText(const QVariantMap &properties, const QString &path)
{
    QString name = path;
    if (name.endsWith(u'/'))
        name.chop(1);
    name = name.section(u'/', -1);
    const QString size = properties.value(QStringLiteral("FileSize")).toString().section(u' ', 0, 0);
    QString text = QStringLiteral("Size of '%1' is %2\n").arg(name, HVUtility::formatedFileSizeAsString(size.toLongLong()));
    const bool counted = properties.contains(QStringLiteral("FileCount"));
    if (counted)
        text += QStringLiteral("Contains: %1 files\n").arg(properties.value(QStringLiteral("FileCount")).toString());
    // Turns "2024/03/05 10:20:30" into "03/05/2024 10:20:30"; a value in another form is shown
    // unchanged.
    const auto date = [](const QVariant &value) {
        const QDateTime when = QLocale::c().toDateTime(value.toString(), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        return when.isValid() ? QLocale::c().toString(when, QStringLiteral("MM/dd/yyyy HH:mm:ss")) : value.toString();
    };
    if (counted && properties.contains(QStringLiteral("CreationTime")))
        // The creation time under its own name: two "Date Modified" lines
        // with different dates would leave the user guessing.
        text += QStringLiteral("Date Created: %1\n").arg(date(properties.value(QStringLiteral("CreationTime"))));
    if (properties.contains(QStringLiteral("ModificationTime")))
        text += QStringLiteral("Date Modified: %1\n").arg(date(properties.value(QStringLiteral("ModificationTime"))));
    return text;
}

void RestoresetViewController::didFetchProperties(const QVariantMap &properties, const QString &path)
{
    endInfo();
    show(propertiesText(properties, path));
}

void RestoresetViewController::unableToFetchPropertiesforFile(const QString &path, const QString &)
{
    endInfo();
    QString name = path;
    if (name.endsWith(u'/'))
        name.chop(1);
    show(QStringLiteral("Unable to fetch information of '%1'.").arg(name.section(u'/', -1)));
}

// Runs inside the query object's own call into this class, so that object is detached and deleted
// later rather than at once. mInfo is already empty when the busy signal goes out.
void RestoresetViewController::endInfo()
{
    if (QObject *done = mInfo.release()) {
        static_cast<VornGetInfoController *>(done)->setDelegate(nullptr);
        done->deleteLater();
    }
    emit busyChanged(false, QString());
}

// The signal goes out even when there is no asker to show the text.
void RestoresetViewController::show(const QString &text)
{
    emit shown(text);
    AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
    if (asker)
        asker->ask(text, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
}
