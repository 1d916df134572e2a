#pragma once
#include <QDate>
#include <QDialog>

class LinkLabel;
class QGroupBox;
class QLabel;
class QPushButton;

// The about window: the product picture, the maker's credit line, the link to the software
// page and the shop button.
class TForm6 : public QDialog
{
    Q_OBJECT
public:
    // `today` is the day the credit line counts back from.
    explicit TForm6(QWidget *parent = nullptr, const QDate &today = QDate::currentDate());

    // The day the credit line names: 30 days before `today`.
    static QDate completionDate(const QDate &today);
    // "开发者：" name, a blank, the date in the program's format, "完成于" place.
    static QString creditLine(const QString &developer, const QDate &date, const QString &place);

    QLabel *Image1;
    QGroupBox *GroupBox1;
    QLabel *Label1;             // the credit line, green
    LinkLabel *Label2;          // "网址：" + the software page
    QPushButton *SpeedButton1;  // "到我的淘宝小店逛逛"

public slots:
    void FormCreate(const QDate &today);
    void myset();
    void Label2Click();
    void SpeedButton1Click();
};
