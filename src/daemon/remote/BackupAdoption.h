#pragma once
// Backup adoption on a session of either flow. When the user adopted another
// computer's backup in the application, the application leaves the
// adoption details for the daemon (settings key "RemoteManageAdoptDetails":
// "device_id", "Profile" and "uid" of the adopted machine, "dtime",
// "isPropogationSkip"). The session then tells the channel server which
// device this computer now is, and copies the adopted machine's backup
// sets, settings and schedules by pulling them from that machine's
// channels; the details file is used once.
//
// The other way round, a browser poll may list device adoptions: one that
// names this computer's device id means another computer took this
// backup over, and the account's work here stops.
//
// Blocking: every step is a request to the channel server; call it on a
// worker thread.
#include "remote/DeviceInformation.h"

#include <QJsonArray>
#include <QString>
#include <QVariantMap>

class ConnectedChannels;

namespace BackupAdoption {

// The adopted machine's channel of a pull: 0 the online set, 1 the local
// set, 2 the settings, 3 the schedules.
QString pullChannel(const QString &lowerUser, const QString &machineId, const QString &profile, int type);

struct Options {
    // Device pushes that got no reply are tried again, this many in all.
    int pushAttempts = 5;
    qint64 pushRetryMs = 180000;
    // The WebSocket flow's announcement: attempts, the pause between two,
    // and how long one waits for the server to answer and close.
    int socketPushAttempts = 3;
    qint64 socketPushRetryMs = 2000;
    qint64 socketPushLimitMs = 100000;
};

// One device push; true when the server stored it.
bool pushDeviceInfo(ConnectedChannels &session, const QVariantMap &adoption, const Options &options = {});
// The WebSocket flow's device push: an adoption announcement on the
// adopted machine's notification address ("<uid>_<Profile>" as machine
// part), the adopted machine in its headers; true when the server
// answered. Nothing is sent without a server time.
bool pushDeviceInfoOverSocket(ConnectedChannels &session, const QVariantMap &adoption, const Options &options = {});
// One pull of the adopted machine's channel, applied to the session's
// profile; a refused server time is renewed and the pull made once more.
bool pull(ConnectedChannels &session, const QString &channel, int type);
// The four pulls of the adopted machine, one after the other (each
// changes its own files).
void pullAllSettings(ConnectedChannels &session, const QString &adoptedProfile, const QString &machineId);
// Acts on the session's adoption details: the push (on a worker; HTTPS on
// a long-poll session, the announcement socket otherwise), then the
// pulls unless the details skip them (the adopted machine's channels, or
// on the WebSocket flow its records in the server store, see
// AdoptedMachineStorePull); the file is removed. False without a details
// file, and while another handler is acting on the same file: the details
// are acted on once however many ask at the same time.
bool handleAdoptionDetails(ConnectedChannels &session, const Options &options = {});

// Removes a device entry from the server.
void removeDeviceInfo(ConnectedChannels &session, const QVariantMap &entry);
// A device list of a browser poll (see DeviceInformation::checkDevices):
// an entry naming this computer is removed and the account's work here
// stops; two-day-old entries are removed.
void checkForDeviceInfo(ConnectedChannels &session, const QJsonArray &devices, DeviceInformation::DeviceList &list);

} // namespace BackupAdoption
