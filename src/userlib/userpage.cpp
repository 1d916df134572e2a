/*
 * Builds the user function page and drives it: a library chooser, a category tree and two keyword
 * result lists on the left, and one function's name, category, description and source on the
 * right. Choosing a library in ucb1Change sets state->publb and state->pubfunlib to that library's
 * tables, and every later read, search and editor works on them. It then refills the category box
 * and tree and clears the detail. Editing dialogs run modally, and afterwards the page rereads the
 * library so it shows the database as it is now.
 */
#include "userlib/userpage.h"
#include "userlib/taddfun2.h"
#include "userlib/tmfunlb.h"
#include "userlib/userlibs.h"
#include "editing/tsetlb.h"
#include "platform/msg.h"
#include "util/text.h"
#include "widgets/browsetree.h"
#include "widgets/codeeditor.h"
#include "widgets/linklabel.h"
#include "widgets/mainstate.h"
#include "widgets/pageparts.h"
#include "widgets/resultlist.h"
#include "widgets/tabkeys.h"

#include <QApplication>
#include <QClipboard>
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

// These are the chooser's items until readufunlb replaces them with the titles read from myfun.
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

    ucb1->setEditable(false);
    upc = pageparts::sideTabs(leftPanel);
    upc->setObjectName(QStringLiteral("upc"));
    upc->setTabPosition(QTabWidget::South);
    left->addWidget(upc, 1);

    QWidget *byTree = tabPage(upc, QStringLiteral("分类查看"));
    exactGroup = searchBox(QStringLiteral("函数名精确查找"), Edit6, SpeedButton8, byTree);
    tv2 = new BrowseTree(byTree);
    tv2->setObjectName(QStringLiteral("tv2"));
    byTree->layout()->addWidget(exactGroup);
    byTree->layout()->addWidget(tv2);

    QWidget *byName = tabPage(upc, QStringLiteral("模糊查询"));
    nameGroup = searchBox(QStringLiteral("请输入要查找的函数名关键字"), Edit7, SpeedButton9, byName);
    ulb1 = new ResultList(byName);
    byName->layout()->addWidget(nameGroup);
    byName->layout()->addWidget(ulb1);

    QWidget *byUse = tabPage(upc, QStringLiteral("按功用查询"));
    useGroup = searchBox(QStringLiteral("要查找的函数功能部分字符"), Edit8, SpeedButton10, byUse);
    ulb2 = new ResultList(byUse);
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
    ucb2->setEditable(false);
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
    tabkeys::tabMovesFocus(Memo2);
    mv->addWidget(Memo2);
    dv->addWidget(memoGroup, 1);

    sourceGroup = new QGroupBox(QStringLiteral("源码及使用例子"), detail);
    auto *sv = new QHBoxLayout(sourceGroup);
    mydem2 = new CodeEditor(sourceGroup);
    mydem2->setObjectName(QStringLiteral("mydem2"));
    mydem2->setHighlighter(CodeEditor::Highlighter::Pascal);
    mydem2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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

    // The panels are added in this order so that index 1 is the detail, and setStretchFactor(1, 1)
    // gives it the extra width.
    splitter->addWidget(leftPanel);
    splitter->addWidget(PageControl3);
    splitter->setStretchFactor(1, 1);
    // These are the starting widths in pixels: 232 for the left column and 700 for the detail.
    splitter->setSizes({232, 700});

    // activated fires only on a user choice, not on setCurrentIndex, which is why readufunlb and
    // showFunction call ucb1Change themselves.
    connect(ucb1, QOverload<int>::of(&QComboBox::activated), this, &TUserPage::ucb1Change);
    connect(tv2, &QTreeWidget::itemClicked, this, &TUserPage::tv2Click);
    // Moving to a node with the keys shows it the same way a click does, but without copying its
    // name.
    connect(tv2, &BrowseTree::keyboardCurrent, this, [this] { showNode(false); });
    connect(ulb1, &QListWidget::itemClicked, this, &TUserPage::ulb1Click);
    connect(ulb2, &QListWidget::itemClicked, this, &TUserPage::ulb2Click);
    connect(ulb1, &ResultList::keyboardCurrent, this, &TUserPage::ulb1Click);
    connect(ulb2, &ResultList::keyboardCurrent, this, &TUserPage::ulb2Click);
    pageparts::focusSearchBoxes(upc, {Edit6, Edit7, Edit8});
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

