#pragma once
// The Restore tab's guide without widgets: three pictures, one in the tree
// ("tick what you want back"), one at the restore row and one at the
// button row, the last not shown during a local restore nor for a classic
// account (their rows have no such buttons). Shown once per sign-in: the
// visual-help toggle and a first sign-in clear the shown-once flag, a
// showing sets it and hides itself 10 s later (on the timing layer; only
// the latest showing's hide counts).
#include <QObject>

class RestoreGuide : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static constexpr qint64 kShownMs = 10000;

    // The flag, with its trace line ("mRemoteGuideCalledOnce==0" or 1).
    void setRemoteGuideCalledOnce(bool on);
    bool remoteGuideCalledOnce() const { return mCalledOnce; }
    // With false, or once shown, it only hides the pictures.
    void displayGuide(bool show, bool localRestore, bool classicAccount);
    void hideRemoteGuide();
    // While the guide is shown: the button-row picture again for the
    // account's own source, none for a local restore or a classic account
    // (the tab redraws it so when its source changes).
    void showHiddenVisualHelp(bool localRestore, bool classicAccount);

    bool treePictureShown() const { return mTree; }
    bool restoreRowPictureShown() const { return mRestoreRow; }
    bool buttonRowPictureShown() const { return mButtonRow; }
    bool isShown() const { return mTree || mRestoreRow || mButtonRow; }

signals:
    void changed();

private:
    bool mCalledOnce = false;
    bool mTree = false, mRestoreRow = false, mButtonRow = false;
    int mToken = 0;
};
