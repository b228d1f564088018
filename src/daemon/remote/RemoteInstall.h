#pragma once
// Install requests from the console: the daemon installs nothing itself.
// It decides whether a request is new, records it, and hands the
// installation to the profile's monitor: by a message on the monitor's
// connection, or, when no monitor is connected, by the marker file the
// monitor looks for when it starts. The marker is the user's own file in
// the user's application folder (written without following links there),
// which the monitor reads and removes; what it asks for is the monitor's
// ordinary check for a newer signed version.
//
// The ledger (one file for the computer, root's) keeps per parent account
// the id of the last request carried out; it is written before the
// hand-off, so a request runs once even when the hand-off is repeated.
#include <QString>
#include <QVariantMap>

namespace RemoteInstall {

QString ledgerPath();
// True when the request is newer than the one recorded for the parent,
// which it then replaces.
bool acceptAdminInstall(const QString &parent, qint64 id);
// An administrator's install line ("<item type="install" id=.../>").
void fromAdminLine(const QString &line, const QString &parent);
// The install step of an administrator's full pull: after a fresh
// installation the pending id is adopted without installing; the fresh-
// installation marker is removed in every case. install is the pull's
// install record ({"id", "type", ...}; empty without one), profile the
// pulling profile.
void fromAdminPull(const QVariantMap &install, const QString &parent, const QString &profile);

// Hands the installation to the monitor of the profile (the console
// user's when profile is empty).
void executeInstallOperation(const QString &profile = QString());
// A console software-update record: "value" 1 with "machines" naming
// machineKey, or an "install" key.
bool processMachineInfoForInstall(const QVariantMap &record, const QString &machineKey, const QString &profile);

// The marker the profile's monitor looks for ("" without a profile).
QString markerPath(const QString &profile);

} // namespace RemoteInstall
