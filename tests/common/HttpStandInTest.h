#pragma once
// Test support for the HTTP helpers: the account-service stand-in started
// as a real process on 127.0.0.1, and a fixture with a private root, a
// settings table whose paths point into it, and the trace to read back.
#include "TestRoot.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

// One running accountsvc-standin ("serve" or "proxy").
class StandIn {
public:
    // Starts the stand-in with the mode and arguments (--port-file and --log
    // are added) and waits until it listens. A null result (and a test
    // failure) when it does not start.
    static std::unique_ptr<StandIn> start(const QString &folder, const QString &mode, const QStringList &arguments);
    ~StandIn();

    quint16 port() const { return mPort; }
    // The log lines so far.
    QStringList log() const;
    // How many log lines equal line.
    int count(const QString &line) const;
    void stop();

private:
    StandIn() = default;
    QProcess mProcess;
    QString mLogPath;
    quint16 mPort = 0;
};

class HttpFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces one key of the test's settings table.
    void setSetting(const QString &key, const QString &value);
    // Writes the proxy settings list (password given in clear; stored
    // scrambled as the settings files hold it).
    void writeProxyList(int enable, int authEnable, quint16 port, const QString &user = QString(),
                        const QString &password = QString());
    // The application-interface trace so far, and how often it holds text.
    QString trace() const;
    int traceCount(const QString &text) const;

    // A serve-mode stand-in with the test CA; requireIdentity makes it demand
    // the built-in client identity.
    std::unique_ptr<StandIn> startService(bool requireIdentity = false, const QStringList &extra = {});
    // A proxy-mode stand-in; credentials "user:password" or empty.
    std::unique_ptr<StandIn> startProxy(const QString &credentials = QString(), const QStringList &extra = {});

    // "https://127.0.0.1:<port><path>".
    static QString url(const StandIn &service, const QString &path);

    // Files of the root.
    QString proxyListPath() const;
    QString whiteListPath() const;
    QString folder() const { return mRoot->path(); }
    // The built-in identity's certificate, as a PEM file in the root.
    QString identityCertificateFile() const;
    // A PEM file of the repository's test CA material.
    static QString testCaFile(const QString &name);

    std::unique_ptr<TestRoot> mRoot;
    QVariantMap mTable;
    QByteArray mSavedProxyEnv[4];
};

#ifndef ACCOUNTSVC_STANDIN
#define ACCOUNTSVC_STANDIN ""
#endif
