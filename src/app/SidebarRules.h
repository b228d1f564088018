#pragma once
// The sidebar's rules without its widgets: shortened titles, when a mini
// progress box shows its percentage, and which tab-bar buttons an account
// kind sees.
#include <QString>
#include <QUrl>

namespace SidebarRules {

// The first 8 characters, "..." and the last 8 (truncateString:).
QString truncateString(const QString &text);
// The account name button's title: names of more than 21 characters are
// shortened.
QString accountButtonTitle(const QString &name);
// The account name button's tooltip: the full name once it has 28
// characters, and also whenever the title shortens it (22 and more), so
// that a shortened name can still be read; none for a name shown whole.
QString accountButtonTooltip(const QString &name);
// The quota label's shown text: more than 29 characters are shortened (the
// tooltip keeps the full text).
QString quotaLabelText(const QString &text);
// The quota line's tip: a click reads the figures again.
inline QString quotaClickTip() { return QStringLiteral("Click to update the storage used"); }

// A mini box's percentage text is shown when, without blanks and "%", it
// reads as a whole number of at least 1.
bool showsMiniPercentage(const QString &text);

struct Buttons {
    bool upgrade = false;
    bool viewLogs = true;
    bool levelBar = true;
    bool percentage = true;
};
// By the account: classic accounts have no upgrade; private-cloud storage
// accounts no upgrade, level bar or percentage; sub-accounts and unlimited
// plans no upgrade; mobile-only plans no level bar (their upgrade stays);
// every other plan all.
Buttons buttonsFor(const QString &planType, bool storageService, bool privateCloud);

// The reseller's page the logo opens: "https://<ResellerWebHost>/<name>/index.html"
// with the short name ("ApplicationURLShortName") when set, else the
// application's name, the whole address then lower-cased. Invalid when
// the host setting is missing or holds more than a host (and port).
QUrl logoAddress();

// The help button's page for the selected row's view: the web site's
// "/help/Mac/<page>.htm" for Backup, Restore, Scheduler, the sync row and
// Settings; invalid for any other row (the button does nothing there).
QUrl helpAddress(const QString &rowTitle);

} // namespace SidebarRules
