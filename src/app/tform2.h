#pragma once
#include <QDialog>

class QLineEdit;
class QPushButton;

// The publisher information window: the four texts of softinfo.ini, section "Mycount".
class TForm2 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

    static QString iniPath();   // softinfo.ini in the program folder

    QLineEdit *Edit1;           // softname "作者或软件厂商："
    QLineEdit *Edit2;           // softurl  "官方主页："
    QLineEdit *Edit3;           // softmail "联系邮箱："
    QLineEdit *Edit4;           // softqq   "联系QQ："
    QPushButton *SpeedButton1;  // "保存"
    QPushButton *SpeedButton2;  // "关闭"

public slots:
    void readini();
    void SpeedButton1Click();
    void SpeedButton2Click();
};
