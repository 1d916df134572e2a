/*
 * Implements the code-library page. The constructor builds the widgets and connects them to the
 * handlers. Clicking a category lists its articles one page at a time, using counters shared
 * through MainState (mytotal, PageNo, PageCount, nowkey), or lists them all at once when CheckBox1
 * is ticked. The title search fills the same grid, and listing_ remembers which kind of list is
 * shown so that a delete can list it again. The editor tab serves both new and existing articles:
 * the text of sb19 tells which, and a snapshot of title and body detects unsaved changes. Every
 * database step runs inside platform::runGuarded on the query returned by userQuery.
 */
#include "codelib/codepage.h"
#include "codelib/cattree.h"
#include "codelib/codequery.h"
#include "codelib/tmypubtree.h"
#include "platform/msg.h"
#include "storage/datamodules.h"
#include "storage/db.h"
#include "util/body.h"
#include "util/text.h"
#include "widgets/linklabel.h"
#include "widgets/mainstate.h"
#include "widgets/pageparts.h"
#include "widgets/savefirst.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

TCodePage::TCodePage(MainState *st, QWidget *parent) : QWidget(parent), state(st)
{
    setObjectName(QStringLiteral("TabSheet5"));
    splitter = pageparts::splitPage(this);

    // Left: categories and the title search.
    QVBoxLayout *left = pageparts::sideColumn(splitter, leftPanel);
    auto *header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("代码分类："), leftPanel));
    header->addStretch(1);
    Label9 = new LinkLabel(QStringLiteral("分类设置"), leftPanel);
    Label9->setObjectName(QStringLiteral("Label9"));
    header->addWidget(Label9);
    left->addLayout(header);
    rv1 = new QTreeWidget(leftPanel);
    rv1->setObjectName(QStringLiteral("rv1"));
    rv1->setHeaderHidden(true);
    rv1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    left->addWidget(rv1, 1);
    searchGroup = new QGroupBox(QStringLiteral("请输入要查找的关键字"), leftPanel);
    auto *sr = new QHBoxLayout(searchGroup);
    sr->setContentsMargins(6, 4, 6, 6);
    Edit9 = new QLineEdit(searchGroup);
    SpeedButton14 = new QPushButton(QStringLiteral("查找"), searchGroup);
    SpeedButton14->setFixedWidth(48);
    sr->addWidget(Edit9, 1);
    sr->addWidget(SpeedButton14);
    left->addWidget(searchGroup);

    // Right: the list page and the editor page.
    wpc2 = new QTabWidget(splitter);
    wpc2->setObjectName(QStringLiteral("wpc2"));

    auto *listPage = new QWidget(wpc2);
    auto *lv = new QVBoxLayout(listPage);
    lv->setContentsMargins(4, 4, 4, 4);
    auto *gridRow = new QHBoxLayout;
    // The grid starts with one blank row, and emptyGrid and fillRows keep at least one row.
    ag1 = new QTableWidget(1, 4, listPage);
    ag1->setObjectName(QStringLiteral("ag1"));
    ag1->setHorizontalHeaderLabels({QStringLiteral("序号"), QStringLiteral("文章标题"),
                                    QStringLiteral("最后修改日期"), QStringLiteral("ID号")});
    ag1->verticalHeader()->hide();
    ag1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ag1->setSelectionMode(QAbstractItemView::SingleSelection);
    ag1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ag1->setColumnWidth(0, 45);
    ag1->setColumnWidth(1, 390);
    ag1->setColumnWidth(2, 160);
    // Column 3 holds the article id out of sight. selectedId and ag1DblClick read it.
    ag1->setColumnHidden(3, true);
    gridRow->addWidget(ag1, 1);
    auto *side = new QVBoxLayout;
    SpeedButton16 = new QPushButton(QStringLiteral("新增文档"), listPage);
    sb17 = new QPushButton(QStringLiteral("编辑选定文档"), listPage);
    SpeedButton15 = new QPushButton(QStringLiteral("删除选中行文档"), listPage);
    SpeedButton18 = new QPushButton(QStringLiteral("列出全部文档"), listPage);
    for (QPushButton *b : {SpeedButton16, sb17, SpeedButton15, SpeedButton18})
        side->addWidget(b);
    side->addStretch(1);
    gridRow->addLayout(side);
    lv->addLayout(gridRow, 1);

    Panel16 = new QWidget(listPage);
    auto *bar = new QHBoxLayout(Panel16);
    bar->setContentsMargins(0, 0, 0, 0);
    CheckBox1 = new QCheckBox(QStringLiteral("显示访类别全部结果"), Panel16);
    bar->addWidget(CheckBox1);
    pnl = new QWidget(Panel16);
    auto *pager = new QHBoxLayout(pnl);
    pager->setContentsMargins(0, 0, 0, 0);
    btnFirst = new QPushButton(QStringLiteral("<< 首页"), pnl);
    btnPrior = new QPushButton(QStringLiteral("< 上一页"), pnl);
    btnNext = new QPushButton(QStringLiteral("下一页 >"), pnl);
    btnLast = new QPushButton(QStringLiteral("末页 >>"), pnl);
    edtPageNO = new QLineEdit(pnl);
    edtPageNO->setFixedWidth(48);
    tip = new QLabel(QStringLiteral("共  页"), pnl);
    Label12 = new QLabel(QStringLiteral("共有记录数："), pnl);
    for (QWidget *w : std::initializer_list<QWidget *>{btnFirst, btnPrior, btnNext, btnLast, edtPageNO, tip, Label12})
        pager->addWidget(w);
    bar->addWidget(pnl);
    bar->addStretch(1);
    lv->addWidget(Panel16);
    wpc2->addTab(listPage, QStringLiteral("列表"));

    auto *editPage = new QWidget(wpc2);
    auto *ev = new QVBoxLayout(editPage);
    ev->setContentsMargins(4, 4, 4, 4);
    titleGroup = new QGroupBox(QStringLiteral("请输入文章标题："), editPage);
    auto *tr = new QHBoxLayout(titleGroup);
    Edit10 = new QLineEdit(titleGroup);
    tr->addWidget(Edit10);
    ev->addWidget(titleGroup);
    rd1 = new QPlainTextEdit(editPage);
    rd1->setObjectName(QStringLiteral("rd1"));
    rd1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ev->addWidget(rd1, 1);
    auto *eb = new QHBoxLayout;
    sb19 = new QPushButton(QStringLiteral("保存当前文章"), editPage);
    SpeedButton20 = new QPushButton(QStringLiteral("返回文章列表"), editPage);
    eb->addStretch(1);
    eb->addWidget(sb19);
    eb->addWidget(SpeedButton20);
    ev->addLayout(eb);
    wpc2->addTab(editPage, QStringLiteral("新建文章"));

    splitter->addWidget(leftPanel);
    splitter->addWidget(wpc2);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({215, 700});

    connect(Label9, &LinkLabel::clicked, this, &TCodePage::Label9Click);
    connect(rv1, &QTreeWidget::itemClicked, this, &TCodePage::rv1Click);
    connect(rv1, &QTreeWidget::itemExpanded, this, &TCodePage::rv1Expanded);
    connect(SpeedButton14, &QPushButton::clicked, this, &TCodePage::SpeedButton14Click);
    connect(btnFirst, &QPushButton::clicked, this, &TCodePage::btnFirstClick);
    connect(btnPrior, &QPushButton::clicked, this, &TCodePage::btnPriorClick);
    connect(btnNext, &QPushButton::clicked, this, &TCodePage::btnNextClick);
    connect(btnLast, &QPushButton::clicked, this, &TCodePage::btnLastClick);
    connect(CheckBox1, &QCheckBox::clicked, this, &TCodePage::CheckBox1Click);
    connect(SpeedButton18, &QPushButton::clicked, this, &TCodePage::SpeedButton18Click);
    connect(SpeedButton16, &QPushButton::clicked, this, &TCodePage::SpeedButton16Click);
    connect(sb17, &QPushButton::clicked, this, &TCodePage::sb17Click);
    connect(ag1, &QTableWidget::cellDoubleClicked, this, &TCodePage::ag1DblClick);
    connect(sb19, &QPushButton::clicked, this, &TCodePage::sb19Click);
    connect(SpeedButton20, &QPushButton::clicked, this, &TCodePage::SpeedButton20Click);
    connect(SpeedButton15, &QPushButton::clicked, this, &TCodePage::SpeedButton15Click);
    // Enter in the keyword field runs the same search as the button.
    connect(Edit9, &QLineEdit::returnPressed, this, &TCodePage::SpeedButton14Click);
    connect(edtPageNO, &QLineEdit::returnPressed, this, &TCodePage::edtPageNOKeyDown);

    rv1->setObjectName(QStringLiteral("rv1"));
    Edit9->setObjectName(QStringLiteral("Edit9"));
    Edit10->setObjectName(QStringLiteral("Edit10"));
    edtPageNO->setObjectName(QStringLiteral("edtPageNO"));
    ag1->setToolTip(QStringLiteral("双击既可编辑或修改"));
    ag1->setStatusTip(ag1->toolTip());
    // The editor tab stays hidden until openEditor shows it.
    wpc2->setTabVisible(1, false);
}


