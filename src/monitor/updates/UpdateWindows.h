#pragma once
// The software update's windows: the alert offering a newer version that
// needs the user's answer ("Update", or "Remind Me Later" with how many
// days), and the download's progress window (bar, byte count, Cancel).
// What each answer does is the updater's; these only show its state and
// pass the answers on. UpdateWindows connects them to the updater.
#include <QPoint>
#include <QWidget>

class AlertAsker;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace monitor {

class SoftwareUpdater;

class UpdateAlertWindow : public QWidget {
    Q_OBJECT
public:
    explicit UpdateAlertWindow(QWidget *parent = nullptr);
    // Filled anew, the first remind-me-later choice selected.
    void showOffer();
    // Hidden by the program: no closedWithoutAnswer.
    void dismiss();
    QString remindChoice() const;

signals:
    void updateClicked();
    void remindLaterClicked(const QString &choice);
    void closedWithoutAnswer();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QComboBox *mChoices;
    bool mDismissing = false;
};

class UpdateProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit UpdateProgressWindow(QWidget *parent = nullptr);
    // Shown at origin (centred when null) with an empty, moving bar.
    void begin(const QPoint &origin);
    void setProgress(qint64 received, qint64 expected);
    void dismiss();

signals:
    void cancelClicked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QProgressBar *mBar;
    QLabel *mBytes;
    bool mDismissing = false;
};

class UpdateWindows : public QObject {
    Q_OBJECT
public:
    UpdateWindows(SoftwareUpdater *updater, AlertAsker *asker, QObject *parent = nullptr);
    ~UpdateWindows() override;

    UpdateAlertWindow *alertWindow() const { return mAlert; }
    UpdateProgressWindow *progressWindow() const { return mProgress; }

private:
    SoftwareUpdater *mUpdater;
    AlertAsker *mAsker;
    UpdateAlertWindow *mAlert;
    UpdateProgressWindow *mProgress;
    QPoint mOrigin;   // where the alert stood: the progress window takes its place
};

} // namespace monitor
