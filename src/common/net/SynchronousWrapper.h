#pragma once
// SynchronousWrapper: a simple blocking post (e-mail notification requests
// and the like). No retries. The caller's thread waits on a condition (any
// thread but the HTTP worker); the delegate's callbacks run on the caller's
// thread, in order, while it waits.
//
// A failure writes "\nConnection failed on retry \n" and is kept as the
// wrapper's last failure. A proxy challenge the wrapper refuses (after three
// failed answers) fails the request with domain "Auth error", code 1001.
#include "net/HttpTypes.h"

#include <QNetworkProxy>

#include <optional>

class SynchronousWrapper;

// The connection callbacks the delegate may take (each is optional).
class SynchronousWrapperDelegate {
public:
    virtual ~SynchronousWrapperDelegate() = default;
    virtual void connectionDidReceiveResponse(SynchronousWrapper *wrapper, const HttpResponse &response)
    {
        (void)wrapper;
        (void)response;
    }
    virtual void connectionDidReceiveData(SynchronousWrapper *wrapper, const QByteArray &data)
    {
        (void)wrapper;
        (void)data;
    }
    virtual void connectionDidFinishLoading(SynchronousWrapper *wrapper) { (void)wrapper; }
    virtual void connectionDidFailWithError(SynchronousWrapper *wrapper, const HttpError &error) = 0;
};

class SynchronousWrapper {
public:
    // initWithDelegate: (the delegate is not owned); without one, init.
    explicit SynchronousWrapper(SynchronousWrapperDelegate *delegate = nullptr);

    void SetUserName(const QString &userName, const QString &password);
    // The proxy to go through in place of the machine's
    // (ProxySettings::platformProxy): the one the credentials above belong
    // to, when the caller has them from the same settings.
    void setProxy(const QNetworkProxy &proxy) { mProxy = proxy; }
    // A flag for callers: client-certificate requests are answered either way.
    void setIsCertificateRequired(bool flag) { mIsCertificateRequired = flag; }
    bool isCertificateRequired() const { return mIsCertificateRequired; }
    // Accepted; server certificates are always validated.
    void setShouldHAndleServerTrust(bool flag) { mShouldhandleServerTrust = flag; }

    // Sends and blocks until done; returns the body collected (a new buffer,
    // possibly empty, also after a failure; reply headers are not looked
    // at). *error gets the wrapper's last failure (null when it never
    // failed).
    QByteArray sendSynchronousRequest(const HttpRequest &request, HttpError *error);

    // Sends with every event handed to the delegate; *error gets the
    // wrapper's last failure (null when it never failed). True when this
    // request completed (whatever its status), false when it failed.
    bool ConnectRequest(const HttpRequest &request, HttpError *error);

    HttpError lastError() const { return mError; }
    bool isSynchrounousRequestIsInProgress() const { return mInProgress; }

private:
    // Runs one request, collecting the body or (forward) handing every
    // event to the delegate; true when it completed.
    bool send(const HttpRequest &request, bool forward);

    SynchronousWrapperDelegate *mDelegate;
    HttpError mError;
    QString mUserName;
    QString mPassword;
    std::optional<QNetworkProxy> mProxy;
    QByteArray mOutputData;
    bool mIsCertificateRequired = false;
    bool mInProgress = false;
    bool mShouldhandleServerTrust = false;
};
