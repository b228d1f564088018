#include "AdoptAnotherComputerWindow.h"
#include "logging/HVLogger.h"

#include "DeviceCheck.h"

#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QPushButton *button(const QString &text, const char *name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    b->setObjectName(QLatin1String(name));
    return b;
}

// The columns of the device table and the record keys they show.
const QList<QPair<QString, QString>> &columns()
{
    static const QList<QPair<QString, QString>> c = {
        {QStringLiteral("Computer Name"), QStringLiteral("nick_name")},
        {QStringLiteral("Operating System"), QStringLiteral("os")},
        {QStringLiteral("Location"), QStringLiteral("loc")},
        {QStringLiteral("IP Address"), QStringLiteral("ip")},
        {QStringLiteral("Created"), QStringLiteral("bucket_ctime")},
    };
    return c;
}

} // namespace

AdoptAnotherComputerWindow::AdoptAnotherComputerWindow(DeviceCheck *devices, QWidget *parent)
    : QDialog(parent), mDevices(devices)
{
    setObjectName(QStringLiteral("adoptAnotherComputerWindow"));
    setWindowTitle(QStringLiteral("Add or Replace a Computer"));
    setWindowModality(Qt::WindowModal);
    auto *outer = new QVBoxLayout(this);
    mPages = new QStackedWidget(this);
    outer->addWidget(mPages);
    // In the order of their indices.
    buildChoicePage();
    buildDevicePage();
    buildNicknamePage();
    buildResultPage();
    buildConfirmPage();
    followDevices();
    resize(640, 360);
}

// The first choice: a new device or another computer replaced.
void AdoptAnotherComputerWindow::buildChoicePage()
{
    auto *choice = new QWidget(mPages);
    auto *choiceLayout = new QVBoxLayout(choice);
    auto *title = new QLabel(QStringLiteral("This computer has no backup location of its own on this account yet.\n"
                                            "Add it as a new device, or let it replace one of your other computers."),
                             choice);
    title->setWordWrap(true);
    mMessage = new QLabel(choice);
    mMessage->setWordWrap(true);
    mMessage->setStyleSheet(QStringLiteral("color: #b00020"));
    auto *add = button(QStringLiteral("Add New Device"), "adoptAddButton", choice);
    mReplace = button(QStringLiteral("Replace Existing"), "adoptLinkButton", choice);
    auto *choiceButtons = new QHBoxLayout;
    choiceButtons->addStretch();
    choiceButtons->addWidget(add);
    choiceButtons->addWidget(mReplace);
    choiceLayout->addWidget(title);
    choiceLayout->addWidget(mMessage);
    choiceLayout->addStretch();
    choiceLayout->addLayout(choiceButtons);
    mPages->addWidget(choice);
    connect(add, &QPushButton::clicked, this, &AdoptAnotherComputerWindow::showNickname);
    connect(mReplace, &QPushButton::clicked, this, &AdoptAnotherComputerWindow::showDevices);
}

// The devices, to choose the one this computer replaces.
void AdoptAnotherComputerWindow::buildDevicePage()
{
    auto *list = new QWidget(mPages);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->addWidget(new QLabel(QStringLiteral("Choose the computer this one replaces:"), list));
    mModel = new QStandardItemModel(0, int(columns().size()), list);
    for (int i = 0; i < columns().size(); ++i)
        mModel->setHeaderData(i, Qt::Horizontal, columns().at(i).first);
    mSorted = new QSortFilterProxyModel(list);
    mSorted->setSourceModel(mModel);
    mSorted->setSortCaseSensitivity(Qt::CaseInsensitive);
    mTable = new QTableView(list);
    mTable->setModel(mSorted);
    mTable->setSortingEnabled(true);
    mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    mTable->setSelectionMode(QAbstractItemView::SingleSelection);
    mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    mTable->horizontalHeader()->setStretchLastSection(true);
    mTable->verticalHeader()->hide();
    listLayout->addWidget(mTable);
    auto *listButtons = new QHBoxLayout;
    auto *back = button(QStringLiteral("Back"), "adoptBackButton", list);
    auto *help = button(QStringLiteral("Help"), "adoptHelpButton", list);
    help->setToolTip(QStringLiteral("Adding or replacing a computer, on the web site"));
    auto *listAdd = button(QStringLiteral("Add New Device"), "adoptListAddButton", list);
    mContinue = button(QStringLiteral("Continue"), "adoptContinueButton", list);
    listButtons->addWidget(back);
    listButtons->addWidget(help);
    listButtons->addStretch();
    listButtons->addWidget(listAdd);
    listButtons->addWidget(mContinue);
    listLayout->addLayout(listButtons);
    mPages->addWidget(list);
    connect(listAdd, &QPushButton::clicked, this, &AdoptAnotherComputerWindow::showNickname);
    connect(help, &QPushButton::clicked, this, [] {
        if (const QUrl url = helpUrl(); url.isValid())
            QDesktopServices::openUrl(url);
    });
    connect(back, &QPushButton::clicked, this, [this] { mPages->setCurrentIndex(0); });
    connect(mContinue, &QPushButton::clicked, this, &AdoptAnotherComputerWindow::linkChosen);
    connect(mTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { mContinue->setEnabled(mTable->selectionModel()->hasSelection() && !mDevices->busy()); });
}

