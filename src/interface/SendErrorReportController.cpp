/*
 * Shows the error report form, gathers the account's facts and log texts, and posts them as one
 * web form. showErrorReportWindow() fills the form from the stored login. A click on Send then
 * runs through validation, postReport() and requestBody(), which calls reportText() to read the
 * files from disk. The answer comes back through one of the two connection callbacks, and both end
 * in reportFinished. mConnection marks a report under way: while it is set a second Send is turned
 * away, and finish() must clear it before another can go out.
 */
#include "interface/SendErrorReportController.h"

#include "net/DomainResponseHandler.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/AlertAsker.h"
#include "logs/ErrorReportText.h"
#include "registries/FileRegistry.h"
#include "interface/SidebarDrawing.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/VornCommandSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A QPointer turns null by itself when the window is deleted, so current() can tell that it has to
// make a new one.
QPointer<SendErrorReportController> gCurrent;

QString appName()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

// With no asker installed the message is dropped without a trace.
void alert(const QString &message)
{
    if (AlertAsker *asker = AlertAsker::installed())
        asker->ask(message, appName(), QStringLiteral("OK"));
}

void monitorTrace(const QString &line)
{
    HVLogger::logMonitorTrace(line);
}

// Read from disk at each call, not cached. An empty map is how showErrorReportWindow() recognises
// that nobody has logged in.
QVariantMap loginDetails()
{
    return PropertyList::readDictionary(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath));
}

// The thirteen log sections of the report, in its order.
const QList<QPair<AppFileCode, const char *>> &logSections()
{
    // A list of pairs rather than a map, because the order counts and the same file code may occur
    // more than once.
    static const QList<QPair<AppFileCode, const char *>> sections{
        {AppFileCode::ScheduledBackupLog, "Daemon Session Log"},
        {AppFileCode::DeduplicationTraceFilePath, "Enumeration Trace Log"},
        {AppFileCode::InteractiveTraceFilePath, "Interactive Trace Log"},
        {AppFileCode::OperationTraceFilePath, "Backup Log"},
        {AppFileCode::AppInterfaceTraceFilePath, "AppInterface Trace Log"},
        {AppFileCode::AppInterfaceTraceFilePath, "AppInterface Trace Log"},
        {AppFileCode::DaemonTraceFilePath, "Daemon Trace Log"},
        {AppFileCode::ScheduleTraceFilePath, "Schedule Trace Log"},
        {AppFileCode::DeduplicationTraceFilePath, "Enumeration Trace Log"},
        {AppFileCode::MonitorTraceFilePath, "Monitor Trace Log"},
        {AppFileCode::InteractiveSessionLog, "Interactive Session Log"},
        {AppFileCode::WebManagementLogFilePath, "Web Management Log"},
        {AppFileCode::SyncDaemonTraceLogFilePath, "Sync Daemon Trace Log"},
    };
    return sections;
}

QLineEdit *lineField(QWidget *parent, const char *name)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    return field;
}

} // namespace

// Builds the form once. The values are filled in by showErrorReportWindow(), so that a reused
// window starts afresh each time it is opened.
SendErrorReportController::SendErrorReportController(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("sendErrorReportWindow"));
    setWindowTitle(QStringLiteral("Send Error Report"));
    setModal(false);
    // Its panes take the pale ground; the window draws it rounded.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, WindowGround::monitorColor());
    setPalette(pal);

    mUserLabel = new QLabel(QStringLiteral("Solvane username"), this);
    mUserName = lineField(this, "havrelUserNameField");
    // The user cannot edit the name, as reportText() takes the account whose files it reads from
    // this field.
    mUserName->setReadOnly(true);
    mUserName->setFocusPolicy(Qt::NoFocus);
    mEmail = lineField(this, "userEmailIdField");
    mPhone = lineField(this, "userContactNumberField");
    mTicket = lineField(this, "troubleTicketNumberField");
    mSubject = lineField(this, "subjectField");
    mMessage = new QPlainTextEdit(this);
    mMessage->setObjectName(QStringLiteral("messageTextArea"));
    // Tab leaves the description for the Send button rather than typing a tab.
    mMessage->setTabChangesFocus(true);
    mSpinner = new QProgressBar(this);
    mSpinner->setObjectName(QStringLiteral("sendErrorProgressIndicator"));
    // An empty range makes the bar a busy indicator, since the progress of the post is not
    // measured.
    mSpinner->setRange(0, 0);
    mSpinner->setMaximumWidth(120);
    mSpinner->setTextVisible(false);
    mSpinner->hide();
    mSend = new QPushButton(QStringLiteral("Send"), this);
    mSend->setObjectName(QStringLiteral("sendButton"));
    mSend->setDefault(false);
    // Buttons in a QDialog are auto-default, so Enter in one of the line fields would otherwise
    // send the report.
    mSend->setAutoDefault(false);
    connect(mSend, &QPushButton::clicked, this, &SendErrorReportController::sendErrorReport);

    auto *fields = new QFormLayout;
    fields->addRow(mUserLabel, mUserName);
    fields->addRow(QStringLiteral("E-mail address"), mEmail);
    fields->addRow(QStringLiteral("Phone number"), mPhone);
    fields->addRow(QStringLiteral("Ticket number"), mTicket);
    fields->addRow(QStringLiteral("Subject"), mSubject);
    fields->addRow(QStringLiteral("Description"), mMessage);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(mSpinner);
    buttons->addStretch();
    buttons->addWidget(mSend);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields, 1);
    layout->addLayout(buttons);

    // The user name is left out of the chain because it takes no focus.
    setTabOrder(mEmail, mPhone);
    setTabOrder(mPhone, mTicket);
    setTabOrder(mTicket, mSubject);
    setTabOrder(mSubject, mMessage);
    setTabOrder(mMessage, mSend);
    resize(520, 460);
}