// ---- library selection and tree ----

FunTables TUserPage::userTables(const QString &funtable) const
{
    // The category table is always the chosen library's (state->publb); only the function table
    // varies with the argument.
    return FunTables::make(FunTables::User, QString(), state->publb, funtable);
}

QWidget *TUserPage::windowOwner()
{
    // Dialogs get the main window from the shared state as owner when it is set, and otherwise
    // this page's top-level window.
    return state->window ? state->window : window();
}

void TUserPage::clearDetail()
{
    Edit5->clear();
    Memo2->clear();
    mydem2->clear();
}

// True when a library is chosen; otherwise the user is told to choose one.
bool TUserPage::libraryChosen()
{
    // The index is -1 when the chooser is empty, as after readufunlb reads no libraries.
    if (ucb1->currentIndex() >= 0)
        return true;
    platform::showMessage(this, QStringLiteral("请先在左侧中选择函数库类型一下吧"));
    return false;
}

void TUserPage::readufunlb(int choose)
{
    ucb1->clear();
    QVector<userlibs::Library> libs;
    // libs is assigned only when read returns, so a failed read leaves it empty and the page is
    // emptied below.
    platform::runGuarded(this, [&] { libs = userlibs::read(); });
    for (const userlibs::Library &lib : qAsConst(libs))
        ucb1->addItem(lib.title);
    // With no libraries nothing can be shown, so the tree, the categories and the detail are
    // emptied rather than left over from the previous library.
    if (ucb1->count() == 0) {
        tv2->clearNodes();
        ucb2->clear();
        clearDetail();
        return;
    }
    // An out-of-range choice falls back to the first library: for example, choose 5 with 3
    // libraries shows index 0.
    ucb1->setCurrentIndex(choose >= 0 && choose < ucb1->count() ? choose : 0);
    // Called directly because setCurrentIndex does not emit activated.
    ucb1Change();
}

void TUserPage::ucb1Change()
{
    const int i = ucb1->currentIndex();
    if (i < 0)
        return;
    // Library numbers count from 1 in myfun row order: index 0 uses userlb1 and userfun1, and
    // index 2 uses userlb3 and userfun3.
    state->publb = userlibs::categoryTable(i + 1);
    state->pubfunlib = userlibs::functionTable(i + 1);
    QStringList titles;
    readulb(state->publb, titles);
    ucb2->clear();
    ucb2->addItems(titles);
    // No category is selected until a function's record sets one.
    ucb2->setCurrentIndex(-1);
    // The old detail is cleared so the edit and delete buttons, which read the name from Edit5,
    // find it empty and cannot act on the new library's tables.
    clearDetail();
    readusertree();
}

void TUserPage::readulb(const QString &table, QStringList &list)
{
    platform::runGuarded(this, [&] {
        // The category table is the one passed in, while the function table is always the current
        // library's.
        funstore::readTitles(FunTables::make(FunTables::User, QString(), table, state->pubfunlib), list);
    });
}

void TUserPage::readusertree()
{
    // The tree is cleared before reading, so a failure or an uncategorised library leaves it
    // empty.
    tv2->clearNodes();
    platform::runGuarded(this, [&] {
        const FunTables t = userTables(state->pubfunlib);
        QStringList titles;
        funstore::readTitles(t, titles);
        if (titles.isEmpty()) {
            platform::showMessage(this, QStringLiteral("该类函数暂未进行分类，故无分类查看的功能"));
            // Only the lambda returns here, and the tree stays empty.
            return;
        }
        QVector<QStringList> members;
        funstore::readCategoryMembers(t, titles, members);
        pageparts::addCategoryRoots(tv2, titles, members);
    });
}

// ---- function detail ----

void TUserPage::readuserfun(const QString &table, const QString &name)
{
    platform::runGuarded(this, [&] {
        FunRecordEdit rec;
        bool found = false;
        // When the name is not found the fields keep what they held; showNode has already put the
        // name into Edit5.
        funstore::readFunction(userTables(table), name, rec, found);
        if (!found) {
            platform::showMessage(this, QStringLiteral("找不到该函数名"));
            return;
        }
        Edit5->setText(rec.name);
        Memo2->setPlainText(rec.description);
        mydem2->setPlainText(rec.example);
        // The category box follows the category stored with the function.
        pageparts::selectTitle(ucb2, rec.category);
    });
}

