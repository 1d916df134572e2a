#include "codelib/codepage.h"
#include "widgets/linklabel.h"
#include "widgets/mainstate.h"
#include "widgets/pageparts.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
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
}

// The page's handlers. The category tree, article list, paging and editor logic is filled in
// here; until then each does nothing.
void TCodePage::initree() {}
void TCodePage::AddmainTree() {}
void TCodePage::AddTree(QTreeWidgetItem *) {}
void TCodePage::rv1Click() {}
void TCodePage::rv1Expanded(QTreeWidgetItem *) {}
void TCodePage::Label9Click() {}
int TCodePage::getcount(int) { return 0; }
int TCodePage::findlist(int, int, int, int, int) { return 0; }
void TCodePage::listalldoc() {}
void TCodePage::listalldoclb(int) {}
void TCodePage::btnFirstClick() {}
void TCodePage::btnPriorClick() {}
void TCodePage::btnNextClick() {}
void TCodePage::btnLastClick() {}
void TCodePage::edtPageNOKeyDown() {}
void TCodePage::CheckBox1Click() {}
void TCodePage::SpeedButton14Click() {}
void TCodePage::SpeedButton18Click() {}
void TCodePage::SpeedButton16Click() {}
void TCodePage::sb17Click() {}
void TCodePage::ag1DblClick() {}
void TCodePage::sb19Click() {}
void TCodePage::SpeedButton20Click() {}
void TCodePage::SpeedButton15Click() {}
