/*
 * A dialog listing the user function libraries in a grid whose row 0 holds the headers, with a
 * page for renaming the selected library. myini rebuilds the grid from userlibs::read, and grid
 * row r stands for libs_[r - 1]. Choosing a row, by click or by key, copies its title into both
 * edit fields and locks the old-name field. The rename handler resolves the target row, rejects
 * duplicate names, renames by rowid, then calls myini again.
 */
#include "userlib/tmfunlb.h"
#include "platform/msg.h"
#include "util/text.h"
#include "widgets/pageparts.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

using lexorin::trimText;

Tmfunlb::Tmfunlb(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("mfunlb"));
    setWindowTitle(QStringLiteral("用户函数库设定"));

    auto *h = new QHBoxLayout(this);
    // Row 0 holds the headers, as a row of the grid.
    ag1 = pageparts::rowGrid(2, 2, this);
    ag1->setObjectName(QStringLiteral("ag1"));
    ag1->horizontalHeader()->hide();
    h->addWidget(ag1, 1);

    PageControl1 = new QTabWidget(this);
    auto *page = new QWidget(PageControl1);
    PageControl1->addTab(page, QStringLiteral("基本操作"));
    auto *v = new QVBoxLayout(page);
    renameGroup = pageparts::renameBox(Edit1, Edit2, SpeedButton1, page);
    v->addWidget(renameGroup);
    SpeedButton4 = new QPushButton(QStringLiteral("关闭"), page);
    v->addStretch(1);
    v->addWidget(SpeedButton4);
    h->addWidget(PageControl1);
    PageControl1->setFixedWidth(220);
    // Turning off autoDefault keeps Enter in the edit fields from pressing either button.
    for (QPushButton *b : {SpeedButton1, SpeedButton4})
        b->setAutoDefault(false);

    connect(ag1, &QTableWidget::cellClicked, this, &Tmfunlb::ag1ClickCell);
    // A row reached with the keys is chosen too, so the highlighted row is the one Edit1 holds.
    connect(ag1, &QTableWidget::currentCellChanged, this, [this](int row, int column) {
        // `filling_` is true while myini rebuilds the grid, so programmatic cell changes there do
        // not select a row.
        if (!filling_ && row >= 0)
            ag1ClickCell(row, column);
    });
    connect(SpeedButton1, &QPushButton::clicked, this, &Tmfunlb::SpeedButton1Click);
    connect(SpeedButton4, &QPushButton::clicked, this, &Tmfunlb::SpeedButton4Click);
    resize(520, 320);
}

QString Tmfunlb::cellText(int row, int column) const
{
    // Returns an empty string for a negative row or an empty cell, so callers can test the text
    // without checking for a missing item.
    const QTableWidgetItem *it = row >= 0 ? ag1->item(row, column) : nullptr;
    return it ? it->text() : QString();
}

void Tmfunlb::myini()
{
    // The guard sets `filling_` for the whole rebuild and restores it on every return path.
    const QScopedValueRollback<bool> guard(filling_, true);
    ag1->clearContents();
    ag1->setRowCount(1);
    for (int c = 0; c < 2; ++c) {
        auto *head = new QTableWidgetItem(c == 0 ? QStringLiteral("序号") : QStringLiteral("函数库名称"));
        head->setFlags(Qt::ItemIsEnabled);
        head->setBackground(palette().button());
        ag1->setItem(0, c, head);
    }
    ag1->setCurrentCell(-1, -1);
    libs_.clear();
    chosen_ = -1;
    // libs_ is cleared beforehand, so if the assignment does not happen the grid keeps only its
    // header row.
    platform::runGuarded(this, [&] { libs_ = userlibs::read(); });
    ag1->setRowCount(libs_.size() + 1);
    for (int i = 0; i < libs_.size(); ++i) {
        ag1->setItem(i + 1, 0, new QTableWidgetItem(QString::number(i + 1)));
        ag1->setItem(i + 1, 1, new QTableWidgetItem(libs_.at(i).title));
    }
    Edit1->setReadOnly(false);
    Edit1->setEnabled(true);
    Edit1->clear();
    Edit2->clear();
}

void Tmfunlb::ag1ClickCell(int row, int)
{
    const QString title = cellText(row, 1);
    // The header row and rows with a blank title cannot be chosen.
    if (row < 1 || trimText(title).isEmpty())
        return;
    chosen_ = row;
    Edit1->setText(title);
    Edit1->setReadOnly(true);
    Edit2->setText(title);
}

void Tmfunlb::SpeedButton1Click()
{
    QString oldName, newName;
    if (!pageparts::renameNames(Edit1, Edit2, oldName, newName))
        return;
    // The library meant: the row chosen, or else the first whose title is the name typed.
    int row = chosen_;
    // A chosen row whose title no longer matches the old name is dropped in favour of the first
    // row whose trimmed title equals it.
    if (row < 1 || trimText(cellText(row, 1)) != oldName) {
        row = -1;
        for (int r = 1; r < ag1->rowCount() && row < 0; ++r)
            if (trimText(cellText(r, 1)) == oldName)
                row = r;
    }
    if (row < 1 || row > libs_.size()) {
        platform::showMessage(this, QStringLiteral("还没有选中想要修改的类别，请重新选择"));
        return;
    }
    // The user database compares titles without regard to case: another library under the
    // same name in other letters would be the same name.
    for (int r = 0; r < ag1->rowCount(); ++r) {
        const QString listed = cellText(r, 1);
        // The exact match covers every row, the header cell included, so renaming a library to its
        // current exact name is refused. The case-insensitive match skips the library's own row,
        // so "Abc" may become "ABC", but it may not take another library's name in other letters.
        if (listed == newName
            || (r != row && r > 0 && lexorin::asciiUpper(trimText(listed)) == lexorin::asciiUpper(newName))) {
            platform::showMessage(this, QStringLiteral("类别名重复，请换名"));
            return;
        }
    }
    // `ran` stays false if the rename call does not finish, and then neither message below is
    // shown.
    bool ran = false;
    bool done = false;
    platform::runGuarded(this, [&] {
        done = userlibs::rename(libs_.at(row - 1).rowid, newName);
        ran = true;
    });
    // The grid is rebuilt before any message, so it shows the stored titles and `chosen_` is reset
    // either way.
    myini();
    if (done)
        platform::showMessage(this, QStringLiteral("修改完毕"));
    else if (ran)
        platform::showMessage(this, QStringLiteral("找不到该函数库，无法修改"));
}

void Tmfunlb::SpeedButton4Click()
{
    close();
}
