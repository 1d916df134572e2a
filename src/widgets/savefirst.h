#pragma once
#include <QString>
#include <functional>

class QWidget;

// Before a window or page is left with unsaved work: asks `question` under "信息提示" with
// 是/否/取消 above `parent`'s window. True when it may be left: 是 and `save` succeeded, or 否
// (the work is dropped). 取消, closing the box, or a save that was refused keep it.
bool mayLeaveUnsaved(QWidget *parent, const QString &question, const std::function<bool()> &save);
