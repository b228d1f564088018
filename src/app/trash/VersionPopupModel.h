#pragma once
// The version list of one trashed file without its widgets: the versions
// the utility reported, the label above them, the row chosen and the
// core-operation request that restores that version into the restore
// destination (the restore browser adds the destination and sends it).
#include "vorn/VornItemControllers.h"

#include <QList>
#include <QString>
#include <QVariantMap>

class VersionPopupModel {
public:
    // A fresh list for the file ("/" put in front when missing). A file of
    // a backup drive is named "/<folder id>/<encoded name>" and shown by
    // its own path (shownPath).
    void openFor(const QString &path, const QString &shownPath = QString());
    void setVersions(const QList<VersionEntry> &versions);
    // The list could not be fetched.
    void setFailed();
    void clear();

    QString filePath() const { return mFilePath; }
    QString label() const { return mLabel; }
    bool spinnerShown() const { return mSpinner; }
    const QList<VersionEntry> &versions() const { return mVersions; }
    // Table cells: "versions", "size", "mod"; empty beyond the list.
    QString cell(int row, const QString &column) const;

    void select(int row) { mSelected = row; }
    int selectedRow() const { return mSelected; }
    bool isVersionTableRowSelected() const { return mSelected >= 0 && mSelected < mVersions.size(); }

    void setIsVornTrash(bool on) { mVornTrash = on; }
    void setIsLocalDiskOperation(bool on) { mLocalDisk = on; }
    // The request of the selected row; empty without one.
    QVariantMap versionRestoreRequest() const;

private:
    QList<VersionEntry> mVersions;
    QString mFilePath;
    QString mLabel;
    bool mSpinner = false;
    int mSelected = -1;
    bool mVornTrash = false;
    bool mLocalDisk = false;
};
