/*
 * Lays captions out as radio buttons in a grid. Each button's id in the QButtonGroup equals its
 * index, so itemIndex is the checked id (-1 when none) and setItemIndex works by index. Any button
 * click emits clicked().
 */
#include "widgets/radiogroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

RadioGroup::RadioGroup(const QString &title, const QStringList &items, int columns, QWidget *parent)
    : QGroupBox(title, parent), group_(new QButtonGroup(this))
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(6, 2, 6, 2);
    // A column count below 1 becomes 1; with 3 columns, item 4 sits at row 1, column 1.
    const int cols = qMax(1, columns);
    for (int i = 0; i < items.size(); ++i) {
        auto *b = new QRadioButton(items.at(i), this);
        group_->addButton(b, i);
        grid->addWidget(b, i / cols, i % cols);
        buttons_ << b;
    }
    connect(group_, &QButtonGroup::idClicked, this, [this](int) { emit clicked(); });
}

int RadioGroup::itemIndex() const
{
    return group_->checkedId();
}

void RadioGroup::setItemIndex(int index)
{
    // Any index out of range, such as -1, clears every button instead of checking one.
    if (index < 0 || index >= buttons_.size()) {
        // An exclusive group keeps one button checked; lift that for the moment of clearing.
        group_->setExclusive(false);
        for (QRadioButton *b : buttons_)
            b->setChecked(false);
        group_->setExclusive(true);
        return;
    }
    buttons_.at(index)->setChecked(true);
}
