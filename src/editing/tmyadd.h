#pragma once
#include "editing/funeditor.h"

class QStatusBar;

// The function editor of an installed library: adds or changes one function record, the name
// stored enciphered, with the units to reference; its link "类别设置" opens the category window
// for the same library.
class Tmyadd : public TFunEditor
{
    Q_OBJECT
public:
    explicit Tmyadd(QWidget *parent = nullptr);

    QString cnname;   // display name of the library
    QString pubconn;  // base name of the library file in syslib/
    QStatusBar *stb1;

    FunTables tables() const override;
    QString libraryTitle() const override { return cnname; }

public slots:
    void myini();
    bool readfunlbsql(const QString &name, QStringList &td);
    bool readfunforsql(const QString &name);
    void addforsql();
    void tb1Click();
    void ToolButton2Click();
    void ToolButton3Click();
    void Label1Click();
};