// This dialog is the connection's delegate, so a request still under way is stopped before the
// members are destroyed.
SendErrorReportController::~SendErrorReportController()
{
    if (mConnection)
        mConnection->stopLoading();
}

// The window is made on first use and has no parent to delete it. Hiding it keeps the object, and
// later calls return the same one.
SendErrorReportController *SendErrorReportController::current()
{
    if (!gCurrent)
        gCurrent = new SendErrorReportController;
    return gCurrent;
}

// Returns true when the form is on screen and false when there is no stored login, in which case
// the user has been told why.
bool SendErrorReportController::showErrorReportWindow()
{
    // A form already open keeps what the user typed: it only comes to the
    // front again.
    mSend->setEnabled(true);
    if (isVisible()) {
        raise();
        activateWindow();
        return true;
    }
    monitorTrace(QStringLiteral("Start of showErrorReport: In SchedulerController"));
    const QVariantMap details = loginDetails();
    if (details.isEmpty()) {
        alert(QStringLiteral("Please login to %1 to send the error report").arg(appName()));
        return false;
    }
    // The server name only chooses the word written to the trace; nothing else here depends on it.
    monitorTrace(details.value(QStringLiteral("serverName")).toString().startsWith(QLatin1String("vorn"))
                     ? QStringLiteral("New Architecture")
                     : QStringLiteral("Old Architecture"));
    mUserName->setText(details.value(QStringLiteral("SolvaneUsername")).toString());
    mEmail->clear();
    mPhone->clear();
    mTicket->clear();
    mSubject->setText(QStringLiteral("%1 user feedback").arg(appName()));
    mMessage->clear();
    mSpinner->hide();
    mSend->setEnabled(true);
    show();
    raise();
    activateWindow();
    mEmail->setFocus(Qt::OtherFocusReason);
    monitorTrace(QStringLiteral("Exit of showErrorReport: In SchedulerController"));
    return true;
}

// An empty result means the form may be sent. The address is checked first, so only one problem is
// named at a time. A description of blanks alone counts as empty.
QString SendErrorReportController::validationMessage(const QString &email, const QString &description)
{
    if (!HVUtility::isEmailID(email))
        return email.isEmpty() ? QStringLiteral("Enter an email address ") : QStringLiteral("Provide a valid email address");
    if (description.trimmed().isEmpty())
        return QStringLiteral("Enter your feedback/query.");
    return QString();
}

// The subject is not among these values; requestBody() sends it as a field of its own.
QVariantMap SendErrorReportController::form() const
{
    return {{QStringLiteral("email"), mEmail->text()},
            {QStringLiteral("cno"), mPhone->text()},
            {QStringLiteral("tno"), mTicket->text()},
            {QStringLiteral("msg"), mMessage->toPlainText()},
            {QStringLiteral("userName"), mUserName->text()}};
}

