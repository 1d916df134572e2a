#pragma once
#include <QLabel>

// A label that acts as a link: hand cursor, clicked() on a left click, and the hover look of
// the program's links (bold underlined red under the mouse, its normal font text otherwise).
class LinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LinkLabel(const QString &text, QWidget *parent = nullptr);
    // The look outside hovering (default "宋体,134,9,[],[clGreen]").
    void setNormalFontText(const QString &fontText);
    const QString &normalFontText() const { return normal_; }
    bool hovered() const { return hovered_; }

signals:
    void clicked();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString normal_;
    bool hovered_ = false;
    bool pressed_ = false;
};
