#pragma once
// The page the main window shows in its login container. The sign-in work
// supplies the real login view through a factory; until then the shell
// shows a plain placeholder form.
#include <QWidget>

#include <functional>
#include <memory>

class SVMainController;

class LoginPage {
public:
    virtual ~LoginPage() = default;
    // The page's widget; the main window takes it into its container.
    virtual QWidget *widget() = 0;
};

using LoginPageFactory = std::function<std::unique_ptr<LoginPage>(SVMainController &controller)>;

// The placeholder login page.
std::unique_ptr<LoginPage> makePlaceholderLoginPage(SVMainController &controller);
