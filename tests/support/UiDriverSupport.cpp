#include "UiDriverSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace uidriver {

void Output::report(const QString &line) const
{
    QFile f(mFolder + QStringLiteral("/driver.txt"));
    if (f.open(QIODevice::Append | QIODevice::Text))
        f.write((line + QLatin1Char('\n')).toUtf8());
}

void Output::save(QWidget *widget, const QString &name) const
{
    QApplication::processEvents();
    const QString file = mPrefix + name;
    report(widget->grab().save(mFolder + u'/' + file) ? QStringLiteral("saved ") + file
                                                       : QStringLiteral("not saved ") + file);
}

UrlCatcher::UrlCatcher(const Output &out, QObject *parent) : QObject(parent), mOut(out)
{
}

void UrlCatcher::openUrl(const QUrl &url)
{
    mOut.report(QStringLiteral("opened ") + url.toString(QUrl::FullyEncoded));
}

std::optional<QString> CommandFeed::next()
{
    QFile f(mFolder + QStringLiteral("/commands.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    if (mDone >= lines.size() - 1)
        return std::nullopt;
    return lines.at(mDone++);
}

void AlertWatcher::watch(const Output &out)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // The program's alert panel, or a question sheet of the monitor's
        // scheduler window.
        const bool sheet = w->objectName() == QLatin1String("SchedulerSheet");
        if ((w->objectName() != QLatin1String("AlertPanel") && !sheet) || !w->isVisible() || mSeen.contains(w))
            continue;
        mSeen.append(w);
        auto *message = w->findChild<QLabel *>(sheet ? QStringLiteral("qt_msgbox_label") : QStringLiteral("message"));
        out.report(QStringLiteral("alert ") + (message ? message->text() : QString()));
        // The driver's timer runs in the program's own loop (level 1); a
        // question waiting in a nested loop shows a deeper level.
        out.report(QStringLiteral("question loop level %1").arg(QThread::currentThread()->loopLevel()));
        out.save(w, QStringLiteral("alert.png"));
        auto *box = sheet ? qobject_cast<QMessageBox *>(w) : nullptr;
        QPushButton *button = box ? box->defaultButton() : w->findChild<QPushButton *>(QStringLiteral("button0"));
        if (!mAnswers.isEmpty()) {
            const QString wanted = mAnswers.takeFirst();
            button = nullptr;
            for (QPushButton *b : w->findChildren<QPushButton *>())
                if (b->isVisible() && b->text() == wanted)
                    button = b;
            if (!button)
                out.report(QStringLiteral("no answer ") + wanted);
        }
        if (button) {
            out.report(QStringLiteral("answered ") + button->text());
            QTimer::singleShot(0, button, [button] { button->click(); });
        }
    }
    for (auto it = mSeen.begin(); it != mSeen.end();) {
        if (!(*it) || !(*it)->isVisible())
            it = mSeen.erase(it);
        else
            ++it;
    }
}

QWidget *visibleWindow(const QString &objectName)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible())
            return w;
    return nullptr;
}

void typeErrorReport(QObject *owner, const Output &out, QWidget *form, const QStringList &fields,
                     const std::function<void()> &beforeSend)
{
    QApplication::setActiveWindow(form);
    auto focusName = [] {
        QWidget *f = QApplication::focusWidget();
        return f ? f->objectName() : QStringLiteral("none");
    };
    out.report(QStringLiteral("report focus ") + focusName());
    for (const QString &text : fields) {
        QTest::keyClicks(QApplication::focusWidget(), text);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        out.report(QStringLiteral("report focus ") + focusName());
    }
    if (beforeSend)
        beforeSend();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QPointer<QWidget> watched = form;
    auto *poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, owner, [out, poll, watched] {
        if (!watched || !watched->isVisible()) {
            out.report(QStringLiteral("report form closed"));
            poll->deleteLater();
        }
    });
    poll->start(100);
}

} // namespace uidriver
