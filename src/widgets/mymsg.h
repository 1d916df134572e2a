#pragma once
#include <QString>

class QWidget;

// The program's own message box: caption "提示", one OK button, above the window of `parent`
// (the widget that asked); returns when it is closed.
void mymsg(QWidget *parent, const QString &text);