using lexorin::trimText;

static const QString kTreeTable = QStringLiteral("mytree");
static const QString kTopCaption = QStringLiteral("我的代码库");
static const QString kNoPaging =
    QStringLiteral("当前状态不可用，您执行的可能是列出所有数据或没有找到任何数据，无法进行分页查看");

static Query &userQuery()
{
    // Opens the user connection before each use, then hands out the one shared query that every
    // database helper on this page works on.
    dm()->openconnuser();
    return dm()->ADOQuery1;
}

// ---- category tree ----

void TCodePage::initree()
{
    platform::runGuarded(this, [this] {
        cattree::initree(rv1, userQuery(), kTopCaption, kTreeTable, cattree::Icons::Page);
    });
}

void TCodePage::AddmainTree()
{
    platform::runGuarded(this, [this] { cattree::AddmainTree(rv1, userQuery(), kTreeTable); });
}

void TCodePage::AddTree(QTreeWidgetItem *node)
{
    platform::runGuarded(this, [&] { cattree::AddTree(node, userQuery(), kTreeTable); });
}

void TCodePage::rv1Expanded(QTreeWidgetItem *node)
{
    // Changes only the icon; the children were already added by initree.
    cattree::setExpandedIcon(node);
}

void TCodePage::Label9Click()
{
    {
        // The dialog lives only in this block, so it is gone before the tree is rebuilt from what
        // it changed.
        Tmypubtree form(window());
        form.topcaption = kTopCaption;
        form.treename = kTreeTable;
        form.initree();
        form.exec();
    }
    initree();
}

