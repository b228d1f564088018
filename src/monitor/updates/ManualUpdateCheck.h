#pragma once
// The menu's "Check for Updates…": asks the application host for the
// newest version (through the updater, without blocking the menu) and
// answers the user either way. A newer version brings the question whether
// to download it; "Yes" opens its setup, at the download location, in the
// user's browser. Otherwise the user hears the latest version is installed.
//
// Display-free: the question and the alerts go through the alert asker,
// the address through openUrl.
#include <QObject>
#include <QUrl>

#include <functional>

class AlertAsker;

namespace monitor {

class SoftwareUpdater;

class ManualUpdateCheck : public QObject {
    Q_OBJECT
public:
    ManualUpdateCheck(SoftwareUpdater *updater, AlertAsker *asker, QObject *parent = nullptr);

    // The menu action.
    void updateSoftware();

    // Where the offered setup is downloaded from: the download location
    // followed by the setup name; invalid unless that is an https address
    // and the name a plain file name, so nothing else is ever opened.
    static QUrl setupAddress(const QString &setupName);

    std::function<bool(const QUrl &)> openUrl;

private:
    void answered(bool newer, const QString &version);

    SoftwareUpdater *mUpdater;
    AlertAsker *mAsker;
    bool mAsked = false;   // this check is ours (the updater also runs for others)
};

} // namespace monitor
