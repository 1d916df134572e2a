#pragma once
#include <QStringList>
#include <QWidget>

#include "widgets/resultlist.h"
#include <memory>

#include "editing/funstore.h"

class BrowseTree;
class CodeEditor;
class LinkLabel;
class MainState;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTreeWidget;
class Taddfun2;

// The user function page (page 2 of the main window): the user's own libraries, browsed and
// searched on the left, one function's details on the right. Controls are public members under
// their own names; the handlers keep the names the program calls them by.
class TUserPage : public QWidget
{
    Q_OBJECT
public:
    explicit TUserPage(MainState *state, QWidget *parent = nullptr);

    MainState *const state;

    QSplitter *splitter;
    QWidget *leftPanel;          // 232 wide, resizable
    LinkLabel *Label6;           // "维护"
    QComboBox *ucb1;             // user libraries
    QTabWidget *upc;             // tabs at the bottom
    QGroupBox *exactGroup;       // "函数名精确查找"
    QLineEdit *Edit6;
    QPushButton *SpeedButton8;
    BrowseTree *tv2;             // labels not editable; keys browse like clicks, without the clipboard
    QGroupBox *nameGroup;        // "请输入要查找的函数名关键字"
    QLineEdit *Edit7;
    QPushButton *SpeedButton9;
    ResultList *ulb1;            // keys browse like clicks
    QGroupBox *useGroup;         // "要查找的函数功能部分字符"
    QLineEdit *Edit8;
    QPushButton *SpeedButton10;
    ResultList *ulb2;

    QTabWidget *PageControl3;    // one tab "详情"
    QGroupBox *infoGroup;        // "基本信息"
    QLineEdit *Edit5;            // function name, read-only
    QComboBox *ucb2;             // categories
    LinkLabel *Label10;          // "类别维护"
    QGroupBox *memoGroup;        // "函数说明："
    QPlainTextEdit *Memo2;
    QGroupBox *sourceGroup;      // "源码及使用例子"
    CodeEditor *mydem2;          // the source, highlighted as Delphi
    QPushButton *SpeedButton12;  // "新增函数"
    QPushButton *SpeedButton7;   // "修改内容"
    QPushButton *SpeedButton11;  // "删除该函数"
    QPushButton *SpeedButton13;  // "复制源码到剪贴板"

    // What the library chooser holds before the user database is read.
    static QStringList initialLibraries();

public slots:
    // Fills the library chooser and shows library `choose` (counted from 0; the first when it
    // is out of range).
    void readufunlb(int choose = 0);
    void ucb1Change();
    void readulb(const QString &table, QStringList &list);
    void readusertree();
    void readuserfun(const QString &table, const QString &name);
    void tv2Click();
    void ulb1Click();
    void ulb2Click();
    void Edit6KeyDown();
    void SpeedButton8Click();
    void Edit7KeyDown();
    void SpeedButton9Click();
    void Edit8KeyDown();
    void SpeedButton10Click();
    void SpeedButton12Click();
    void SpeedButton7Click();
    void SpeedButton11Click();
    void SpeedButton13Click();
    void Label6Click();
    void Label10Click();
    // Shows the function `name` of user library `n` (counted from 1) as the user would reach it:
    // the library chosen, the node revealed in the tree, the details read.
    void showFunction(int n, const QString &name);

private:
    void showNode(bool copyName);
    bool libraryChosen();
    void searchLike(QLineEdit *edit, QListWidget *list, const QString &column);
    void clearDetail();
    QWidget *windowOwner();
    QString shownFunction();
    FunTables userTables(const QString &funtable) const;
    std::unique_ptr<Taddfun2> newEditor(int whatdo);
    void selectFunctionNode(const QString &name);
};
