#pragma once
#include "download/tsetkm.h"

#include <QByteArray>

// The largest catalogue reply the cap lets through, in the smallest sections ("[n]" and a
// one-letter title): the worst a server can send. Their count in `sections`.
inline QByteArray largestCatalogueReply(int *sections)
{
    QByteArray reply;
    reply.reserve(Tsetkm::maxReplyBytes);
    int n = 0;
    for (;;) {
        const QByteArray s = "[" + QByteArray::number(n + 1) + "]\ntitle=t\n";
        if (reply.size() + s.size() > Tsetkm::maxReplyBytes)
            break;
        reply += s;
        ++n;
    }
    *sections = n;
    return reply;
}
