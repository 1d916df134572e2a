/*
 * Builds the window that both function editors share and runs its edit cycle. The constructor lays
 * out the tool bar, the name and category grid, the description and example memos and the status
 * bar, leaving out the link and the unit field when the layout says so. prepare, newFunction and
 * load fill or empty the fields and then call markSaved, which snapshots fieldTexts; modified
 * compares the fields against that snapshot so reject can ask before changes are lost. save checks
 * the fields, then write passes a FunRecordEdit to funstore inside platform::runGuarded, adding or
 * changing by whatdo.
 */
#include "editing/funeditor.h"
#include "platform/msg.h"
#include "util/body.h"
#include "util/text.h"
#include "widgets/linklabel.h"
#include "widgets/pageparts.h"
#include "widgets/savefirst.h"
#include "widgets/tabkeys.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

using lexorin::trimText;

namespace {

// Creates an auto-raised button with its text beside a standard style icon, adds it to the bar and
// returns it so the caller can keep it as a field.
QToolButton *toolButton(QToolBar *bar, const QString &text, QStyle::StandardPixmap icon)
{
    auto *b = new QToolButton(bar);
    b->setText(text);
    b->setIcon(bar->style()->standardIcon(icon));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    bar->addWidget(b);
    return b;
}

// Gives the group a layout holding a single plain-text editor whose vertical scroll bar always
// shows, and returns that editor.
QPlainTextEdit *memo(QGroupBox *group)
{
    auto *m = new QPlainTextEdit(group);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *l = new QVBoxLayout(group);
    l->setContentsMargins(4, 4, 4, 4);
    l->addWidget(m);
    return m;
}

} // namespace

// The maximize button comes only with a resizable layout; the same flag turns on the size grip and
// chooses between resize and setFixedSize at the end.
TFunEditor::TFunEditor(const FunEditorLayout &layout, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | (layout.resizable ? Qt::WindowMaximizeButtonHint : Qt::WindowFlags()))
{
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);

    toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    tb1 = toolButton(toolBar, QStringLiteral("新增函数"), QStyle::SP_FileIcon);
    ToolButton2 = toolButton(toolBar, QStringLiteral("保存当前信息"), QStyle::SP_DialogSaveButton);
    ToolButton3 = toolButton(toolBar, QStringLiteral("关闭本窗口"), QStyle::SP_DialogCloseButton);
    v->addWidget(toolBar);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(6, 0, 6, 0);
    infoGroup = new QGroupBox(QStringLiteral("基本信息"), this);
    auto *grid = new QGridLayout(infoGroup);
    Edit3 = new QLineEdit(infoGroup);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    cb1 = new QComboBox(infoGroup);
    cb1->setObjectName(QStringLiteral("cb1"));
    cb1->setEditable(false);
    grid->addWidget(new QLabel(QStringLiteral("函数名："), infoGroup), 0, 0);
    grid->addWidget(Edit3, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("所属类别："), infoGroup), 0, 2);
    grid->addWidget(cb1, 0, 3);
    // Label1 and Edit4 stay null when their flags are off, so every later use of Edit4 tests it
    // first.
    if (layout.categoryLink) {
        Label1 = new LinkLabel(QStringLiteral("类别设置"), infoGroup);
        Label1->setObjectName(QStringLiteral("Label1"));
        grid->addWidget(Label1, 0, 4);
    }
    if (layout.unitField) {
        Edit4 = new QLineEdit(infoGroup);
        Edit4->setObjectName(QStringLiteral("Edit4"));
        grid->addWidget(new QLabel(QStringLiteral("需要引用的单元："), infoGroup), 1, 0);
        grid->addWidget(Edit4, 1, 1, 1, 4);
    }
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(3, 2);
    body->addWidget(infoGroup);

    memoGroup = new QGroupBox(QStringLiteral("函数说明："), this);
    Memo1 = memo(memoGroup);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    tabkeys::tabMovesFocus(Memo1);
    // With stretch 1 here and 3 for the example group, the example gets three times the
    // description's share of spare height.
    body->addWidget(memoGroup, 1);

    exampleGroup = new QGroupBox(layout.exampleTitle, this);
    Memo2 = memo(exampleGroup);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    // Example text is shown in the fixed-pitch system font without wrapping, so each line stays on
    // one row.
    Memo2->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    tabkeys::ctrlTabLeaves(Memo2);
    body->addWidget(exampleGroup, 3);
    v->addLayout(body, 1);

    statusBar = new QStatusBar(this);
    statusBar->setSizeGripEnabled(layout.resizable);
    statusPanel1 = new QLabel(layout.statusTitle, statusBar);
    statusPanel2 = new QLabel(statusBar);
    statusPanel2->setTextFormat(Qt::PlainText); // a library's title, from its file
    statusBar->addWidget(statusPanel1);
    statusBar->addWidget(statusPanel2, 1);
    v->addWidget(statusBar);

    if (layout.resizable)
        resize(720, 600);
    else
        setFixedSize(680, 580);
}

void TFunEditor::setCategories(const QStringList &titles)
{
    cb1->clear();
    cb1->addItems(titles);
    // An index of -1 leaves nothing chosen, so save refuses until the user picks a category.
    cb1->setCurrentIndex(-1);
}

QStringList TFunEditor::fieldTexts() const
{
    // Without Edit4 an empty string fills its slot, so the list always has five entries and
    // snapshots compare entry for entry.
    return {Edit3->text(), Edit4 ? Edit4->text() : QString(), cb1->currentText(), Memo1->toPlainText(),
            Memo2->toPlainText()};
}

