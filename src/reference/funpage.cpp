/*
 * Builds the function-reference page. The left side holds a library chooser and three finders: a
 * browse tree grouped by letter or by category, a name search and a description search. The right
 * side shows the chosen function's details and its edit buttons. Choosing a library points
 * state->pubconn at its entry in state->tliblist, refills the category box and rebuilds the tree.
 * Tree nodes and list items load details through readfunsql. Library and grouping choices made
 * while busyNow() is true are stored in pendingLibrary and pendingGrouping and replayed by
 * applyPendingChoice. The edit buttons open modal editors, then rebuild the tree.
 */
#include "reference/funpage.h"
#include "editing/funstore.h"
#include "editing/tmyadd.h"
#include "editing/tsetlb.h"
#include "reference/funquery.h"
#include "platform/msg.h"
#include "storage/catalogue.h"
#include "storage/datamodules.h"
#include "util/text.h"
#include "widgets/browsetree.h"
#include "widgets/busywait.h"
#include "widgets/codeeditor.h"
#include "widgets/mymsg.h"
#include "widgets/linklabel.h"
#include "widgets/mainstate.h"
#include "widgets/pageparts.h"
#include "widgets/radiogroup.h"
#include "widgets/resultlist.h"
#include "widgets/tabkeys.h"
#include "widgets/waitpanel.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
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
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

using pageparts::searchBox;
using pageparts::tabPage;

