#pragma once

#include <QStringList>
#include <QWidget>

#include "widgets/busywait.h"
#include "widgets/resultlist.h"

class LinkLabel;
class MainState;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class CodeEditor;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTreeWidget;
class RadioGroup;
class BrowseTree;
class WaitPanel;

// The function reference page (page 1 of the main window): the library chooser and three ways
// to find a function on the left, the function's details on the right. Every control is a
// public member under its own name; the handlers keep the names the program calls them by.
class TFunPage : public QWidget
{
    Q_OBJECT
public:
    explicit TFunPage(MainState *state, QWidget *parent = nullptr);

    MainState *const state;

    // Left side.
    QSplitter *splitter;
    QWidget *leftPanel;          // 214 wide, resizable
    QLabel *headerStrip;
    QLabel *Label1;              // "请选择系统函数库类型"
    LinkLabel *Label13;          // "获取更多"
    QComboBox *sy;               // installed libraries
    QTabWidget *fpc;             // tabs at the bottom
    RadioGroup *rg1;             // "按字母" / "按功用"
    QGroupBox *exactGroup;       // "函数名精确查找"
    QLineEdit *fe1;
    QPushButton *SpeedButton6;
    BrowseTree *tv1;             // labels not editable; keys browse like clicks, without the clipboard
    QGroupBox *nameGroup;        // "请输入要查找的函数名关键字"
    QLineEdit *Edit1;
    QPushButton *SpeedButton1;
    ResultList *lb1;             // keys browse like clicks
    QGroupBox *useGroup;         // "要查找的函数功能部分字符"
    QLineEdit *Edit2;
    QPushButton *SpeedButton2;
    ResultList *lb2;

    // Right side: one tab "详情".
    QTabWidget *PageControl2;
    QGroupBox *infoGroup;        // "基本信息"
    QLineEdit *Edit3;            // function name, kept disabled
    QComboBox *cb1;              // categories
    LinkLabel *Label5;           // "类别维护"
    QLineEdit *Edit4;            // unit to reference
    QGroupBox *memoGroup;        // "函数说明："
    QPlainTextEdit *Memo1;
    QGroupBox *exampleGroup;     // "使用例子"
    CodeEditor *mydem;           // the example, highlighted for the library's language
    QPushButton *SpeedButton5;   // "新增函数"
    QPushButton *SpeedButton3;   // "修改内容"
    QPushButton *SpeedButton4;   // "删除该函数"

    WaitPanel *cfshow;           // shown while a tree is built

    // How long a tree build waits with the waiting panel shown before it reads (tests and
    // benchmarks set 0).
    int treeWaitMs = ::treeWaitMs;

public slots:
    void gettklist();
    void syChange();
    void rg1Click();
    void readtree1sql(const QString &tabname);
    void readtree2sql();
    bool readfunlbsql(const QString &name, QStringList &td);
    void tv1Click();
    void lb1Click();
    void lb2Click();
    void readfunsql(const QString &libname, const QString &name);
    void fe1KeyDown();
    void SpeedButton6Click();
    void Edit1KeyDown();
    void SpeedButton1Click();
    void Edit2KeyDown();
    void SpeedButton2Click();
    void Label5Click();
    // Shows the function `name` of the library whose file is `mdb` (a base name of mytklib.ini)
    // as the user would reach it: the library chosen (its tree built, with the wait), the node
    // revealed in the tree, the details read. Called by the frame when nothing waits.
    // With `detailFirst` the details are read as soon as the library is opened, before the tree
    // waits and fills (the program was started to show this function).
    void showFunction(const QString &mdb, const QString &name, bool detailFirst = false);
    void SpeedButton5Click();
    void SpeedButton3Click();
    void SpeedButton4Click();

private:
    void syChangeNow();
    void rg1ClickNow();
    void applyPendingChoice();
    void showNode(bool copyName);
    QWidget *windowOwner();
    QString shownFunction();
    bool showFunctionNode(const QString &name);
    // The function a tree build shows before its wait (showFunction's detailFirst), else empty.
    QString detailFirst_;
    void clearDetail();
    void showWaitPanel();
    void showMissingLibrary();

    // A library or grouping chosen while a tree build waits: applied, the latest one, as soon as
    // the running build has ended.
    bool pendingLibrary = false;
    int pendingGrouping = -1;
    bool applyingPending = false;

signals:
    // "获取更多": the main window opens the download window.
    void Label13Click();
};
