/*
 * Builds the fixed-size raised wait panel, hidden at first, and paints all of it itself: a grey
 * fill, an hourglass outlined with a blue gradient, and two lines of text, with the frame last.
 */
#include "widgets/waitpanel.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

WaitPanel::WaitPanel(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("cfshow"));
    setFixedSize(337, 151);
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Raised);
    // Hidden until showCentred(), so creating it with a parent does not cover the page.
    hide();
}

void WaitPanel::showCentred()
{
    // Uses integer halves of the size difference; with no parent the panel keeps its place.
    if (QWidget *p = parentWidget())
        move((p->width() - width()) / 2, (p->height() - height()) / 2);
    show();
    raise();
    // repaint() paints synchronously, so the panel appears before control returns to the event
    // loop.
    repaint();
}

void WaitPanel::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(0xC0, 0xC0, 0xC0));

    // An hourglass on the left, the request on the right.
    const QRectF glass(28, 35, 52, 80);
    QLinearGradient g(glass.topLeft(), glass.bottomRight());
    g.setColorAt(0, QColor(0x1F, 0x4E, 0x9A));
    g.setColorAt(1, QColor(0x0B, 0x2A, 0x5C));
    QPainterPath hg;
    hg.moveTo(glass.left(), glass.top());
    hg.lineTo(glass.right(), glass.top());
    // The waist is 8 pixels wide, 4 either side of the glass centre at (54, 75).
    hg.lineTo(glass.center().x() + 4, glass.center().y());
    hg.lineTo(glass.right(), glass.bottom());
    hg.lineTo(glass.left(), glass.bottom());
    hg.lineTo(glass.center().x() - 4, glass.center().y());
    hg.closeSubpath();
    p.setPen(QPen(g, 4));
    p.setBrush(QColor(0xF4, 0xE3, 0xA1));
    p.drawPath(hg);

    p.setPen(QColor(0x0B, 0x2A, 0x5C));
    QFont f = font();
    f.setPointSize(12);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(100, 40, 220, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("正在加载数据……"));
    f.setPointSize(9);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(100, 76, 225, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("函数较多时需要一点时间，请稍候。"));
    // Called last so the raised frame is drawn over the fill.
    QFrame::paintEvent(event);
}
