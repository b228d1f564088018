#pragma once
// The visual help laid over a tab, drawn in code: the tab dimmed, each
// control it explains outlined, and beside it a note saying what it does.
// Notes name their control by object name; a control not shown (a running
// operation hid it) gets no note, and no note is laid over a button or a
// chooser that another note explains (a list, with room to spare, may hold
// one where the page has no other place). The overlay lets every press through: the press
// reaches the control under it, and the window's press hook hides the help,
// so the first click on a control both ends the help and does what it says.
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

    // Where the notes go within area: for each control (in the page's
    // coordinates) a box of its size, beside the control (inside it when it
    // is a large one, a list), clear of every control and of the boxes
    // placed before it wherever the area has room for that, else clear of
    // the small controls and the other boxes at least.
    static QList<QRect> placeNotes(const QRect &area, const QList<QRect> &controls, const QList<QSize> &sizes);
    // The boxes of the notes shown now, as paintEvent draws them.
    QList<QRect> noteBoxes() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *target(const QString &name) const;

    QPointer<QWidget> mPage;
    QList<Note> mNotes;
};
