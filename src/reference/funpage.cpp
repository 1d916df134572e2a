#include "reference/funpage.h"
#include "widgets/linklabel.h"
#include "widgets/mainstate.h"
#include "widgets/radiogroup.h"
#include "widgets/waitpanel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// A titled box holding a search field and its "查找" button.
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

QWidget *tabPage(QTabWidget *pc, const QString &caption)
{
    auto *page = new QWidget(pc);
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(4);
    pc->addTab(page, caption);
    return page;
}

} // namespace

TFunPage::TFunPage(MainState *st, QWidget *parent) : QWidget(parent), state(st)
{
    setObjectName(QStringLiteral("TabSheet2"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    outer->addWidget(splitter);

    // Left side: header, then the three ways to find a function.
    leftPanel = new QWidget(splitter);
    auto *left = new QVBoxLayout(leftPanel);
    left->setContentsMargins(2, 2, 2, 2);
    left->setSpacing(3);
    headerStrip = new QLabel(leftPanel);
    headerStrip->setObjectName(QStringLiteral("headerStrip"));
    headerStrip->setFixedHeight(6);
    left->addWidget(headerStrip);
    auto *titleRow = new QHBoxLayout;
    Label1 = new QLabel(QStringLiteral("请选择系统函数库类型"), leftPanel);
    Label13 = new LinkLabel(QStringLiteral("获取更多"), leftPanel);
    Label13->setObjectName(QStringLiteral("Label13"));
    Label13->setToolTip(QStringLiteral("下载一些免费函数库或付费购买函数库说明"));
    Label13->setStatusTip(Label13->toolTip());
    titleRow->addWidget(Label1);
    titleRow->addStretch(1);
    titleRow->addWidget(Label13);
    left->addLayout(titleRow);
    sy = new QComboBox(leftPanel);
    sy->setObjectName(QStringLiteral("sy"));
    sy->setEditable(false);
    left->addWidget(sy);

    fpc = new QTabWidget(leftPanel);
    fpc->setObjectName(QStringLiteral("fpc"));
    fpc->setTabPosition(QTabWidget::South);
    left->addWidget(fpc, 1);

    QWidget *byTree = tabPage(fpc, QStringLiteral("分类查看"));
    rg1 = new RadioGroup(QStringLiteral("查看方式"), {QStringLiteral("按字母"), QStringLiteral("按功用")}, 2, byTree);
    rg1->setObjectName(QStringLiteral("rg1"));
    exactGroup = searchBox(QStringLiteral("函数名精确查找"), fe1, SpeedButton6, byTree);
    tv1 = new QTreeWidget(byTree);
    tv1->setObjectName(QStringLiteral("tv1"));
    tv1->setHeaderHidden(true);
    tv1->setIndentation(20);
    tv1->setSelectionBehavior(QAbstractItemView::SelectRows);
    tv1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    byTree->layout()->addWidget(rg1);
    byTree->layout()->addWidget(exactGroup);
    byTree->layout()->addWidget(tv1);

    QWidget *byName = tabPage(fpc, QStringLiteral("模糊查询"));
    nameGroup = searchBox(QStringLiteral("请输入要查找的函数名关键字"), Edit1, SpeedButton1, byName);
    lb1 = new QListWidget(byName);
    byName->layout()->addWidget(nameGroup);
    byName->layout()->addWidget(lb1);

    QWidget *byUse = tabPage(fpc, QStringLiteral("按功用查询"));
    useGroup = searchBox(QStringLiteral("要查找的函数功能部分字符"), Edit2, SpeedButton2, byUse);
    lb2 = new QListWidget(byUse);
    byUse->layout()->addWidget(useGroup);
    byUse->layout()->addWidget(lb2);

    // Right side: the details of one function.
    PageControl2 = new QTabWidget(splitter);
    auto *detail = new QWidget(PageControl2);
    PageControl2->addTab(detail, QStringLiteral("详情"));
    auto *dv = new QVBoxLayout(detail);
    dv->setContentsMargins(4, 4, 4, 4);

    infoGroup = new QGroupBox(QStringLiteral("基本信息"), detail);
    auto *grid = new QGridLayout(infoGroup);
    Edit3 = new QLineEdit(infoGroup);
    Edit3->setEnabled(false);
    cb1 = new QComboBox(infoGroup);
    cb1->setEditable(false);
    Label5 = new LinkLabel(QStringLiteral("类别维护"), infoGroup);
    Label5->setObjectName(QStringLiteral("Label5"));
    Edit4 = new QLineEdit(infoGroup);
    grid->addWidget(new QLabel(QStringLiteral("函数名："), infoGroup), 0, 0);
    grid->addWidget(Edit3, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("所属类别："), infoGroup), 0, 2);
    grid->addWidget(cb1, 0, 3);
    grid->addWidget(Label5, 0, 4);
    grid->addWidget(new QLabel(QStringLiteral("需要引用的单元："), infoGroup), 1, 0);
    grid->addWidget(Edit4, 1, 1, 1, 4);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 1);
    dv->addWidget(infoGroup);

    memoGroup = new QGroupBox(QStringLiteral("函数说明："), detail);
    auto *mv = new QVBoxLayout(memoGroup);
    Memo1 = new QPlainTextEdit(memoGroup);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mv->addWidget(Memo1);
    dv->addWidget(memoGroup, 1);

    exampleGroup = new QGroupBox(QStringLiteral("使用例子"), detail);
    auto *ev = new QHBoxLayout(exampleGroup);
    mydem = new QPlainTextEdit(exampleGroup);
    mydem->setObjectName(QStringLiteral("mydem"));
    QFont mono(QStringLiteral("新宋体"));
    mono.setPixelSize(13);
    mono.setFixedPitch(true);
    mono.setStyleHint(QFont::TypeWriter);
    mydem->setFont(mono);
    mydem->setLineWrapMode(QPlainTextEdit::NoWrap);
    mydem->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ev->addWidget(mydem, 1);
    auto *buttons = new QVBoxLayout;
    SpeedButton5 = new QPushButton(QStringLiteral("新增函数"), exampleGroup);
    SpeedButton3 = new QPushButton(QStringLiteral("修改内容"), exampleGroup);
    SpeedButton4 = new QPushButton(QStringLiteral("删除该函数"), exampleGroup);
    for (QPushButton *b : {SpeedButton5, SpeedButton3, SpeedButton4})
        buttons->addWidget(b);
    buttons->addStretch(1);
    ev->addLayout(buttons);
    dv->addWidget(exampleGroup, 3);

    splitter->addWidget(leftPanel);
    splitter->addWidget(PageControl2);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({214, 700});

    cfshow = new WaitPanel(this);

    connect(sy, QOverload<int>::of(&QComboBox::activated), this, &TFunPage::syChange);
    connect(rg1, &RadioGroup::clicked, this, &TFunPage::rg1Click);
    connect(tv1, &QTreeWidget::itemClicked, this, &TFunPage::tv1Click);
    connect(lb1, &QListWidget::itemClicked, this, &TFunPage::lb1Click);
    connect(lb2, &QListWidget::itemClicked, this, &TFunPage::lb2Click);
    connect(fe1, &QLineEdit::returnPressed, this, &TFunPage::fe1KeyDown);
    connect(SpeedButton6, &QPushButton::clicked, this, &TFunPage::SpeedButton6Click);
    connect(Edit1, &QLineEdit::returnPressed, this, &TFunPage::Edit1KeyDown);
    connect(SpeedButton1, &QPushButton::clicked, this, &TFunPage::SpeedButton1Click);
    connect(Edit2, &QLineEdit::returnPressed, this, &TFunPage::Edit2KeyDown);
    connect(SpeedButton2, &QPushButton::clicked, this, &TFunPage::SpeedButton2Click);
    connect(Label5, &LinkLabel::clicked, this, &TFunPage::Label5Click);
    connect(Label13, &LinkLabel::clicked, this, &TFunPage::Label13Click);
    connect(SpeedButton5, &QPushButton::clicked, this, &TFunPage::SpeedButton5Click);
    connect(SpeedButton3, &QPushButton::clicked, this, &TFunPage::SpeedButton3Click);
    connect(SpeedButton4, &QPushButton::clicked, this, &TFunPage::SpeedButton4Click);
}

// The page's handlers. The library, tree, detail and search logic is filled in here; until
// then each does nothing, and Enter in a search box does what its button does.
void TFunPage::gettklist() {}
void TFunPage::syChange() {}
void TFunPage::rg1Click() {}
void TFunPage::readtree1sql(const QString &) {}
void TFunPage::readtree2sql() {}
bool TFunPage::readfunlbsql(const QString &, QStringList &) { return false; }
void TFunPage::tv1Click() {}
void TFunPage::lb1Click() {}
void TFunPage::lb2Click() {}
void TFunPage::readfunsql(const QString &, const QString &) {}
void TFunPage::fe1KeyDown() { SpeedButton6Click(); }
void TFunPage::SpeedButton6Click() {}
void TFunPage::Edit1KeyDown() { SpeedButton1Click(); }
void TFunPage::SpeedButton1Click() {}
void TFunPage::Edit2KeyDown() { SpeedButton2Click(); }
void TFunPage::SpeedButton2Click() {}
void TFunPage::Label5Click() {}
void TFunPage::SpeedButton5Click() {}
void TFunPage::SpeedButton3Click() {}
void TFunPage::SpeedButton4Click() {}
