/*
 * Tmyadd puts the installed-library function editor on top of the shared TFunEditor. It supplies a
 * layout with a unit field and a category link, and answers tables() from libtype and the library
 * fields. Its older slot names hand straight on to the base editor's methods. The category link
 * opens Tsetlb modally on the same library and then reloads the category list.
 */
#include "editing/tmyadd.h"
#include "editing/tsetlb.h"
#include "widgets/linklabel.h"

#include <QToolButton>

// Unit field and category link are on, to match an installed library's unit column, and the window
// keeps a fixed size.
static FunEditorLayout myaddLayout()
{
    FunEditorLayout l;
    l.unitField = true;
    l.categoryLink = true;
    l.exampleTitle = QStringLiteral("使用例子");
    l.statusTitle = QStringLiteral("当前函数库:");
    l.resizable = false;
    return l;
}

Tmyadd::Tmyadd(QWidget *parent) : TFunEditor(myaddLayout(), parent)
{
    setObjectName(QStringLiteral("myadd"));
    stb1 = statusBar;
    connect(tb1, &QToolButton::clicked, this, &Tmyadd::tb1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &Tmyadd::ToolButton2Click);
    connect(ToolButton3, &QToolButton::clicked, this, &Tmyadd::ToolButton3Click);
    connect(Label1, &LinkLabel::clicked, this, &Tmyadd::Label1Click);
}

FunTables Tmyadd::tables() const
{
    return FunTables::make(libtype, pubconn, lbname, libname);
}

void Tmyadd::myini()
{
    prepare();
}

bool Tmyadd::readfunlbsql(const QString &name, QStringList &td)
{
    return readCategories(name, td);
}

bool Tmyadd::readfunforsql(const QString &name)
{
    return load(name);
}

void Tmyadd::addforsql()
{
    write();
}

void Tmyadd::tb1Click()
{
    newFunction();
}

void Tmyadd::ToolButton2Click()
{
    save();
}

void Tmyadd::ToolButton3Click()
{
    close();
}

void Tmyadd::Label1Click()
{
    {
        // The dialog lives only in this block, so it is gone before the categories are read again;
        // mytype 1 makes it open the same installed library.
        Tsetlb form(this);
        form.lbname = lbname;
        form.libname = libname;
        form.pubconn = pubconn;
        form.sca = cnname;
        form.mytype = 1;
        form.myinisql(true);
        form.exec();
    }
    QStringList titles;
    readfunlbsql(lbname, titles);
    // Nothing stays chosen: a category renamed or deleted meanwhile cannot be saved under.
    setCategories(titles);
}