// Only builds widgets and connects signals; the constructor fills no library list and loads no
// library.
TFunPage::TFunPage(MainState *st, QWidget *parent) : QWidget(parent), state(st)
{
    setObjectName(QStringLiteral("TabSheet2"));
    splitter = pageparts::splitPage(this);

    // Left side: header, then the three ways to find a function.
    QVBoxLayout *left = pageparts::sideColumn(splitter, leftPanel);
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

    fpc = pageparts::sideTabs(leftPanel);
    fpc->setObjectName(QStringLiteral("fpc"));
    left->addWidget(fpc, 1);

    QWidget *byTree = tabPage(fpc, QStringLiteral("分类查看"));
    // Index 0 is the letter tree and 1 the category tree, as rg1ClickNow and showFunctionNode read
    // it.
    rg1 = new RadioGroup(QStringLiteral("查看方式"), {QStringLiteral("按字母"), QStringLiteral("按功用")}, 2, byTree);
    rg1->setObjectName(QStringLiteral("rg1"));
    exactGroup = searchBox(QStringLiteral("函数名精确查找"), fe1, SpeedButton6, byTree);
    tv1 = new BrowseTree(byTree);
    tv1->setObjectName(QStringLiteral("tv1"));
    byTree->layout()->addWidget(rg1);
    byTree->layout()->addWidget(exactGroup);
    byTree->layout()->addWidget(tv1);

    QWidget *byName = tabPage(fpc, QStringLiteral("模糊查询"));
    nameGroup = searchBox(QStringLiteral("请输入要查找的函数名关键字"), Edit1, SpeedButton1, byName);
    lb1 = new ResultList(byName);
    byName->layout()->addWidget(nameGroup);
    byName->layout()->addWidget(lb1);

    QWidget *byUse = tabPage(fpc, QStringLiteral("按功用查询"));
    useGroup = searchBox(QStringLiteral("要查找的函数功能部分字符"), Edit2, SpeedButton2, byUse);
    lb2 = new ResultList(byUse);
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
    // Every write to Edit3 below enables it, sets the text and disables it again, so the user can
    // never type the name.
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
    tabkeys::tabMovesFocus(Memo1);
    mv->addWidget(Memo1);
    dv->addWidget(memoGroup, 1);

    exampleGroup = new QGroupBox(QStringLiteral("使用例子"), detail);
    auto *ev = new QHBoxLayout(exampleGroup);
    mydem = new CodeEditor(exampleGroup);
    mydem->setObjectName(QStringLiteral("mydem"));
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

    // The waiting panel shown over the page by showWaitPanel while a tree is read.
    cfshow = new WaitPanel(this);

    // activated fires only on the user's choice, not on setCurrentIndex, so showFunction calls
    // syChangeNow itself after changing the index.
    connect(sy, QOverload<int>::of(&QComboBox::activated), this, &TFunPage::syChange);
    connect(rg1, &RadioGroup::clicked, this, &TFunPage::rg1Click);
    connect(tv1, &QTreeWidget::itemClicked, this, &TFunPage::tv1Click);
    // Moving to a node with the keys shows it without copying its name, unlike a click.
    connect(tv1, &BrowseTree::keyboardCurrent, this, [this] { showNode(false); });
    connect(lb1, &QListWidget::itemClicked, this, &TFunPage::lb1Click);
    connect(lb2, &QListWidget::itemClicked, this, &TFunPage::lb2Click);
    connect(lb1, &ResultList::keyboardCurrent, this, &TFunPage::lb1Click);
    connect(lb2, &ResultList::keyboardCurrent, this, &TFunPage::lb2Click);
    pageparts::focusSearchBoxes(fpc, {fe1, Edit1, Edit2});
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

// ---- library selection and browse tree ----

void TFunPage::showMissingLibrary()
{
    platform::showMessage(this, Tsqdm::missingMessage(state->pubconn));
}

void TFunPage::clearDetail()
{
    // Enabled around the clear, as for every other write to Edit3.
    Edit3->setEnabled(true);
    Edit3->clear();
    Edit3->setEnabled(false);
    Edit4->clear();
    Memo1->clear();
    mydem->clear();
}

// Centres the waiting panel on the main window, whole pixels cut rather than rounded.
void TFunPage::showWaitPanel()
{
    // Centres on the main window only when that window contains this page, otherwise on the page
    // itself; mapFrom turns the window's point into page coordinates. Example: a 1000×700 window
    // and a 201×81 panel give (500 − 100, 350 − 40) = (400, 310).
    QWidget *frame = state->window && state->window->isAncestorOf(this) ? state->window : this;
    const QPoint centred(frame->width() / 2 - cfshow->width() / 2, frame->height() / 2 - cfshow->height() / 2);
    cfshow->move(frame == this ? centred : mapFrom(frame, centred));
    cfshow->show();
    cfshow->raise();
    // repaint paints at once rather than on a later pass of the event loop, so the panel is
    // visible before the read that follows.
    cfshow->repaint();
    if (treeWaitMs > 0)
        busyWait(treeWaitMs);
}

void TFunPage::gettklist()
{
    // Both are cleared together so that entry i of sy and entry i of tliblist always stay paired.
    sy->clear();
    state->tliblist.clear();
    if (!Catalogue::exists()) {
        mymsg(this, Catalogue::missingMessage());
        return;
    }
    // Each catalogue entry adds its shown name to sy and its database name to tliblist at the same
    // index, which syChangeNow relies on.
    for (const CatalogueEntry &e : Catalogue::read()) {
        sy->addItem(e.kmname);
        state->tliblist << e.mdbname;
    }
}

void TFunPage::syChange()
{
    if (busyNow()) {
        // A build is waiting: it ends with the old library, then this choice is applied. A new
        // library starts with the letter tree, so a grouping chosen before it is void.
        pendingLibrary = true;
        pendingGrouping = -1;
        // Deferred to the event loop so the waiting build can end first; applyPendingChoice
        // reschedules itself while the build is still busy.
        QTimer::singleShot(0, this, &TFunPage::applyPendingChoice);
        return;
    }
    syChangeNow();
    // Applies any choice stored while syChangeNow ran.
    applyPendingChoice();
}

void TFunPage::syChangeNow()
{
    platform::runGuarded(this, [this] {
        const int i = sy->currentIndex();
        // No selection (-1) or an index past the list gives an empty name, which is then handled
        // like a blank entry.
        state->pubconn = (i >= 0 && i < state->tliblist.size()) ? state->tliblist.at(i) : QString();
        if (lexorin::trimText(state->pubconn).isEmpty()) {
            showMissingLibrary();
            tv1->clearNodes();
            clearDetail();
            return;
        }
        tv1->clearNodes();
        clearDetail();
        // The name is listed but its file is absent: the tree and detail are already cleared, so
        // the page shows nothing.
        if (!QFileInfo::exists(Tsqdm::libraryPath(state->pubconn))) {
            showMissingLibrary();
            return;
        }
        // Both table names are fixed for every library chosen here.
        state->publb = QStringLiteral("xelb");
        state->pubfunlib = QStringLiteral("xefun");
        QStringList titles;
        readfunlbsql(QStringLiteral("xelb"), titles);
        cb1->clear();
        cb1->addItems(titles);
        // No category is selected until a function's detail picks one.
        cb1->setCurrentIndex(-1);
        // The highlighter follows the library's shown name.
        mydem->setHighlighter(CodeEditor::highlighterFor(sy->currentText()));
        clearDetail();
        // Resets to the letter tree and builds it directly, without going through rg1Click's busy
        // check.
        rg1->setItemIndex(0);
        rg1ClickNow();
    });
}

void TFunPage::rg1Click()
{
    if (busyNow()) {
        // The latest grouping overwrites any earlier one still waiting.
        pendingGrouping = rg1->itemIndex();
        QTimer::singleShot(0, this, &TFunPage::applyPendingChoice);
        return;
    }
    rg1ClickNow();
    applyPendingChoice();
}

void TFunPage::rg1ClickNow()
{
    clearDetail();
    fe1->clear();
    if (rg1->itemIndex() == 0)
        readtree1sql(QStringLiteral("xefun"));
    else
        readtree2sql();
}

// Runs the choices made while a build waited, the latest last, until none is left. Called when
// a build ends, and from the event loop in case the wait belonged to another page.
void TFunPage::applyPendingChoice()
{
    // applyingPending keeps a call that arrives while the loop runs from starting a second loop;
    // the running loop picks up anything that call stored.
    if (applyingPending || (!pendingLibrary && pendingGrouping < 0))
        return;
    // Polls every 50 ms until the build ends.
    if (busyNow()) {
        QTimer::singleShot(50, this, &TFunPage::applyPendingChoice);
        return;
    }
    applyingPending = true;
    while (pendingLibrary || pendingGrouping >= 0) {
        // A pending library goes first because it resets the grouping to letters; a grouping still
        // stored afterwards then applies on top of it.
        if (pendingLibrary) {
            pendingLibrary = false;
            syChangeNow();
            continue;
        }
        const int g = pendingGrouping;
        pendingGrouping = -1;
        rg1->setItemIndex(g);
        rg1ClickNow();
    }
    applyingPending = false;
}

void TFunPage::readtree1sql(const QString &tabname)
{
    platform::runGuarded(this, [&] {
        tv1->clearNodes();
        // The letter roots are shown first, so the tree keeps its empty roots even when the
        // library fails to open.
        const QStringList rootTexts = funquery::letterRootTexts();
        QList<QTreeWidgetItem *> roots;
        for (const QString &t : rootTexts)
            roots << new QTreeWidgetItem(QStringList{t});
        tv1->addTopLevelItems(roots);
        if (!sqdm()->openconnxe(state->pubconn)) {
            showMissingLibrary();
            return;
        }
        // When showFunction asks for the detail first, the detail is read before the slower group
        // read, so the function appears while the tree is still being built.
        if (!detailFirst_.isEmpty()) {
            readfunsql(tabname, detailFirst_);
            detailFirst_.clear();
        }
        showWaitPanel();
        QVector<QStringList> groups;
        // On any exception the panel is hidden before rethrowing to runGuarded, which shows the
        // error box.
        try {
            if (!funquery::readLetterGroups(*sqdm(), state->pubconn, tabname, groups)) {
                cfshow->hide();
                showMissingLibrary();
                return;
            }
        } catch (...) {
            cfshow->hide();
            throw;
        }
        // Painting is off during the insertion, so the tree repaints once at the end.
        tv1->setUpdatesEnabled(false);
        // groups holds one list per letter root, in the order of rootTexts; each root's label is
        // replaced by its text with the group's count.
        for (int g = 0; g < funquery::letterGroupCount; ++g) {
            QList<QTreeWidgetItem *> children;
            children.reserve(groups[g].size());
            for (const QString &name : qAsConst(groups[g]))
                children << new QTreeWidgetItem(QStringList{name});
            roots[g]->addChildren(children);
            roots[g]->setText(0, funquery::countedRoot(rootTexts.at(g), groups[g].size()));
        }
        tv1->setUpdatesEnabled(true);
        cfshow->hide();
    });
}

void TFunPage::readtree2sql()
{
    platform::runGuarded(this, [&] {
        tv1->clearNodes();
        if (!sqdm()->openconnxe(state->pubconn)) {
            showMissingLibrary();
            return;
        }
        showWaitPanel();
        QStringList titles;
        QVector<QStringList> members;
        try {
            if (!funquery::readTitles(*sqdm(), state->pubconn, state->publb, titles)) {
                cfshow->hide();
                showMissingLibrary();
                return;
            }
            if (titles.isEmpty()) {
                // The panel is still showing behind this box and is hidden after it closes.
                platform::showMessage(this, QStringLiteral("该类函数暂未进行分类，故无分类查看的功能"));
                cfshow->hide();
                return;
            }
            funquery::readCategoryMembers(*sqdm(), state->pubconn, state->pubfunlib, titles, members);
        } catch (...) {
            cfshow->hide();
            throw;
        }
        tv1->setUpdatesEnabled(false);
        pageparts::addCategoryRoots(tv1, titles, members);
        tv1->setUpdatesEnabled(true);
        cfshow->hide();
    });
}

bool TFunPage::readfunlbsql(const QString &name, QStringList &td)
{
    // ok stays false when the read throws, because runGuarded catches the exception after showing
    // the error box.
    bool ok = false;
    platform::runGuarded(this, [&] {
        ok = funquery::readTitles(*sqdm(), state->pubconn, name, td);
        if (!ok)
            showMissingLibrary();
    });
    return ok;
}

// ---- function detail ----

void TFunPage::tv1Click()
{
    showNode(true);
}

// What a click on a node does; moving to it with the keys does the same without copying the
// name to the clipboard.
void TFunPage::showNode(bool copyName)
{
    // The first callback clears the detail; the second receives a function name, puts it in Edit3
    // and reads its detail.
    pageparts::showTreeNode(tv1, copyName, [this] { clearDetail(); }, [this](const QString &name) {
        Edit3->setEnabled(true);
        Edit3->setText(name);
        Edit3->setEnabled(false);
        readfunsql(QStringLiteral("xefun"), name);
    });
}

void TFunPage::lb1Click()
{
    pageparts::showListItem(lb1, [this](const QString &name) { readfunsql(state->pubfunlib, name); });
}

void TFunPage::lb2Click()
{
    pageparts::showListItem(lb2, [this](const QString &name) { readfunsql(state->pubfunlib, name); });
}

void TFunPage::readfunsql(const QString &libname, const QString &name)
{
    platform::runGuarded(this, [&] {
        funquery::FunctionDetail d;
        bool found = false;
        // false from readFunction means the library could not be read; found tells a missing name
        // apart from that case.
        if (!funquery::readFunction(*sqdm(), state->pubconn, libname, name, d, found)) {
            showMissingLibrary();
            return;
        }
        if (!found) {
            platform::showMessage(this, QStringLiteral("找不到该函数名"));
            return;
        }
        Edit3->setEnabled(true);
        Edit3->setText(d.name);
        Edit3->setEnabled(false);
        Edit4->setText(d.unit);
        Memo1->setPlainText(d.description);
        mydem->setPlainText(d.example);
        pageparts::selectTitle(cb1, d.category);
    });
}

// ---- searches ----

void TFunPage::fe1KeyDown()
{
    SpeedButton6Click();
}

void TFunPage::SpeedButton6Click()
{
    // A hit runs tv1Click, so it behaves like a click and copies the name.
    pageparts::exactSearch(tv1, fe1->text(), [this] { tv1Click(); });
}

void TFunPage::Edit1KeyDown()
{
    SpeedButton1Click();
}

void TFunPage::SpeedButton1Click()
{
    // The search callback tells the user about the missing library and returns false when the
    // library cannot be read.
    pageparts::keywordSearch(Edit1, lb1, [this] { clearDetail(); }, [this](const QString &keyword, QStringList &names) {
        if (funquery::searchNames(*sqdm(), state->pubconn, state->pubfunlib, keyword, names))
            return true;
        showMissingLibrary();
        return false;
    });
}

void TFunPage::Edit2KeyDown()
{
    SpeedButton2Click();
}

void TFunPage::SpeedButton2Click()
{
    pageparts::keywordSearch(Edit2, lb2, [this] { clearDetail(); }, [this](const QString &keyword, QStringList &names) {
        if (funquery::searchDescriptions(*sqdm(), state->pubconn, state->pubfunlib, keyword, names))
            return true;
        showMissingLibrary();
        return false;
    });
}

// ---- library editing ----

QWidget *TFunPage::windowOwner()
{
    // Modal editors are owned by the main window when there is one, otherwise by this page's own
    // window.
    return state->window ? state->window : window();
}

// The roots of the tree shown that can hold a node labelled `wanted`, in tree order. In the
// letter tree a name sits under the root of its first character, or under "其它开头" when its
// stored form starts with a blank: only those two are looked through, not every name.
static QVector<int> rootsToSearch(const QTreeWidget *tree, const QString &wanted, bool letterTree)
{
    QVector<int> roots;
    const int other = funquery::letterGroupCount - 1;
    // Narrowing applies only when the tree has exactly the letter roots. With a name in group 3
    // the roots are {3, other}; a name already in the last group gives {other} alone.
    if (letterTree && tree->topLevelItemCount() == funquery::letterGroupCount) {
        const QStringList texts = funquery::letterRootTexts();
        roots << funquery::letterGroup(wanted);
        if (roots.first() != other)
            roots << other;
        // The same root count can occur in the category tree, so each chosen root's label must
        // still start with its letter text; otherwise every root is searched.
        bool letterRoots = true;
        for (int r : qAsConst(roots))
            letterRoots = letterRoots && tree->topLevelItem(r)->text(0).startsWith(texts.at(r));
        if (!letterRoots)
            roots.clear();
    }
    if (roots.isEmpty())
        for (int r = 0; r < tree->topLevelItemCount(); ++r)
            roots << r;
    return roots;
}

// Selects the first function node of that name and shows the function; false when the tree
// has no such node.
bool TFunPage::showFunctionNode(const QString &name)
{
    // Labels are compared after trimming the name, so surrounding blanks do not prevent a match.
    const QString wanted = lexorin::trimText(name);
    for (int r : rootsToSearch(tv1, wanted, rg1->itemIndex() == 0)) {
        QTreeWidgetItem *root = tv1->topLevelItem(r);
        for (int c = 0; c < root->childCount(); ++c) {
            QTreeWidgetItem *node = root->child(c);
            if (node->text(0) != wanted)
                continue;
            root->setExpanded(true);
            tv1->setCurrentItem(node);
            tv1->scrollToItem(node);
            Edit3->setEnabled(true);
            Edit3->setText(node->text(0));
            Edit3->setEnabled(false);
            readfunsql(state->pubfunlib, wanted);
            return true;
        }
    }
    return false;
}

void TFunPage::showFunction(const QString &mdb, const QString &name, bool detailFirst)
{
    // A library missing from the list reloads the catalogue once before giving up.
    if (!state->tliblist.contains(mdb))
        gettklist();
    const int i = state->tliblist.indexOf(mdb);
    if (i < 0) {
        platform::showMessage(this, Tsqdm::missingMessage(mdb));
        return;
    }
    // The browse tab holds tv1, where the node is then selected.
    fpc->setCurrentIndex(0);
    // The library is reloaded only when another one is chosen, the table differs or the tree is
    // empty; otherwise the tree as it stands is searched.
    if (i != sy->currentIndex() || state->pubconn != mdb || state->pubfunlib != QLatin1String("xefun")
        || tv1->topLevelItemCount() == 0) {
        sy->setCurrentIndex(i);
        if (detailFirst)
            detailFirst_ = name;
        // Called directly because setCurrentIndex does not emit activated.
        syChangeNow();
        // Cleared again in case the tree read never used it, as when the library failed to open.
        detailFirst_.clear();
    }
    if (!showFunctionNode(name))
        readfunsql(state->pubfunlib, name); // filed under no category of the tree shown
}

// An editor for the library shown, its category box filled; nullptr when the library cannot
// be read (the user has been told).
static std::unique_ptr<Tmyadd> newEditor(TFunPage *page, QWidget *owner, int whatdo)
{
    QStringList titles;
    // On a failed read the user has already been told, through showMissingLibrary or the error
    // box.
    if (!page->readfunlbsql(page->state->publb, titles))
        return nullptr;
    auto form = std::make_unique<Tmyadd>(owner);
    form->lbname = page->state->publb;
    form->libname = page->state->pubfunlib;
    form->pubconn = page->state->pubconn;
    form->cnname = page->sy->currentText();
    form->setCategories(titles);
    // 1 when opened from the add button, 2 from the edit button.
    form->whatdo = whatdo;
    form->libtype = 1;
    form->myini();
    return form;
}

void TFunPage::SpeedButton5Click()
{
    // Ignored while a build waits, since the tree would be rebuilt under it.
    if (busyNow())
        return;
    std::unique_ptr<Tmyadd> form = newEditor(this, windowOwner(), 1);
    if (!form)
        return;
    form->exec();
    // The editor is destroyed before the tree is rebuilt.
    form.reset();
    rg1Click();
}

QString TFunPage::shownFunction()
{
    return pageparts::shownName(Edit3);
}

void TFunPage::SpeedButton3Click()
{
    if (busyNow())
        return;
    const QString name = shownFunction();
    if (name.isEmpty())
        return;
    std::unique_ptr<Tmyadd> form = newEditor(this, windowOwner(), 2);
    // When the function cannot be loaded into the editor, the editor is never shown.
    if (!form || !form->readfunforsql(name))
        return;
    form->exec();
    form.reset();
    // The editor may also have added functions or moved this one to another category.
    rg1Click();
    // Reselects the edited function in the rebuilt tree.
    showFunctionNode(name);
}

void TFunPage::SpeedButton4Click()
{
    if (busyNow())
        return;
    const QString name = shownFunction();
    if (name.isEmpty())
        return;
    if (!platform::askYesNo(this, QStringLiteral("您确定要删除当前选定的函数吗?"), QStringLiteral("删除确认")))
        return;
    bool deleted = false;
    platform::runGuarded(this, [&] {
        const FunTables t = FunTables::make(FunTables::Installed, state->pubconn, state->publb, state->pubfunlib);
        switch (funstore::deleteFunction(t, name)) {
        case funstore::Outcome::Missing:
            showMissingLibrary();
            break;
        case funstore::Outcome::NotFound:
            platform::showMessage(this, QStringLiteral("找不到该函数名"));
            break;
        // Any other outcome counts as deleted and rebuilds the tree.
        default:
            deleted = true;
        }
    });
    if (deleted)
        rg1Click();
}

void TFunPage::Label5Click()
{
    if (busyNow())
        return;
    if (sy->currentIndex() < 0) {
        platform::showMessage(this, QStringLiteral("请先在左侧中选择函数库类型一下吧"));
        return;
    }
    {
        Tsetlb form(windowOwner());
        form.lbname = state->publb;
        form.libname = state->pubfunlib;
        form.pubconn = state->pubconn;
        form.sca = sy->currentText();
        form.mytype = 1;
        form.myinisql(true);
        form.exec();
    }
    // Reloads the library, so changed categories refill cb1 and the tree starts again from the
    // letter grouping.
    syChange();
}
