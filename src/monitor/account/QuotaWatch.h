#pragma once
// QuotaWatch: the tray icon's warning that the account's storage is used
// up. On the monitor's 10-second tick it reads the stored used and total
// figures of the signed-in account; with 10 MB or less left (and an
// account whose plan has quota alarms: not a business or personal one) the
// icon blinks every half second, and once the user has opened the menu
// during a blink the used-up icon stays steady instead. A total of 0 or
// less is an unknown quota: never exceeded and never divided by.
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace Timing {
class Timer;
}

namespace monitor {

// The stored figures of an account in megabytes (1 MB = 1,048,576 bytes),
// read from its user-details plist: numbers as they stand, texts as the
// decimal they hold (plain or scrambled); a missing or negative value is 0.
struct StoredQuota {
    bool present = false;   // the user-details plist exists
    double totalMB = 0;
    double usedMB = 0;
};
StoredQuota storedQuotaForUser(const QString &user);

// The plan flags that decide whether quota alarms apply.
struct PlanFlags {
    bool business = false;
    bool personal = false;
    bool unlimited = false;
};
PlanFlags planForUser(const QString &user);

// Whether these figures count as used up: a known total (above 0) with at
// most 10 MB left, rounded to whole megabytes.
bool isQuotaExceeded(const StoredQuota &quota);

class QuotaWatch : public QObject {
    Q_OBJECT
public:
    // setIcon sets a state of the status icon (3 used up, 0 normal).
    explicit QuotaWatch(std::function<void(int state)> setIcon, QObject *parent = nullptr);
    ~QuotaWatch() override;

    // The quota part of the periodic tick.
    void tick();
    // The status menu opened: a blink stops, and later ticks show the
    // used-up icon steadily.
    void menuOpened();
    // Preferences turned off or on: the blink stops.
    void reset();

    bool isBlinking() const { return mBlink != nullptr; }
    bool isExceededShown() const { return mExceededShown; }
    // The status tooltip's text while the used-up quota is shown (blinking
    // or steady), "" otherwise.
    QString toolTip() const { return isBlinking() || mExceededShown ? exceededToolTip() : QString(); }
    // The tool tip of a used-up quota (for accounts with quota alarms).
    static QString exceededToolTip();

private:
    void stopBlink();
    // Takes a shown used-up state down (blink or steady), icon back to normal.
    void clearShown();

    std::function<void(int)> mSetIcon;
    Timing::Timer *mBlink = nullptr;
    bool mBlinkOn = false;
    bool mClickedAfterExceed = false;
    bool mExceededShown = false;
};

} // namespace monitor
