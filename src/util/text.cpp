/*
 * Trimming and case folding that look only at character codes, not locale.
 */
#include "util/text.h"

namespace lexorin {

QString trimText(const QString &s)
{
    int b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    // When nothing is trimmed, s itself is returned without taking a substring. Example: " ab\t"
    // gives b=1, e=3, so "ab".
    if (b == 0 && e == s.size())
        return s;
    return s.mid(b, e - b);
}

QString asciiUpper(const QString &s)
{
    QString r = s;
    for (QChar &c : r)
        if (c.unicode() >= 'a' && c.unicode() <= 'z')
            c = QChar(c.unicode() - 32);
    return r;
}

QString asciiLower(const QString &s)
{
    QString r = s;
    for (QChar &c : r)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(c.unicode() + 32);
    return r;
}

} // namespace lexorin
