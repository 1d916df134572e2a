#pragma once
#include <QGroupBox>
#include <QList>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

// A titled group of radio buttons in columns with one chosen item, addressed by index.
// clicked() follows a choice by the user; setItemIndex() does not emit it, so a handler that
// selects an item runs the click handler itself.
class RadioGroup : public QGroupBox
{
    Q_OBJECT
public:
    RadioGroup(const QString &title, const QStringList &items, int columns, QWidget *parent = nullptr);

    int itemIndex() const;          // -1 when none is chosen
    void setItemIndex(int index);   // -1 clears the choice
    int count() const { return buttons_.size(); }
    QRadioButton *button(int index) const { return buttons_.value(index); }

signals:
    void clicked();

private:
    QButtonGroup *group_;
    QList<QRadioButton *> buttons_;
};
