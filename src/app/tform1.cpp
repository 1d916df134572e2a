/*
 * Builds and drives the main window. Across the top are the command toolbar, quick find and a
 * small notice browser. Below them is a tab widget whose bar is hidden and whose four pages are
 * switched only by commands, and a five-panel status bar whose hint panel receives every status
 * tip in the application. FormCreate runs last: it sets the shared state, may load the welcome
 * page, starts the upgrade check and starts the notice worker. When the worker ends, Myshow1 turns
 * its slots into a desktop popup and the notice panel's page.
 */
#include "app/tform1.h"
#include "app/appsettings.h"
#include "app/browser.h"
#include "app/helpform.h"
#include "app/sortthread.h"
#include "app/tform2.h"
#include "app/tform6.h"
#include "app/theme.h"
#include "app/upgrade.h"
#include "app/windowlayout.h"
#include "app/userdatamenu.h"
#include "search/fulltextwindow.h"
#include "codelib/codepage.h"
#include "download/tsetkm.h"
#include "platform/desktop.h"
#include "platform/locale.h"
#include "reference/funpage.h"
#include "search/quickfind.h"
#include "widgets/codeeditor.h"
#include "userlib/userpage.h"
#include "util/mylib.h"
#include "util/text.h"
#include "widgets/busywait.h"
#include "widgets/mainstate.h"
#include "widgets/radiogroup.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QPainter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTextDocument>
#include <QToolTip>
#include <QHelpEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

// The text cut with an ellipsis to the contents width; comparing it with the full text tells
// whether anything was hidden.
QString HintPanel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

// Drawn by hand so the elided text, not the label's clipped text, is shown, always centred
// vertically.
void HintPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    p.drawText(contentsRect(), int(alignment()) | Qt::AlignVCenter, shownText());
}

bool HintPanel::event(QEvent *e)
{
    if (e->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(e);
        // A tip is shown only when the hint was shortened, otherwise any tip still up is hidden;
        // the event is consumed either way, so QLabel's own tooltip never appears.
        if (shownText() != text())
            // A tool tip would read markup in the hint: the text goes in escaped.
            QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(text()), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(e);
}

// state is made in the initialiser list because every page built below is given it.
TForm1::TForm1(QWidget *parent) : QMainWindow(parent), state(new MainState(this))
{
    initAppResources();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("DelphiLexorinV5.0"));
    setWindowIcon(QIcon(QStringLiteral(":/art/lexorin.png")));
    QFont f(QStringLiteral("宋体"));
    f.setPointSize(9);
    setFont(f);
    resize(931, 542);
    loadImages();

    auto *central = new QWidget(this);
    auto *v = new QVBoxLayout(central);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(buildTopStrip());

    pc1 = new QTabWidget(central);
    pc1->setObjectName(QStringLiteral("pc1"));
    pc1->setDocumentMode(true);
    mts1 = new QWidget(pc1);
    mts1->setObjectName(QStringLiteral("mts1"));
    auto *wv = new QVBoxLayout(mts1);
    wv->setContentsMargins(0, 0, 0, 0);
    TWebBrowser::Options welcome;
    welcome.contextMenu = false; // nothing to go back to or reload on the welcome page
    wb1 = new TWebBrowser(welcome, mts1);
    wb1->setObjectName(QStringLiteral("wb1"));
    wb1->setBackgroundColor(welcomeBackground());
    wv->addWidget(wb1);
    TabSheet2 = new TFunPage(state, pc1);
    TabSheet3 = new TUserPage(state, pc1);
    TabSheet5 = new TCodePage(state, pc1);
    pc1->addTab(mts1, QStringLiteral("欢迎"));
    pc1->addTab(TabSheet2, QStringLiteral("系统函数"));
    pc1->addTab(TabSheet3, QStringLiteral("用户函数"));
    pc1->addTab(TabSheet5, QStringLiteral("用户代码库"));
    v->addWidget(pc1, 1);
    setCentralWidget(central);

    state->window = this;
    state->pc1 = pc1;

    buildMenu();
    buildStatusBar();
    connect(TabSheet2, &TFunPage::Label13Click, this, &TForm1::Label13Click);
    // Each page's splitter is kept under its own key; closeEvent saves the layout, and program
    // start reads the window geometry from it.
    layout = new WindowLayout(this);
    layout->keep(TabSheet2->splitter, QStringLiteral("funpage"));
    layout->keep(TabSheet3->splitter, QStringLiteral("userpage"));
    layout->keep(TabSheet5->splitter, QStringLiteral("codepage"));
    connect(quickFind, &QuickFind::openHit, this, &TForm1::openHit);
    // The names quick find searches are read while the user looks at the window, not at the
    // first key typed.
    quickFind->fillSoon(1500);
    // The test is true for exactly these seven entry boxes of the three pages.
    quickFind->addShortcuts(this, [this](QWidget *w) {
        const QList<QWidget *> boxes{TabSheet2->fe1, TabSheet2->Edit1, TabSheet2->Edit2, TabSheet3->Edit6,
                                     TabSheet3->Edit7, TabSheet3->Edit8, TabSheet5->Edit9};
        return boxes.contains(w);
    });

    // FormCreate runs last, once every widget it touches exists.
    FormCreate();
}