void TUserPage::tv2Click()
{
    showNode(true);
}

// What a click on a node does; moving to it with the keys does the same without copying the
// name to the clipboard.
void TUserPage::showNode(bool copyName)
{
    // Edit5 gets the name before the read, so the name still shows when readuserfun finds no
    // record.
    pageparts::showTreeNode(tv2, copyName, [this] { clearDetail(); }, [this](const QString &name) {
        Edit5->setText(name);
        readuserfun(state->pubfunlib, name);
    });
}

void TUserPage::ulb1Click()
{
    // Both lists read the detail from the current library's function table, whatever column they
    // were searched on.
    pageparts::showListItem(ulb1, [this](const QString &name) { readuserfun(state->pubfunlib, name); });
}

void TUserPage::ulb2Click()
{
    pageparts::showListItem(ulb2, [this](const QString &name) { readuserfun(state->pubfunlib, name); });
}

// ---- searches ----

// A keyword search on the names (funname) or descriptions (fundem) of the library shown.
void TUserPage::searchLike(QLineEdit *edit, QListWidget *list, const QString &column)
{
    // This is checked first because the tables in state belong to the chosen library.
    if (!libraryChosen())
        return;
    pageparts::keywordSearch(edit, list, [this] { clearDetail(); }, [&](const QString &keyword, QStringList &names) {
        return funstore::searchLike(userTables(state->pubfunlib), column, keyword, names);
    });
}

// Return in the box does the same as the button; the same holds for Edit7 and Edit8.
void TUserPage::Edit6KeyDown()
{
    SpeedButton8Click();
}

void TUserPage::SpeedButton8Click()
{
    // Only the tree is handed over, so the match is made among its nodes; a match is handled like
    // a click, including copying the name.
    pageparts::exactSearch(tv2, Edit6->text(), [this] { tv2Click(); });
}

void TUserPage::Edit7KeyDown()
{
    SpeedButton9Click();
}

void TUserPage::SpeedButton9Click()
{
    // The keyword is matched against the function names.
    searchLike(Edit7, ulb1, QStringLiteral("funname"));
}

void TUserPage::Edit8KeyDown()
{
    SpeedButton10Click();
}

void TUserPage::SpeedButton10Click()
{
    // The keyword is matched against the descriptions.
    searchLike(Edit8, ulb2, QStringLiteral("fundem"));
}

// ---- commands ----

QString TUserPage::shownFunction()
{
    return pageparts::shownName(Edit5);
}

// An editor for the library shown, its category box filled with the library's categories.
std::unique_ptr<Taddfun2> TUserPage::newEditor(int whatdo)
{
    QStringList titles;
    // The categories are read again so the editor lists those in the database now, which may
    // differ from ucb2's list.
    readulb(state->publb, titles);
    auto form = std::make_unique<Taddfun2>(windowOwner());
    form->lbname = state->publb;
    form->libname = state->pubfunlib;
    // sca carries the library's title as shown in the chooser.
    form->sca = ucb1->currentText();
    form->setCategories(titles);
    form->whatdo = whatdo;
    form->libtype = FunTables::User;
    form->myini();
    // The caller owns the dialog, and it is deleted when the unique_ptr goes out of scope.
    return form;
}

// Selects the first function node of that name (compared as the database compares names) and
// shows the function.
void TUserPage::selectFunctionNode(const QString &name)
{
    // Names compare trimmed and upper-cased in ASCII only: " Abs " matches a node "ABS", but a
    // node text with spaces around it is not trimmed and would not match.
    const QString wanted = lexorin::asciiUpper(lexorin::trimText(name));
    // Only the children of top-level nodes are checked, and the first match wins if a name sits
    // under several categories.
    for (int r = 0; r < tv2->topLevelItemCount(); ++r) {
        QTreeWidgetItem *root = tv2->topLevelItem(r);
        for (int c = 0; c < root->childCount(); ++c) {
            QTreeWidgetItem *node = root->child(c);
            if (lexorin::asciiUpper(node->text(0)) != wanted)
                continue;
            // The root is expanded before the node is made current so scrollToItem can bring it
            // into view.
            root->setExpanded(true);
            tv2->setCurrentItem(node);
            tv2->scrollToItem(node);
            // false reads the detail without copying the name to the clipboard.
            showNode(false);
            return;
        }
    }
    // Filed under no category of the library: still shown.
    readuserfun(state->pubfunlib, name);
}

