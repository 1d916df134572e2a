#pragma once
#include <QString>
#include <QStringView>
#include <QVector>

// The words full-text search indexes and looks for. Identifiers keep their whole form, folded to
// lower case (`IntToStr`, `str_pad`, `std::vector`, `->`), followed by their parts (`str`, `pad`);
// a run of Chinese (or other CJK) characters becomes its overlapping pairs followed by its last
// character alone, so that a single character is found as a prefix of a pair or as that last one.
namespace fulltext {

struct Token {
    QString term; // folded, not yet encoded for the engine
    int from = 0; // where it stands in the text
    int size = 0;
    enum Kind { Word, Part, Pair, Last } kind = Word;
};

bool isCjk(char32_t c);

// Every token of `text` in order.
QVector<Token> tokenize(QStringView text);

// A folded term as one token of the engine's simple tokenizer: ASCII letters and digits stay, every
// other ASCII character becomes a private-use character (which that tokenizer keeps inside a
// token), so no term can carry query syntax.
QString encodeTerm(const QString &term);

// The text the engine indexes for `text`: its encoded tokens separated by spaces, then a prefix
// term for each word that begins with kPrefixTermSize ASCII letters or digits.
QString indexText(QStringView text);

// A word's first letters as one term of their own: prefix queries of that length read one list.
constexpr int kPrefixTermSize = 3;
// The term that stands for every word beginning with `prefix` (folded), or empty when no such
// term is indexed (another length, or not all ASCII letters and digits).
QString prefixTerm(const QString &prefix);

} // namespace fulltext
