/*
 * Shows the about dialog: the splash picture on top, then a box with the credit line, a link to
 * the software page and a shop button. Its texts and addresses come from AppSettings. The
 * constructor builds the widgets, wires the link and the button to open their addresses, and fills
 * the texts through FormCreate with the day it was given.
 */
#include "app/tform6.h"
#include "app/appsettings.h"
#include "app/theme.h"
#include "platform/desktop.h"
#include "platform/locale.h"
#include "widgets/fonttext.h"
#include "widgets/linklabel.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TForm6::TForm6(QWidget *parent, const QDate &today)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    initAppResources();
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("关于本软件"));
    setFixedSize(417, 312);

    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 6, 6);
    box->setSpacing(4);
    Image1 = new QLabel(this);
    // The picture is fixed to the dialog's full width, so it scales to 417 × 225.
    Image1->setFixedSize(417, 225);
    Image1->setScaledContents(true);
    Image1->setPixmap(QPixmap(QStringLiteral(":/art/splash.png")));
    box->addWidget(Image1);

    GroupBox1 = new QGroupBox(this);
    auto *g = new QVBoxLayout(GroupBox1);
    g->setContentsMargins(8, 4, 8, 4);
    g->setSpacing(2);
    Label1 = new QLabel(GroupBox1);
    Label1->setTextFormat(Qt::PlainText); // the publisher's texts come from a file
    applyFontText(Label1, QStringLiteral("宋体,134,9,[],[clGreen]"));
    Label2 = new LinkLabel(QString(), GroupBox1);
    Label2->setNormalFontText(QStringLiteral("宋体,134,9,[],[clFuchsia]"));
    SpeedButton1 = new QPushButton(QStringLiteral("到我的淘宝小店逛逛"), GroupBox1);
    auto *row = new QHBoxLayout;
    row->addWidget(Label2, 1);
    row->addWidget(SpeedButton1);
    g->addWidget(Label1);
    g->addLayout(row);
    box->addWidget(GroupBox1, 1);

    connect(Label2, &LinkLabel::clicked, this, &TForm6::Label2Click);
    connect(SpeedButton1, &QPushButton::clicked, this, &TForm6::SpeedButton1Click);
    FormCreate(today);
}

QDate TForm6::completionDate(const QDate &today)
{
    // A `today` 30 days after the first of a month gives that first; QDate::addDays carries across
    // month and year ends.
    return today.addDays(-30);
}

QString TForm6::creditLine(const QString &developer, const QDate &date, const QString &place)
{
    // No blank separates the date from "完成于", so developer "A" and place "B" give "开发者：A ", then
    // the date, then "完成于B".
    return QStringLiteral("开发者：") + developer + QLatin1Char(' ') + platform::formatDate(date)
           + QStringLiteral("完成于") + place;
}

void TForm6::FormCreate(const QDate &today)
{
    Label1->setText(creditLine(AppSettings::developer(), completionDate(today), AppSettings::place()));
    Label2->setText(QStringLiteral("网址：") + AppSettings::softPage().toString());
}

void TForm6::myset()
{
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
}

void TForm6::Label2Click()
{
    // The link opens the home page address from AppSettings.
    platform::openUrl(AppSettings::homePage());
}

void TForm6::SpeedButton1Click()
{
    platform::openUrl(AppSettings::shop());
}
