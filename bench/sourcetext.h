/*
 * Produces pseudo-random text of at least chars characters from a fixed list of 30 source tokens.
 * The caller's seed is advanced in place, so successive calls continue one sequence.
 */
#pragma once
#include <QString>

// Source-like text that compresses about as well as real code: the benchmarks' bodies.
inline QString sourceLikeText(quint32 &seed, int chars)
{
    static const char *const words[] = {"procedure", "begin", "end;", "var", "Result", ":=", "if", "then",
                                        "else", "for", "to", "do", "while", "StrToInt(", "IntToStr(", "Length(",
                                        "Copy(", "S,", "I", "+", "1);", "Format('%d',", "[N]);", "//", "注释",
                                        "读取文件", "WriteLn(", "string;", "Integer;", "Exit;"};
    QString s;
    // The loop overshoots chars by at most one token and one separator, which the extra 32 covers.
    s.reserve(chars + 32);
    while (s.size() < chars) {
        seed = seed * 1103515245u + 12345u;
        s += QString::fromUtf8(words[(seed >> 16) % 30]);
        s += ((seed >> 8) % 7 == 0) ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    return s;
}
