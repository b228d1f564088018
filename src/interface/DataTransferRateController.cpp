/*
 * Measures the upload or download speed by running the command line utility in the background, and
 * shows the outcome in a window with a progress pane and a result pane. A button leads to start(),
 * which stops an earlier run, shows the progress pane and launches the utility; its end arrives in
 * vornTaskFinished(), which either fills the result pane or hides the window and raises an alert.
 * The functions in TransferRate turn arguments and output into text and know nothing of the
 * window. mIsClosed ties the steps together: it is set before a run is stopped on purpose, so that
 * its failure raises no alert.
 */
#include "interface/DataTransferRateController.h"
#include "protocol/EngineFailure.h"

#include "interface/AlertPaneWindowController.h"
#include "platform/PropertyList.h"
#include "utility/AlertAsker.h"
#include "logging/HVBackupProgressLogger.h"
#include "interface/SidebarDrawing.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/ProxySettings.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>


#include <cmath>

namespace TransferRate {

namespace {

// The argument set of the transfer rate command and the column option of
// its output lines.
constexpr int kArgumentSet = 13;
constexpr int kRateColumns = 5;

// Cuts the last four characters, the length of "kb/s" or "mb/s": "512.5kb/s" gives 512.5. The
// lower bound of 0 is needed because left() with a negative count returns the whole text. Text
// that is no number gives 0.
double leadingValue(const QString &rate)
{
    return rate.left(std::max<qsizetype>(0, rate.size() - 4)).trimmed().toDouble();
}

} // namespace

QString speedText(const QString &rate)
{
    double value = leadingValue(rate);
    // A rate of zero or one that cannot be read counts as 1 of its unit, so a very slow line does
    // not show as 0.00 for kb/s or mb/s.
    if (value <= 0)
        value = 1;
    double megabits = 0;
    // "512kb/s" gives 512 * 8 / 1024 = 4.00 and "2.5mb/s" gives 20.00. A text with neither unit
    // leaves 0.00.
    if (rate.contains(QLatin1String("kb/s"), Qt::CaseInsensitive))
        megabits = value * 8 / 1024;
    else if (rate.contains(QLatin1String("mb/s"), Qt::CaseInsensitive))
        megabits = value * 8;
    return QString::asprintf("%1.2f Mb/sec", megabits);
}

quint32 secondsPerGigabyte(const QString &rate)
{
    // Any unit other than mb/s is taken as kilobytes. "2.5mb/s" becomes 2560, and 1048576 / 2560 =
    // 409.6 is cut to 409 seconds.
    double kilobytes = leadingValue(rate);
    if (rate.contains(QLatin1String("mb/s"), Qt::CaseInsensitive))
        kilobytes *= 1024;
    // Avoids the division by zero; the answer is the time one gigabyte takes at 1 kilobyte per
    // second.
    if (kilobytes <= 0)
        return 1048576;
    const double seconds = 1048576.0 / kilobytes;
    // Converting a double beyond the range of quint32 is undefined in C++, so extremely small
    // rates are held at the largest value.
    return seconds >= 4294967295.0 ? 4294967295u : quint32(seconds);
}

// Shows at most two units and drops what is smaller: 409 gives "6 mins 49 sec", 3725 gives "1
// hours 2 mins" without its last 5 seconds.
QString durationText(quint32 seconds)
{
    if (seconds < 3600) {
        if (seconds < 60)
            return QStringLiteral("%1 sec").arg(seconds);
        const quint32 rest = seconds % 60;
        return rest == 0 ? QStringLiteral("%1 mins").arg(seconds / 60)
                         : QStringLiteral("%1 mins %2 sec").arg(seconds / 60).arg(rest);
    }
    const quint32 rest = seconds % 3600;
    // Less than a full minute beyond the hour is left out, so 3659 reads "1 hours" and not "1
    // hours 0 mins".
    if (rest < 60)
        return QStringLiteral("%1 hours").arg(seconds / 3600);
    return QStringLiteral("%1 hours %2 mins").arg(seconds / 3600).arg(rest / 60);
}

QString timeLine(const QString &rate, bool upload)
{
    // The blank between %2 and 1GB has to stay: QString reads two-digit place markers, so "%21GB"
    // would ask for argument 21.
    return QStringLiteral("It will take %1 to %2 1GB of data")
        .arg(durationText(secondsPerGigabyte(rate)), upload ? QStringLiteral("upload") : QStringLiteral("download"));
}

// EngineFailure sorts the error text into a kind; kinds without a case of their own share the
// general sentence.
QString errorMessage(const QString &errorText)
{
    switch (EngineFailure::kindOf(errorText)) {
    case FailureKind::AccountMaintenance:
        return QStringLiteral("Your account is under maintenance. Try later.");
    case FailureKind::EncryptionVerification:
        return QStringLiteral("Enter a valid encryption Key");
    case FailureKind::ProtocolMismatch:
        return QStringLiteral("You are currently using an older version of the application. Download and install "
                              "the latest version from ")
               + HVLocalizedString(QStringLiteral("PublicWebSiteAddress"));
    default:
        return QStringLiteral("Unable to retrieve the information. Try later.");
    }
}

// Each line that parses and carries a rate replaces the one before, so the final measurement wins.
// Lines that do not parse, or have no rate, leave the earlier value. An empty result means that no
// rate was found, which vornTaskFinished() treats as a failed test.
QString lastRate(const QString &output)
{
    QString rate;
    for (const QString &line : output.split(u'\n')) {
        if (line.trimmed().isEmpty())
            continue;
        // A new record for each line keeps a rate from an earlier line out of this one.
        FileTransferRateData record;
        if (HVSYNCParser::ParseLineStr(line, record, kRateColumns) == 0 && !record.FileTransferRate().isEmpty())
            rate = record.FileTransferRate();
    }
    return rate;
}

int argumentSet()
{
    return kArgumentSet;
}

// Rearranges the upload test's arguments: five known options first in a fixed order, then the
// download switch, the remaining options, and the last argument still last. For example "--encode
// --xml-output --trf-uprate X" becomes "--xml-output --encode --trf-downrate X". An option that is
// absent is skipped.
QStringList downloadArguments(const QStringList &uploadArguments)
{
    if (uploadArguments.isEmpty())
        return {};
    QStringList rest = uploadArguments.mid(0, uploadArguments.size() - 1);
    rest.removeAll(QStringLiteral("--trf-uprate"));
    QStringList out;
    // Moves the first match out of rest, so that it is not added a second time with the remainder.
    // Options with a value are matched by prefix, plain switches as a whole.
    auto takeFirst = [&](const QString &prefix, bool whole) {
        for (qsizetype i = 0; i < rest.size(); ++i)
            if (whole ? rest.at(i) == prefix : rest.at(i).startsWith(prefix)) {
                out << rest.takeAt(i);
                return;
            }
    };
    takeFirst(QStringLiteral("--xml-output"), true);
    takeFirst(QStringLiteral("--encode"), true);
    takeFirst(QStringLiteral("--pvt-key="), false);
    takeFirst(QStringLiteral("--port="), false);
    takeFirst(QStringLiteral("--password-file="), false);
    out << QStringLiteral("--trf-downrate") << rest << uploadArguments.last();
    return out;
}

const QImage &bandwidthTestImage()
{
    // Drawn on the first call and kept for the life of the process; later calls return the same
    // image, so painting a pane costs only the scaling.
    static const QImage image = [] {
        constexpr int kWidth = 400;
        constexpr int kHeight = 180;
        QImage out(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, so it is cleared before half-transparent shapes are
        // laid over it.
        out.fill(Qt::transparent);
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient ground(0, 0, 0, kHeight);
        ground.setColorAt(0, QColor(255, 255, 255, 200));
        ground.setColorAt(1, QColor(214, 232, 244, 200));
        p.setPen(Qt::NoPen);
        p.setBrush(ground);
        p.drawRoundedRect(QRectF(4, 4, kWidth - 8, kHeight - 8), 10, 10);
        // The gauge: an upper half circle with its ticks and a needle
        // pointing high.
        const QPointF centre(kWidth / 2.0, kHeight - 24.0);
        const double radius = kHeight - 48.0;
        const QRectF dial(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(120, 170, 210, 55), 14, Qt::SolidLine, Qt::FlatCap));
        // drawArc counts in sixteenths of a degree, counterclockwise from three o'clock, so this
        // is the upper half. The second arc runs from 60 to 180 degrees and covers the left two
        // thirds.
        p.drawArc(dial, 0, 180 * 16);
        p.setPen(QPen(QColor(70, 130, 190, 65), 10, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(dial, 60 * 16, 120 * 16);
        p.setPen(QPen(QColor(70, 110, 150, 70), 2));
        for (int tick = 0; tick <= 10; ++tick) {
            const double angle = M_PI * tick / 10.0;
            // Angle 0 points left and pi points right; the sine is negated because y grows
            // downwards. The ticks run from radius 110 to 120, inside the track, whose inner edge
            // is at 125.
            const QPointF direction(-std::cos(angle), -std::sin(angle));
            p.drawLine(centre + direction * (radius - 22), centre + direction * (radius - 12));
        }
        // Stands 72 percent of the way from left to right, and ends at radius 104, short of the
        // ticks.
        const double needle = M_PI * 0.72;
        p.setPen(QPen(QColor(40, 90, 140, 80), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(centre, centre + QPointF(-std::cos(needle), -std::sin(needle)) * (radius - 28));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 90, 140, 80));
        p.drawEllipse(centre, 7, 7);
        return out;
    }();
    return image;
}

} // namespace TransferRate

// The picture behind the test window's two panes, scaled to the pane.
class BandWidthTestView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Fills the whole pane whatever its proportions, so the picture is stretched when they
        // differ from 400 by 180.
        p.drawImage(QRectF(rect()), TransferRate::bandwidthTestImage());
    }
};