// The new device's name.
void AdoptAnotherComputerWindow::buildNicknamePage()
{
    auto *nick = new QWidget(mPages);
    auto *nickLayout = new QVBoxLayout(nick);
    nickLayout->addWidget(new QLabel(QStringLiteral("Name this computer:"), nick));
    mNickname = new QLineEdit(nick);
    mNickname->setAccessibleName(QStringLiteral("Computer name"));
    nickLayout->addWidget(mNickname);
    mNicknameStatus = new QLabel(nick);
    mNicknameStatus->setObjectName(QStringLiteral("adoptNicknameStatus"));
    mNicknameStatus->setWordWrap(true);
    mNicknameStatus->setStyleSheet(QStringLiteral("color: #b00020"));
    mNicknameStatus->hide();
    nickLayout->addWidget(mNicknameStatus);
    nickLayout->addStretch();
    auto *nickButtons = new QHBoxLayout;
    auto *skip = button(QStringLiteral("Skip"), "adoptSkipButton", nick);
    mProceed = button(QStringLiteral("Proceed"), "adoptProceedButton", nick);
    nickButtons->addWidget(skip);
    nickButtons->addStretch();
    nickButtons->addWidget(mProceed);
    nickLayout->addLayout(nickButtons);
    mPages->addWidget(nick);
    // A deduplicating account's device name takes the form the server
    // keeps as it is typed, and is never left empty.
    connect(mNickname, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (!HVUtility::isDedupServer())
            return;
        QString valid = HVUtility::getRemoteFolderName(text);
        if (valid.isEmpty())
            valid = DeviceCheck::storedNickname();
        if (valid == text)
            return;
        const int cursor = qMax(0, mNickname->cursorPosition() - int(text.size() - valid.size()));
        mNickname->setText(valid);
        mNickname->setCursorPosition(qMin(cursor, int(valid.size())));
    });
    connect(skip, &QPushButton::clicked, this, [this] { mPages->setCurrentIndex(0); });
    connect(mProceed, &QPushButton::clicked, this, &AdoptAnotherComputerWindow::createWithNickname);
}

// The result of a creation or an adoption.
void AdoptAnotherComputerWindow::buildResultPage()
{
    auto *result = new QWidget(mPages);
    auto *resultLayout = new QVBoxLayout(result);
    mResult = new QLabel(result);
    mResult->setObjectName(QStringLiteral("adoptResultText"));
    mResult->setWordWrap(true);
    resultLayout->addWidget(mResult);
    mReadyLine = new QLabel(result);
    mReadyLine->setObjectName(QStringLiteral("adoptReadyText"));
    mReadyLine->setWordWrap(true);
    resultLayout->addWidget(mReadyLine);
    mStopsLine = new QLabel(result);
    mStopsLine->setObjectName(QStringLiteral("adoptNoteText"));
    mStopsLine->setWordWrap(true);
    resultLayout->addWidget(mStopsLine);
    resultLayout->addStretch();
    auto *resultButtons = new QHBoxLayout;
    resultButtons->addStretch();
    mResultButton = button(QStringLiteral("OK"), "adoptResultButton", result);
    resultButtons->addWidget(mResultButton);
    resultLayout->addLayout(resultButtons);
    mPages->addWidget(result);
    connect(mResultButton, &QPushButton::clicked, this, [this] {
        if (mSucceeded) {
            accept();
            return;
        }
        acknowledgeFailure();
    });
}

// The question before another computer's settings come over.
void AdoptAnotherComputerWindow::buildConfirmPage()
{
    auto *confirm = new QWidget(mPages);
    auto *confirmLayout = new QVBoxLayout(confirm);
    mConfirmation = new QLabel(confirm);
    mConfirmation->setObjectName(QStringLiteral("adoptConfirmationText"));
    mConfirmation->setWordWrap(true);
    confirmLayout->addWidget(mConfirmation);
    confirmLayout->addStretch();
    auto *confirmButtons = new QHBoxLayout;
    auto *confirmSkip = button(QStringLiteral("Skip"), "adoptConfirmSkipButton", confirm);
    auto *confirmContinue = button(QStringLiteral("Continue"), "adoptConfirmContinueButton", confirm);
    confirmButtons->addWidget(confirmSkip);
    confirmButtons->addStretch();
    confirmButtons->addWidget(confirmContinue);
    confirmLayout->addLayout(confirmButtons);
    mPages->addWidget(confirm);
    connect(confirmSkip, &QPushButton::clicked, this, [this] { link(mToConfirm, true); });
    connect(confirmContinue, &QPushButton::clicked, this, [this] { link(mToConfirm, false); });
}