QTreeWidgetItem *TCodePage::selectedNode() const
{
    const QList<QTreeWidgetItem *> sel = rv1->selectedItems();
    // The first selected item, or null when nothing is selected.
    return sel.isEmpty() ? nullptr : sel.first();
}

// ---- article list ----

void TCodePage::emptyGrid()
{
    // clearContents keeps the headers. One blank row is left, with no id in column 3.
    ag1->clearContents();
    ag1->setRowCount(1);
}

template <class Rows> void TCodePage::fillRows(const Rows &rows)
{
    ag1->setUpdatesEnabled(false);
    // An empty result still leaves one blank row. Turning updates off spares a repaint for each
    // cell.
    ag1->setRowCount(qMax(1, int(rows.size())));
    for (int i = 0; i < rows.size(); ++i) {
        ag1->setItem(i, 0, new QTableWidgetItem(QString::number(i + 1)));
        ag1->setItem(i, 1, new QTableWidgetItem(rows.at(i).title));
        ag1->setItem(i, 2, new QTableWidgetItem(rows.at(i).date));
        ag1->setItem(i, 3, new QTableWidgetItem(rows.at(i).id));
    }
    // Makes row 0 current, so editing and deleting act on the first article until the user picks
    // another row.
    ag1->setCurrentCell(0, 1);
    ag1->setUpdatesEnabled(true);
}

void TCodePage::rv1Click()
{
    QTreeWidgetItem *node = selectedNode();
    // Level 0 covers the top node and the main categories alike, so only sub-categories list
    // anything.
    if (!node || cattree::level(node) < 1)
        return;
    listCategory(QString::number(cattree::nodeIndex(node)));
}

