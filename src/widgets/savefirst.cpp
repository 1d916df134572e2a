/*
 * Turns the yes/no/cancel answer into whether the page may be left; save runs only on Yes.
 */
#include "widgets/savefirst.h"
#include "platform/msg.h"

bool mayLeaveUnsaved(QWidget *parent, const QString &question, const std::function<bool()> &save)
{
    switch (platform::askYesNoCancel(parent, question, QStringLiteral("信息提示"))) {
    case platform::Answer::Yes:
        return save();
    case platform::Answer::No:
        return true;
    case platform::Answer::Cancel:
        break;
    }
    return false;
}
