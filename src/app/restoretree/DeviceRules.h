#pragma once
// The rules of a deduplicating account's devices, without any state: how
// the utility's device lines and error texts are read, which device this
// computer owns, and what a linked device's details say. DeviceCheck runs
// them; the tests call them directly.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace DeviceRules {

// The device id as stored and shown: the wrap settings around the raw id.
QString wrap(const QString &rawId);
// The raw id inside a wrapped one (first and last 4 characters removed);
// empty when nothing is left.
QString strip(const QString &wrappedId);

struct DeviceList {
    bool noDevices = false;                       // a "No devices found" line
    QList<QPair<QString, QString>> menuEntries;   // [wrapped id, nickname], every kind
    QList<QVariantMap> adoptionRecords;           // kind "D" only, raw ids
    bool otherKindSeen = false;
    bool anyLine = false;
};
// The device list's output, line by line ("" and "connection established"
// skipped; a "No devices found" line ends the reading).
DeviceList parseDeviceList(const QString &output);

// The first device element of a create or link reply; empty when the
// reply holds none.
QVariantMap firstDevice(const QString &output);

enum class ListError { Network, Key, NotConfigured, NoDevices, Other };
// The device list's error text (case ignored, first matching row).
ListError classifyListError(const QString &error);

// What the user is told after a failed create or link (case respected,
// first matching row). *keyFailure tells that the account's key failed.
QString createErrorText(const QString &error, const QString &nickname, bool *keyFailure = nullptr,
                        bool *network = nullptr);
QString linkErrorText(const QString &error, const QString &nickname, bool *keyFailure = nullptr);
// A run of the storage utility that could not start because the utility is
// not there (or not executable): names it and says how to get it back.
QString utilityMissingText(const QString &utility);

// What the adopt window's failure page shows for the message of a failed
// replacement: the reason of the first phrase the message contains (case
// ignored) in "Your computer '…' could not be replaced … Try again." with
// this computer's nickname cut from 41 characters on; a message without a
// known phrase as it stands. A cut name puts the whole text (or the
// message) in the tooltip; otherwise it stays empty.
struct FailureText {
    QString text;
    QString toolTip;
};
FailureText adoptFailureText(const QString &message, const QString &nickname);
// The same page after a failed new device: the first matching phrase's
// message, else the message as it stands. ("bucket exists with same nick
// name" goes back to the nickname page instead.)
QString newDeviceFailureText(const QString &message);

// Whether the adopt-another-computer question is needed, given the device
// id of the device-information file (empty: no file), the adoption
// records and this computer's machine id. *deleteFile tells that the file
// names another computer's device and must go.
bool promptNeeded(const QString &wrappedId, const QList<QVariantMap> &records, const QString &machineId,
                  bool *deleteFile);
// The root copy's entry may be copied: a record of its device carries this
// computer's machine id (a machine id holding "null" copies nothing).
bool rootEntryUsable(const QString &wrappedId, const QList<QVariantMap> &records, const QString &machineId,
                     bool *answerYes);

// The adoption-details file's propagation skip: the device is not one
// this system made, or its location marks it as skipped.
bool isPropogationSkip(const QString &os, const QString &loc, bool chosen);

// The device menu of the online source: the entries' titles, the entry
// chosen and the nickname under which the account lists this computer.
struct DeviceMenuChoice {
    QStringList titles;
    int chosen = -1;   // -1: no entry
    QString thisComputerNickname;
};
// fileDeviceId: the device-information file's device id (empty: no file);
// currentDeviceId: the device browsed so far; atLogin: the check runs at
// sign-in, when this computer's device is chosen whatever was browsed.
// Otherwise the browsed device stays chosen, else this computer's, else
// the first.
DeviceMenuChoice deviceMenu(const QList<QPair<QString, QString>> &entries, const QString &fileDeviceId,
                            const QString &currentDeviceId, bool atLogin);

// A name embedded in a text: from threshold characters on, its first
// three characters, "..." and its last three (the label's tooltip then
// holds the whole text).
QString truncatedName(const QString &name, int threshold);
// The texts of the adopt window that embed a nickname, and the
// thresholds of their names.
constexpr int kAdoptFailureNameLimit = 41;
constexpr int kExistsNameLimit = 16;
constexpr int kConfirmationNameLimit = 25;
QString nicknameExistsText(const QString &nickname);
QString replaceConfirmationText(const QString &nickname);
// Whether replacing this record asks first (its settings would come
// over): a location of another computer of this system's kind.
bool replaceNeedsConfirmation(const QVariantMap &record);

// The operating-system text sent with a create or link.
QString osText();

} // namespace DeviceRules
