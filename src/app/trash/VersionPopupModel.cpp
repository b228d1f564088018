/*
 * Holds one file's version list and turns the chosen row into a restore request. openFor() starts
 * a list with the spinner on, and setVersions() or setFailed() ends the wait. Each of them resets
 * the choice to -1, so a row index never carries over to another list.
 */
#include "VersionPopupModel.h"

void VersionPopupModel::openFor(const QString &path, const QString &shownPath)
{
    mFilePath = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    mVersions.clear();
    mSelected = -1;
    mLabel = QStringLiteral("Versions of file: %1").arg(shownPath.isEmpty() ? mFilePath : shownPath);
    mSpinner = true;
}

void VersionPopupModel::setVersions(const QList<VersionEntry> &versions)
{
    mVersions = versions;
    mSelected = -1;
    mSpinner = false;
}

void VersionPopupModel::setFailed()
{
    // The message takes the place of the file's label until the next openFor(); mFilePath is kept.
    mLabel = QStringLiteral("Unable to fetch versions. Try again.");
    mVersions.clear();
    mSelected = -1;
    mSpinner = false;
}

void VersionPopupModel::clear()
{
    // Label and file path survive this reset.
    mVersions.clear();
    mSelected = -1;
    mSpinner = false;
}

QString VersionPopupModel::cell(int row, const QString &column) const
{
    if (row < 0 || row >= mVersions.size())
        return QString();
    const VersionEntry &v = mVersions.at(row);
    if (column == QLatin1String("versions"))
        return v.version;
    if (column == QLatin1String("size"))
        return v.fileSize;
    if (column == QLatin1String("mod"))
        return v.modificationDate;
    return QString();
}

QVariantMap VersionPopupModel::versionRestoreRequest() const
{
    if (!isVersionTableRowSelected())
        return {};
    const VersionEntry &v = mVersions.at(mSelected);
    // versionRestoreFileName carries mFilePath, the path the list was opened for; a separate shown
    // path reaches the request only inside the label. Version text that is not a number turns into
    // 0 through toInt().
    QVariantMap data{{QStringLiteral("versionRestoreType"), 1},
                     {QStringLiteral("versionForRestore"), v.version.toInt()},
                     {QStringLiteral("OVersionRestoreFileModificationDate"), v.modificationDate},
                     {QStringLiteral("OVersionRestoreFileSize"), v.fileSize},
                     {QStringLiteral("OVersionRestoreFileSizeInBytes"), double(v.sizeInBytes)},
                     {QStringLiteral("versionRestoreFileName"), mFilePath},
                     // The key is spelt as the daemon reads it.
                     {QStringLiteral("OVersionRestoreFileDispalyName"), mLabel}};
    // A drive's version is found in the machine folder it was listed from.
    if (mLocalDisk && !v.mpcName.isEmpty())
        data.insert(QStringLiteral("mpcName"), v.mpcName);
    // For example, version "3" with mLocalDisk off and mVornTrash on gives operationType 2,
    // operationDetailedType 7 and versionForRestore 3; with mLocalDisk on, operationType is 3
    // instead.
    return {{QStringLiteral("operationType"), mLocalDisk ? 3 : 2},
            {QStringLiteral("operationDetailedType"), mVornTrash ? 7 : 6},
            {QStringLiteral("operationData"), data}};
}
