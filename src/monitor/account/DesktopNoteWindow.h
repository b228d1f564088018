#pragma once
// The day's desktop note as its own window: the account's name and quota
// line ("%1 of %2 used" with a level bar) over the note's title, text and
// left-hand picture, and two buttons that open the note's link: the
// account's upgrade button, which takes the note's button picture, and the
// note's own picture button. The upgrade button keeps what a note made of
// it until resetUpgradeButton() gives it its own look back ("Upgrade Now",
// opening the account's upgrade page).
//
// The note is a dictionary: the status details of the account
// ("Username", "UsedQuota", "TotalQuota", "PercentageQuota", ...) and
// "TITLE", "desc", "Button_LINK" (texts), "LHS_IMG" and "Button_IMG"
// (QImage), each only when the note had it.
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class LevelBar;
class QPushButton;

namespace monitor {

class DesktopNoteWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 330;

    explicit DesktopNoteWindow(QWidget *parent = nullptr);

    // Fills the window from the note and brings it to the front.
    void displayNote(const QVariantMap &note);
    // The upgrade button's own look and action again.
    void resetUpgradeButton();

    QUrl link() const { return mLink; }
    bool upgradeOpensLink() const { return mUpgradeOpensLink; }
    QLabel *titleLabel() const { return mTitle; }
    QLabel *descLabel() const { return mDesc; }
    QLabel *quotaLabel() const { return mQuota; }
    QLabel *userLabel() const { return mUser; }
    QLabel *leftImage() const { return mLeft; }
    LevelBar *quotaLevel() const { return mLevel; }
    QPushButton *upgradeButton() const { return mUpgrade; }
    QPushButton *promoButton() const { return mPromo; }

signals:
    // The note's link, from either button once a note set it.
    void linkRequested(const QUrl &link);
    // The upgrade button in its own look: the account's upgrade page.
    void upgradeRequested(const QString &user);

private:
    void upgradeClicked();

    QLabel *mUser;
    QLabel *mQuota;
    LevelBar *mLevel;
    QLabel *mTitle;
    QLabel *mDesc;
    QLabel *mLeft;
    QPushButton *mUpgrade;
    QPushButton *mPromo;
    QUrl mLink;
    bool mUpgradeOpensLink = false;
};

} // namespace monitor
