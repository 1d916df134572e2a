#pragma once
#include <QString>
#include <QStringView>
#include <QVector>

// How one typed text matches one name, and where that puts the name in the ranking. Names and
// queries are compared case-insensitively through a folded copy of the same length (every
// UTF-16 unit lowered on its own), so positions in the folded text are positions in the name.
namespace quick {

// From best to worst.
enum Band : quint8 { Exact, Prefix, WordStart, Substring, Subsequence, NoMatch };

struct Score {
    Band band = NoMatch;
    int adjacent = 0; // matched characters right after another matched one
    int first = 0;    // where the match starts
    int length = 0;   // of the name
};

// Lowers every unit of `in`, keeping the length.
QString fold(QStringView in);

// Whether a word starts at `i`: the first character, one after a character that is no letter or
// digit ('_', '.', "::", "->", a space ...), a capital after a small letter, the last capital of
// a run before small letters ("XMLHttp": H), a letter after a digit, and every Chinese character.
bool isWordStart(QStringView name, int i);

// The initials of the readings of the Chinese characters of a name and its ASCII letters, one bit
// a letter ('a' = bit 0), bit 31 set when the name holds a character with a reading; 0 for a name
// pinyin can never match.
quint32 pinyinMask(QStringView name);

// One typed letter or digit as a key of the name indexes: 'a'..'z' are 0..25, '0'..'9' 26..35;
// -1 for any other unit.
constexpr int keyCount = 36;
inline int keyOf(QChar folded)
{
    const ushort c = folded.unicode();
    return c >= 'a' && c <= 'z' ? c - 'a' : c >= '0' && c <= '9' ? c - '0' + 26 : -1;
}

// The keys (one bit each) a name holds: every letter and digit of its folded form, and the
// initials of the readings of the Chinese characters pinyin looks at. A query of one letter or
// digit matches exactly the names holding its key, and every match of a longer query holds the
// key of its first unit.
quint64 nameKeys(QStringView name, QStringView folded);

// The keys a name starts with: its first folded unit, and the initials of its first character
// when that is Chinese. Only those names can match a query in the Exact or Prefix band.
quint64 leadKeys(QStringView name, QStringView folded);

// A typed text, folded, ready to be matched against many names.
class Pattern
{
public:
    explicit Pattern(const QString &text = QString());
    const QString &text() const { return folded_; }
    bool isEmpty() const { return folded_.isEmpty(); }

    // The band and tie-breaks of `name` (`folded` its folded form, `mask` its pinyinMask); false
    // when it does not match. `positions` receives the matched units of the name when asked.
    bool match(QStringView name, QStringView folded, quint32 mask, Score &s, QVector<int> *positions = nullptr) const;

    // Whether match() would find the name, without ranking it: the letters in order, or pinyin.
    bool matches(QStringView name, QStringView folded, quint32 mask) const;

    // Whether every name matching this pattern also matches `shorter` (a narrowed query keeps
    // only the names the shorter one found).
    bool narrows(const Pattern &shorter) const;

    // Whether a name of that nameKeys and pinyinMask may match: without pinyin it must hold
    // every letter and digit typed.
    bool mayMatch(quint64 keys, quint32 mask) const { return mayUsePinyin(mask) || (keys & keys_) == keys_; }
    // Whether pinyin may match a name of that pinyinMask.
    bool mayUsePinyin(quint32 mask) const { return mask && letters_; }

private:
    bool pinyin(QStringView name, quint32 mask, Score &s, QVector<int> *positions) const;

    QString folded_;
    bool letters_ = false; // only a-z and 0-9: pinyin may match
    quint64 keys_ = 0;     // of the letters and digits typed
};

// One number that orders scores as the ranking wants (smaller first).
quint64 sortKey(const Score &s);

} // namespace quick