namespace {

// Becomes null by itself when the window is deleted, so sharedController() then makes a new one
// instead of returning a dangling pointer.
QPointer<DataTransferRateController> gShared;

QString appName()
{
    return HVLocalizedString(QStringLiteral("ApplicationFullName"));
}

// Without an installed asker the message is dropped. No callback is passed, so the code after the
// call does not depend on the user's click.
void alert(const QString &message)
{
    if (AlertAsker *asker = AlertAsker::installed())
        asker->ask(message, appName(), QStringLiteral("OK"));
}

} // namespace

DataTransferRateController::DataTransferRateController(QWidget *parent)
    : QDialog(parent), mCommandExe(new SVCommandExcecuter(this)),
      mExecutorPath(HVLocalizedString(QStringLiteral("ExecuterPathVorn")))
{
    setObjectName(QStringLiteral("bandwidthTestWindow"));
    setModal(false);
    // Its panes take the pale ground; the window draws it rounded.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, WindowGround::monitorColor());
    setPalette(pal);

    mPanes = new QStackedWidget(this);
    auto *processing = new BandWidthTestView(mPanes);
    auto *pLayout = new QVBoxLayout(processing);
    mProcessingMsg = new QLabel(processing);
    mProcessingMsg->setObjectName(QStringLiteral("processingMessage"));
    mProcessingMsg->setAlignment(Qt::AlignCenter);
    mSpinner = new QProgressBar(processing);
    mSpinner->setObjectName(QStringLiteral("testProgressIndicator"));
    // An empty range turns the bar into a busy indicator, as the length of a test is not known.
    mSpinner->setRange(0, 0);
    mSpinner->setTextVisible(false);
    mSpinner->setMaximumWidth(160);
    mSpinner->hide();
    pLayout->addStretch();
    pLayout->addWidget(mProcessingMsg);
    pLayout->addWidget(mSpinner, 0, Qt::AlignHCenter);
    pLayout->addStretch();

    auto *result = new BandWidthTestView(mPanes);
    auto *rLayout = new QVBoxLayout(result);
    mMsg = new QLabel(result);
    mMsg->setObjectName(QStringLiteral("resultCaption"));
    mResultText = new QLabel(result);
    mResultText->setObjectName(QStringLiteral("resultSpeed"));
    QFont big = mResultText->font();
    big.setPointSizeF(big.pointSizeF() * 2);
    big.setBold(true);
    mResultText->setFont(big);
    mRatePerHour = new QLabel(result);
    mRatePerHour->setObjectName(QStringLiteral("resultTime"));
    QPalette blue = mRatePerHour->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    mRatePerHour->setPalette(blue);
    for (QLabel *l : {mMsg, mResultText, mRatePerHour}) {
        l->setAlignment(Qt::AlignCenter);
        rLayout->addWidget(l);
    }
    // The order counts: the progress pane gets index 0 and the result pane index 1, the numbers
    // that isTesting(), launchWindow() and upDateResult() use.
    mPanes->addWidget(processing);
    mPanes->addWidget(result);

    mUpButton = new QPushButton(QStringLiteral("Upload Speed"), this);
    mUpButton->setObjectName(QStringLiteral("uploadTest"));
    mDownButton = new QPushButton(QStringLiteral("Download Speed"), this);
    mDownButton->setObjectName(QStringLiteral("downloadTest"));
    connect(mUpButton, &QPushButton::clicked, this, &DataTransferRateController::getUploadTransferRate);
    connect(mDownButton, &QPushButton::clicked, this, &DataTransferRateController::getDownloadTransferRate);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(mUpButton);
    buttons->addWidget(mDownButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(mPanes, 1);
    layout->addLayout(buttons);
    resize(420, 240);
}

DataTransferRateController::~DataTransferRateController()
{
    // Stops a run that is still going before this object's members are destroyed, with the flag
    // set first so that an end reported meanwhile raises no alert.
    if (mCommandExe->isRunning()) {
        mIsClosed = true;
        mCommandExe->stopProcess();
    }
}

DataTransferRateController *DataTransferRateController::sharedController()
{
    if (!gShared)
        gShared = new DataTransferRateController;
    return gShared;
}

void DataTransferRateController::getUploadTransferRate()
{
    start(true);
}

void DataTransferRateController::getDownloadTransferRate()
{
    start(false);
}

bool DataTransferRateController::isTesting() const
{
    // Both conditions are needed: closeWindow() hides the window but leaves the progress pane
    // current.
    return isVisible() && mPanes->currentIndex() == 0;
}

bool DataTransferRateController::isSpinning() const
{
    // isHidden() tells whether the bar itself was hidden, while isVisible() would also be false
    // whenever its window is not on screen.
    return !mSpinner->isHidden();
}

QString DataTransferRateController::speedResult() const
{
    return mResultText->text();
}

QString DataTransferRateController::timeResult() const
{
    return mRatePerHour->text();
}

QString DataTransferRateController::caption() const
{
    return mMsg->text();
}

void DataTransferRateController::start(bool upload)
{
    if (mCommandExe->isRunning()) {
        // The stopped run ends quietly: its end is not this test's.
        mIsClosed = true;
        mCommandExe->stopProcess();
    }
    mUpload = upload;
    // Comes after the stop above, because closeWindow(), which a failed run goes through, enables
    // the buttons again. They stay off until upDateResult() or closeWindow().
    mUpButton->setEnabled(false);
    mDownButton->setEnabled(false);
    launchWindow(upload ? QStringLiteral("Upload bandwidth test is in progress...")
                        : QStringLiteral("Download bandwidth test is in progress..."));

    UtilityArgumentRequest request;
    // A proxy goes with the test only when one is set: without one the
    // lines are the test's own.
    const QString proxy = ProxySettings::utilityArgument(ProxySettings::utilityProxy(PropertyList::readDictionary(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::ProxySetting))));
    if (proxy != QLatin1String("--proxy="))
        request.proxyargument = proxy;
    // The list is built for the upload test in both cases; the download test's is derived from it.
    UtilityArgumentList list = SVSupportFileManager::svFileManager()->getArgumentsForOperationType(
        TransferRate::argumentSet(), false, request, true);
    if (!upload)
        list.arguments = TransferRate::downloadArguments(list.arguments);
    // Kept in a member so that it lasts beyond this function, until vornTaskFinished() releases it
    // at the end of the run.
    mSecrets = std::move(list.secrets);
    mLastArguments = list.arguments;
    mCommandExe->setCommandString(mExecutorPath);
    mCommandExe->setCommandArguments(list.arguments);
    mCommandExe->setDelegate(this);
    // Cleared only now, after the earlier run was stopped, so that a failure of the new run is
    // reported.
    mIsClosed = false;
    mCommandExe->performAsynchronousExecutionFor(0, QString());
}