// The device runs' ends.
void AdoptAnotherComputerWindow::followDevices()
{
    connect(mDevices, &DeviceCheck::deviceCreated, this, [this](const QString &nickname) {
        const QString text = QStringLiteral(" Your computer '%1' is successfully added for backup.").arg(nickname);
        showResult(true, text, text);
        mCreated = true;
    });
    connect(mDevices, &DeviceCheck::createFailed, this, &AdoptAnotherComputerWindow::showCreateFailure);
    connect(mDevices, &DeviceCheck::deviceLinked, this, [this] {
        showResult(true, QStringLiteral("Successfully adopted the computer"));
        mReadyLine->setText(QStringLiteral("Your computer '%1' is ready for backup.").arg(DeviceCheck::storedNickname()));
        mReadyLine->setToolTip(mReadyLine->text());
        mStopsLine->setText(QStringLiteral("Backups for '%1' will stop henceforth.").arg(mReplacedName));
        mStopsLine->setToolTip(mStopsLine->text());
        mReadyLine->show();
        mStopsLine->show();
    });
    connect(mDevices, &DeviceCheck::linkFailed, this, [this](const QString &text) {
        mCurrentWindow = -1;
        mFailure = EngineFailure::read(text);
        // The name the device was to take: this computer's.
        const DeviceRules::FailureText shown = DeviceRules::adoptFailureText(text, DeviceCheck::storedNickname());
        showResult(false, shown.text, shown.toolTip);
    });
    // A run under way: no second one from here.
    connect(mDevices, &DeviceCheck::changed, this, [this] {
        const bool idle = !mDevices->busy();
        mProceed->setEnabled(idle);
        mContinue->setEnabled(idle && mTable->selectionModel()->hasSelection());
        mProceed->setText(idle ? QStringLiteral("Proceed") : QStringLiteral("Working…"));
    });
}

void AdoptAnotherComputerWindow::reject()
{
    // The first choice cannot be closed: this computer needs a device.
    if (mPages->currentIndex() == 0 || mDevices->busy())
        return;
    switch (mPages->currentIndex()) {
    case 1: // the device list: back to the first choice
        mReplace->setEnabled(!mDevices->adoptionRecords().isEmpty());
        mPages->setCurrentIndex(0);
        return;
    case 2: // the nickname: back to where it was asked from
        if (mCurrentWindow == 1) {
            mPages->setCurrentIndex(1);
        } else if (mCurrentWindow == 0) {
            mReplace->setEnabled(!mDevices->adoptionRecords().isEmpty());
            mPages->setCurrentIndex(0);
        }
        return;
    case 3: // a result: a success ends the dialogue, a failure is acknowledged
        if (mSucceeded)
            QDialog::reject();
        else
            acknowledgeFailure();
        return;
    default: // the confirmation: back to the device list
        if (mCurrentWindow == 2)
            mPages->setCurrentIndex(1);
        return;
    }
}