void TUserPage::showFunction(int n, const QString &name)
{
    // The chooser is reread when it has fewer than n entries or the tables in state are not those
    // of its current entry; for example, n = 4 with 3 entries rereads and asks for index 3.
    if (ucb1->count() < n || state->pubfunlib != userlibs::functionTable(ucb1->currentIndex() + 1))
        readufunlb(n - 1);
    // Still out of range after the reread, or n below 1, means there is no such library.
    if (n < 1 || n > ucb1->count()) {
        platform::showMessage(this, QStringLiteral("找不到该函数名"));
        return;
    }
    // The first tab holds the tree in which the node is revealed.
    upc->setCurrentIndex(0);
    // The library is switched only when needed, so an already shown library keeps its tree;
    // ucb1Change is called because setCurrentIndex emits nothing.
    if (ucb1->currentIndex() != n - 1) {
        ucb1->setCurrentIndex(n - 1);
        ucb1Change();
    }
    selectFunctionNode(name);
}

void TUserPage::SpeedButton12Click()
{
    if (!libraryChosen())
        return;
    {
        // The inner block destroys the dialog before the page is reread.
        std::unique_ptr<Taddfun2> form = newEditor(1);
        form->exec();
    }
    // The page is reread whatever the dialog's result, which is not checked.
    ucb1Change();
}

void TUserPage::SpeedButton7Click()
{
    // An empty name means no function is shown, as right after a library change cleared the
    // detail.
    const QString name = shownFunction();
    if (name.isEmpty() || !libraryChosen())
        return;
    {
        std::unique_ptr<Taddfun2> form = newEditor(2);
        if (!form->readfun(name)) {
            // Gone meanwhile: the page shows the library as it is now.
            form.reset();
            ucb1Change();
            return;
        }
        form->exec();
    }
    // The editor may have added functions too, or moved this one to another category.
    ucb1Change();
    // The function is selected again by name because ucb1Change rebuilt the tree and cleared the
    // detail.
    selectFunctionNode(name);
}

void TUserPage::SpeedButton11Click()
{
    const QString name = shownFunction();
    if (name.isEmpty() || !libraryChosen())
        return;
    if (!platform::askYesNo(this, QStringLiteral("您确定要删除当前选定的函数吗?"), QStringLiteral("删除确认")))
        return;
    // ran stays false when the delete does not complete inside runGuarded, and the page is then
    // not reread.
    bool ran = false;
    platform::runGuarded(this, [&] {
        if (funstore::deleteFunction(userTables(state->pubfunlib), name) == funstore::Outcome::NotFound)
            platform::showMessage(this, QStringLiteral("找不到该函数名"));
        ran = true;
    });
    // Deleted, or gone already: either way the tree and detail show the library as it is now.
    if (ran)
        ucb1Change();
}

void TUserPage::SpeedButton13Click()
{
    // Copies whatever the source pane holds, an empty text included.
    QApplication::clipboard()->setText(mydem2->toPlainText());
    platform::showMessage(this, QStringLiteral("复制完毕"));
}

void TUserPage::Label10Click()
{
    if (!libraryChosen())
        return;
    {
        // The dialog lives in a block so it is destroyed before ucb1Change rereads the categories
        // it may have changed.
        Tsetlb form(windowOwner());
        form.lbname = state->publb;
        form.libname = state->pubfunlib;
        form.sca = ucb1->currentText();
        form.mytype = 2;
        form.myini(true);
        form.exec();
    }
    ucb1Change();
}

void TUserPage::Label6Click()
{
    {
        Tmfunlb form(windowOwner());
        form.myini();
        form.exec();
    }
    // After the libraries are renamed, the chooser is reread and shows the first library, since
    // readufunlb defaults to index 0.
    readufunlb();
}