void DataTransferRateController::launchWindow(const QString &message)
{
    // The last result is emptied first, so speedResult(), timeResult() and caption() return
    // nothing while a test runs.
    mResultText->clear();
    mRatePerHour->clear();
    mMsg->clear();
    // The title tells which test runs: none for the upload test, one blank
    // for the download test.
    setWindowTitle(mUpload ? QString() : QStringLiteral(" "));
    mProcessingMsg->setText(message);
    mSpinner->show();
    mPanes->setCurrentIndex(0);
    show();
    raise();
    activateWindow();
}

void DataTransferRateController::vornTaskFinished(SVCommandExcecuter *executer)
{
    mSecrets.reset();
    const QString error = executer->errorStr();
    const QString output = executer->outStr();
    // The arguments go in through one arg() call, which does not search inserted text for markers,
    // so a percent sign in the output stays as it is. Error and output are cut to 500 characters
    // each.
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("Bandwidth test ended: arguments:%1 error:%2 output:%3")
            .arg(mLastArguments.join(u' '), error.left(500), output.left(500)),
        true);
    // An error text outweighs the output: even a rate printed before the failure is not shown.
    if (!error.trimmed().isEmpty()) {
        // Read before closeWindow(), which sets mIsClosed itself while the progress pane is on
        // screen; read afterwards, it would silence the alert for an ordinary failure.
        const bool quiet = mIsClosed;
        closeWindow();
        mIsClosed = false;
        if (!quiet)
            alert(TransferRate::errorMessage(error));
        emit testEnded();
        return;
    }
    const QString rate = TransferRate::lastRate(output);
    if (rate.isEmpty()) {
        // Nothing to show: say so rather than keep the window testing.
        const bool quiet = mIsClosed;
        closeWindow();
        mIsClosed = false;
        if (!quiet)
            alert(TransferRate::errorMessage(QString()));
        emit testEnded();
        return;
    }
    // A rate updates the window without showing it, so a window the user has closed stays hidden.
    upDateResult(TransferRate::speedText(rate), TransferRate::timeLine(rate, mUpload),
                 mUpload ? QStringLiteral("Your current upload speed is:")
                         : QStringLiteral("Your current download speed is:"),
                 mUpload ? QStringLiteral("Upload Speed") : QStringLiteral("Download Speed"));
    emit testEnded();
}

