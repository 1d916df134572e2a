#include "widgets/mymsg.h"
#include "platform/msg.h"

void mymsg(const QString &text)
{
    platform::messageBox(text, QStringLiteral("提示"));
}
