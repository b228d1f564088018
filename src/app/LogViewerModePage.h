#pragma once
// The login container's page in the log-viewer-only mode: the viewer is
// opened again from here, and "Login to your account" leaves the mode.
#include <QWidget>

class QPushButton;

class LogViewerModePage : public QWidget {
    Q_OBJECT
public:
    explicit LogViewerModePage(QWidget *parent = nullptr);
    QPushButton *openViewerButton() const { return mOpen; }
    QPushButton *loginButton() const { return mLogin; }
    // The remembered account signs in on its own: the login button says so
    // while it runs (when it is there to press), and takes its title back
    // when that sign-in fails.
    // Answers whether the button's title changed.
    bool showAutomaticSignIn(bool running);

signals:
    void openViewerClicked();
    void loginClicked();

private:
    QPushButton *mOpen = nullptr;
    QPushButton *mLogin = nullptr;
};