QUrl AdoptAnotherComputerWindow::helpUrl()
{
    QUrl url(HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
    if (!url.isValid() || url.host().isEmpty())
        return QUrl();
    url.setPath(QStringLiteral("/help/Mac/add_new_device"));
    return url;
}

void AdoptAnotherComputerWindow::showCreateFailure(const QString &text)
{
    // A name the account already has: the nickname page asks again.
    if (text.contains(QLatin1String("bucket exists with same nick name"))) {
        // A window opened only for this failure asks again with the name
        // that was refused.
        if (mNickname->text().trimmed().isEmpty())
            mNickname->setText(mDevices->creationNickname());
        const QString name = mNickname->text().trimmed();
        mNicknameStatus->setText(DeviceRules::nicknameExistsText(name));
        mNicknameStatus->setToolTip(name.size() >= DeviceRules::kExistsNameLimit ? name : QString());
        mNicknameStatus->show();
        mPages->setCurrentIndex(2);
        return;
    }
    mFailure = EngineFailure::read(text);
    showResult(false, DeviceRules::newDeviceFailureText(text));
}

void AdoptAnotherComputerWindow::showChoice(const QString &message)
{
    mSucceeded = false;
    if (!message.isEmpty())
        HVLogger::logAppInterfaceTrace(QStringLiteral("Create/Adopt device validation failed with error: %1").arg(message));
    mMessage->setText(message);
    mMessage->setVisible(!message.isEmpty());
    mReplace->setEnabled(!mDevices->adoptionRecords().isEmpty());
    mPages->setCurrentIndex(0);
}

void AdoptAnotherComputerWindow::showDevices()
{
    mModel->removeRows(0, mModel->rowCount());
    const QList<QVariantMap> &records = mDevices->adoptionRecords();
    for (int row = 0; row < records.size(); ++row) {
        QList<QStandardItem *> items;
        for (const auto &column : columns()) {
            auto *item = new QStandardItem(records.at(row).value(column.second).toString());
            item->setData(row, Qt::UserRole);
            items << item;
        }
        mModel->appendRow(items);
    }
    mSorted->sort(0);
    mPages->setCurrentIndex(1);
    // The first device is chosen until the user picks another.
    mTable->selectRow(0);
    mContinue->setEnabled(mTable->selectionModel()->hasSelection() && !mDevices->busy());
}

void AdoptAnotherComputerWindow::acknowledgeFailure()
{
    const QString shown = mResult->text();
    const auto names = [&shown](std::initializer_list<const char *> phrases) {
        for (const char *phrase : phrases)
            if (shown.contains(QLatin1String(phrase), Qt::CaseInsensitive))
                return true;
        return false;
    };
    HVLogger::logAppInterfaceTrace(QStringLiteral("Adopt failure acknowledged from window %1").arg(mCurrentWindow));
    // The key question, where there is one, was put when the failure came.
    if (names({"encryption verification has failed", "encryption verification failed"})) {
        QDialog::reject();
        return;
    }
    // The account or the connection is at fault: trying again here would
    // meet the same answer.
    if (names({"account cancellation", "account has expired", "account is under maintenance", "password mismatch",
               "quota has exceeded", "account has been blocked", "failed to get the device information", "network issues",
               "authentication failure", "Your computer could not be replaced as an error has occurred. Try again.",
               "New device could not be added as an error has occurred. Try again.", "account has been cancelled",
               "account has been expired", "quota exceeded", "network unreachability", "authentication failed",
               "Unable to proceed as device is deleted/removed"})) {
        QDialog::reject();
        mDevices->postActionOnAdoptOrLinkCreateFailure(EngineFailure::read(QStringLiteral("failed to get the device information")));
        return;
    }
    // Anything else: the user may try again from where the attempt began.
    if (mCurrentWindow == 1 || mCurrentWindow == 2)
        showDevices();
    else if (mCurrentWindow == 0)
        mPages->setCurrentIndex(0);
    else
        QDialog::reject();
}

void AdoptAnotherComputerWindow::showNickname()
{
    mCurrentWindow = mPages->currentIndex() == 1 ? 1 : 0;
    mNicknameStatus->hide();
    mNickname->setText(DeviceCheck::storedNickname());
    mPages->setCurrentIndex(2);
}

void AdoptAnotherComputerWindow::closeCreatedNote()
{
    if (isVisible() && mCreated && mSucceeded && mPages->currentIndex() == 3)
        accept();
}

void AdoptAnotherComputerWindow::showResult(bool success, const QString &text, const QString &toolTip)
{
    mCreated = false;
    mSucceeded = success;
    mReadyLine->hide();
    mStopsLine->hide();
    mResult->setText(text);
    mResult->setToolTip(toolTip);
    mResultButton->setText(success ? QStringLiteral("Finish") : QStringLiteral("OK"));
    mResultButton->setAccessibleName(mResultButton->text());
    mPages->setCurrentIndex(3);
}

void AdoptAnotherComputerWindow::linkChosen()
{
    mCurrentWindow = 2;
    const QModelIndexList rows = mTable->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const int row = mSorted->mapToSource(rows.first()).data(Qt::UserRole).toInt();
    QVariantMap record = mDevices->adoptionRecords().value(row);
    if (record.isEmpty())
        return;
    if (DeviceRules::replaceNeedsConfirmation(record)) {
        const QString name = record.value(QStringLiteral("nick_name")).toString();
        mConfirmation->setText(DeviceRules::replaceConfirmationText(name));
        mConfirmation->setToolTip(name.size() >= DeviceRules::kConfirmationNameLimit ? name : QString());
        mToConfirm = record;
        mPages->setCurrentIndex(4);
        return;
    }
    link(record, false);
}

void AdoptAnotherComputerWindow::link(const QVariantMap &chosen, bool skipSettings)
{
    if (chosen.isEmpty() || mDevices->busy())
        return;
    QVariantMap record = chosen;
    mReplacedName = chosen.value(QStringLiteral("nick_name")).toString();
    // The device takes this computer's nickname.
    record.insert(QStringLiteral("nick_name"), DeviceCheck::storedNickname());
    mDevices->setIsPropogationSkip(skipSettings);
    mDevices->linkDevice(record);
}

void AdoptAnotherComputerWindow::createWithNickname()
{
    mDevices->createDevice(mNickname->text().trimmed(), true);
}
