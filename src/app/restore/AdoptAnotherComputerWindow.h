#pragma once
// The adopt-another-computer window: one window-modal dialog whose pages
// are the steps of the choice. The first page ("Add New Device" or
// "Replace Existing") cannot be closed; "Replace Existing" lists the
// account's devices of this kind (sortable) and "Continue" links the one
// chosen to this computer (after asking whether that computer's settings
// come over, when they would); "Add New Device" asks for a nickname and
// "Proceed" creates it. The result page ends with "OK" (failure: back to
// the choice) or "Finish". The work is the device check's (DeviceCheck).
#include <QDialog>
#include <QUrl>
#include "protocol/EngineFailure.h"
#include <QVariantMap>

class DeviceCheck;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStackedWidget;
class QStandardItemModel;
class QTableView;

class AdoptAnotherComputerWindow : public QDialog {
    Q_OBJECT
public:
    AdoptAnotherComputerWindow(DeviceCheck *devices, QWidget *parent = nullptr);

    // Shows the choice page (with the message, if any) for the check's
    // adoption records.
    void showChoice(const QString &message);
    // A failed creation of a new device: the nickname page again for a
    // name the account has, else the failure page.
    void showCreateFailure(const QString &text);

    QPushButton *replaceButton() const { return mReplace; }
    // The result page of a new device's creation, when it shows, closes
    // as its Finish would; anything else stays.
    void closeCreatedNote();
    // Escape and the close button: not on the first choice.
    void reject() override;
    // The help page on adding or replacing a computer (invalid without the
    // site's address).
    static QUrl helpUrl();

private:
    void buildChoicePage();
    void buildDevicePage();
    void buildNicknamePage();
    void buildResultPage();
    void buildConfirmPage();
    void followDevices();
    void showDevices();
    void showNickname();
    // OK on a failure: closed after a key or account failure, else back
    // to where the attempt began.
    void acknowledgeFailure();
    void showResult(bool success, const QString &text, const QString &toolTip = QString());
    void linkChosen();
    void link(const QVariantMap &record, bool skipSettings);
    void createWithNickname();

    DeviceCheck *mDevices;
    QStackedWidget *mPages;
    QLabel *mMessage;
    QPushButton *mReplace;
    QStandardItemModel *mModel;
    QSortFilterProxyModel *mSorted;
    QTableView *mTable;
    QPushButton *mContinue;
    QLineEdit *mNickname;
    QLabel *mNicknameStatus;
    QLabel *mConfirmation;
    QVariantMap mToConfirm;
    QPushButton *mProceed;
    QLabel *mResult;
    // A replacement's two lines below the result: which name this
    // computer backs up under now, and which computer stops.
    QLabel *mReadyLine, *mStopsLine;
    QString mReplacedName;
    QPushButton *mResultButton;
    bool mSucceeded = false;
    bool mCreated = false;
    // Where the running attempt started: 0 the first choice, 1 the device
    // list (a new device from either), 2 the device list's Continue; -1
    // once a replacement failed.
    int mCurrentWindow = 0;
    // The text of the last failed create or link.
    EngineFailure mFailure;
};
