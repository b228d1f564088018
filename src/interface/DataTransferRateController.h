#pragma once
// The bandwidth test: one run of the storage-service utility's transfer
// rate command ("--trf-uprate" or "--trf-downrate") against the signed-in
// account's storage server, shown as megabits per second and as the time
// one gigabyte would take.
//
// TransferRate holds the arithmetic and the texts, free of any window.
// DataTransferRateController is the one test window of the program: it
// shows the in-progress pane while the utility runs and the result pane
// when a rate came back. A failed run shows one alert chosen from the
// error text; a run that wrote no rate at all says the information could
// not be retrieved, so the window never stays testing for nothing.
// Closing the window during a run stops the utility and suppresses that
// run's alert. The password and key travel as secret files the argument
// list names, never on the command line.
#include "processes/SVCommandExcecuter.h"
#include "registries/SecretFiles.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QImage;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace TransferRate {

// "V kb/s" or "V mb/s" (unit in any letter case) as "%1.2f Mb/sec"; a
// value of 0 or less counts as 1, a rate without either unit as 0.
QString speedText(const QString &rate);
// Seconds one gigabyte takes at the rate (1,048,576 at 0 or less).
quint32 secondsPerGigabyte(const QString &rate);
// "%d sec", "%d mins %d sec", "%d mins", "%d hours", "%d hours %d mins".
QString durationText(quint32 seconds);
// "It will take ... to upload 1GB of data" (or download).
QString timeLine(const QString &rate, bool upload);
// The alert for a run's error text.
QString errorMessage(const QString &errorText);
// The argument set of the transfer rate command.
int argumentSet();
// The last rate of the utility's output lines, or "" when none parses.
QString lastRate(const QString &output);
// The download test's arguments, made from the upload test's set: the
// same secrets, port and account in the download command's own order
// ("--xml-output", "--encode", key, port, password, "--trf-downrate",
// any other argument such as the proxy's, then the account last).
QStringList downloadArguments(const QStringList &uploadArguments);
// The picture behind the window's panes ("bandwidthtest"), drawn once: a
// pale gauge on a light ground, faint enough to keep the texts readable.
const QImage &bandwidthTestImage();

} // namespace TransferRate

class BandWidthTestView;

class DataTransferRateController : public QDialog, public SVCommandDelegate {
    Q_OBJECT
public:
    explicit DataTransferRateController(QWidget *parent = nullptr);
    ~DataTransferRateController() override;

    // The program's test window, made on first use.
    static DataTransferRateController *sharedController();

    void getUploadTransferRate();
    void getDownloadTransferRate();

    // The utility the tests run (settings key "ExecuterPathVorn" unless set).
    void setExecutorPath(const QString &path) { mExecutorPath = path; }

    bool isTesting() const;
    // The busy indicator runs from a test's start to its result or close.
    bool isSpinning() const;
    bool isUploadTest() const { return mUpload; }
    QString speedResult() const;
    QString timeResult() const;
    QString caption() const;
    QPushButton *uploadButton() const { return mUpButton; }
    QPushButton *downloadButton() const { return mDownButton; }
    QStringList lastArguments() const { return mLastArguments; }

    void closeWindow();

    // SVCommandDelegate
    void getOutput(const QString &) override {}
    void getError(const QString &) override {}
    void onTaskCompletion() override {}
    void vornTaskFinished(SVCommandExcecuter *executer) override;

signals:
    void testEnded();

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void start(bool upload);
    void launchWindow(const QString &message);
    void upDateResult(const QString &speed, const QString &time, const QString &caption, const QString &title);
    void fail(const QString &message);

    SVCommandExcecuter *mCommandExe;
    std::shared_ptr<SecretFiles> mSecrets;
    QString mExecutorPath;
    QStringList mLastArguments;
    bool mUpload = true;
    bool mIsClosed = false;
    QStackedWidget *mPanes = nullptr;
    QLabel *mProcessingMsg = nullptr;
    QProgressBar *mSpinner = nullptr;
    QLabel *mResultText = nullptr;
    QLabel *mRatePerHour = nullptr;
    QLabel *mMsg = nullptr;
    QPushButton *mUpButton = nullptr;
    QPushButton *mDownButton = nullptr;
};
