#pragma once
#include "editing/funstore.h"

#include <QDialog>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;

// Category maintenance of one library: the categories with the number of functions in each;
// add, rename (the functions follow) and delete an empty one. mytype 1 serves an installed
// library (the file pubconn), 2 a user library of the user database.
class Tsetlb : public QDialog
{
    Q_OBJECT
public:
    explicit Tsetlb(QWidget *parent = nullptr);

    int mytype = 1;
    QString sca;      // display name of the library, appended to the caption
    QString lbname;   // category table
    QString libname;  // function table
    QString pubconn;  // base name of the library file (mytype 1)

    // The grid: "序号", "类别名称", "拥有函数数量". Its header is the table's own header row;
    // data row r of the grid is row r-1 here.
    QTableWidget *ag1;
    QTabWidget *PageControl1;    // one page "基本操作"
    QGroupBox *renameGroup;      // "类别改名"
    QLineEdit *Edit1;            // the chosen category
    QLineEdit *Edit2;            // its new title
    QPushButton *SpeedButton1;   // "确定修改"
    QGroupBox *addGroup;         // "请输入要新增的类别名："
    QLineEdit *Edit3;
    QPushButton *SpeedButton3;   // "确定增加"
    QPushButton *SpeedButton2;   // "删除选中行"
    QPushButton *SpeedButton4;   // "关闭"

    static QStringList headers();
    FunTables tables() const;

public slots:
    void myinisql(bool isfirst);
    void myini(bool isfirst);
    void mymsg(const QString &text);
    void ag1ClickCell(int row, int column);
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();

private:
    void fill(bool isfirst);
    QString titleAt(int row) const;
    void showMissing();

    bool filling_ = false;
};