TForm1::~TForm1()
{
    // A notice worker still asking the server is stopped before the window's parts go.
    delete SortThread;
}

void TForm1::loadImages()
{
    // Only six of the 32 slots get an icon, named with two digits (2 gives :/art/tb02.png); the
    // others stay null icons.
    ImageList2.resize(32);
    for (int i : {0, 1, 2, 11, 18, 31})
        ImageList2[i] = QIcon(QStringLiteral(":/art/tb%1.png").arg(i, 2, 10, QLatin1Char('0')));
}

QWidget *TForm1::buildTopStrip()
{
    topStrip = new QWidget(this);
    topStrip->setObjectName(QStringLiteral("topStrip"));
    topStrip->setAttribute(Qt::WA_StyledBackground, true);
    // Height 45 leaves room for the 43-pixel toolbar buttons sized in initmainmenu.
    topStrip->setFixedHeight(45);
    auto *h = new QHBoxLayout(topStrip);
    h->setContentsMargins(2, 0, 0, 0);
    h->setSpacing(0);
    tb1 = new QToolBar(topStrip);
    tb1->setObjectName(QStringLiteral("tb1"));
    tb1->setIconSize(QSize(24, 24));
    tb1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tb1->setMovable(false);
    tb1->setFloatable(false);
    h->addWidget(tb1, 1);
    quickFind = new QuickFind(topStrip);
    h->addWidget(quickFind);
    Panel4 = new QWidget(topStrip);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel4->setFixedWidth(262);
    auto *pv = new QVBoxLayout(Panel4);
    pv->setContentsMargins(0, 0, 0, 0);
    // The notice browser has no scroll bars, menu or selection; Panel4 is hidden by myini until
    // showad shows it.
    TWebBrowser::Options o;
    o.scrollBars = false;
    o.contextMenu = false;
    o.textSelection = false;
    ad = new TWebBrowser(o, Panel4);
    ad->setObjectName(QStringLiteral("ad"));
    pv->addWidget(ad);
    h->addWidget(Panel4);
    return topStrip;
}

