#pragma once
#include <QString>

// The program's own message box: caption "提示", one OK button; returns when it is closed.
void mymsg(const QString &text);