void TCodePage::listCategory(const QString &key)
{
    emptyGrid();
    Panel16->show();
    listing_ = Listing::Category;
    listedKey_ = key;
    // Show all: mytotal set to 0 makes every paging action report that paging is unavailable.
    if (CheckBox1->isChecked()) {
        state->mytotal = 0;
        state->PageNo = 1;
        state->PageCount = 0;
        edtPageNO->setText(QStringLiteral("1"));
        listalldoclb(key.toInt());
        state->nowkey = key;
        return;
    }
    state->PageNo = 1;
    state->mytotal = getcount(key.toInt());
    // Ceiling division: 51 articles give (51+24)/25 = 3 pages. 0 articles give 0 pages.
    state->PageCount = (state->mytotal + kPageSize - 1) / kPageSize;
    Label12->setText(QStringLiteral("共有记录数：") + QString::number(state->mytotal));
    tip->setText(QStringLiteral("共有 ") + QString::number(state->PageCount) + QStringLiteral(" 页"));
    edtPageNO->setText(QStringLiteral("1"));
    findlist(key.toInt(), kPageSize, state->mytotal, state->PageCount, 1);
    state->nowkey = key;
}

int TCodePage::getcount(int lb)
{
    int n = 0;
    // Stays 0 when the count does not complete.
    platform::runGuarded(this, [&] { n = codequery::countDocs(userQuery(), QString::number(lb)); });
    return n;
}

// Returns how many rows were shown, or 0 when the read does not complete.
int TCodePage::findlist(int lb, int pageSize, int total, int pageCount, int page)
{
    int n = 0;
    emptyGrid();
    platform::runGuarded(this, [&] {
        const auto rows = codequery::pageDocs(userQuery(), QString::number(lb), pageSize, total, pageCount, page);
        fillRows(rows);
        n = rows.size();
    });
    return n;
}

void TCodePage::listalldoc()
{
    emptyGrid();
    platform::runGuarded(this, [this] { fillRows(codequery::allDocs(userQuery())); });
}

void TCodePage::listalldoclb(int lb)
{
    emptyGrid();
    platform::runGuarded(this, [&] { fillRows(codequery::categoryDocs(userQuery(), QString::number(lb))); });
}

void TCodePage::SpeedButton18Click()
{
    listalldoc();
    listing_ = Listing::All;
}

bool TCodePage::pagingUnavailable()
{
    // mytotal is 0 after a show-all listing, for an empty category, and before any category has
    // been listed.
    if (state->mytotal != 0)
        return false;
    platform::showMessage(this, kNoPaging);
    return true;
}

void TCodePage::showPage()
{
    findlist(state->nowkey.toInt(), kPageSize, state->mytotal, state->PageCount, state->PageNo);
    edtPageNO->setText(QString::number(state->PageNo));
}

void TCodePage::btnFirstClick()
{
    if (pagingUnavailable())
        return;
    state->PageNo = 1;
    showPage();
}

void TCodePage::btnPriorClick()
{
    if (pagingUnavailable())
        return;
    // Clamped to 1..PageCount: from page 1 it stays at 1.
    state->PageNo = qMin(qMax(state->PageNo - 1, 1), state->PageCount);
    showPage();
}

void TCodePage::btnNextClick()
{
    if (pagingUnavailable())
        return;
    // Stays on the last page: on page 3 of 3 it remains 3.
    state->PageNo = qMin(state->PageNo + 1, state->PageCount);
    showPage();
}

void TCodePage::btnLastClick()
{
    if (pagingUnavailable())
        return;
    state->PageNo = state->PageCount;
    showPage();
}

void TCodePage::edtPageNOKeyDown()
{
    if (pagingUnavailable())
        return;
    // Empty input keeps the current page. A number is clamped below: with 3 pages, 9 becomes 3 and
    // -2 becomes 1.
    const QString text = trimText(edtPageNO->text());
    if (!text.isEmpty()) {
        bool ok = false;
        const int n = text.toInt(&ok);
        if (!ok) {
            platform::showError(this, QStringLiteral("“") + edtPageNO->text() + QStringLiteral("”不是有效的整数"));
            return;
        }
        state->PageNo = n;
    }
    // The upper clamp runs first. PageCount is at least 1 whenever mytotal is nonzero, so the
    // result always ends in 1..PageCount.
    if (state->PageNo >= state->PageCount)
        state->PageNo = state->PageCount;
    if (state->PageNo <= 0)
        state->PageNo = 1;
    showPage();
}

void TCodePage::CheckBox1Click()
{
    // The pager is hidden while the whole category is shown without pages.
    pnl->setVisible(!CheckBox1->isChecked());
}