void TForm1::buildMenu()
{
    MainMenu1 = menuBar();
    N8 = MainMenu1->addMenu(QStringLiteral("系统设置"));
    N2 = N8->addAction(QStringLiteral("发行者基本信息"), this, &TForm1::N2Click);
    new TUserData(this, N8);
    N1 = MainMenu1->addMenu(QStringLiteral("用户中心"));
    N5 = N1->addAction(QStringLiteral("访问开发商网站"), this, &TForm1::N5Click);
    N6 = N1->addAction(QStringLiteral("使用帮助"), this, &TForm1::N6Click);
    N7 = N1->addAction(QStringLiteral("关于软件"), this, &TForm1::N7Click);
    b1 = MainMenu1->addMenu(QStringLiteral("附录"));
    N3 = b1->addAction(QStringLiteral("计算器"), this, &TForm1::N3Click);
    N10 = b1->addAction(QStringLiteral("意见反馈"), this, &TForm1::N10Click);
    N9 = b1->addAction(QStringLiteral("访问用户论坛"), this, &TForm1::N9Click);
    QAction *fulltextAction = b1->addAction(QStringLiteral("全文搜索"), this, &TForm1::showFulltext);
    fulltextAction->setObjectName(QStringLiteral("fulltextAction"));
    // Menu items carry no keys of their own; the window's key is a shortcut of the frame.
    auto *fulltextKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), this, this, &TForm1::showFulltext);
    fulltextKey->setObjectName(QStringLiteral("fulltextKey"));
    const struct {
        QObject *item;
        const char *name;
    } names[] = {{N8, "N8"}, {N2, "N2"}, {N1, "N1"}, {N5, "N5"}, {N6, "N6"}, {N7, "N7"},
                 {b1, "b1"}, {N3, "N3"}, {N10, "N10"}, {N9, "N9"}};
    // Object names let these items be found by name, for example with findChild.
    for (const auto &n : names)
        n.item->setObjectName(QString::fromLatin1(n.name));
}

void TForm1::buildStatusBar()
{
    stb1 = statusBar();
    QStatusBar *bar = stb1;
    bar->setObjectName(QStringLiteral("stb1"));
    // Panels in order: the Hint caption, the hint text, the Status caption, the upgrade status
    // (fed in startUpgradeCheck) and the contact line, the only one that stretches.
    const int widths[] = {50, 200, 50, 150, 50};
    const QString texts[] = {QStringLiteral("Hint:"), QString(), QStringLiteral("Status:"), QString(),
                             AppSettings::contactLine()};
    for (int i = 0; i < 5; ++i) {
        // Only panel 1 is a HintPanel, so only the hint is elided with a tooltip for the full
        // text.
        QLabel *panel = i == 1 ? new HintPanel(texts[i], bar) : new QLabel(texts[i], bar);
        panel->setObjectName(QStringLiteral("stb1_%1").arg(i));
        panel->setTextFormat(Qt::PlainText); // hints and contact line may come from files
        // The panels' widths are for the classic 9-point face; a wider face still shows the caption.
        const int width = qMax(widths[i], panel->sizeHint().width());
        if (i < 4) {
            panel->setFixedWidth(width);
            bar->addWidget(panel);
        } else {
            panel->setMinimumWidth(width);
            bar->addWidget(panel, 1);
        }
        stb1Panels << panel;
    }
}

QColor TForm1::welcomeBackground()
{
    // Also given to the platform as the main window's first frame colour, so the frame matches the
    // welcome page's background.
    return QColor(0xF4, 0xF8, 0xFE);
}

// Set at program start when a look-up was asked for; runLookup clears it and loads the welcome
// page if the function is not shown.
bool TForm1::skipWelcome = false;

QUrl TForm1::welcomeUrl()
{
    return QUrl::fromLocalFile(Tmylib::shippedpath() + QStringLiteral("wel.htm"));
}

void TForm1::FormCreate()
{
    // Filtering the whole application lets every widget's status tip reach the hint panel through
    // eventFilter.
    qApp->installEventFilter(this);
    state->tliblist.clear();
    // pubconn starts as funlib; the look-up probe compares it with a hit's library to tell that
    // the page has switched.
    state->pubconn = QStringLiteral("funlib");
    myini();
    pc1->setCurrentIndex(0);
    if (!skipWelcome)
        mywelcome();
    // Fresh slots are made before the worker, which shares them through the pointer and fills them
    // in its own thread.
    state->notices = MainState::newNotices();
    startNoticeWorker();
}

void TForm1::myini()
{
    // The tab bar stays hidden for good, since pages change only through commands.
    Panel4->hide();
    pc1->tabBar()->hide();
    pc1->setCurrentIndex(1);
    initmainmenu();
    myinidate();
    // Quiet check here (false); the toolbar's upgrade command asks for all messages.
    startUpgradeCheck(false);
}

