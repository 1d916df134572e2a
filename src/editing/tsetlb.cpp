/*
 * A modal dialog lists a library's categories with their function counts and adds, renames or
 * deletes them through funstore. Each action button runs one funstore operation inside
 * platform::runGuarded and turns its Outcome into a message. On success it refills the grid with
 * fill(), which also clears the three edit fields. Clicking or moving to a row copies its title
 * into the rename fields, and filling_ keeps the cell moves fill() makes itself from doing so. The
 * caller sets the library fields and mytype, then calls myinisql(true) before exec().
 */
#include "editing/tsetlb.h"
#include "platform/msg.h"
#include "util/text.h"
#include "widgets/mymsg.h"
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

Tsetlb::Tsetlb(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("setlb"));
    setWindowTitle(QStringLiteral("函数库类别维护"));

    auto *h = new QHBoxLayout(this);
    ag1 = pageparts::rowGrid(1, 3, this);
    ag1->setObjectName(QStringLiteral("ag1"));
    ag1->setHorizontalHeaderLabels(headers());
    ag1->setColumnWidth(2, 96);
    h->addWidget(ag1, 1);

    PageControl1 = new QTabWidget(this);
    auto *page = new QWidget(PageControl1);
    PageControl1->addTab(page, QStringLiteral("基本操作"));
    auto *v = new QVBoxLayout(page);

    renameGroup = pageparts::renameBox(Edit1, Edit2, SpeedButton1, page);
    v->addWidget(renameGroup);

    addGroup = new QGroupBox(QStringLiteral("请输入要新增的类别名："), page);
    auto *ag = new QGridLayout(addGroup);
    Edit3 = new QLineEdit(addGroup);
    SpeedButton3 = new QPushButton(QStringLiteral("确定增加"), addGroup);
    ag->addWidget(Edit3, 0, 0);
    ag->addWidget(SpeedButton3, 1, 0, Qt::AlignRight);
    v->addWidget(addGroup);

    SpeedButton2 = new QPushButton(QStringLiteral("删除选中行"), page);
    SpeedButton4 = new QPushButton(QStringLiteral("关闭"), page);
    v->addWidget(SpeedButton2);
    v->addStretch(1);
    v->addWidget(SpeedButton4);
    h->addWidget(PageControl1);
    PageControl1->setFixedWidth(220);

    for (QPushButton *b : {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4})
        b->setAutoDefault(false);

    connect(ag1, &QTableWidget::cellClicked, this, &Tsetlb::ag1ClickCell);
    // A row reached with the keyboard is chosen too, so the highlighted row is always the one
    // the fields hold.
    connect(ag1, &QTableWidget::currentCellChanged, this, [this](int row, int column) {
        // Row -1 means no current cell; while fill() rebuilds the grid, filling_ keeps its own
        // cell moves from loading a row.
        if (!filling_ && row >= 0)
            ag1ClickCell(row, column);
    });
    connect(SpeedButton1, &QPushButton::clicked, this, &Tsetlb::SpeedButton1Click);
    connect(SpeedButton2, &QPushButton::clicked, this, &Tsetlb::SpeedButton2Click);
    connect(SpeedButton3, &QPushButton::clicked, this, &Tsetlb::SpeedButton3Click);
    connect(SpeedButton4, &QPushButton::clicked, this, &Tsetlb::SpeedButton4Click);
    // Enter in the add field adds, as its button does (no button of the window is a default one).
    connect(Edit3, &QLineEdit::returnPressed, this, &Tsetlb::SpeedButton3Click);
    resize(560, 400);
}

QStringList Tsetlb::headers()
{
    return {QStringLiteral("序号"), QStringLiteral("类别名称"), QStringLiteral("拥有函数数量")};
}

FunTables Tsetlb::tables() const
{
    return FunTables::make(mytype, pubconn, lbname, libname);
}

void Tsetlb::mymsg(const QString &text)
{
    ::mymsg(this, text);
}

void Tsetlb::showMissing()
{
    platform::showMessage(this, tables().missingMessage());
}

QString Tsetlb::titleAt(int row) const
{
    // A negative row, or a row without a title item, gives an empty string; the single empty row
    // fill leaves when there are no categories is such a row.
    const QTableWidgetItem *it = row >= 0 ? ag1->item(row, 1) : nullptr;
    return it ? it->text() : QString();
}

void Tsetlb::myinisql(bool isfirst)
{
    fill(isfirst);
}

void Tsetlb::myini(bool isfirst)
{
    fill(isfirst);
}