void DataTransferRateController::upDateResult(const QString &speed, const QString &time, const QString &caption,
                                              const QString &title)
{
    if (speed.isEmpty())
        return;
    setWindowTitle(title);
    mSpinner->hide();
    mResultText->setText(speed);
    mRatePerHour->setText(time);
    mMsg->setText(caption);
    // Leaving the progress pane also makes isTesting() false, so closing the window from here on
    // does not count as breaking off a test.
    mPanes->setCurrentIndex(1);
    mUpButton->setEnabled(true);
    mDownButton->setEnabled(true);
}

// The common way out for a failed test, the close button and Escape. The window is hidden and not
// destroyed, so the shared instance can start another test. isTesting() has to be asked before
// hide(), since it depends on visibility.
void DataTransferRateController::closeWindow()
{
    // A run whose end has not been reported yet ends quietly too.
    if (isTesting())
        mIsClosed = true;
    // The flag is set here as well, because a run can still be going when the window is no longer
    // visible.
    if (mCommandExe->isRunning()) {
        mIsClosed = true;
        mCommandExe->stopProcess();
    }
    mUpButton->setEnabled(true);
    mDownButton->setEnabled(true);
    mSpinner->hide();
    hide();
}

void DataTransferRateController::closeEvent(QCloseEvent *event)
{
    closeWindow();
    event->accept();
}

// QDialog calls this on Escape. Its own version would hide the dialog and leave the utility
// running; as it is not called, finished() and rejected() are not emitted.
void DataTransferRateController::reject()
{
    closeWindow();
}

void DataTransferRateController::paintEvent(QPaintEvent *)
{
    // Uses the colour that the constructor put into the palette; the two have to be changed
    // together.
    WindowGround::paintWindow(this, WindowGround::monitorColor());
}