void TForm1::initmainmenu()
{
    // Earlier buttons are removed and only toolbar-owned actions are deleted, so a second call
    // does not duplicate buttons.
    for (QAction *a : tb1->actions()) {
        tb1->removeAction(a);
        if (a->parent() == tb1)
            a->deleteLater();
    }
    const struct {
        QString caption;
        int image;
        void (TForm1::*command)();
        QKeySequence keys;
    } items[] = {
        {QStringLiteral("系统函数"), 0, &TForm1::mysoft, QKeySequence(Qt::CTRL | Qt::Key_1)},
        {QStringLiteral("用户函数"), 18, &TForm1::favweb, QKeySequence(Qt::CTRL | Qt::Key_2)},
        {QStringLiteral("用户代码库"), 31, &TForm1::postweb, QKeySequence(Qt::CTRL | Qt::Key_3)},
        {QStringLiteral("关于软件"), 2, &TForm1::myabout, QKeySequence()},
        {QStringLiteral("使用帮助"), 11, &TForm1::showhelp, QKeySequence(QKeySequence::HelpContents)},
        {QStringLiteral("升级检测"), 1, &TForm1::doupsoft, QKeySequence(Qt::CTRL | Qt::Key_6)},
    };
    for (const auto &item : items) {
        QAction *a = tb1->addAction(ImageList2.value(item.image), item.caption);
        connect(a, &QAction::triggered, this, item.command);
        // The command's keys work anywhere in the main window and are named in its tooltip; none
        // of them is a key a text field uses (Ctrl+U empties a line field on X11).
        if (!item.keys.isEmpty()) {
            a->setShortcut(item.keys);
            a->setShortcutContext(Qt::WindowShortcut);
            a->setToolTip(item.caption + QStringLiteral(" (") + item.keys.toString(QKeySequence::NativeText)
                          + QLatin1Char(')'));
        }
        // Each toolbar button gets the same fixed 73 by 43 size, whatever its caption.
        if (QWidget *w = tb1->widgetForAction(a))
            w->setFixedSize(73, 43);
    }
    // The gap is 5 pixels whatever width the style would give a separator.
    if (QWidget *gap = tb1->widgetForAction(tb1->addSeparator()))
        gap->setFixedWidth(5);
    pc1->setCurrentIndex(0);
}

void TForm1::myinidate()
{
    const QString sysFormat = platform::GetsysDateFormat();
    platform::setProgramDateFormat(QLatin1Char('-'), QStringLiteral("yyyy-mm-dd"), QStringLiteral("yyyy-mm-dd"));
    // For example, a system format " YYYY-MM-DD " trims and lowers to yyyy-mm-dd and leaves the
    // user format alone; any other format replaces it.
    if (lexorin::asciiLower(lexorin::trimText(sysFormat)) != QLatin1String("yyyy-mm-dd")) {
        platform::localeLayer().setUserDateTime(QStringLiteral("yyyy-MM-dd"), QStringLiteral("H:mm:ss"));
        QApplication::processEvents();
        QApplication::processEvents();
    }
}

void TForm1::mywelcome()
{
    wb1->Navigate(welcomeUrl());
    pc1->setCurrentIndex(0);
}

void TForm1::mysoft()
{
    // Each page command does nothing while the program is busy or when the code page refuses to be
    // left.
    if (busyNow() || !TabSheet5->canLeave())
        return;
    TFunPage *p = TabSheet2;
    p->fe1->clear();
    p->Edit3->clear();
    p->Edit4->clear();
    p->Memo1->clear();
    p->mydem->clear();
    p->Edit1->clear();
    p->Edit2->clear();
    p->lb1->clear();
    p->fpc->setCurrentIndex(0);
    state->publb = QStringLiteral("xelb");
    state->pubfunlib = QStringLiteral("xefun");
    p->gettklist();
    pc1->setCurrentIndex(1);
    // With an empty list no item is chosen (-1); syChange and rg1Click are called directly because
    // setting an index that is already current emits no change.
    p->sy->setCurrentIndex(p->sy->count() > 0 ? 0 : -1);
    p->syChange();
    p->rg1->setItemIndex(0);
    p->rg1Click();
}