void TCodePage::SpeedButton14Click()
{
    const QString key = trimText(Edit9->text());
    if (key.isEmpty()) {
        platform::showMessage(this, QStringLiteral("请输入要查找的关键词"));
        return;
    }
    // size() counts UTF-16 units, so a single Chinese character is rejected.
    if (key.size() < 2) {
        platform::showMessage(this, QStringLiteral("最少要输入两个字符查询才有意义"));
        return;
    }
    emptyGrid();
    // Search results have no paging, so the whole bar goes.
    Panel16->hide();
    listing_ = Listing::Search;
    searchedKey_ = key;
    platform::runGuarded(this, [&] {
        const auto rows = codequery::searchTitles(userQuery(), key);
        fillRows(rows);
        if (rows.isEmpty())
            platform::showMessage(this, QStringLiteral("没有找到任何类似内容"));
    });
}

// Lists again what the grid showed, after an article went.
void TCodePage::relist()
{
    switch (listing_) {
    case Listing::Category:
        listCategory(listedKey_);
        break;
    case Listing::All:
        listalldoc();
        break;
    case Listing::Search:
        emptyGrid();
        // Runs the stored keyword again without the "nothing found" message.
        platform::runGuarded(this, [this] { fillRows(codequery::searchTitles(userQuery(), searchedKey_)); });
        break;
    case Listing::None:
        emptyGrid();
        break;
    }
}

// ---- article editor ----

QString TCodePage::selectedId() const
{
    const int row = ag1->currentRow();
    // currentRow is -1 with no current cell, and the blank row has no item in column 3; both give
    // an empty id.
    const QTableWidgetItem *item = row < 0 ? nullptr : ag1->item(row, 3);
    return item ? trimText(item->text()) : QString();
}

bool TCodePage::editorOpen() const
{
    return wpc2->currentIndex() == 1;
}

bool TCodePage::editorModified() const
{
    // A closed editor never counts as modified. An open one is modified when either field differs
    // from the snapshot taken by markSaved.
    return editorOpen() && (Edit10->text() != savedTitle_ || rd1->toPlainText() != savedBody_);
}

void TCodePage::markSaved()
{
    savedTitle_ = Edit10->text();
    savedBody_ = rd1->toPlainText();
}

void TCodePage::openEditor(bool change)
{
    // Tab 1 is shown and made current before tab 0 is hidden, so the current tab is never a hidden
    // one.
    wpc2->setTabVisible(1, true);
    wpc2->setTabText(1, change ? QStringLiteral("修改文章") : QStringLiteral("新建文章"));
    wpc2->setCurrentIndex(1);
    wpc2->setTabVisible(0, false);
    // This text is also the mode flag that saveArticle reads.
    sb19->setText(change ? QStringLiteral("确定修改") : QStringLiteral("保存当前文章"));
}

void TCodePage::closeEditor()
{
    wpc2->setTabVisible(0, true);
    wpc2->setCurrentIndex(0);
    wpc2->setTabVisible(1, false);
    Edit10->clear();
    rd1->clear();
    // Snapshots the now empty fields, so the closed editor holds nothing unsaved.
    markSaved();
}

void TCodePage::SpeedButton16Click()
{
    Edit10->clear();
    rd1->clear();
    openEditor(false);
    // The snapshot is taken after clearing, so an untouched new article counts as unmodified.
    markSaved();
    Edit10->setFocus();
}

void TCodePage::sb17Click()
{
    const QString id = selectedId();
    if (id.isEmpty()) {
        platform::showMessage(this, QStringLiteral("1没有选定任何资料，不能进行编辑噢"));
        return;
    }
    bool ok = false;
    // An id that is not a number becomes -1 and is rejected. Any number of 0 or more passes.
    state->docid = id.toInt(&ok);
    if (!ok)
        state->docid = -1;
    if (state->docid < 0) {
        platform::showMessage(this, QStringLiteral("2没有选定任何资料，不能进行编辑噢"));
        return;
    }
    editArticle(id);
}

void TCodePage::showArticle(qint64 id)
{
    // Cancel on the save question leaves the open article as it is.
    if (!canLeave())
        return;
    state->docid = int(id);
    editArticle(QString::number(id));
}