void TFunEditor::markSaved()
{
    saved_ = fieldTexts();
}

bool TFunEditor::modified() const
{
    return fieldTexts() != saved_;
}

void TFunEditor::reject()
{
    // When mayLeaveUnsaved returns false the window stays open; its callback is save, so a refused
    // save also keeps the window.
    if (modified()
        && !mayLeaveUnsaved(this, QStringLiteral("当前函数已修改但尚未保存，是否先保存？"), [this] { return save(); }))
        return;
    // A change that was saved has closed the window already.
    if (isVisible())
        QDialog::reject();
}

void TFunEditor::prepare()
{
    setWindowTitle(whatdo == 1 ? QStringLiteral("新增函数") : QStringLiteral("修改函数"));
    Edit3->setEnabled(true);
    Edit3->clear();
    if (Edit4)
        Edit4->clear();
    Memo1->clear();
    Memo2->clear();
    statusPanel2->setText(libraryTitle());
    // Taking the snapshot after emptying makes a freshly opened window count as unmodified.
    markSaved();
    // The cursor waits in the name field when the window opens.
    Edit3->setFocus();
}

void TFunEditor::newFunction()
{
    Edit3->setEnabled(true);
    Edit3->clear();
    if (Edit4)
        Edit4->clear();
    Memo1->clear();
    Memo2->clear();
    // Switches to adding mode; cb1 is left alone, so the previous category stays chosen for the
    // next function.
    whatdo = 1;
    markSaved();
    Edit3->setFocus();
}

void TFunEditor::showMissing()
{
    platform::showMessage(this, tables().missingMessage());
}

bool TFunEditor::readCategories(const QString &table, QStringList &titles)
{
    bool ok = false;
    // ok is set only inside the guarded call, so if the body never reaches the assignment the
    // method returns false.
    platform::runGuarded(this, [&] {
        FunTables t = tables();
        // A copy of tables() with lbname replaced, so the titles come from the requested category
        // table.
        t.lbname = table;
        ok = funstore::readTitles(t, titles);
        if (!ok)
            showMissing();
    });
    return ok;
}

bool TFunEditor::save()
{
    // The checks run in order (name, then category, then example size); the first failure shows
    // its message and returns false with nothing written.
    if (trimText(Edit3->text()).isEmpty()) {
        platform::showMessage(this, QStringLiteral("请输入函数名称"));
        Edit3->setFocus();
        return false;
    }
    if (trimText(cb1->currentText()).isEmpty()) {
        platform::showMessage(this, QStringLiteral("请选择函数所属类别"));
        return false;
    }
    // Never store an example that could not be read back.
    if (!lexorin::bodyFits(Memo2->toPlainText())) {
        platform::showMessage(this, lexorin::bodyTooLongMessage());
        Memo2->setFocus();
        return false;
    }
    return write();
}

bool TFunEditor::write()
{
    FunRecordEdit rec;
    rec.name = Edit3->text();
    rec.unit = Edit4 ? Edit4->text() : QString();
    rec.category = cb1->currentText();
    rec.description = Memo1->toPlainText();
    rec.example = Memo2->toPlainText();
    bool closeNow = false;
    bool added = false;
    // A failed write leaves the library as it was and the window open with everything typed.
    platform::runGuarded(this, [&] {
        const FunTables t = tables();
        // Adding: on success newFunction empties the fields and the window stays open for the next
        // function; Missing and Exists leave everything typed.
        if (whatdo == 1) {
            switch (funstore::addFunction(t, rec)) {
            case funstore::Outcome::Missing:
                showMissing();
                break;
            case funstore::Outcome::Exists:
                platform::showMessage(this, QStringLiteral("该函数名已存在，请换名"));
                break;
            default:
                platform::showMessage(this, QStringLiteral("添加完毕，请关闭窗口吧!"));
                newFunction();
                added = true;
            }
            return;
        }
        // Changing: Missing returns before closeNow is set, so the window stays; NotFound and Done
        // both close it.
        switch (funstore::changeFunction(t, rec)) {
        case funstore::Outcome::Missing:
            showMissing();
            return;
        case funstore::Outcome::NotFound:
            platform::showMessage(this, QStringLiteral("找不到该函数名，无法修改"));
            break;
        default:
            platform::showMessage(this, QStringLiteral("修改完毕"));
        }
        closeNow = true;
    });
    if (closeNow) {
        // Written, or gone meanwhile: either way nothing is left to ask about.
        markSaved();
        close();
    }
    // True after a successful add, or after the change branch closed the window (even when the
    // name was not found); false for Missing, Exists or a failed guarded call.
    return added || closeNow;
}

bool TFunEditor::load(const QString &name)
{
    bool shown = false;
    platform::runGuarded(this, [&] {
        FunRecordEdit rec;
        bool found = false;
        if (!funstore::readFunction(tables(), name, rec, found)) {
            showMissing();
            return;
        }
        if (!found) {
            platform::showMessage(this, QStringLiteral("找不到该函数名"));
            return;
        }
        Edit3->setEnabled(true);
        Edit3->setText(rec.name);
        // In change mode the name is locked, since changeFunction finds the row to update by that
        // name.
        if (whatdo == 2)
            Edit3->setEnabled(false);
        if (Edit4)
            Edit4->setText(rec.unit);
        Memo1->setPlainText(rec.description);
        Memo2->setPlainText(rec.example);
        pageparts::selectTitle(cb1, rec.category);
        shown = true;
    });
    // The snapshot is taken even when nothing was loaded, so whatever the fields then hold counts
    // as unchanged.
    markSaved();
    return shown;
}
