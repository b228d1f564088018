#pragma once
// QuotaQueries: the account's live quota, asked for by the account-status
// window before it shows the figures. An account on a private storage
// server (its login details carry "vornsrvrport") asks the storage web
// interface over HTTPS; any other storage-service account runs the
// storage utility's quota command. Both go through the shared quota
// controllers, so the password and key reach the utility only in files
// of their own, never on its command line. One query runs at a time.
//
// A reply the utility marks with "error" is a failed query: the stored
// figures are never passed on as fresh ones. A fresh answer is stored in
// the account's user-details list (megabytes, as the application keeps
// them), which the quota watch and the status window read.
#include "vorn/QuotaControllers.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace monitor {

class QuotaQueries : public QObject, private QuotaControllerDelegate {
    Q_OBJECT
public:
    explicit QuotaQueries(QObject *parent = nullptr);
    ~QuotaQueries() override;

    // The HTTPS query; false when it could not start (one is running, or
    // the account's login details are missing).
    bool calculateQuotaForPrivateCloudForUserName(const QString &user);
    // The utility query; false when it could not start (one is running,
    // or the login details are missing). A classic account fails at once.
    bool calculateQuotaForNormalUserWithUserName(const QString &user);
    bool isRunning() const { return mRunning; }

    // The status window's quota refresh: the query that fits the account;
    // done runs once it has answered either way (at once when no query
    // could start).
    void fetchQuota(const QString &user, std::function<void()> done);

    // Whether the account's login details name a private storage server.
    static bool isUserPrivateCloudUser(const QString &user);
    // Stores fresh figures (bytes, as the queries report them) in the
    // account's user-details list; a figure the reply lacks keeps the
    // stored one. False when nothing could be written.
    static bool storeFigures(const QString &user, const QVariantMap &output);

signals:
    // Bytes, as texts: "totalquota", "usedquota" (and "filecount").
    void finished(const QString &user, const QVariantMap &output);
    void failed(const QString &user, const QString &error);

private:
    void VornQuotaCalculationDidFinishSuccessfully(VornQuotaController *, const QVariantMap &output) override;
    void VornQuotaCalculationDidFailWithError(const QString &error, VornQuotaController *) override;
    void VornRestQuotaCalculationDidFinishSuccessfully(const QVariantMap &output) override;
    void VornRestQuotaCalculationDidFailWithError(const QString &error, VornQuotaCalculation *) override;
    // The monitor never starts the classic script's query.
    void CGIQuotaCalculationDidFailWithError(const QString &, CGIQuotaController *) override {}
    void answered(const QVariantMap &output, const QString &error, bool ok);
    bool useAccount(const QString &user, QVariantMap *details);

    bool mRunning = false;
    QString mUser;
    std::unique_ptr<VornQuotaController> mUtility;
    std::unique_ptr<VornQuotaCalculation> mWeb;
};

} // namespace monitor
