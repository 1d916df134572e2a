/*
 * Edits the four publisher texts kept in softinfo.ini in the program folder, under section
 * "Mycount". The constructor lays the captions and edits out in a grid. readini fills the edits
 * from the file when it exists, and the save button writes them back after checking that the first
 * two are not blank. The keys array and every edits array share one index order, so key i always
 * goes with the i-th edit.
 */
#include "app/tform2.h"
#include "platform/msg.h"
#include "util/inifile.h"
#include "util/mylib.h"
#include "util/text.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using lexorin::trimText;

namespace {
const QString section = QStringLiteral("Mycount");
const char *const keys[] = {"softname", "softurl", "softmail", "softqq"};
} // namespace

TForm2::TForm2(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("发行者基本信息"));
    setFixedSize(421, 225);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(10, 14, 10, 10);
    grid->setVerticalSpacing(10);
    Edit1 = new QLineEdit(this);
    Edit2 = new QLineEdit(this);
    Edit3 = new QLineEdit(this);
    Edit4 = new QLineEdit(this);
    // The two long fields give way where a wider face makes the captions longer.
    Edit1->setFixedWidth(153);
    Edit2->setMaximumWidth(313);
    Edit3->setMaximumWidth(313);
    Edit4->setFixedWidth(129);
    const QString captions[] = {QStringLiteral("作者或软件厂商："), QStringLiteral("官方主页："),
                                QStringLiteral("联系邮箱："), QStringLiteral("联系QQ：")};
    QLineEdit *const edits[] = {Edit1, Edit2, Edit3, Edit4};
    for (int i = 0; i < 4; ++i) {
        auto *label = new QLabel(captions[i], this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, i, 0);
        // Only Edit2 and Edit3 have a maximum width of 313, so they take the default alignment and
        // stretch up to it; Edit1 and Edit4 have fixed widths (153, 129), so they are pinned to
        // the left of the column.
        grid->addWidget(edits[i], i, 1, edits[i]->maximumWidth() == 313 ? Qt::Alignment() : Qt::AlignLeft);
    }
    auto *buttons = new QHBoxLayout;
    SpeedButton1 = new QPushButton(QStringLiteral("保存"), this);
    SpeedButton2 = new QPushButton(QStringLiteral("关闭"), this);
    // Neither button is auto-default, so Enter typed in an edit presses neither of them.
    SpeedButton1->setAutoDefault(false);
    SpeedButton2->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(SpeedButton1);
    buttons->addWidget(SpeedButton2);
    grid->addLayout(buttons, 4, 0, 1, 2);
    // The empty stretch row below the buttons takes the spare height of the fixed 421 × 225
    // window, which keeps the other rows packed at the top.
    grid->setRowStretch(5, 1);

    connect(SpeedButton1, &QPushButton::clicked, this, &TForm2::SpeedButton1Click);
    connect(SpeedButton2, &QPushButton::clicked, this, &TForm2::SpeedButton2Click);
}

QString TForm2::iniPath()
{
    return Tmylib::getpath() + QStringLiteral("softinfo.ini");
}

void TForm2::readini()
{
    IniFile ini(iniPath());
    // When there is no file, the edits keep whatever they already hold.
    if (!ini.exists())
        return;
    QLineEdit *const edits[] = {Edit1, Edit2, Edit3, Edit4};
    for (int i = 0; i < 4; ++i)
        edits[i]->setText(ini.value(section, QString::fromLatin1(keys[i])));
}

void TForm2::SpeedButton1Click()
{
    const QString caption = QStringLiteral("信息提示");
    // A text that is blank after trimming counts as empty, so an entry of spaces only is refused
    // and nothing is written.
    if (trimText(Edit1->text()).isEmpty()) {
        platform::messageBox(this, QStringLiteral("淘宝客对应的淘宝账号不能为空"), caption);
        return;
    }
    if (trimText(Edit2->text()).isEmpty()) {
        platform::messageBox(this, QStringLiteral("淘宝客PID不能为空"), caption);
        return;
    }
    // The file is rewritten whole, holding only this section; written atomically, so a failed
    // write keeps the old file instead of deleting it first.
    IniFile ini(iniPath());
    for (const QString &s : ini.sections())
        ini.removeSection(s);
    QLineEdit *const edits[] = {Edit1, Edit2, Edit3, Edit4};
    for (int i = 0; i < 4; ++i)
        ini.setValue(section, QString::fromLatin1(keys[i]), trimText(edits[i]->text()));
    if (!ini.save()) {
        platform::showError(this, QStringLiteral("无法写入文件：") + iniPath());
        return;
    }
    platform::messageBox(this, QStringLiteral("保存完毕"), caption);
}

void TForm2::SpeedButton2Click()
{
    close();
}
