/*
 * Finds a character's readings by binary search in sorted build-time tables and turns syllable
 * numbers into text.
 */
#include "search/pinyin.h"

#include <algorithm>
#include <cstring>

namespace pinyin {

Readings of(char32_t c)
{
    if (c < 0x2E80)
        return {};
    const char32_t *end = table::codes + table::codeCount;
    const char32_t *it = std::lower_bound(table::codes, end, c);
    if (it == end || *it != c)
        return {};
    const int i = int(it - table::codes);
    // readingStart holds one more entry than codes, so entry i + 1 ends character i's readings.
    return {table::readings + table::readingStart[i], table::readings + table::readingStart[i + 1]};
}

QLatin1String syllable(quint16 number)
{
    if (number >= table::syllableCount)
        return QLatin1String();
    const char *s = table::syllableText + table::syllableStart[number];
    return QLatin1String(s, int(std::strlen(s)));
}

} // namespace pinyin
