#pragma once
// The Wi-Fi device stand-in (tools/wifidav) as a real process on
// 127.0.0.1, with its request log read back as JSON objects.
#include "EventLoopWait.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

// This computer on Wi-Fi (wlan0) with its default gateway, the Wi-Fi
// device, at 127.0.0.1: the interface folder and the route table under the
// test root.
inline void wifiThroughLoopback(const TestRoot &root)
{
    root.makeDir(QStringLiteral("/sys/class/net/wlan0/wireless"));
    root.writeFile(QStringLiteral("/proc/net/route"),
                   "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                   "wlan0\t00000000\t0100007F\t0003\t0\t0\t600\t00000000\t0\t0\t0\n");
}

#ifdef WIFIDAV_STANDIN
class WifiDeviceStandin {
public:
    // Extra arguments after the share, the port file and the log; with
    // "--ssdp-port" the search port is read from the port file too.
    WifiDeviceStandin(const QString &dir, const QStringList &extra)
        : mDir(dir)
    {
        QDir().mkpath(dir + "/share");
        const bool searches = extra.contains(QStringLiteral("--ssdp-port"));
        mProcess.start(QStringLiteral(WIFIDAV_STANDIN),
                       QStringList{"--root", dir + "/share", "--port-file", dir + "/ports", "--log", log()} + extra);
        waitFor([&] {
            QFile f(dir + "/ports");
            const QList<QByteArray> lines = f.open(QIODevice::ReadOnly) ? f.readAll().split('\n') : QList<QByteArray>();
            mHttpPort = quint16(lines.value(0).toUInt());
            mSearchPort = quint16(lines.value(1).toUInt());
            return (mHttpPort && (mSearchPort || !searches)) || mProcess.state() == QProcess::NotRunning;
        });
    }
    ~WifiDeviceStandin()
    {
        mProcess.kill();
        mProcess.waitForFinished();
    }
    QString log() const { return mDir + "/requests.jsonl"; }
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> out;
        QFile f(log());
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        return out;
    }
    int count(const QString &method) const
    {
        int n = 0;
        for (const QJsonObject &r : requests())
            n += r.value("method").toString() == method ? 1 : 0;
        return n;
    }
    // The web interface's calls in order, "opt function" each.
    QStringList webCalls() const
    {
        QStringList out;
        for (const QJsonObject &r : requests())
            if (r.value("path").toString() == QLatin1String("/protocol.csp"))
                out << r.value("opt").toString();
        return out;
    }
    quint16 httpPort() const { return mHttpPort; }
    quint16 searchPort() const { return mSearchPort; }

private:
    QString mDir;
    QProcess mProcess;
    quint16 mHttpPort = 0;
    quint16 mSearchPort = 0;
};
#endif
