#pragma once
// The summary window of a finished backup or restore: its title in large
// type, the summary's text (read-only) and an OK button that closes it.
#include <QDialog>

class QDialogButtonBox;
class QPushButton;
class QTextEdit;

class SummaryDialog : public QDialog {
public:
    SummaryDialog(const QString &objectName, const QString &title, const QFont &titleFont, QWidget *parent);
    QTextEdit *text() const { return mText; }
    // A button of the window's own that ends it once its action ran
    // (added left of OK, in the order of the calls).
    QPushButton *addEndingButton(const QString &title, const QString &objectName);
    // The closing button's title in place of "OK".
    void setCloseTitle(const QString &title);

private:
    QTextEdit *mText;
    QDialogButtonBox *mButtons;
};

// The progress panel on a page of its own, at the top of the page: the
// views show it in their stacks in place of their lists while a job runs.
QWidget *progressPanelPage(QWidget *panel, QWidget *parent);
