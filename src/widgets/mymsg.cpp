/*
 * Routes the program's message boxes through the platform call with the fixed caption.
 */
#include "widgets/mymsg.h"
#include "platform/msg.h"

void mymsg(QWidget *parent, const QString &text)
{
    platform::messageBox(parent, text, QStringLiteral("提示"));
}
