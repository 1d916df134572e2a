#pragma once
#include "editing/funeditor.h"

class QStatusBar;

// The user function editor: adds or changes one function of a user library (tables userfun<N>
// / userlb<N> of the user database), the name stored plain, without units.
class Taddfun2 : public TFunEditor
{
    Q_OBJECT
public:
    explicit Taddfun2(QWidget *parent = nullptr);

    QString sca;  // display name of the user library
    QStatusBar *stb;

    FunTables tables() const override;
    QString libraryTitle() const override { return sca; }

public slots:
    void myini();
    bool readfun(const QString &name);
    void tb1Click();
    void ToolButton2Click();
    void ToolButton3Click();
};
