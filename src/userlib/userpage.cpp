#include "userlib/userpage.h"
#include "widgets/linklabel.h"
#include "widgets/mainstate.h"
#include "widgets/pageparts.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

using pageparts::searchBox;
using pageparts::tabPage;

QStringList TUserPage::initialLibraries()
{
    return {QStringLiteral("Delphi函数"), QStringLiteral("备用一"), QStringLiteral("备用二"),
            QStringLiteral("备用四"), QStringLiteral("备用五")};
}

TUserPage::TUserPage(MainState *st, QWidget *parent) : QWidget(parent), state(st)
{
    setObjectName(QStringLiteral("TabSheet3"));
    splitter = pageparts::splitPage(this);

    QVBoxLayout *left = pageparts::sideColumn(splitter, leftPanel);
    auto *header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("用户函数库："), leftPanel));
    header->addStretch(1);
    Label6 = new LinkLabel(QStringLiteral("维护"), leftPanel);
    Label6->setObjectName(QStringLiteral("Label6"));
    header->addWidget(Label6);
    left->addLayout(header);
    ucb1 = new QComboBox(leftPanel);
    ucb1->setObjectName(QStringLiteral("ucb1"));
    ucb1->addItems(initialLibraries());
    left->addWidget(ucb1);

    upc = new QTabWidget(leftPanel);
    upc->setObjectName(QStringLiteral("upc"));
    upc->setTabPosition(QTabWidget::South);
    left->addWidget(upc, 1);

    QWidget *byTree = tabPage(upc, QStringLiteral("分类查看"));
    exactGroup = searchBox(QStringLiteral("函数名精确查找"), Edit6, SpeedButton8, byTree);
    tv2 = new QTreeWidget(byTree);
    tv2->setObjectName(QStringLiteral("tv2"));
    tv2->setHeaderHidden(true);
    tv2->setIndentation(20);
    tv2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    byTree->layout()->addWidget(exactGroup);
    byTree->layout()->addWidget(tv2);

    QWidget *byName = tabPage(upc, QStringLiteral("模糊查询"));
    nameGroup = searchBox(QStringLiteral("请输入要查找的函数名关键字"), Edit7, SpeedButton9, byName);
    ulb1 = new QListWidget(byName);
    byName->layout()->addWidget(nameGroup);
    byName->layout()->addWidget(ulb1);

    QWidget *byUse = tabPage(upc, QStringLiteral("按功用查询"));
    useGroup = searchBox(QStringLiteral("要查找的函数功能部分字符"), Edit8, SpeedButton10, byUse);
    ulb2 = new QListWidget(byUse);
    byUse->layout()->addWidget(useGroup);
    byUse->layout()->addWidget(ulb2);

    PageControl3 = new QTabWidget(splitter);
    auto *detail = new QWidget(PageControl3);
    PageControl3->addTab(detail, QStringLiteral("详情"));
    auto *dv = new QVBoxLayout(detail);
    dv->setContentsMargins(4, 4, 4, 4);

    infoGroup = new QGroupBox(QStringLiteral("基本信息"), detail);
    auto *grid = new QGridLayout(infoGroup);
    Edit5 = new QLineEdit(infoGroup);
    Edit5->setReadOnly(true);
    ucb2 = new QComboBox(infoGroup);
    Label10 = new LinkLabel(QStringLiteral("类别维护"), infoGroup);
    Label10->setObjectName(QStringLiteral("Label10"));
    grid->addWidget(new QLabel(QStringLiteral("函数名："), infoGroup), 0, 0);
    grid->addWidget(Edit5, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("所属类别："), infoGroup), 0, 2);
    grid->addWidget(ucb2, 0, 3);
    grid->addWidget(Label10, 0, 4);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 1);
    dv->addWidget(infoGroup);

    memoGroup = new QGroupBox(QStringLiteral("函数说明："), detail);
    auto *mv = new QVBoxLayout(memoGroup);
    Memo2 = new QPlainTextEdit(memoGroup);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mv->addWidget(Memo2);
    dv->addWidget(memoGroup, 1);

    sourceGroup = new QGroupBox(QStringLiteral("源码及使用例子"), detail);
    auto *sv = new QHBoxLayout(sourceGroup);
    mydem2 = new QPlainTextEdit(sourceGroup);
    mydem2->setObjectName(QStringLiteral("mydem2"));
    QFont mono(QStringLiteral("Courier New"));
    mono.setPixelSize(13);
    mono.setFixedPitch(true);
    mono.setStyleHint(QFont::TypeWriter);
    mydem2->setFont(mono);
    mydem2->setLineWrapMode(QPlainTextEdit::NoWrap);
    sv->addWidget(mydem2, 1);
    auto *buttons = new QVBoxLayout;
    SpeedButton12 = new QPushButton(QStringLiteral("新增函数"), sourceGroup);
    SpeedButton7 = new QPushButton(QStringLiteral("修改内容"), sourceGroup);
    SpeedButton11 = new QPushButton(QStringLiteral("删除该函数"), sourceGroup);
    SpeedButton13 = new QPushButton(QStringLiteral("复制源码到剪贴板"), sourceGroup);
    for (QPushButton *b : {SpeedButton12, SpeedButton7, SpeedButton11, SpeedButton13})
        buttons->addWidget(b);
    buttons->addStretch(1);
    sv->addLayout(buttons);
    dv->addWidget(sourceGroup, 3);

    splitter->addWidget(leftPanel);
    splitter->addWidget(PageControl3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({232, 700});

    connect(ucb1, QOverload<int>::of(&QComboBox::activated), this, &TUserPage::ucb1Change);
    connect(tv2, &QTreeWidget::itemClicked, this, &TUserPage::tv2Click);
    connect(ulb1, &QListWidget::itemClicked, this, &TUserPage::ulb1Click);
    connect(ulb2, &QListWidget::itemClicked, this, &TUserPage::ulb2Click);
    connect(Edit6, &QLineEdit::returnPressed, this, &TUserPage::Edit6KeyDown);
    connect(SpeedButton8, &QPushButton::clicked, this, &TUserPage::SpeedButton8Click);
    connect(Edit7, &QLineEdit::returnPressed, this, &TUserPage::Edit7KeyDown);
    connect(SpeedButton9, &QPushButton::clicked, this, &TUserPage::SpeedButton9Click);
    connect(Edit8, &QLineEdit::returnPressed, this, &TUserPage::Edit8KeyDown);
    connect(SpeedButton10, &QPushButton::clicked, this, &TUserPage::SpeedButton10Click);
    connect(SpeedButton12, &QPushButton::clicked, this, &TUserPage::SpeedButton12Click);
    connect(SpeedButton7, &QPushButton::clicked, this, &TUserPage::SpeedButton7Click);
    connect(SpeedButton11, &QPushButton::clicked, this, &TUserPage::SpeedButton11Click);
    connect(SpeedButton13, &QPushButton::clicked, this, &TUserPage::SpeedButton13Click);
    connect(Label6, &LinkLabel::clicked, this, &TUserPage::Label6Click);
    connect(Label10, &LinkLabel::clicked, this, &TUserPage::Label10Click);
}

// The page's handlers. The user-library browsing, search and editing logic is filled in here;
// until then each does nothing, and Enter in a search box does what its button does.
void TUserPage::readufunlb() {}
void TUserPage::ucb1Change() {}
void TUserPage::readulb(const QString &, QStringList &) {}
void TUserPage::readusertree() {}
void TUserPage::readuserfun(const QString &, const QString &) {}
void TUserPage::tv2Click() {}
void TUserPage::ulb1Click() {}
void TUserPage::ulb2Click() {}
void TUserPage::Edit6KeyDown() { SpeedButton8Click(); }
void TUserPage::SpeedButton8Click() {}
void TUserPage::Edit7KeyDown() { SpeedButton9Click(); }
void TUserPage::SpeedButton9Click() {}
void TUserPage::Edit8KeyDown() { SpeedButton10Click(); }
void TUserPage::SpeedButton10Click() {}
void TUserPage::SpeedButton12Click() {}
void TUserPage::SpeedButton7Click() {}
void TUserPage::SpeedButton11Click() {}
void TUserPage::SpeedButton13Click() {}
void TUserPage::Label6Click() {}
void TUserPage::Label10Click() {}