// The editor opened on the article with that id (state->docid).
void TCodePage::editArticle(const QString &id)
{
    // The editor opens even when the article is missing. markSaved then snapshots whatever the
    // fields show, so nothing counts as unsaved.
    openEditor(true);
    platform::runGuarded(this, [&] {
        QString title, body;
        if (!codequery::readDoc(userQuery(), id, title, body)) {
            platform::showMessage(this, QStringLiteral("无法找到该文章"));
            return;
        }
        Edit10->setText(title);
        rd1->setPlainText(body);
    });
    markSaved();
}

void TCodePage::ag1DblClick()
{
    // Checks the last row, not the clicked one: when only the blank row is shown nothing happens.
    // Otherwise the current row is edited through sb17Click.
    const QTableWidgetItem *last = ag1->item(ag1->rowCount() - 1, 3);
    if (last && !trimText(last->text()).isEmpty())
        sb17Click();
}

void TCodePage::sb19Click()
{
    saveArticle();
}

// Saves what the editor holds; true when it was written.
bool TCodePage::saveArticle()
{
    const QString title = trimText(Edit10->text());
    if (title.isEmpty()) {
        platform::showMessage(this, QStringLiteral("请输入文章标题"));
        Edit10->setFocus();
        return false;
    }
    const QString body = rd1->toPlainText();
    if (!lexorin::bodyFits(body)) {
        platform::showMessage(this, lexorin::bodyTooLongMessage());
        return false;
    }
    QTreeWidgetItem *node = selectedNode();
    bool saved = false;
    // Button text "保存当前文章" means a new article; any other text means changing state->docid.
    if (sb19->text() == QStringLiteral("保存当前文章")) {
        if (!node) {
            platform::showMessage(this, QStringLiteral("请先在左侧分类栏中选择文章所属分类"));
            return false;
        }
        // A new article can go only to a sub-category, because the main categories are level 0 as
        // well.
        if (cattree::level(node) == 0) {
            platform::showMessage(this, QStringLiteral("请先在左侧分类栏中选择文章所属分类,不能选根目录哦"));
            return false;
        }
        // saved turns true only when addDoc returns normally inside the guarded call.
        platform::runGuarded(this, [&] {
            codequery::addDoc(userQuery(), title, QString::number(cattree::nodeIndex(node)), body);
            saved = true;
        });
        if (!saved)
            return false;
        markSaved();
        // The list shows the category the article went to; a failure there changes nothing.
        rv1Click();
        platform::showMessage(this, QStringLiteral("添加成功"));
        closeEditor();
        return true;
    }
    platform::runGuarded(this, [&] {
        // With no sub-category selected, lb stays empty and changeDoc leaves the category
        // unchanged.
        const QString lb = node && cattree::level(node) >= 1 ? QString::number(cattree::nodeIndex(node)) : QString();
        // No changed row, for example when that id no longer exists, counts as a failure.
        if (!codequery::changeDoc(userQuery(), state->docid, title, lb, body)) {
            platform::showMessage(this, QStringLiteral("修改失败"));
            return;
        }
        saved = true;
    });
    if (!saved)
        return false;
    markSaved();
    platform::showMessage(this, QStringLiteral("修改成功"));
    return true;
}

void TCodePage::SpeedButton20Click()
{
    if (canLeave())
        closeEditor();
}

bool TCodePage::canLeave()
{
    if (!editorModified())
        return true;
    // If the user chose to leave, closeEditor drops any text still unsaved and resets the
    // snapshot.
    if (!mayLeaveUnsaved(this, QStringLiteral("当前文章已修改但尚未保存，是否先保存？"), [this] { return saveArticle(); }))
        return false;
    closeEditor();
    return true;
}

void TCodePage::SpeedButton15Click()
{
    // The confirmation comes before the check that a row is selected.
    if (!platform::askYesNo(this, QStringLiteral("确定要删除选中行的相关文档吗?"), QStringLiteral("信息提示")))
        return;
    const QString id = selectedId();
    if (id.isEmpty()) {
        platform::showMessage(this, QStringLiteral("未选中任何资料，无法删除"));
        return;
    }
    bool done = false;
    platform::runGuarded(this, [&] {
        codequery::deleteDoc(userQuery(), id);
        done = true;
    });
    // The grid is listed again only when the delete returned normally.
    if (done)
        relist();
}
