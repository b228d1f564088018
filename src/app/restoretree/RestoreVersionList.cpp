/*
 * Holds the progress and the entries of one file's version listing and derives the texts for them.
 * begin sets the path and has to come before finish, which copies that path into each entry, sorts
 * the entries and marks the list loaded. An entry is named by its index in the sorted list, so the
 * order decides which version is called the most recent.
 */
#include "RestoreVersionList.h"

#include "vorn/VornItemControllers.h"

#include <algorithm>

void RestoreVersionList::begin(const QString &path)
{
    mPath = accountPath(path);
    mState = State::Loading;
    mChoices.clear();
}

void RestoreVersionList::finish(const QList<VersionEntry> &entries)
{
    mChoices.clear();
    for (const VersionEntry &e : entries) {
        bool ok = false;
        const qint64 version = e.version.trimmed().toLongLong(&ok);
        // Version numbers start at 1; anything else cannot be asked for.
        if (!ok || version < 1 || find(version))
            continue;
        RestoreFileVersion v;
        v.filePath = mPath;
        v.version = version;
        v.modificationDate = e.modificationDate;
        v.fileSize = e.fileSize;
        v.sizeInBytes = e.sizeInBytes;
        mChoices.append(v);
    }
    // Sorted by number, not by the date text: versions 3, 12 and 7 become 12, 7, 3, and 12 is
    // named "Most Recent".
    std::sort(mChoices.begin(), mChoices.end(),
              [](const RestoreFileVersion &a, const RestoreFileVersion &b) { return a.version > b.version; });
    mState = State::Loaded;
}

void RestoreVersionList::fail()
{
    mChoices.clear();
    mState = State::Failed;
}

void RestoreVersionList::clear()
{
    mPath.clear();
    mChoices.clear();
    mState = State::Idle;
}

// The pointer leads into mChoices, so it must not be kept across begin, finish, fail or clear.
const RestoreFileVersion *RestoreVersionList::find(qint64 version) const
{
    const int i = indexOf(version);
    return i < 0 ? nullptr : &mChoices.at(i);
}

// A plain scan that does not rely on the order, because finish searches the list before it is
// sorted.
int RestoreVersionList::indexOf(qint64 version) const
{
    for (int i = 0; i < mChoices.size(); ++i)
        if (mChoices.at(i).version == version)
            return i;
    return -1;
}

QString RestoreVersionList::itemText(int index) const
{
    if (index < 0 || index >= mChoices.size())
        return QString();
    const RestoreFileVersion &v = mChoices.at(index);
    QStringList details;
    if (!v.modificationDate.isEmpty())
        details << v.modificationDate;
    if (!v.fileSize.isEmpty())
        details << v.fileSize;
    // The two-argument arg fills both places in one pass, so a percent sign in the details is not
    // taken for a place marker. An entry with only a size reads like "2nd Most Recent (4 KB)".
    return details.isEmpty() ? placeName(index)
                             : QStringLiteral("%1 (%2)").arg(placeName(index), details.join(QStringLiteral(", ")));
}

QString RestoreVersionList::placeholder() const
{
    switch (mState) {
    case State::Idle:
    case State::Loading:
        return QStringLiteral("Loading...");
    case State::Failed:
        return QStringLiteral("Unable to fetch versions. Try again.");
    case State::Loaded:
        return mChoices.isEmpty() ? QStringLiteral("No versions found") : QString();
    }
    return QString();
}

QString RestoreVersionList::label() const
{
    return mState == State::Failed ? QStringLiteral("Unable to fetch versions. Try again.")
                                   : QStringLiteral("Versions of file: %1").arg(mPath);
}

// index counts from 0, so index 3 gives "4th Most Recent".
QString RestoreVersionList::placeName(int index)
{
    switch (index) {
    case 0:
        return QStringLiteral("Most Recent");
    case 1:
        return QStringLiteral("2nd Most Recent");
    case 2:
        return QStringLiteral("3rd Most Recent");
    default:
        return QStringLiteral("%1th Most Recent").arg(index + 1);
    }
}

QString RestoreVersionList::questionFor(const QString &placeName)
{
    return QStringLiteral("You have chosen '%1' version to restore. \n\n Would you like to continue?").arg(placeName);
}

// A path that already starts with "/" comes back unchanged, so applying this twice does no harm.
QString RestoreVersionList::accountPath(const QString &treePath)
{
    return treePath.startsWith(QLatin1Char('/')) ? treePath : QLatin1Char('/') + treePath;
}

QList<int> RestoreVersionList::folderMenuTags()
{
    QList<int> tags;
    for (int tag = 0; tag < kFolderMenuTags; ++tag)
        tags << tag;
    return tags;
}

// Starts at the tag where folderMenuTags stops: that one gives 0 to 2, this one 3 to 29, with no
// gap or overlap.
QList<int> RestoreVersionList::moreFolderTags()
{
    QList<int> tags;
    for (int tag = kFolderMenuTags; tag <= kOldestFolderTag; ++tag)
        tags << tag;
    return tags;
}
