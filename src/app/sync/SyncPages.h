#pragma once
// The two web pages of the sync tab: the online help on sync and the online
// tour of file sync. Their addresses are settings ("SyncHelpURL",
// "SyncTourURL"); only a web address is ever handed to the browser, so a
// changed setting cannot make the tab open a local file or run a program.
#include <QUrl>

namespace SyncPages {

// Empty when the setting holds no http or https address.
QUrl onlineHelp();
QUrl onlineTour();
QUrl webPage(const QString &address);

} // namespace SyncPages
