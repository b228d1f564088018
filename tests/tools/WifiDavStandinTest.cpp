// The Wi-Fi device stand-in, run as a real process and spoken to over a real
// socket: what arrives by PUT lands on the share, its refusals write nothing,
// and its request log is what the device tests read.
#include "TestRoot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace {

class Device {
public:
    explicit Device(const QString &dir, QStringList extra = {}) : mDir(dir)
    {
        QDir().mkpath(share());
        QFile pw(dir + "/pw");
        pw.open(QIODevice::WriteOnly);
        pw.write("s3cret\n");
        pw.close();
        QStringList args{"--root", share(), "--port-file", dir + "/port", "--log", log(), "--prefix", "/data/UsbDisk1/Volume1"};
        args += extra;
        mProcess.start(WIFIDAV_STANDIN, args);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            QFile f(dir + "/port");
            if (f.open(QIODevice::ReadOnly)) {
                mPort = quint16(f.readAll().trimmed().toUInt());
                if (mPort)
                    break;
            }
            QThread::msleep(20);
        }
    }
    ~Device()
    {
        mProcess.kill();
        mProcess.waitForFinished();
    }
    QString share() const { return mDir + "/share"; }
    QString log() const { return mDir + "/requests.jsonl"; }
    quint16 port() const { return mPort; }

    // One raw request; the status line's code, or 0 when nothing came back.
    int raw(const QByteArray &request, QByteArray *body = nullptr, int waitMs = 5000) const
    {
        QTcpSocket s;
        s.connectToHost("127.0.0.1", mPort);
        if (!s.waitForConnected(5000))
            return -1;
        s.write(request);
        QByteArray reply;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < waitMs) {
            s.waitForReadyRead(100);
            reply += s.readAll();
            const qsizetype end = reply.indexOf("\r\n\r\n");
            if (end < 0)
                continue;
            const qsizetype cl = reply.toLower().indexOf("content-length:");
            const qsizetype length = reply.mid(cl + 15, reply.indexOf("\r\n", cl) - cl - 15).trimmed().toLongLong();
            if (reply.size() >= end + 4 + length) {
                if (body)
                    *body = reply.mid(end + 4, length);
                return reply.split(' ').value(1).toInt();
            }
        }
        return 0;
    }

    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> out;
        QFile f(log());
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : f.readAll().split('\n')) {
                if (!line.isEmpty())
                    out << QJsonDocument::fromJson(line).object();
            }
        }
        return out;
    }

private:
    QString mDir;
    QProcess mProcess;
    quint16 mPort = 0;
};

QByteArray put(const QByteArray &path, const QByteArray &body, const QByteArray &auth = "nas:s3cret")
{
    QByteArray r = "PUT " + path + " HTTP/1.1\r\nHost: device\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!auth.isEmpty())
        r += "Authorization: Basic " + auth.toBase64() + "\r\n";
    return r + "\r\n" + body;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

} // namespace

TEST(WifiDavStandin, PutLandsOnTheShareAndGetReadsItBackThroughTheDevicePrefix)
{
    TestRoot root;
    Device device(root.path(), {"--user", "nas", "--password-file", root.path() + "/pw"});
    ASSERT_NE(device.port(), 0);

    // A Qt client, as the daemon's uploads are, with a name that needs escaping.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/ann/tmp/7/a b%_é.txt").arg(device.port())));
    request.setRawHeader("Authorization", "Basic " + QByteArray("nas:s3cret").toBase64());
    QNetworkReply *reply = manager.put(request, QByteArray("first"));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    EXPECT_EQ(readAll(device.share() + "/ann/tmp/7/a b%_é.txt"), "first");

    EXPECT_EQ(device.raw(put("/ann/tmp/7/x", "one")), 201);
    EXPECT_EQ(device.raw(put("/ann/tmp/7/x", "two")), 204);
    QByteArray body;
    EXPECT_EQ(device.raw("GET /data/UsbDisk1/Volume1/ann/tmp/7/x HTTP/1.1\r\nAuthorization: Basic "
                         + QByteArray("nas:s3cret").toBase64() + "\r\n\r\n",
                         &body),
              200);
    EXPECT_EQ(body, "two");

    // A chunked body arrives whole.
    const QByteArray chunked = "PUT /ann/c HTTP/1.1\r\nTransfer-Encoding: chunked\r\nAuthorization: Basic "
                               + QByteArray("nas:s3cret").toBase64() + "\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    EXPECT_EQ(device.raw(chunked), 201);
    EXPECT_EQ(readAll(device.share() + "/ann/c"), "abcde");
}

TEST(WifiDavStandin, RefusalsWriteNothing)
{
    TestRoot root;
    Device device(root.path(), {"--user", "nas", "--password-file", root.path() + "/pw", "--status", "*/bad*=500"});
    ASSERT_NE(device.port(), 0);
    QDir().mkpath(root.path() + "/outside");
    ASSERT_EQ(QFile::link(root.path() + "/outside", device.share() + "/link"), true);
    ASSERT_EQ(QFile::link(root.path() + "/outside/target", device.share() + "/planted"), true);

    struct Case {
        QByteArray request;
        int status;
    } cases[] = {
        {put("/ann/nocreds", "x", ""), 401},
        {put("/ann/wrong", "x", "nas:nope"), 401},
        {put("/ann/bad1", "x"), 500},
        {put("/ann/../escape", "x"), 400},
        {put("/link/through", "x"), 409},
    };
    for (const Case &c : cases)
        EXPECT_EQ(device.raw(c.request), c.status) << c.request.left(30).constData();
    EXPECT_FALSE(QFile::exists(device.share() + "/ann/nocreds"));
    EXPECT_FALSE(QFile::exists(device.share() + "/ann/bad1"));
    EXPECT_TRUE(QDir(root.path() + "/outside").isEmpty());

    // A link planted at the target is replaced by the file, not written through.
    EXPECT_EQ(device.raw(put("/planted", "mine")), 204);
    EXPECT_FALSE(QFile::exists(root.path() + "/outside/target"));
    EXPECT_EQ(readAll(device.share() + "/planted"), "mine");

    const QList<QJsonObject> log = device.requests();
    ASSERT_EQ(log.size(), 6);
    EXPECT_EQ(log[2].value("path").toString(), "/ann/bad1");
    EXPECT_EQ(log[2].value("status").toInt(), 500);
    for (const QJsonObject &line : log)
        EXPECT_EQ(line.value("inflight").toInt(), 1);
}

TEST(WifiDavStandin, AHungPathIsNeverAnsweredAndStaysInFlight)
{
    TestRoot root;
    Device device(root.path(), {"--hang", "*/slow"});
    ASSERT_NE(device.port(), 0);
    QTcpSocket held;
    held.connectToHost("127.0.0.1", device.port());
    ASSERT_TRUE(held.waitForConnected(5000));
    held.write(put("/ann/slow", "x", ""));
    held.waitForBytesWritten(1000);
    EXPECT_FALSE(held.waitForReadyRead(1000));
    // Another connection is still served, and sees the hung one in flight.
    EXPECT_EQ(device.raw(put("/ann/fast", "y", "")), 201);
    const QList<QJsonObject> log = device.requests();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].value("status").toInt(), 0);
    EXPECT_EQ(log[1].value("inflight").toInt(), 2);
}