// Adds the sync figures when they can be found and otherwise returns with the facts untouched, so
// a missing file never stops the report.
void SendErrorReportController::addSyncFacts(ErrorReport::Facts *f, const QString &userName)
{
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    const QString user = userName.toLower();
    const QVariantMap state = PropertyList::readDictionary(files->pathForApplicationFile(AppFileCode::SyncEnableStateFilePath));
    // The enable state is stored under the lower-case name, while the paths below take the name as
    // typed: "Anna" is looked up as "anna" but put into the path as "Anna". The name has to pass
    // isSafeName() before it becomes part of a path.
    if (user.isEmpty() || !state.value(user).toBool() || !Paths::isSafeName(userName))
        return;
    // The form's account's own sync details; without them there is no
    // used space to tell, and the line is left out.
    const QVariantMap details = PropertyList::readDictionary(Paths::standardize(
        FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("SyncDetailsFilePath")), {userName})));
    if (!details.contains(QStringLiteral("USEDQUOTASIZE")))
        return;
    f->syncUsedMB = details.value(QStringLiteral("USEDQUOTASIZE")).toDouble();
    QFile index(Paths::standardize(
        FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("IndexFileInfoPath")), {userName})));
    // The index is optional: if it cannot be opened, the used space set above still stands.
    if (index.open(QIODevice::ReadOnly))
        f->syncIndex = QString::fromUtf8(index.readAll());
}

QStringList SendErrorReportController::syncSessionLogs(const QString &logsFolder)
{
    // Every file below the logs folder whose path inside it starts with
    // "SVSync", in a stable order; links are not followed.
    QStringList paths;
    // Qt takes an empty path as the current directory, so without this check the search would walk
    // whatever folder the program runs in.
    if (logsFolder.isEmpty())
        return {};
    QDirIterator it(logsFolder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    const QDir base(logsFolder);
    while (it.hasNext()) {
        const QString path = it.next();
        // The test is on the path relative to the logs folder: "SVSync/a.log" and "SVSyncOld.log"
        // match, "other/SVSync.log" does not.
        if (it.fileInfo().isFile() && base.relativeFilePath(path).startsWith(QLatin1String("SVSync")))
            paths << path;
    }
    paths.sort();
    QStringList texts;
    for (const QString &path : paths) {
        QFile file(path);
        // A file that cannot be opened is left out, so the result may hold fewer texts than there
        // were paths.
        if (file.open(QIODevice::ReadOnly))
            texts << QString::fromUtf8(file.readAll());
    }
    return texts;
}

// Collects everything anew from disk at each call, on the calling thread, then hands the form and
// the facts to ErrorReport for the wording.
QString SendErrorReportController::reportText() const
{
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    ErrorReport::Facts f = ErrorReport::systemFacts();
    const QVariantMap proxy = PropertyList::readDictionary(files->pathForApplicationFile(AppFileCode::ProxySetting));
    // A missing file or key reads as 0, which means no proxy.
    f.viaProxy = proxy.value(QStringLiteral("ProxyEnable")).toInt() != 0;
    f.usernameGap = QStringLiteral("  ");
    f.userPart = mUserName->text();
    // The quota of the account the form names, which need not be the one
    // signed in now (the form opens at the sign-in page too).
    const QString formUser = mUserName->text();
    // Without a usable name the map stays empty, and the quota check below then skips its block.
    const QVariantMap details =
        formUser.isEmpty() || !Paths::isSafeName(formUser)
            ? QVariantMap()
            : PropertyList::readDictionary(Paths::standardize(
                  FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("UserDetailsPath")), {formUser})));
    // Both figures or neither: one alone would leave the other at its default value in the report.
    if (details.contains(QStringLiteral("TOTALQUOTASIZE")) && details.contains(QStringLiteral("USEDQUOTASIZE"))) {
        // The account's quota values are stored encrypted, unlike the sync figure in
        // addSyncFacts(), which is read as a plain number.
        f.quotaMB = HavrelExtension::decryptedString(details.value(QStringLiteral("TOTALQUOTASIZE")).toString()).toDouble();
        f.usedMB = HavrelExtension::decryptedString(details.value(QStringLiteral("USEDQUOTASIZE")).toString()).toDouble();
    }
    addSyncFacts(&f, mUserName->text());
    for (const auto &[code, section] : logSections())
        f.logs.append({QLatin1String(section), ErrorReport::logTail(files->pathForApplicationFile(code))});
    f.sessionLogs = syncSessionLogs(Paths::standardize(HVLocalizedString(QStringLiteral("LogsFolderPath"))));
    f.releaseDate = HVLocalizedString(QStringLiteral("ApplicationReleaseDate"));
    return ErrorReport::reportText(form(), f);
}

