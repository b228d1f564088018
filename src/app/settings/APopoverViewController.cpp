/*
 * Shows a help pop-up whose plain text becomes rich text with a bold phrase and a link. The
 * constructor builds the label, sets the default opener and fills in the default text;
 * setupToolTipText can replace that text through the same styling. A click on the link returns as
 * a signal and ends in the opener, which receives the localized address.
 */
#include "APopoverViewController.h"

#include "settingskeys/HVLocalizedString.h"

#include <QDesktopServices>
#include <QList>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Both phrases are searched for with case respected, so a reworded help text must keep them
// exactly or it loses its bold part or its link.
const char kKnowMore[] = "Know More";
const char kPercentage[] = "Cleanup Percentage";
const char kLink[] = "knowmore";
} // namespace

APopoverViewController::APopoverViewController(QWidget *parent) : QFrame(parent, Qt::Popup)
{
    setObjectName(QStringLiteral("cleanupPopover"));
    setFrameShape(QFrame::StyledPanel);
    setFixedSize(380, 168);
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    auto *layout = new QVBoxLayout(this);
    mTextView = new QLabel(this);
    mTextView->setObjectName(QStringLiteral("cleanupPopoverText"));
    mTextView->setWordWrap(true);
    mTextView->setTextFormat(Qt::RichText);
    mTextView->setAlignment(Qt::AlignJustify | Qt::AlignTop);
    layout->addWidget(mTextView);
    mOpener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    // The link's target is a bare word, not an address; the real one is looked up in
    // knowMoreBtnAction.
    connect(mTextView, &QLabel::linkActivated, this, [this](const QString &link) {
        if (link == QLatin1String(kLink))
            knowMoreBtnAction();
    });
    setupToolTipText(defaultText());
}

QString APopoverViewController::defaultText()
{
    return QStringLiteral(
        "Cleanup Percentage: the periodic cleanup stops when the files it would delete are more than this percentage "
        "of the files in your backup set, so that an unplugged drive or a mistake on this computer never empties your "
        "account. You can set it between 5% and 25%. Know More");
}

QString APopoverViewController::styledText(const QString &plain)
{
    // Only the first occurrence of each gets its style; a text without one
    // is shown without that part's style.
    const qsizetype more = plain.indexOf(QLatin1String(kKnowMore));
    const qsizetype bold = plain.indexOf(QLatin1String(kPercentage));
    struct Span {
        qsizetype at, length;
        QString open, close;
    };
    QList<Span> spans;
    if (bold >= 0)
        spans.append({bold, qsizetype(sizeof kPercentage - 1), QStringLiteral("<b>"), QStringLiteral("</b>")});
    if (more >= 0)   // the two words never overlap
        spans.append({more, qsizetype(sizeof kKnowMore - 1),
                      QStringLiteral("<a href=\"%1\" style=\"color:#276cba; text-decoration:none\">").arg(QLatin1String(kLink)),
                      QStringLiteral("</a>")});
    // The bold span was added first, but the link may come earlier in the text, and the loop below
    // only copies forward.
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.at < b.at; });
    QString out = QStringLiteral("<span style=\"color:#000000; font-family:'Helvetica', sans-serif; font-weight:300; "
                                 "font-size:13px\">");
    qsizetype from = 0;
    // Offsets count in the plain text, so pieces are cut first and escaped afterwards. In "See
    // Know More" the link is at 4 with length 9: "See " goes out, then the link, and from becomes
    // 13, leaving an empty tail.
    for (const Span &s : spans) {
        out += plain.mid(from, s.at - from).toHtmlEscaped();
        out += s.open + plain.mid(s.at, s.length).toHtmlEscaped() + s.close;
        from = s.at + s.length;
    }
    out += plain.mid(from).toHtmlEscaped() + QStringLiteral("</span>");
    return out;
}

void APopoverViewController::setupToolTipText(const QString &plain)
{
    mTextView->setText(styledText(plain));
}

void APopoverViewController::knowMoreBtnAction()
{
    const QUrl url(HVLocalizedString(QStringLiteral("CleanupKnowMoreURL")));
    // An invalid address, a scheme other than https or an empty opener makes the click do nothing.
    if (url.isValid() && url.scheme() == QLatin1String("https") && mOpener)
        mOpener(url);
}

void APopoverViewController::toggleBelow(QWidget *anchor)
{
    if (isVisible()) {
        hide();
        return;
    }
    // Without an anchor the pop-up's position is left as it is.
    if (anchor)
        move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    show();
}
