#pragma once
// What the test drivers loaded into the real programs (the application's
// and the monitor's, by LD_PRELOAD) share: the folder they report into
// ("driver.txt", screenshots), the web pages caught before a browser, the
// command lines a test appends to "commands.txt", the shared alert panel
// answered from the keyboard's side, and the error-report form typed into
// field by field.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

namespace uidriver {

// The driver's folder: "driver.txt" takes one line per report.
class Output {
public:
    // prefix goes before the name of every picture (one test's pictures
    // apart from another's in the build folder).
    explicit Output(const QString &folder, const QString &prefix = {}) : mFolder(folder), mPrefix(prefix) {}
    const QString &folder() const { return mFolder; }
    void report(const QString &line) const;
    // Saves a picture of the widget as name in the folder, then reports
    // "saved <name>" or "not saved <name>".
    void save(QWidget *widget, const QString &name) const;

private:
    QString mFolder;
    QString mPrefix;
};

// Web pages the program opens are reported ("opened <address>") instead
// of reaching a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher(const Output &out, QObject *parent);

public slots:
    void openUrl(const QUrl &url);

private:
    Output mOut;
};

// The lines of "commands.txt", each once and only whole ones (the test
// may still be writing the last).
class CommandFeed {
public:
    explicit CommandFeed(const QString &folder) : mFolder(folder) {}
    std::optional<QString> next();

private:
    QString mFolder;
    int mDone = 0;
};

// The shared alert panel ("AlertPanel"): each new one is reported as
// "alert <message>" with "question loop level <n>" (the depth of the event
// loop it was seen from), saved as "alert.png" and answered with the
// button named by the next queued answer, else its first button
// ("answered <button text>").
class AlertWatcher {
public:
    void answerNextWith(const QString &buttonText) { mAnswers << buttonText; }
    void watch(const Output &out);

private:
    QList<QPointer<QWidget>> mSeen;
    QStringList mAnswers;
};

// The visible top-level window of that object name, or null.
QWidget *visibleWindow(const QString &objectName);

// Types fields into the error-report form from the focused field on, a Tab
// after each, then presses the button then focused with the space key.
// Reports "report focus <object name>" before and after every Tab, and
// "report form closed" once the form hides (watched from owner).
// beforeSend runs once everything is typed, before the key press.
void typeErrorReport(QObject *owner, const Output &out, QWidget *form, const QStringList &fields,
                     const std::function<void()> &beforeSend = {});

} // namespace uidriver
