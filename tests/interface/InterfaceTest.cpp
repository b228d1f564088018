// The widget helpers, on the offscreen platform.
#include "TestRoot.h"

#include "utility/HVUtility.h"
#include "utility/Program.h"

#include <QApplication>
#include <QPalette>
#include <QPushButton>

#include <gtest/gtest.h>

TEST(InterfaceTest, LightLookAndButtons)
{
    Program::setKind(ProgramKind::Application);
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    EXPECT_FALSE(HVUtility::systemAppearanceIsDarkMode());
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);

    QPushButton button;
    const QString title = QStringLiteral("A title of thirty characters!!");
    HVUtility::setButton(&button, title, HVUtility::backgroundColorForButtons(), QStringLiteral("Sans"), 13,
                         Qt::AlignLeft, 10);
    EXPECT_EQ(button.text(), QStringLiteral("A title of..."));
    EXPECT_EQ(button.toolTip(), title);
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), QColor(0, 113, 188));
    HVUtility::setButton(&button, QStringLiteral("Change"), 0xff000000u, QStringLiteral("Sans"), 13, Qt::AlignCenter, 40);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Content of the current Cirrane folder will be moved to the new location"));
    HVUtility::setButton(nullptr, title, 0, QString(), 0, Qt::AlignLeft, 1);   // nothing to do

    HVUtility::setSwitchButtonState(true, &button);
    EXPECT_TRUE(button.isChecked());
    EXPECT_EQ(button.property("alternateImage").toString(), QStringLiteral("Switch_alternate_button_on"));
    HVUtility::setSwitchButtonState(false, &button);
    EXPECT_FALSE(button.isChecked());
    EXPECT_EQ(button.property("image").toString(), QStringLiteral("Switch_button_off"));

    QWidget front;
    front.show();
    EXPECT_TRUE(HVUtility::isFrontWindow(&front));
    EXPECT_FALSE(HVUtility::isFrontWindow(nullptr));
    Program::setKind(ProgramKind::Daemon);
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
