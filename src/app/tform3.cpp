/*
 * Shows the start-up splash: a frameless, top-most window filled by the scaled splash picture and
 * centred on the primary screen.
 */
#include "app/tform3.h"
#include "app/theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

TForm3::TForm3(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    initAppResources();
    setObjectName(QStringLiteral("Form3"));
    setFixedSize(473, 284);
    // 180/255 makes the window about 71% opaque.
    setWindowOpacity(180.0 / 255.0);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    Image1 = new QLabel(this);
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap(QStringLiteral(":/art/splash.png")));
    box->addWidget(Image1);
    // With no primary screen, the window stays at its default position.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect r = rect();
        r.moveCenter(screen->geometry().center());
        move(r.topLeft());
    }
}

void TForm3::showNow()
{
    show();
    // repaint paints at once and processEvents runs the pending show and paint events, so the
    // splash appears before the caller returns to any event loop.
    repaint();
    QApplication::processEvents();
}
