#pragma once
#include <QLatin1String>
#include <QtGlobal>

// The Mandarin readings of Chinese characters, without tones, from a table made at build time
// out of Unicode's Unihan data. A reading with u-umlaut appears as "lv" and as "lu".
namespace pinyin {

namespace table {
extern const char syllableText[];
extern const quint16 syllableStart[];
extern const int syllableCount;
extern const char32_t codes[];
extern const int codeCount;
extern const quint32 readingStart[];
extern const quint16 readings[];
} // namespace table

struct Readings {
    const quint16 *first = nullptr;
    const quint16 *last = nullptr;
    bool isEmpty() const { return first == last; }
    int size() const { return int(last - first); }
};

// Every reading of `c` as syllable numbers; empty when the character has none.
Readings of(char32_t c);
// The syllable of that number, lowercase a-z.
QLatin1String syllable(quint16 number);

} // namespace pinyin
