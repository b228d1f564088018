// The drawn panels and the pointer-reacting buttons.
#include "InterfaceTestSupport.h"

#include "interface/Panels.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QEnterEvent>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// Builds one window with the drawn panels and the buttons, then sends enter and leave events
// straight to the widgets, so no real pointer is needed. Button state is read back through
// accessors, while the header and logo are judged by pixels of a grabbed image. The steps run in
// order on the same widgets, and the final picture shows them as the checks left them.
TEST(PanelsTest, HoverTagsAndPanels)
{
    QWidget window;
    window.resize(320, 300);
    auto *layout = new QVBoxLayout(&window);
    auto *logo = new LogoBand(&window);
    logo->setFixedHeight(40);
    layout->addWidget(logo);
    auto *header = new SettingsHeader(&window);
    header->setFixedHeight(30);
    header->setIsExpanded(true);
    layout->addWidget(header);
    auto *panel = new WhitePanel(&window);
    panel->setFixedHeight(60);
    layout->addWidget(panel);
    auto *swapping = new HoverButton(&window);
    swapping->setText(QStringLiteral("Hover"));
    // The tag selects the behaviour: this button changes its image under the pointer, while the
    // one tagged kNoHandWhenDisabled gives up its hand cursor once disabled.
    swapping->setTag(HoverButton::kSwapsImages);
    QPixmap a(16, 16), b(16, 16);
    a.fill(Qt::gray);
    b.fill(Qt::blue);
    swapping->setImages(QIcon(a), QIcon(b));
    layout->addWidget(swapping);
    auto *locked = new HoverButton(&window);
    locked->setText(QStringLiteral("Locked"));
    locked->setTag(HoverButton::kNoHandWhenDisabled);
    layout->addWidget(locked);
    auto *red = new RedBoxButton(&window);
    red->setText(QStringLiteral("Remove"));
    red->setFixedHeight(28);
    layout->addWidget(red);
    auto *secure = new SecureField(&window);
    secure->setText(QStringLiteral("secret"));
    layout->addWidget(secure);
    window.show();
    QApplication::processEvents();
    // The open header's shade reaches its square corners.
    const QImage headerShot = header->grab().toImage();
    EXPECT_EQ(headerShot.pixelColor(0, 0), QColor(234, 240, 244));
    EXPECT_EQ(headerShot.pixelColor(headerShot.width() - 1, 0), QColor(234, 240, 244));

    EXPECT_TRUE(swapping->showsHand());
    EXPECT_EQ(swapping->cursor().shape(), Qt::PointingHandCursor);
    // sendEvent delivers at once and does not take ownership, so the result can be read on the
    // next line and the same event serves the red button later.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(swapping, &enter);
    EXPECT_TRUE(swapping->isShowingHoverImage());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(swapping, &leave);
    EXPECT_FALSE(swapping->isShowingHoverImage());

    EXPECT_TRUE(locked->showsHand());
    // Disabling alone has to take the hand away, with no further pointer event to trigger it.
    locked->setEnabled(false);
    EXPECT_FALSE(locked->showsHand());
    EXPECT_NE(locked->cursor().shape(), Qt::PointingHandCursor);

    // The resting colour is checked first, so the entered colour below is known to come from the
    // event.
    EXPECT_EQ(red->currentColor(), RedBoxButton::exitedColor());
    QApplication::sendEvent(red, &enter);
    EXPECT_EQ(red->currentColor(), RedBoxButton::enteredColor());
    EXPECT_EQ(secure->echoMode(), QLineEdit::Password);
    EXPECT_EQ(logo->grab().toImage().pixelColor(5, 2).blue() > 150, true);
    const QDir shots(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    QDir().mkpath(shots.path());
    EXPECT_TRUE(window.grab().save(shots.filePath(QStringLiteral("panels-and-hover.png"))));
}
