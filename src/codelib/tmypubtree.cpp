/*
 * Maintains a category tree stored in the user-database table named by treename. The tree widget
 * shows the categories, and the toolbar either opens one of three pages (new top category, new
 * sub-category, rename) or deletes the selected node. The page buttons write through codequery.
 * Every write goes through applyChange, and only a completed write closes its page, reports
 * success and rebuilds the tree from the database through initree. The page buttons read the
 * tree's selection at the moment they are pressed, and tv1Click keeps the labels and the rename
 * field in step with that selection.
 */
#include "codelib/tmypubtree.h"
#include "codelib/cattree.h"
#include "codelib/codequery.h"
#include "platform/msg.h"
#include "storage/datamodules.h"
#include "storage/db.h"
#include "util/text.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using lexorin::trimText;

// Creates a text-only button owned by the bar and appends it to the bar, so the constructor only
// keeps the returned pointer.
static QToolButton *toolButton(QToolBar *bar, const QString &caption)
{
    auto *b = new QToolButton(bar);
    b->setText(caption);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addWidget(b);
    return b;
}

Tmypubtree::Tmypubtree(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("mypubtree"));
    setWindowTitle(QStringLiteral("类目维护"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    auto *bar = new QToolBar(this);
    ToolButton1 = toolButton(bar, QStringLiteral("新增主类"));
    ToolButton2 = toolButton(bar, QStringLiteral("新增子类"));
    ToolButton3 = toolButton(bar, QStringLiteral("删除选定节点"));
    ToolButton4 = toolButton(bar, QStringLiteral("修改选定节点"));
    v->addWidget(bar);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(6, 0, 6, 0);
    tv1 = new QTreeWidget(this);
    tv1->setObjectName(QStringLiteral("tv1"));
    tv1->setHeaderHidden(true);
    // No in-place editing: nothing here stores a caption edited in the tree, so renames go through
    // the third page instead.
    tv1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tv1->setFixedWidth(220);
    body->addWidget(tv1);

    // The pages' place stays when none is shown, so the tree keeps its spot.
    auto *holder = new QWidget(this);
    auto *hl = new QVBoxLayout(holder);
    hl->setContentsMargins(0, 0, 0, 0);
    pages = new QTabWidget(holder);
    hl->addWidget(pages);
    // Each page holds a group box above a stretch, so its fields sit at the top; the lambda
    // returns the box's layout for the caller to fill.
    auto group = [](QWidget *page, const QString &title) {
        auto *pv = new QVBoxLayout(page);
        auto *g = new QGroupBox(title, page);
        pv->addWidget(g);
        pv->addStretch(1);
        return new QVBoxLayout(g);
    };
    // Adds a right-aligned OK button and a cancel button, and passes both back through the
    // reference parameters into the member pointers that the connections below rely on.
    auto buttons = [](QVBoxLayout *l, QPushButton *&ok, QPushButton *&cancel, const QString &okText, QWidget *p) {
        auto *h = new QHBoxLayout;
        ok = new QPushButton(okText, p);
        cancel = new QPushButton(QStringLiteral("取消"), p);
        h->addStretch(1);
        h->addWidget(ok);
        h->addWidget(cancel);
        l->addLayout(h);
    };

    auto *p1 = new QWidget(pages);
    QVBoxLayout *l1 = group(p1, QStringLiteral("请输入类别名"));
    Edit1 = new QLineEdit(p1);
    l1->addWidget(Edit1);
    buttons(l1, SpeedButton1, SpeedButton6, QStringLiteral("确定增加"), p1);
    pages->addTab(p1, QStringLiteral("新增主类"));

    auto *p2 = new QWidget(pages);
    QVBoxLayout *l2 = group(p2, QStringLiteral("新增子类"));
    auto *r2 = new QHBoxLayout;
    r2->addWidget(new QLabel(QStringLiteral("当前选定父类:"), p2));
    Label2 = new QLabel(p2);
    Label2->setTextFormat(Qt::PlainText); // category names are the user's data
    Label2->setStyleSheet(QStringLiteral("color: green"));
    r2->addWidget(Label2, 1);
    l2->addLayout(r2);
    l2->addWidget(new QLabel(QStringLiteral("请输入子类名:"), p2));
    Edit2 = new QLineEdit(p2);
    l2->addWidget(Edit2);
    buttons(l2, SpeedButton2, SpeedButton5, QStringLiteral("确定增加"), p2);
    pages->addTab(p2, QStringLiteral("新增子类"));

    auto *p3 = new QWidget(pages);
    QVBoxLayout *l3 = group(p3, QStringLiteral("修改类别名"));
    auto *r3 = new QHBoxLayout;
    r3->addWidget(new QLabel(QStringLiteral("当前选定的类别为："), p3));
    Label5 = new QLabel(p3);
    Label5->setTextFormat(Qt::PlainText);
    r3->addWidget(Label5, 1);
    l3->addLayout(r3);
    l3->addWidget(new QLabel(QStringLiteral("请输入新的类别名："), p3));
    Edit3 = new QLineEdit(p3);
    l3->addWidget(Edit3);
    buttons(l3, SpeedButton3, SpeedButton4, QStringLiteral("确定修改"), p3);
    pages->addTab(p3, QStringLiteral("修改类别名"));
    body->addWidget(holder, 1);
    v->addLayout(body, 1);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->addWidget(new QLabel(QStringLiteral("注意:树形目录中选中哪个就是在该类下添加子类的"), StatusBar1));
    v->addWidget(StatusBar1);
    setFixedSize(560, 380);

    connect(ToolButton1, &QToolButton::clicked, this, &Tmypubtree::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &Tmypubtree::ToolButton2Click);
    connect(ToolButton3, &QToolButton::clicked, this, &Tmypubtree::ToolButton3Click);
    connect(ToolButton4, &QToolButton::clicked, this, &Tmypubtree::ToolButton4Click);
    connect(tv1, &QTreeWidget::itemClicked, this, &Tmypubtree::tv1Click);
    connect(SpeedButton1, &QPushButton::clicked, this, &Tmypubtree::SpeedButton1Click);
    connect(SpeedButton2, &QPushButton::clicked, this, &Tmypubtree::SpeedButton2Click);
    connect(SpeedButton3, &QPushButton::clicked, this, &Tmypubtree::SpeedButton3Click);
    // Every cancel button only hides the pages, so nothing typed on a page is written.
    for (QPushButton *b : {SpeedButton4, SpeedButton5, SpeedButton6})
        connect(b, &QPushButton::clicked, this, &Tmypubtree::hidePages);
    // Enter in a page's field acts as that page's button; no button is a default one, which
    // the dialog would press instead (a hidden page's, for the sub-category field).
    for (QPushButton *b : {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4, SpeedButton5, SpeedButton6})
        b->setAutoDefault(false);
    connect(Edit1, &QLineEdit::returnPressed, this, &Tmypubtree::SpeedButton1Click);
    connect(Edit2, &QLineEdit::returnPressed, this, &Tmypubtree::SpeedButton2Click);
    connect(Edit3, &QLineEdit::returnPressed, this, &Tmypubtree::SpeedButton3Click);
    // The dialog opens with no page shown, so shownPage() reads -1 until a toolbar button picks a
    // page.
    hidePages();
}

int Tmypubtree::shownPage() const
{
    // A hidden tab widget counts as no page, whatever current index it still holds.
    return pages->isHidden() ? -1 : pages->currentIndex();
}

void Tmypubtree::showOnly(int page)
{
    // Only the chosen tab is left visible, so the user cannot switch to another page's button; for
    // example, showOnly(1) shows just the sub-category tab.
    for (int i = 0; i < pages->count(); ++i)
        pages->setTabVisible(i, i == page);
    pages->setCurrentIndex(page);
    pages->show();
}

void Tmypubtree::hidePages()
{
    pages->hide();
}

QTreeWidgetItem *Tmypubtree::selectedNode() const
{
    // With several items selected only the first counts; with none selected it returns nullptr,
    // which each caller checks.
    const QList<QTreeWidgetItem *> sel = tv1->selectedItems();
    return sel.isEmpty() ? nullptr : sel.first();
}

QTreeWidgetItem *Tmypubtree::usableNode() const
{
    QTreeWidgetItem *n = selectedNode();
    if (!n)
        return nullptr;
    const QString caption = trimText(n->text(0));
    // The caption is compared after trimming, so a blank-only caption or a padded "列出全部" is
    // refused as well.
    return caption.isEmpty() || caption == QStringLiteral("列出全部") ? nullptr : n;
}

bool Tmypubtree::checktable(const QString &table)
{
    return codequery::checktable(*dm(), table);
}

void Tmypubtree::initree()
{
    // The table is checked, and created when missing, before any read; on failure the tree is left
    // as it was and only the message appears.
    if (!checktable(treename)) {
        platform::showMessage(this, QStringLiteral("数据库出错,请联系开发商解决"));
        return;
    }
    // Both steps run in one guarded call; the tree is filled from ADOQuery1 with topcaption and
    // the trimmed table name.
    platform::runGuarded(this, [this] {
        dm()->openconnuser();
        cattree::initree(tv1, dm()->ADOQuery1, topcaption, trimText(treename), cattree::Icons::Maintenance);
    });
}

void Tmypubtree::rebuild()
{
    initree();
    // Focus returns to the tree after each rebuild, and a rebuild follows every successful write.
    tv1->setFocus();
}

void Tmypubtree::tv1Click()
{
    // Reads the selection rather than the clicked item; both pages' labels and the rename field
    // then show that node's caption.
    QTreeWidgetItem *n = selectedNode();
    if (!n)
        return;
    Label2->setText(n->text(0));
    Label5->setText(n->text(0));
    Edit3->setText(n->text(0));
}

void Tmypubtree::ToolButton1Click()
{
    Edit1->clear();
    showOnly(0);
    Edit1->setFocus();
}

void Tmypubtree::ToolButton2Click()
{
    // A blank or "列出全部" node cannot be a parent. Nodes at level 0 or 1 may take children: a
    // level-1 node gets a level-2 child, while a level-2 node is refused.
    QTreeWidgetItem *n = usableNode();
    if (!n) {
        platform::showMessage(this, QStringLiteral("尚未选择任何主类进行添加子类"));
        return;
    }
    if (cattree::level(n) >= 2) {
        platform::showMessage(this, QStringLiteral("不能在此类下面继续添加子类了，最多只能有一层的子类"));
        return;
    }
    Label2->setText(n->text(0));
    Edit2->clear();
    showOnly(1);
    Edit2->setFocus();
}

void Tmypubtree::ToolButton4Click()
{
    QTreeWidgetItem *n = usableNode();
    if (!n) {
        platform::showMessage(this, QStringLiteral("尚未选择任何要修改的类别名"));
        return;
    }
    // A node at level 0 cannot be renamed; SpeedButton3Click checks the same rule again because
    // the selection may change while the page is open.
    if (cattree::level(n) == 0) {
        platform::showMessage(this, QStringLiteral("根类别名不能修改"));
        return;
    }
    Label5->setText(n->text(0));
    Edit3->setText(n->text(0));
    showOnly(2);
    Edit3->setFocus();
}

void Tmypubtree::SpeedButton1Click()
{
    const QString name = trimText(Edit1->text());
    if (name.isEmpty()) {
        platform::showMessage(this, QStringLiteral("尚未输入类别名"));
        return;
    }
    // A top category is stored with pid -1 and lev 0; on failure the page stays open with the name
    // still typed, ready for another try.
    if (!applyChange([&](Query &q) { codequery::addCategory(q, trimText(treename), name, -1, 0); }))
        return;
    hidePages();
    platform::showMessage(this, QStringLiteral("添加完毕了"));
    rebuild();
}

// Runs one write on the user database; false when it failed (the error box has been shown).
bool Tmypubtree::applyChange(const std::function<void(Query &)> &write)
{
    bool done = false;
    platform::runGuarded(this, [&] {
        dm()->openconnuser();
        write(dm()->ADOQuery1);
        // done is set only after write returns inside the guarded call; if the lambda stops early,
        // applyChange returns false.
        done = true;
    });
    return done;
}

void Tmypubtree::SpeedButton2Click()
{
    const QString name = trimText(Edit2->text());
    if (name.isEmpty()) {
        platform::showMessage(this, QStringLiteral("请输入要增加的子类名"));
        return;
    }
    // The parent is whatever is selected when the button is pressed; Label2 follows that selection
    // through tv1Click.
    QTreeWidgetItem *parent = selectedNode();
    if (!parent) {
        platform::showMessage(this, QStringLiteral("您还没有选定任何父类哦"));
        return;
    }
    const int lev = cattree::level(parent);
    if (lev >= 2) {
        platform::showMessage(this, QStringLiteral("不能在此类下面继续添加子类了，最多只能有一层的子类"));
        return;
    }
    if (!applyChange([&](Query &q) {
            // The child's pid is the parent's cattree::nodeIndex and its lev is one more than the
            // parent's, so a level-1 parent gives lev 2.
            codequery::addCategory(q, trimText(treename), name, cattree::nodeIndex(parent), lev + 1);
        }))
        return;
    hidePages();
    platform::showMessage(this, QStringLiteral("添加完毕了"));
    rebuild();
}

void Tmypubtree::SpeedButton3Click()
{
    const QString name = trimText(Edit3->text());
    if (name.isEmpty()) {
        platform::showMessage(this, QStringLiteral("请输入新的类别名"));
        return;
    }
    QTreeWidgetItem *n = selectedNode();
    if (!n) {
        platform::showMessage(this, QStringLiteral("您还没有选定任何要修改的类别名哦"));
        return;
    }
    if (cattree::level(n) == 0) {
        platform::showMessage(this, QStringLiteral("根目录名不能修改"));
        return;
    }
    // The question comes only after every check has passed; answering no leaves the page open with
    // the new name still in it.
    if (!platform::askYesNo(this, QStringLiteral("确定要修改吗?"), QStringLiteral("修改确认")))
        return;
    // The row renamed is the one for the selected node's nodeIndex at the time the button is
    // pressed.
    if (!applyChange([&](Query &q) { codequery::renameCategory(q, trimText(treename), cattree::nodeIndex(n), name); }))
        return;
    platform::showMessage(this, QStringLiteral("修改完毕"));
    hidePages();
    rebuild();
}

void Tmypubtree::ToolButton3Click()
{
    QTreeWidgetItem *n = usableNode();
    if (!n) {
        platform::showMessage(this, QStringLiteral("尚未选择任何主类要删除的类别哦"));
        return;
    }
    // Only a node with no children in the tree may be deleted.
    if (n->childCount() > 0) {
        platform::showMessage(this, QStringLiteral("该节点下面还有子节点不能删除哦"));
        return;
    }
    // The first top-level item is always kept, whatever its caption.
    if (tv1->indexOfTopLevelItem(n) == 0) {
        platform::showMessage(this, QStringLiteral("根目录不能删除哦"));
        return;
    }
    if (!platform::askYesNo(this, QStringLiteral("确定要删除当前选定的节点吗?"), QStringLiteral("删除确认")))
        return;
    if (!applyChange([&](Query &q) { codequery::deleteCategory(q, trimText(treename), cattree::nodeIndex(n)); }))
        return;
    platform::showMessage(this, QStringLiteral("删除完毕"));
    // No page is hidden here because deletion uses none, so a page that was open before stays
    // open.
    rebuild();
}
