/*
 * Turns a QLabel into a link. The constructor and setNormalFontText apply the stored normal font
 * text, and enter and leave swap it with the hover text. hovered_ keeps a new normal look from
 * replacing the hover look while the mouse is over the label.
 */
#include "widgets/linklabel.h"
#include "widgets/fonttext.h"

#include <QMouseEvent>

LinkLabel::LinkLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent), normal_(linkNormalFontText())
{
    setCursor(Qt::PointingHandCursor);
    // A link label acts through clicked(); its text (an address from a settings file) is no markup.
    setTextFormat(Qt::PlainText);
    applyFontText(this, normal_);
}

void LinkLabel::setNormalFontText(const QString &fontText)
{
    normal_ = fontText;
    if (!hovered_)
        applyFontText(this, normal_);
}

void LinkLabel::enterEvent(QEvent *event)
{
    hovered_ = true;
    applyFontText(this, linkHoverFontText());
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent *event)
{
    hovered_ = false;
    pressed_ = false;
    applyFontText(this, normal_);
    QLabel::leaveEvent(event);
}

void LinkLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
    QLabel::mousePressEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // A release counts only when a left press began here and the release lands inside the label,
    // so dragging off cancels the click; leaving also clears pressed_.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->pos());
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (click)
        emit clicked();
}
