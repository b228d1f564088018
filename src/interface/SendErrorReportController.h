#pragma once
// The windowed application's error-report form: the user's e-mail
// address, phone and ticket numbers, a subject and a description, sent to
// the account server's report script ("ErrorReportScriptPath" on
// "AccountScriptHost") together with a description of the machine and the
// account and the tails of the trace and session logs. The text and the
// form body come from the shared builder (utility/ErrorReportText.h), so
// every field arrives as typed.
//
// The report counts as sent only when the server has answered it: the
// user is told "Report sent successfully" then, and a failed request or a
// refusing reply is shown as a failure with the form kept open, so nothing
// typed is lost. One form per program: showing it again reuses the window.
#include "net/ScriptURLConnection.h"

#include <QDialog>
#include <QPointer>
#include <QVariantMap>

#include <memory>

namespace ErrorReport {
struct Facts;
}
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class SendErrorReportController : public QDialog, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    explicit SendErrorReportController(QWidget *parent = nullptr);
    ~SendErrorReportController() override;

    // The program's form, made on first use.
    static SendErrorReportController *current();

    // Fills and shows the form; false (and an alert) without login details.
    bool showErrorReportWindow();
    // The Send button: validates, builds and posts the report.
    virtual void sendErrorReport();

    // The alert for the typed address and description, or "" when both pass.
    static QString validationMessage(const QString &email, const QString &description);
    // The form's values as the shared builder names them.
    QVariantMap form() const;
    // The report text for the form's values.
    virtual QString reportText() const;
    virtual QByteArray requestBody() const;

    // The sync lines' facts for a user the sync state file marks as a sync
    // user: the used space of the sync details, and the index information
    // when it can be read.
    static void addSyncFacts(ErrorReport::Facts *facts, const QString &userName);
    // The texts of the files below the logs folder whose path inside it
    // starts with "SVSync", in path order.
    static QStringList syncSessionLogs(const QString &logsFolder);

    bool isSending() const { return bool(mConnection); }
    QLineEdit *emailField() const { return mEmail; }
    QLineEdit *phoneField() const { return mPhone; }
    QLineEdit *ticketField() const { return mTicket; }
    QLineEdit *subjectField() const { return mSubject; }
    QPlainTextEdit *messageTextArea() const { return mMessage; }
    QPushButton *sendButton() const { return mSend; }
    QLineEdit *userNameField() const { return mUserName; }

    // ScriptURLConnectionDelegate
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

signals:
    // The request has ended; sent tells whether the server took the report.
    void reportFinished(bool sent);

protected:
    void paintEvent(QPaintEvent *event) override;
    // How a form posts its report: the trace line of a failed proxy check,
    // and whether the post is tried again (twice more) after a failure or a
    // reply other than 200.
    struct PostForm {
        QString proxyFailureTrace = QStringLiteral("Proxy Failure:sned error report failed");
        bool retried = false;
    };
    // The proxy check, then the report's request; Send stays disabled
    // until the answer.
    void postReport(const PostForm &form);
    void postReport() { postReport(PostForm()); }
    void handleSendErrorReportFailure();
    void setBusy(bool busy);

private:
    void finish();

    QLabel *mUserLabel = nullptr;
    QLineEdit *mUserName = nullptr;
    QLineEdit *mEmail = nullptr;
    QLineEdit *mPhone = nullptr;
    QLineEdit *mTicket = nullptr;
    QLineEdit *mSubject = nullptr;
    QPlainTextEdit *mMessage = nullptr;
    QProgressBar *mSpinner = nullptr;
    QPushButton *mSend = nullptr;
    std::unique_ptr<ScriptURLConnection> mConnection;
};
