#pragma once
#include "userlib/userlibs.h"

#include <QDialog>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;

// The list of user libraries ("用户函数库设定"): renames a library. A library keeps its number,
// and so its tables; only the title changes.
class Tmfunlb : public QDialog
{
    Q_OBJECT
public:
    explicit Tmfunlb(QWidget *parent = nullptr);

    QTableWidget *ag1;          // row 0 the headers, then one row per library
    QTabWidget *PageControl1;   // "基本操作"
    QGroupBox *renameGroup;     // "类别改名"
    QLineEdit *Edit1;           // the library chosen
    QLineEdit *Edit2;           // its new name
    QPushButton *SpeedButton1;  // "确定修改"
    QPushButton *SpeedButton4;  // "关闭"

public slots:
    void myini();
    void ag1ClickCell(int row, int column);
    void SpeedButton1Click();
    void SpeedButton4Click();

private:
    QString cellText(int row, int column) const;
    QVector<userlibs::Library> libs_;  // row r of the grid is libs_[r - 1]
    int chosen_ = -1;                  // grid row whose library Edit1 holds
    bool filling_ = false;
};