void TForm1::favweb()
{
    if (busyNow() || !TabSheet5->canLeave())
        return;
    TUserPage *p = TabSheet3;
    for (QLineEdit *e : {p->Edit6, p->Edit7, p->Edit8, p->Edit5})
        e->clear();
    p->Memo2->clear();
    p->mydem2->clear();
    p->upc->setCurrentIndex(0);
    pc1->setCurrentIndex(2);
    // The fields are cleared before readufunlb reloads the user library list.
    p->readufunlb();
}

void TForm1::postweb()
{
    if (busyNow() || !TabSheet5->canLeave())
        return;
    TCodePage *p = TabSheet5;
    // The grid is cut to one row with set column widths and its fourth column hidden, and only the
    // first inner tab is visible before initree fills the tree.
    p->ag1->clearContents();
    p->ag1->setRowCount(1);
    p->ag1->setColumnWidth(0, 45);
    p->ag1->setColumnWidth(1, 390);
    p->ag1->setColumnWidth(2, 160);
    p->ag1->setColumnHidden(3, true);
    p->Edit9->clear();
    p->wpc2->setCurrentIndex(0);
    p->wpc2->setTabVisible(1, false);
    p->wpc2->setTabVisible(0, true);
    pc1->setCurrentIndex(3);
    p->initree();
}

void TForm1::MyHint(const QString &hint)
{
    // Panel 1 is the HintPanel made in buildStatusBar.
    stb1Panels.at(1)->setText(hint);
}

bool TForm1::FormCloseQuery()
{
    // Closing is always allowed; the library list is only emptied first.
    state->tliblist.clear();
    return true;
}

