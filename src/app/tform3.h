#pragma once
#include <QWidget>

class QLabel;

// The splash window: borderless, 473 × 284 client area, centred on the desktop, drawn 180/255
// opaque, its whole area the stretched product picture.
class TForm3 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm3(QWidget *parent = nullptr);
    // Shows the window and paints it at once, before the event loop runs.
    void showNow();

    QLabel *Image1;
};