void Tsetlb::fill(bool isfirst)
{
    // filling_ stays true for the whole refill and goes back to its old value when fill returns,
    // also after the early return inside the guarded lambda.
    const QScopedValueRollback<bool> guard(filling_, true);
    ag1->clearContents();
    // One empty placeholder row remains when there are no categories or the library cannot be
    // opened; the rename check tests for it through titleAt(0).
    ag1->setRowCount(1);
    ag1->setCurrentCell(-1, -1);
    if (isfirst)
        setWindowTitle(windowTitle() + QStringLiteral("-") + sca);
    Edit1->clear();
    Edit2->clear();
    Edit3->clear();
    platform::runGuarded(this, [&] {
        QVector<funstore::CategoryCount> rows;
        if (!funstore::readCategoryCounts(tables(), rows)) {
            showMissing();
            return;
        }
        // An empty library keeps the placeholder row.
        if (rows.isEmpty())
            return;
        ag1->setRowCount(rows.size());
        for (int r = 0; r < rows.size(); ++r) {
            // The first column numbers the rows from 1, so row r shows r + 1.
            ag1->setItem(r, 0, new QTableWidgetItem(QString::number(r + 1)));
            ag1->setItem(r, 1, new QTableWidgetItem(rows.at(r).title));
            ag1->setItem(r, 2, new QTableWidgetItem(rows.at(r).count));
        }
    });
    // After filling, no row is current and Edit1 is enabled again, so a title can also be typed by
    // hand.
    ag1->setCurrentCell(-1, -1);
    ag1->clearSelection();
    Edit1->setEnabled(true);
    Edit1->clear();
    Edit2->clear();
    Edit3->clear();
}

void Tsetlb::ag1ClickCell(int row, int)
{
    const QString title = titleAt(row);
    // A blank title, or the placeholder row, leaves the fields as they were.
    if (trimText(title).isEmpty())
        return;
    Edit1->setText(title);
    // Edit1 is locked so the old title is the one taken from the grid.
    Edit1->setEnabled(false);
    Edit2->setText(title);
}

void Tsetlb::SpeedButton1Click()
{
    QString oldName, newName;
    if (!pageparts::renameNames(Edit1, Edit2, oldName, newName))
        return;
    // An empty row 0 means the grid holds only the placeholder row, so there is nothing to rename.
    if (titleAt(0).isEmpty()) {
        platform::showMessage(this, QStringLiteral("列表中没有任何内容,怎么能修改呢,请先新增一些类别吧"));
        return;
    }
    // The header takes part: no category may be called like the column.
    QStringList listed{headers().at(1)};
    // The new name is compared exactly with the titles as shown, so renaming a category to its own
    // title also counts as a duplicate. funstore compares again the engine's way, so Exists can
    // still come back below.
    for (int r = 0; r < ag1->rowCount(); ++r)
        listed << titleAt(r);
    if (listed.contains(newName)) {
        platform::showMessage(this, QStringLiteral("类别名重复，请换名"));
        return;
    }
    // done is set only for Done. A database error caught by runGuarded leaves it false, so no
    // refill or success message follows.
    bool done = false;
    platform::runGuarded(this, [&] {
        switch (funstore::renameCategory(tables(), oldName, newName)) {
        case funstore::Outcome::Missing:
            showMissing();
            break;
        case funstore::Outcome::Exists:
            platform::showMessage(this, QStringLiteral("类别名重复，请换名"));
            break;
        case funstore::Outcome::NotFound:
            // a title typed by hand, or a category removed meanwhile: nothing renamed
            fill(false);
            platform::showMessage(this, QStringLiteral("还没有选中想要修改的类别，请重新选择"));
            break;
        default:
            done = true;
        }
    });
    if (!done)
        return;
    fill(false);
    platform::showMessage(this, QStringLiteral("修改完毕"));
}

void Tsetlb::SpeedButton2Click()
{
    // Acts on the current row only, and fill clears that, so a row must be chosen first; the title
    // is trimmed and an empty one does nothing.
    const QString name = trimText(titleAt(ag1->currentRow()));
    if (name.isEmpty())
        return;
    if (!platform::askYesNo(this, QStringLiteral("确定要删除选定的类别吗?"), QStringLiteral("删除确认")))
        return;
    bool done = false;
    platform::runGuarded(this, [&] {
        // InUse deletes nothing: the user is told to rename instead.
        switch (funstore::deleteCategory(tables(), name)) {
        case funstore::Outcome::Missing:
            showMissing();
            break;
        case funstore::Outcome::InUse:
            mymsg(QStringLiteral("该类别下面存在内容，不能删除，只能改名"));
            break;
        default:
            done = true;
        }
    });
    if (!done)
        return;
    // The message shows before the refill, so the deleted row is still visible behind it.
    platform::showMessage(this, QStringLiteral("删除成功"));
    fill(false);
}

void Tsetlb::SpeedButton3Click()
{
    // The title is trimmed before the store sees it; one made only of spaces counts as empty.
    const QString name = trimText(Edit3->text());
    if (name.isEmpty()) {
        mymsg(QStringLiteral("类别名不能为空"));
        return;
    }
    // After a failed write the typed title stays in its field.
    bool refill = false;
    platform::runGuarded(this, [&] {
        switch (funstore::addCategory(tables(), name)) {
        case funstore::Outcome::Missing:
            showMissing();
            break;
        // Exists also refills, which clears Edit3 and shows the current list.
        case funstore::Outcome::Exists:
            refill = true;
            mymsg(QStringLiteral("该类别名已存在，请换名"));
            break;
        default:
            refill = true;
            mymsg(QStringLiteral("类别添加成功"));
        }
    });
    if (refill)
        fill(false);
}

void Tsetlb::SpeedButton4Click()
{
    close();
}
