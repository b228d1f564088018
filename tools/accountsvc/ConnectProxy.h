#pragma once
// An HTTP CONNECT proxy on 127.0.0.1 that stands in for a user's proxy:
// optional Basic authentication, tunnels only to this machine, and an
// intercepting mode that re-signs TLS with another CA.
#include "Options.h"

#include <QTcpServer>

class ConnectProxy : public QTcpServer {
    Q_OBJECT
public:
    explicit ConnectProxy(const ProxyOptions &options, QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    ProxyOptions mOptions;
};
