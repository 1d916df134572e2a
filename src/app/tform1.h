#pragma once
#include <QLabel>
#include <QMainWindow>
#include <QVector>
#include <QIcon>

#include "search/hit.h"

class MainState;
class QuickFind;
class FulltextWindow;
class QLabel;
class QMenu;
class QStatusBar;
class QTabWidget;
class QToolBar;
class TCodePage;
class TAutoUpgrade;
class TFunPage;
class THelpForm;
class TUserPage;
class TWebBrowser;
class WindowLayout;

// The hint panel of the status bar: text() is the whole hint; what does not fit is shown cut at
// a character with "…", the whole hint in its tooltip.
class HintPanel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *e) override;
    bool event(QEvent *e) override;
};

// The main window: toolbar, menu, status bar and the page control pc1 whose four pages
// (welcome, function reference, user functions, code library) only the program selects.
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // pubconn, publb, pubfunlib, tliblist and the notice slots, shared with the pages.
    MainState *state;

    // Top strip: the toolbar and the notice panel (hidden until notices are shown).
    QWidget *topStrip;
    QToolBar *tb1;
    QuickFind *quickFind;       // "快速查找", beside the toolbar
    FulltextWindow *fulltext = nullptr; // "全文搜索", made when first asked for
    void showFulltext();
    QWidget *Panel4;
    TWebBrowser *ad;

    QTabWidget *pc1;
    QWidget *mts1;              // page 0: the welcome page
    TWebBrowser *wb1;
    TFunPage *TabSheet2;        // page 1
    TUserPage *TabSheet3;       // page 2
    TCodePage *TabSheet5;       // page 3

    // Status bar with five panels: "Hint:", the hint, "Status:", an empty one, the contact line.
    QStatusBar *stb1;
    QList<QLabel *> stb1Panels;

    QMenuBar *MainMenu1;
    QMenu *N8;                  // "系统设置"
    QAction *N2;                // "发行者基本信息"
    QMenu *N1;                  // "用户中心"
    QAction *N5;                // "访问开发商网站"
    QAction *N6;                // "使用帮助"
    QAction *N7;                // "关于软件"
    QMenu *b1;                  // "附录"
    QAction *N3;                // "计算器"
    QAction *N10;               // "意见反馈"
    QAction *N9;                // "访问用户论坛"

    QVector<QIcon> ImageList2;  // 24 × 24 toolbar pictures by index

    QObject *SortThread = nullptr;   // the notice worker while it runs
    TAutoUpgrade *au1 = nullptr;     // the upgrade check, made on its first start
    THelpForm *helpForm = nullptr;   // made on the first "使用帮助"
    WindowLayout *layout;            // where the window and the page splitters were left

    // The welcome page's file, and the colour at the top of its body, shown until it is drawn.
    static QUrl welcomeUrl();
    static QColor welcomeBackground();
    // Set before the window is made when a start looks a function up: the welcome page is not
    // loaded, the function is shown instead.
    static bool skipWelcome;

public slots:
    void FormCreate();
    void myini();
    void initmainmenu();
    void myinidate();
    void mywelcome();
    void mysoft();
    void favweb();
    void postweb();
    void MyHint(const QString &hint);
    bool FormCloseQuery();

    void N2Click();
    void N5Click();
    void N6Click();
    void showhelp();
    void N7Click();
    void myabout();
    void N3Click();
    void N10Click();
    void N9Click();
    void Label13Click();
    // Shows a found function or article on the page that owns it. Every way of finding one opens
    // it here; a hit that arrives while a tree build waits is shown after it.
    void openHit(const search::Hit &hit);
    // openHit; with `detailFirst` a library function's details show before its tree is built.
    void showHit(const search::Hit &hit, bool detailFirst);

    // Online notices and the upgrade check (both switched off by OnlineChecks in window tests).
    void startUpgradeCheck(bool allMessages);
    void startNoticeWorker();
    void Myshow1();
    void showad(int choice, const QString &address);
    void doupsoft();

signals:
    void closed();

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void buildMenu();
    void buildStatusBar();
    QWidget *buildTopStrip();
    void loadImages();
};
