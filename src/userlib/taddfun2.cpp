/*
 * Adapts the shared function editor to user libraries: a layout without the unit field or category
 * link, a resizable window, and the User table kind. Its slots only forward to TFunEditor's
 * prepare, load, newFunction, save and close.
 */
#include "userlib/taddfun2.h"

#include <QToolButton>

static FunEditorLayout addfun2Layout()
{
    FunEditorLayout l;
    l.unitField = false;
    l.categoryLink = false;
    l.exampleTitle = QStringLiteral("源码及使用例子");
    l.statusTitle = QStringLiteral("当前操作的函数库：");
    l.resizable = true;
    return l;
}

Taddfun2::Taddfun2(QWidget *parent) : TFunEditor(addfun2Layout(), parent)
{
    setObjectName(QStringLiteral("addfun2"));
    libtype = FunTables::User;
    stb = statusBar;
    connect(tb1, &QToolButton::clicked, this, &Taddfun2::tb1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &Taddfun2::ToolButton2Click);
    connect(ToolButton3, &QToolButton::clicked, this, &Taddfun2::ToolButton3Click);
}

FunTables Taddfun2::tables() const
{
    // Tables are built from libtype, lbname and libname; those names must be set before the editor
    // loads or saves.
    return FunTables::make(libtype, QString(), lbname, libname);
}

void Taddfun2::myini()
{
    prepare();
}

bool Taddfun2::readfun(const QString &name)
{
    return load(name);
}

void Taddfun2::tb1Click()
{
    newFunction();
}

void Taddfun2::ToolButton2Click()
{
    save();
}

void Taddfun2::ToolButton3Click()
{
    close();
}