bool TForm1::event(QEvent *e)
{
    // Hints go to the hint panel (the filter below); the main window's own status-tip
    // handling would cover the panels with a temporary message.
    if (e->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(e);
}

bool TForm1::eventFilter(QObject *watched, QEvent *e)
{
    if (e->type() == QEvent::StatusTip)
        MyHint(static_cast<QStatusTipEvent *>(e)->tip());
    // The tip is not consumed, so it still reaches its target and travels up to event(), which
    // swallows it.
    return QMainWindow::eventFilter(watched, e);
}

void TForm1::closeEvent(QCloseEvent *e)
{
    // Unsaved article text is saved or given up first.
    if (!TabSheet5->canLeave() || !FormCloseQuery()) {
        e->ignore();
        return;
    }
    // Only after both checks pass are the help window closed, the layout saved and closed emitted;
    // program start connects that signal to quit.
    if (helpForm)
        helpForm->close();
    layout->save(this);
    e->accept();
    emit closed();
}

void TForm1::N2Click()
{
    // This dialog, like those in myabout and Label13Click, lives on the stack and is destroyed
    // when exec returns.
    TForm2 form(this);
    form.readini();
    form.exec();
}

void TForm1::N5Click()
{
    platform::openUrl(AppSettings::homePage());
}

void TForm1::N6Click()
{
    showhelp();
}

void TForm1::showhelp()
{
    // One help window is made on first use and reused afterwards; showTopic with no argument opens
    // the default page.
    if (!helpForm)
        helpForm = new THelpForm(this);
    helpForm->showTopic();
}

void TForm1::N7Click()
{
    myabout();
}

void TForm1::myabout()
{
    TForm6 form(this);
    form.myset();
    form.exec();
}

void TForm1::N3Click()
{
    const QString calc = platform::findCalculator();
    // When no calculator is found, nothing happens.
    if (!calc.isEmpty())
        platform::startProgram(calc);
}

void TForm1::N10Click()
{
    Tmylib::contactus(AppSettings::feedbackMail(), QStringLiteral("关于对LexorinV5.0的一些意见"),
                      QStringLiteral("请在此留下你宝贵的意见："));
}

void TForm1::N9Click()
{
    platform::openUrl(AppSettings::forum());
}

// "获取更多": a fresh download window, prepared, shown modally and gone when it closes.
void TForm1::Label13Click()
{
    Tsetkm form(this);
    form.myini();
    form.exec();
}

void TForm1::showFulltext()
{
    // Made once; a hit chosen there brings the main window forward before it is opened.
    if (!fulltext) {
        fulltext = new FulltextWindow(this);
        connect(fulltext, &FulltextWindow::openHit, this, [this](const search::Hit &hit) {
            activateWindow();
            openHit(hit);
        });
    }
    fulltext->show();
    fulltext->raise();
    fulltext->activateWindow();
    fulltext->edit->setFocus();
    fulltext->edit->selectAll();
}

void TForm1::openHit(const search::Hit &hit)
{
    showHit(hit, false);
}

void TForm1::showHit(const search::Hit &hit, bool detailFirst)
{
    // While busy, the hit is retried every 50 ms with the same arguments until the busy state
    // ends.
    if (busyNow()) {
        QTimer::singleShot(50, this, [this, hit, detailFirst] { showHit(hit, detailFirst); });
        return;
    }
    switch (hit.kind) {
    case search::Hit::Library:
        // Function hits leave the code page, so its unsaved text is asked about first; a refusal
        // drops the hit.
        if (!TabSheet5->canLeave())
            return;
        pc1->setCurrentIndex(1);
        TabSheet2->showFunction(hit.library, hit.name, detailFirst);
        break;
    case search::Hit::User:
        if (!TabSheet5->canLeave())
            return;
        pc1->setCurrentIndex(2);
        TabSheet3->showFunction(hit.userLibrary, hit.name);
        break;
    case search::Hit::Article:
        // postweb may refuse (busy, or unsaved text kept), so the index is checked again before
        // the article is shown.
        if (pc1->currentIndex() != 3)
            postweb();
        if (pc1->currentIndex() == 3)
            TabSheet5->showArticle(hit.article);
        break;
    }
}

void TForm1::startUpgradeCheck(bool allMessages)
{
    if (!OnlineChecks::enabled())
        return;
    // Made once: its status text goes to status panel 3, and later checks reuse it.
    if (!au1) {
        au1 = new TAutoUpgrade(this);
        au1->setObjectName(QStringLiteral("au1"));
        connect(au1, &TAutoUpgrade::status, stb1Panels.at(3), &QLabel::setText);
        // The upgrade ends the program: unsaved article text is asked about as on closing.
        au1->setLeaveQuery([this] { return TabSheet5->canLeave(); });
    }
    au1->check(allMessages);
}

void TForm1::startNoticeWorker()
{
    if (!OnlineChecks::enabled())
        return;
    // Made suspended and started once its end handler is attached, so the end cannot be missed.
    auto *worker = new TSortThread(true, QStringLiteral("201608"), state->notices, this);
    worker->setObjectName(QStringLiteral("SortThread"));
    SortThread = worker;
    connect(worker, &QThread::finished, this, [this, worker] {
        // The pointer is cleared first so the destructor never deletes a worker that deleteLater
        // already owns; Myshow1 then reads the slots, which the worker leaves alone once it has
        // finished.
        SortThread = nullptr;
        worker->deleteLater();
        Myshow1();
    });
    worker->start();
}

void TForm1::Myshow1()
{
    const NoticeSlots &notice = *state->notices;
    // Only a web address is handed to the desktop's browser; other text with "http" in it is no page.
    const QUrl popup = AppSettings::webAddress(lexorin::trimText(notice[3]));
    if (popup.isValid())
        platform::openUrl(popup);
    const QString panel = lexorin::trimText(notice[6]);
    if (!panel.isEmpty())
        showad(1, panel);
    else
        showad(0, QString());
}

void TForm1::showad(int choice, const QString &address)
{
    Panel4->show();
    // Choice 1 with an address webAddress rejects, like any other choice, shows the shipped
    // addtool2.htm page.
    const QUrl page = choice == 1 ? AppSettings::webAddress(address) : QUrl();
    ad->Navigate(page.isValid() ? page : QUrl::fromLocalFile(Tmylib::shippedpath() + QStringLiteral("addtool2.htm")));
}

void TForm1::doupsoft()
{
    // true asks the check for all of its messages, unlike the quiet check at start.
    startUpgradeCheck(true);
}
