#pragma once
#include <functional>
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class Query;

// "类目维护": the code library's categories, added, renamed and deleted. The opener sets
// topcaption and treename, then builds the tree with initree() and shows the window.
class Tmypubtree : public QDialog
{
    Q_OBJECT
public:
    explicit Tmypubtree(QWidget *parent = nullptr);

    QString topcaption;
    QString treename;

    QToolButton *ToolButton1;  // "新增主类"
    QToolButton *ToolButton2;  // "新增子类"
    QToolButton *ToolButton3;  // "删除选定节点"
    QToolButton *ToolButton4;  // "修改选定节点"
    QTreeWidget *tv1;
    QTabWidget *pages;         // "新增主类", "新增子类", "修改类别名"; at most one shown
    QLineEdit *Edit1;
    QPushButton *SpeedButton1; // "确定增加"
    QPushButton *SpeedButton6; // "取消"
    QLabel *Label2;            // the chosen parent
    QLineEdit *Edit2;
    QPushButton *SpeedButton2; // "确定增加"
    QPushButton *SpeedButton5; // "取消"
    QLabel *Label5;            // the chosen category
    QLineEdit *Edit3;
    QPushButton *SpeedButton3; // "确定修改"
    QPushButton *SpeedButton4; // "取消"
    QStatusBar *StatusBar1;

    // The page shown, -1 for none.
    int shownPage() const;

public slots:
    void initree();
    bool checktable(const QString &table);
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton3Click();
    void ToolButton4Click();
    void tv1Click();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void hidePages();

private:
    void showOnly(int page);
    QTreeWidgetItem *selectedNode() const;
    // A selected node whose caption is neither blank nor "列出全部".
    QTreeWidgetItem *usableNode() const;
    void rebuild();
    bool applyChange(const std::function<void(Query &)> &write);
};
