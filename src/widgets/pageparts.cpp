/*
 * Builds the pieces the data pages and maintenance windows share: layout helpers (splitter, side
 * columns, bottom tab controls, search and rename boxes, row grids) and handlers for common
 * actions (keyword and exact search, tree and list clicks, reading names). The handlers take the
 * page's own steps as callbacks such as clear and show. Bad input is reported through
 * platform::showMessage before returning. Every widget is created with a parent, so Qt's
 * parent-child ownership decides its lifetime.
 */
#include "widgets/pageparts.h"
#include "platform/msg.h"
#include "widgets/browsetree.h"
#include "util/text.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace pageparts {

QSplitter *splitPage(QWidget *page)
{
    auto *outer = new QHBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *splitter = new QSplitter(Qt::Horizontal, page);
    // Children cannot collapse to zero width, so a side column cannot be dragged out of sight.
    splitter->setChildrenCollapsible(false);
    outer->addWidget(splitter);
    return splitter;
}

QVBoxLayout *sideColumn(QSplitter *splitter, QWidget *&panel)
{
    // Parenting the panel to the splitter makes it the splitter's next column; the caller gets the
    // panel through the reference and fills the returned layout.
    panel = new QWidget(splitter);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(3);
    return column;
}

void clearButton(QLineEdit *edit)
{
    // The initial visibility matches the text the field already holds.
    QAction *clear = edit->addAction(edit->style()->standardIcon(QStyle::SP_LineEditClearButton), QLineEdit::TrailingPosition);
    clear->setObjectName(QStringLiteral("clearText"));
    clear->setVisible(!edit->text().isEmpty());
    QObject::connect(clear, &QAction::triggered, edit, &QLineEdit::clear);
    // The lambda keeps the button's visibility in step with the text; with clear as its context,
    // the connection ends when the action is destroyed.
    QObject::connect(edit, &QLineEdit::textChanged, clear, [clear](const QString &text) { clear->setVisible(!text.isEmpty()); });
}

QGroupBox *searchBox(const QString &title, QLineEdit *&edit, QPushButton *&button, QWidget *parent)
{
    auto *box = new QGroupBox(title, parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(6, 4, 6, 6);
    edit = new QLineEdit(box);
    button = new QPushButton(QStringLiteral("查找"), box);
    // The fixed width keeps the button narrow, and stretch factor 1 gives all remaining width to
    // the field.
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
        // Only the height of the style's hint is kept; the width is the caption's advance plus 12
        // pixels, so a caption 36 pixels wide gets a 48-pixel tab.
        const QSize s = QTabBar::tabSizeHint(index);
        // The theme's bottom tabs have 4 pixels of padding a side, a border and a 1-pixel gap.
        return QSize(fontMetrics().horizontalAdvance(tabText(index)) + 12, s.height());
    }
    // The minimum equals the hint, so the bar never squeezes a tab below its caption width.
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }
};

class SideTabWidget : public QTabWidget
{
public:
    // setTabBar is protected in QTabWidget, which is why this subclass exists; the bar is replaced
    // before any tab is added.
    explicit SideTabWidget(QWidget *parent) : QTabWidget(parent) { setTabBar(new CompactTabBar(this)); }
};

} // namespace

QTabWidget *sideTabs(QWidget *parent)
{
    auto *pc = new SideTabWidget(parent);
    pc->setTabPosition(QTabWidget::South);
    QTabBar *bar = pc->tabBar();
    // Without scroll arrows or eliding, every caption stays whole; expanding tabs share the bar's
    // spare width.
    bar->setUsesScrollButtons(false);
    bar->setElideMode(Qt::ElideNone);
    bar->setExpanding(true);
    return pc;
}

void focusSearchBoxes(QTabWidget *pc, const QList<QWidget *> &boxes)
{
    // Only on a page that shows: a hidden one must not take the focus from the visible one.
    QObject::connect(pc, &QTabWidget::currentChanged, pc, [pc, boxes](int i) {
        // value(i) gives null for an index outside the list, including -1 when no tab remains, so
        // tabs without a box are skipped.
        QWidget *box = boxes.value(i);
        if (box && pc->isVisible())
            box->setFocus(Qt::TabFocusReason);
    });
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
    // A blank title returns early, so it never selects a blank item.
    const QString wanted = lexorin::trimText(title);
    if (wanted.isEmpty())
        return;
    // Both sides are trimmed, so "Delphi " matches an item "Delphi".
    for (int i = 0; i < box->count(); ++i)
        if (lexorin::trimText(box->itemText(i)) == wanted) {
            box->setCurrentIndex(i);
            return;
        }
}

