/*
 * Builds the help window as one scrolling web browser filling a margin-free layout. A topic is
 * loaded by navigating first. The window is then centred on its owner's window if it is still
 * hidden, and finally shown and raised.
 */
#include "app/helpform.h"
#include "app/browser.h"
#include "util/mylib.h"

#include <QVBoxLayout>

THelpForm::THelpForm(QWidget *owner) : QWidget(owner, Qt::Window)
{
    setObjectName(QStringLiteral("HelpForm"));
    setWindowTitle(QStringLiteral("Lexorin 使用帮助"));
    resize(880, 640);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    TWebBrowser::Options o;
    o.scrollBars = true;
    wb = new TWebBrowser(o, this);
    box->addWidget(wb);
}

QUrl THelpForm::defaultTopic()
{
    return QUrl::fromLocalFile(Tmylib::shippedpath() + QStringLiteral("help/index.htm"));
}

void THelpForm::showTopic(const QUrl &url)
{
    wb->Navigate(url);
    // Only a hidden window is recentred, so a help window the user has moved stays where it is for
    // later topics.
    if (!isVisible() && parentWidget()) {
        QRect r = geometry();
        r.moveCenter(parentWidget()->window()->geometry().center());
        move(r.topLeft());
    }
    show();
    raise();
    activateWindow();
}
