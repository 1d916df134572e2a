#include "widgets/pageparts.h"
#include "util/text.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace pageparts {

QSplitter *splitPage(QWidget *page)
{
    auto *outer = new QHBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *splitter = new QSplitter(Qt::Horizontal, page);
    splitter->setChildrenCollapsible(false);
    outer->addWidget(splitter);
    return splitter;
}

QVBoxLayout *sideColumn(QSplitter *splitter, QWidget *&panel)
{
    panel = new QWidget(splitter);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(3);
    return column;
}

QGroupBox *searchBox(const QString &title, QLineEdit *&edit, QPushButton *&button, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(6, 4, 6, 6);
    edit = new QLineEdit(box);
    button = new QPushButton(QStringLiteral("查找"), box);
    button->setFixedWidth(48);
    row->addWidget(edit, 1);
    row->addWidget(button);
    return box;
}

namespace {

// Tabs as wide as their captions plus a narrow margin, whatever padding the style would add.
class CompactTabBar : public QTabBar
{
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override
    {
        const QSize s = QTabBar::tabSizeHint(index);
        // The theme's bottom tabs have 4 pixels of padding a side, a border and a 1-pixel gap.
        return QSize(fontMetrics().horizontalAdvance(tabText(index)) + 12, s.height());
    }
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
};

class SideTabWidget : public QTabWidget
{
public:
    explicit SideTabWidget(QWidget *parent) : QTabWidget(parent) { setTabBar(new CompactTabBar(this)); }
};

} // namespace

QTabWidget *sideTabs(QWidget *parent)
{
    auto *pc = new SideTabWidget(parent);
    pc->setTabPosition(QTabWidget::South);
    QTabBar *bar = pc->tabBar();
    bar->setUsesScrollButtons(false);
    bar->setElideMode(Qt::ElideNone);
    bar->setExpanding(true);
    return pc;
}

QWidget *tabPage(QTabWidget *pc, const QString &caption)
{
    auto *page = new QWidget(pc);
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(4);
    pc->addTab(page, caption);
    return page;
}

void selectTitle(QComboBox *box, const QString &title)
{
    const QString wanted = lexorin::trimText(title);
    if (wanted.isEmpty())
        return;
    for (int i = 0; i < box->count(); ++i)
        if (lexorin::trimText(box->itemText(i)) == wanted) {
            box->setCurrentIndex(i);
            return;
        }
}

} // namespace pageparts
