// The sign-in view's own texts as the user reads them: the fields' hints
// and the links below the form.
#include "LoginTestSupport.h"

#include "LoginView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

TEST_F(LoginFixture, TheSignInViewsFieldsAndLinksReadAsTheyShould)
{
    LoginView view;
    view.resize(460, 480);
    view.show();
    const struct {
        const char *name;
        const char *text;
    } fields[] = {{"userName", "Enter username / email"}, {"password", "Enter password"}};
    for (const auto &f : fields) {
        auto *field = view.findChild<QLineEdit *>(QLatin1String(f.name));
        ASSERT_NE(field, nullptr) << f.name;
        EXPECT_EQ(field->placeholderText(), QLatin1String(f.text)) << f.name;
    }
    const struct {
        const char *name;
        const char *text;
    } links[] = {{"ForGotPassword", "Forgot Password?"},
                 {"SignUpForNewAccount", "New to Solvane? Create an account"},
                 {"uploadSpeedButton", "Upload"},
                 {"downloadSpeedButton", "Download"}};
    for (const auto &l : links) {
        auto *button = view.findChild<QAbstractButton *>(QLatin1String(l.name));
        ASSERT_NE(button, nullptr) << l.name;
        EXPECT_EQ(button->text(), QLatin1String(l.text)) << l.name;
    }
    auto *bandwidth = view.findChild<QLabel *>(QStringLiteral("mBandwidthTestButton"));
    ASSERT_NE(bandwidth, nullptr);
    EXPECT_EQ(bandwidth->text(), "Bandwidth Test");
    ASSERT_TRUE(view.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/login-view-texts.png")));
}
