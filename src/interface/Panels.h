#pragma once
// The application's drawn panels and pointer-reacting buttons:
//
//   WhitePanel       a near-white rounded panel that keeps the clicks on it.
//   LogoBand         the blue band behind the logo.
//   SettingsHeader   a settings section's header, shaded while expanded.
//   TabStrip         white with a 35-point strip along its top.
//   HoverButton      the pointing hand over it (not for a disabled button
//                    tagged 567); a button tagged 99999 swaps to its hover
//                    icon while the pointer is over it.
//   RedBoxButton     a red button that lightens while the pointer is over it.
//   SecureField      the password field: its text never shows.
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

class WhitePanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

class LogoBand : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class SettingsHeader : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void setIsExpanded(bool expanded) { mExpanded = expanded; }
    bool isExpanded() const { return mExpanded; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool mExpanded = false;
};

class TabStrip : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

class HoverButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kSwapsImages = 99999;
    static constexpr int kNoHandWhenDisabled = 567;

    explicit HoverButton(QWidget *parent = nullptr);
    void setTag(int tag);
    int tag() const { return mTag; }
    void setImages(const QIcon &normal, const QIcon &hover);
    // Whether the pointing hand shows over the button now.
    bool showsHand() const;
    bool isShowingHoverImage() const { return mShowingHover; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateCursor();
    int mTag = 0;
    QIcon mNormal, mHover;
    bool mShowingHover = false;
};

class RedBoxButton : public HoverButton {
    Q_OBJECT
public:
    explicit RedBoxButton(QWidget *parent = nullptr);
    static QColor enteredColor() { return QColor(252, 102, 103); }
    static QColor exitedColor() { return QColor(206, 74, 74); }
    QColor currentColor() const { return mColor; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QColor mColor = exitedColor();
};

class SecureField : public QLineEdit {
    Q_OBJECT
public:
    explicit SecureField(QWidget *parent = nullptr);
};
