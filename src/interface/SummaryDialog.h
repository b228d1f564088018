#pragma once
// The summary window of a finished backup or restore: its title in large
// type, the summary's text (read-only) and an OK button that closes it.
#include <QDialog>

class QTextEdit;

class SummaryDialog : public QDialog {
public:
    SummaryDialog(const QString &objectName, const QString &title, const QFont &titleFont, QWidget *parent);
    QTextEdit *text() const { return mText; }

private:
    QTextEdit *mText;
};

// The progress panel on a page of its own, at the top of the page: the
// views show it in their stacks in place of their lists while a job runs.
QWidget *progressPanelPage(QWidget *panel, QWidget *parent);
