#include "net/SynchronousWrapper.h"

#include "net/HttpHelperSupport.h"
#include "net/HttpWorker.h"

SynchronousWrapper::SynchronousWrapper(SynchronousWrapperDelegate *delegate) : mDelegate(delegate)
{
}

void SynchronousWrapper::SetUserName(const QString &userName, const QString &password)
{
    mUserName = userName;
    mPassword = password;
}

bool SynchronousWrapper::send(const HttpRequest &request, bool forward)
{
    bool completed = false;
    ExchangePolicy policy = HttpHelperSupport::platformPolicy(request);
    if (mProxy)
        policy.proxy = *mProxy;
    policy.presentClientIdentity = true;
    policy.answerProxyChallenge = HttpHelperSupport::credentialAnswer(mUserName, mPassword, 2);
    mInProgress = true;
    HttpWorker::run(request, policy, [&](const HttpEvent &e) {
        switch (e.kind) {
        case HttpEvent::Kind::Response:
            if (forward && mDelegate)
                mDelegate->connectionDidReceiveResponse(this, e.response);
            return;
        case HttpEvent::Kind::Data:
            if (forward) {
                if (mDelegate)
                    mDelegate->connectionDidReceiveData(this, e.data);
            } else {
                mOutputData += e.data;
            }
            return;
        case HttpEvent::Kind::Finished:
            mInProgress = false;
            completed = true;
            if (forward && mDelegate)
                mDelegate->connectionDidFinishLoading(this);
            return;
        case HttpEvent::Kind::Failed: {
            mInProgress = false;
            if (e.clientCertificateUnanswered)
                HttpHelperSupport::trace(QStringLiteral("Authentication challenge in synchronouswrapper cancelled for: %1")
                                             .arg(HttpHelperSupport::connectionDescription(QStringLiteral("SynchronousWrapper"), request)));
            HttpError error = e.error;
            if (e.proxyChallengeRefused) {
                error = HttpError();
                error.domain = QStringLiteral("Auth error");
                error.code = 1001;
                error.description = QStringLiteral("The proxy did not accept the credentials.");
                error.userInfo.insert(QStringLiteral("challenge"),
                                      QStringLiteral("Proxy authentication for %1:%2")
                                          .arg(policy.proxy.hostName()).arg(policy.proxy.port()));
            }
            HttpHelperSupport::trace(QStringLiteral("\nConnection failed on retry \n"));
            mError = error;
            if (forward && mDelegate)
                mDelegate->connectionDidFailWithError(this, error);
            return;
        }
        }
    });
    return completed;
}

QByteArray SynchronousWrapper::sendSynchronousRequest(const HttpRequest &request, HttpError *error)
{
    mOutputData = QByteArray("");
    send(request, false);
    if (error)
        *error = mError;
    return mOutputData;
}

bool SynchronousWrapper::ConnectRequest(const HttpRequest &request, HttpError *error)
{
    const bool completed = send(request, true);
    if (error)
        *error = mError;
    return completed;
}