QByteArray SendErrorReportController::requestBody() const
{
    return ErrorReport::formBody({{"EMAIL", HVLocalizedString(QStringLiteral("ErrorReportMailbox"))},
                                  {"SUBJECT", mSubject->text()},
                                  {"CONTENT", reportText()},
                                  {"user_email", mEmail->text()}});
}

// Validation comes before any network work, and a refused form stays open as it was typed.
void SendErrorReportController::sendErrorReport()
{
    monitorTrace(QStringLiteral("Start of sendErrorReport: In SchedulerController"));
    if (mConnection)
        return;   // one report at a time
    const QString problem = validationMessage(mEmail->text(), mMessage->toPlainText());
    if (!problem.isEmpty()) {
        alert(problem);
        return;
    }
    postReport();
    monitorTrace(QStringLiteral("Exit of sendErrorReport: In SchedulerController"));
}

// The spinner and the Send button change together, so that Send is off for as long as the spinner
// turns.
void SendErrorReportController::setBusy(bool busy)
{
    mSpinner->setVisible(busy);
    mSend->setEnabled(!busy);
}

// The busy state is set first; on the early failure path handleSendErrorReportFailure() takes it
// back. No connection exists yet at that point, so there is nothing to finish.
void SendErrorReportController::postReport(const PostForm &form)
{
    setBusy(true);
    if (!DomainResponseHandler::isValidResponse()) {
        monitorTrace(form.proxyFailureTrace);
        handleSendErrorReportFailure();
        return;
    }
    const QString path = HVLocalizedString(QStringLiteral("ErrorReportScriptPath"));
    // The configured path may come with or without its leading slash: "a/b" becomes "/a/b".
    HttpRequest request(VornCommand::secureAddress(HVLocalizedString(QStringLiteral("AccountScriptHost")),
                                                   path.startsWith(u'/') ? path : u'/' + path),
                        "POST");
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.body = requestBody();
    // The same request is handed over a second time only when form.retried is set; otherwise the
    // second argument is empty.
    mConnection = std::make_unique<ScriptURLConnection>(
        request, form.retried ? std::optional<HttpRequest>(request) : std::optional<HttpRequest>());
    VornCommand::giveProxyCredentials(*mConnection);
    // The delegate is set before loading starts, so that no callback can be missed. mConnection is
    // already filled as well, which the callbacks compare against.
    mConnection->setDelegate(this);
    mConnection->startLoading();
}

// The content of the answer is ignored; only the status code decides. A callback from a connection
// other than the current one is dropped.
void SendErrorReportController::ConnectionDidReceivedData(const QByteArray &, ScriptURLConnection *connection)
{
    if (connection != mConnection.get())
        return;
    const int status = connection->response().statusCode;
    // Clearing mConnection before the alert means that a new report can be started from then on.
    finish();
    if (status != 200) {
        HVLogger::logDaemonTrace(QStringLiteral("SendNotificatioonReports error status %1").arg(status));
        handleSendErrorReportFailure();
        return;
    }
    alert(QStringLiteral("Report sent successfully"));
    // The spinner and the Send button are not reset here; showErrorReportWindow() does that when
    // the form is next opened.
    hide();
    emit reportFinished(true);
}

// Ends a request that got no usable answer. The order is as for a received answer: finish() first,
// then the message to the user.
void SendErrorReportController::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (connection != mConnection.get())
        return;
    HVLogger::logDaemonTrace(QStringLiteral("SendNotificatioonReports error %1").arg(error.description));
    finish();
    handleSendErrorReportFailure();
}

void SendErrorReportController::finish()
{
    // This runs inside the connection's own callback, so deleting it on the spot would destroy an
    // object whose code is still running. release() empties mConnection at once, and deleteLater()
    // frees the object from the event loop.
    if (mConnection)
        mConnection.release()->deleteLater();
}

// The form stays open with what the user typed, so Send can be tried again. Callers that hold a
// connection must call finish() first, or the next click is turned away.
void SendErrorReportController::handleSendErrorReportFailure()
{
    mSpinner->hide();
    mSend->setEnabled(true);
    alert(QStringLiteral("Report couldn't be sent successfully.Try again"));
    emit reportFinished(false);
}

void SendErrorReportController::paintEvent(QPaintEvent *)
{
    WindowGround::paintWindow(this, WindowGround::monitorColor());
}