void keywordSearch(QLineEdit *edit, QListWidget *list, const std::function<void()> &clear,
                   const std::function<bool(const QString &, QStringList &)> &search)
{
    const QString keyword = lexorin::trimText(edit->text());
    if (keyword.isEmpty()) {
        platform::showMessage(list, QStringLiteral("请输入要查找的关键词"));
        return;
    }
    // size() counts UTF-16 units: a keyword of "ab" passes and "a" is refused.
    if (keyword.size() < 2) {
        platform::showMessage(list, QStringLiteral("最少要输入两个字符查询才有意义"));
        return;
    }
    // The list and the detail are emptied before searching, so a failed search leaves both empty.
    list->clear();
    clear();
    // A false result from search leaves the list empty with no further message, because search has
    // already told the user.
    platform::runGuarded(list, [&] {
        QStringList names;
        if (!search(keyword, names))
            return;
        list->addItems(names);
        // This is checked after addItems, so the message appears only when the search ran but
        // found nothing.
        if (list->count() == 0)
            platform::showMessage(list, QStringLiteral("没有找到任何类似函数"));
    });
}

void showTreeNode(BrowseTree *tree, bool copyName, const std::function<void()> &clear,
                  const std::function<void(const QString &)> &show)
{
    QTreeWidgetItem *node = tree->currentItem();
    if (!node)
        return;
    clear();
    // Root nodes have no parent, so their text counts as empty and a click on a category only
    // clears the detail.
    const QString text = node->parent() ? node->text(0) : QString();
    if (lexorin::trimText(text).isEmpty())
        return;
    if (copyName)
        QApplication::clipboard()->setText(text);
    show(text);
}

bool renameNames(QLineEdit *oldField, QLineEdit *newField, QString &oldName, QString &newName)
{
    // The old name is checked first, so the user sees only one message at a time.
    oldName = lexorin::trimText(oldField->text());
    if (oldName.isEmpty()) {
        platform::showMessage(oldField, QStringLiteral("还没有选中想要修改的类别，请重新选择"));
        return false;
    }
    newName = lexorin::trimText(newField->text());
    if (newName.isEmpty()) {
        platform::showMessage(oldField, QStringLiteral("请输入新的类别名称，注意不能与原先的重复"));
        return false;
    }
    return true;
}

void exactSearch(BrowseTree *tree, const QString &text, const std::function<void()> &show)
{
    // Unlike the other helpers, a blank text returns silently.
    if (lexorin::trimText(text).isEmpty())
        return;
    // show runs only when revealCaption reports a matching node.
    if (tree->revealCaption(text))
        show();
    else
        platform::showMessage(tree, QStringLiteral("找不到该函数资料"));
}

QString shownName(QLineEdit *nameField)
{
    const QString name = lexorin::trimText(nameField->text());
    // The empty name is still returned, so the caller must test it before using it.
    if (name.isEmpty())
        platform::showMessage(nameField, QStringLiteral("您还没有选定任何函数哦"));
    return name;
}

void showListItem(QListWidget *list, const std::function<void(const QString &)> &show)
{
    const QListWidgetItem *item = list->currentItem();
    // Only the blank test uses the trimmed text; show receives the item text as it stands.
    if (item && !lexorin::trimText(item->text()).isEmpty())
        show(item->text());
}

QTableWidget *rowGrid(int rows, int columns, QWidget *parent)
{
    auto *grid = new QTableWidget(rows, columns, parent);
    grid->verticalHeader()->hide();
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Column 1 stretches over the width left after column 0's 48 pixels.
    grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    grid->setColumnWidth(0, 48);
    return grid;
}

QGroupBox *renameBox(QLineEdit *&oldName, QLineEdit *&newName, QPushButton *&button, QWidget *parent)
{
    auto *box = new QGroupBox(QStringLiteral("类别改名"), parent);
    // A single column: each label sits above its field in rows 0 to 3, and the button is in row 4,
    // aligned right.
    auto *g = new QGridLayout(box);
    oldName = new QLineEdit(box);
    newName = new QLineEdit(box);
    button = new QPushButton(QStringLiteral("确定修改"), box);
    g->addWidget(new QLabel(QStringLiteral("当前选中的类别："), box), 0, 0);
    g->addWidget(oldName, 1, 0);
    g->addWidget(new QLabel(QStringLiteral("新类别名："), box), 2, 0);
    g->addWidget(newName, 3, 0);
    g->addWidget(button, 4, 0, Qt::AlignRight);
    return box;
}

void addCategoryRoots(QTreeWidget *tree, const QStringList &titles, const QVector<QStringList> &members)
{
    for (int i = 0; i < titles.size(); ++i) {
        auto *root = new QTreeWidgetItem(QStringList{lexorin::trimText(titles.at(i))});
        QList<QTreeWidgetItem *> children;
        // members.value(i) is an empty list when members is shorter than titles, so such a root
        // has no children; member names are not trimmed, unlike titles.
        for (const QString &name : members.value(i))
            children << new QTreeWidgetItem(QStringList{name});
        root->addChildren(children);
        tree->addTopLevelItem(root);
    }
}

} // namespace pageparts
