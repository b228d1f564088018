#pragma once
// The "BackupRestore" frames the application writes today, byte for byte
// (compact JSON, keys sorted): a stop of a running job (a sign-out, an
// account's jobs stopped), a restore's pause and resume from its panel, and
// a backup's bandwidth change. The account is "a@example.com" at profile
// "alice" on the computer "Alice's box".
#include <QByteArray>

namespace BackupRestoreGoldenFrames {

inline QByteArray stop(const char *jobType)
{
    return QByteArray(R"({"data":{"JobType":")") + jobType
           + R"(","Profile":"alice","State":"Stop","UserName":"a@example.com","mpcName":"Alice's box"},"type":"BackupRestore"})";
}

inline QByteArray restorePanel(const char *state, bool localDisk)
{
    return QByteArray(R"({"data":{"JobType":"IntRestore","Profile":"alice","State":")") + state
           + R"(","UserName":"a@example.com","isLocalRestore":)" + (localDisk ? "true" : "false")
           + R"(,"isWifiRestore":false,"mpcName":"Alice's box"},"type":"BackupRestore"})";
}

inline QByteArray bandwidth(int value)
{
    return QByteArray(R"({"data":{"Bandwidthvalue":)") + QByteArray::number(value)
           + R"(,"JobType":"IntBackup","Profile":"alice","State":"BandwidthChanged","UserName":"a@example.com",)"
             R"("mpcName":"Alice's box"},"type":"BackupRestore"})";
}

} // namespace BackupRestoreGoldenFrames
