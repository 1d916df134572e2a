#pragma once
#include <QFrame>

// The panel that asks the user to wait while a page is being built: 337 × 151, silver, hidden
// until a page shows it. It draws its own picture, so it needs no image files.
class WaitPanel : public QFrame
{
    Q_OBJECT
public:
    explicit WaitPanel(QWidget *parent = nullptr);
    // Centres the panel on its parent, shows it and paints it at once.
    void showCentred();

protected:
    void paintEvent(QPaintEvent *event) override;
};
