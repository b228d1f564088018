#pragma once
// The visual help laid over a tab, drawn in code: the tab dimmed, each
// control it explains outlined, and beside it a note saying what it does.
// Notes name their control by object name; a control not shown (a running
// operation hid it) gets no note. A press anywhere on the overlay lets the
// tab controller hide it (the window's press hook does that).
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class VisualHelpOverlay : public QWidget {
    Q_OBJECT
public:
    struct Note {
        QString control;   // object name of a widget of the tab's page
        QString text;
    };
    explicit VisualHelpOverlay(QWidget *page, QList<Note> notes);

    // The notes whose controls are shown now, in order.
    QList<Note> shownNotes() const;
    // Shows it over the whole page, on top. The notes shown are also its
    // accessible description, for a screen reader cannot read a drawing.
    void showOverPage();

    // The Backup tab's notes; the local pane's, shown on the Backup tab
    // while that pane is in front. (The Restore tab has a guide of its own.)
    static QList<Note> backupNotes();
    static QList<Note> localBackupNotes();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *target(const QString &name) const;

    QPointer<QWidget> mPage;
    QList<Note> mNotes;
};
