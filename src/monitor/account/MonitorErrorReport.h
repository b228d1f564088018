#pragma once
// The error report sent from the monitor: the shared report form with the
// monitor's own report. Before each report the monitor asks the account
// host for the address the server sees ("Gateway IP"); the report carries
// eleven logs, each at most its last 13,312 characters, and the subject
// names the ticket when one was typed.
//
// `ErrorReportBuilder` is the display-free half (facts, text, body), so it
// is tested without the form.
#include "interface/SendErrorReportController.h"
#include "logs/ErrorReportText.h"

#include <QString>
#include <QVariantMap>

#include <memory>

namespace monitor {

struct ErrorReportBuilder {
    // The report's log sections: heading and settings key of the file.
    static const QList<QPair<QString, QString>> &logSections();
    // The "Username" line's user part of the form: deduplicating accounts
    // "[D]" with "[1]"/"[0]" (nothing after it on a thin client), classic
    // non-dedup accounts "[L]".
    static QString userTag(const QString &user, bool dedup, bool thinClient, bool dedupEnabled, bool vornUser);
    // "<name> Mac error report", with " [#<ticket>]" when a ticket was typed.
    static QString subject(const QString &ticket);
    // The facts of this machine and account for a form of `user`.
    static ErrorReport::Facts facts(const QString &user, const QString &gatewayIp);
    static QString reportText(const QVariantMap &form, const QString &gatewayIp);
    static QByteArray requestBody(const QVariantMap &form, const QString &gatewayIp);
    // The sync lines of a sync user whose sync details exist.
    static void addSyncFacts(ErrorReport::Facts *facts, const QString &user);
    // The computer's model, processor and memory, one per line.
    static QString machineDetails();
};

class MonitorErrorReportForm : public SendErrorReportController {
    Q_OBJECT
public:
    explicit MonitorErrorReportForm(QWidget *parent = nullptr);
    ~MonitorErrorReportForm() override;

    void sendErrorReport() override;
    QString reportText() const override;
    QByteArray requestBody() const override;
    QString gatewayIp() const { return mGatewayIp; }

private:
    class AddressLookup;
    void addressKnown(const QString &address);

    QString mGatewayIp;
    std::unique_ptr<AddressLookup> mLookup;
};

} // namespace monitor
