#include "search/fulltexttokens.h"

namespace fulltext {

bool isCjk(char32_t c)
{
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)
           || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x2FFFF);
}

namespace {

constexpr char32_t kEncodedBase = 0xE000; // private use: encoded ASCII punctuation
constexpr ushort kPrefixMark = 0xE100;     // private use: begins a three-letter prefix term

// Whether a folded term begins with three ASCII letters or digits: such a term is also indexed
// under its prefix term, so that `str*` reads one list instead of merging every `str…` term's.
bool hasPrefixTerm(QStringView term)
{
    if (term.size() < kPrefixTermSize)
        return false;
    for (int i = 0; i < kPrefixTermSize; ++i) {
        const ushort u = term.at(i).unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')))
            return false;
    }
    return true;
}

char32_t codeAt(QStringView s, int i, int &width)
{
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        width = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    width = 1;
    return c.unicode();
}

bool isWordChar(char32_t c)
{
    if (c < 128)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (isCjk(c) || (c >= kEncodedBase && c <= kEncodedBase + 0x7F))
        return false;
    return QChar::isLetterOrNumber(c);
}

bool isOperatorChar(QChar c)
{
    switch (c.unicode()) {
    case '-': case '>': case '<': case '=': case '!': case '&': case '|': case '+':
    case '*': case '/': case '%': case '^': case '~': case ':':
        return true;
    default:
        return false;
    }
}

// The length of the joiner (`::`, `->`, `.`) at i when a word character follows it, else 0.
int joinerAt(QStringView s, int i)
{
    int n = 0;
    if (i + 1 < s.size() && ((s.at(i) == QLatin1Char(':') && s.at(i + 1) == QLatin1Char(':'))
                             || (s.at(i) == QLatin1Char('-') && s.at(i + 1) == QLatin1Char('>'))))
        n = 2;
    else if (i < s.size() && s.at(i) == QLatin1Char('.'))
        n = 1;
    if (n == 0 || i + n >= s.size())
        return 0;
    int w;
    const char32_t c = codeAt(s, i + n, w);
    return isWordChar(c) ? n : 0;
}

// Calls sink(term, from, size, kind) for every token of `text` in order; a term is a view that
// lives until the call returns.
template <typename Sink>
void addWord(Sink &sink, QStringView text, int from, int to, QString &whole)
{
    const QStringView word = text.mid(from, to - from);
    bool ascii = true;
    for (const QChar c : word)
        ascii = ascii && c.unicode() < 128;
    if (ascii) {
        whole.resize(word.size());
        QChar *w = whole.data();
        for (int i = 0; i < word.size(); ++i) {
            const ushort u = word.at(i).unicode();
            w[i] = QChar(ushort(u >= 'A' && u <= 'Z' ? u + 32 : u));
        }
    } else {
        whole = word.toString().toLower();
    }
    const QStringView lower(whole);
    sink(lower, from, to - from, Token::Word);
    // Parts: the words between joiners and underscores.
    int start = -1;
    int joined = 0;
    const auto joinerChar = [](QChar c) {
        return c == QLatin1Char('_') || c == QLatin1Char(':') || c == QLatin1Char('-') || c == QLatin1Char('>')
               || c == QLatin1Char('.');
    };
    for (int i = 0; i <= lower.size(); ++i) {
        const bool inPart = i < lower.size() && !joinerChar(lower.at(i));
        if (inPart && start < 0)
            start = i;
        if (!inPart && start >= 0) {
            if (i - start < lower.size())
                sink(lower.mid(start, i - start), from + start, i - start, Token::Part);
            start = -1;
        }
        const bool twoCharJoiner = i + 1 < lower.size()
                                   && ((lower.at(i) == QLatin1Char(':') && lower.at(i + 1) == QLatin1Char(':'))
                                       || (lower.at(i) == QLatin1Char('-') && lower.at(i + 1) == QLatin1Char('>')));
        if (twoCharJoiner)
            sink(lower.mid(i, 2), from + i, 2, Token::Part);
        // The compound up to a later joiner (`system.out` of `System.out.println`).
        if ((twoCharJoiner || (i < lower.size() && lower.at(i) == QLatin1Char('.'))) && joined++ > 0)
            sink(lower.left(i), from, i, Token::Part);
    }
}

template <typename Sink>
void eachToken(QStringView text, Sink &&sink)
{
    QString whole; // a word folded, reused
    const int n = text.size();
    int i = 0;
    while (i < n) {
        int w;
        const char32_t c = codeAt(text, i, w);
        if (isCjk(c)) {
            // A run of CJK characters: overlapping pairs, then the last one alone.
            int prev = -1; // where the character before the current one starts
            int j = i;
            while (j < n) {
                int wj;
                if (!isCjk(codeAt(text, j, wj)))
                    break;
                if (prev >= 0)
                    sink(text.mid(prev, j + wj - prev), prev, j + wj - prev, Token::Pair);
                prev = j;
                j += wj;
            }
            sink(text.mid(prev, j - prev), prev, j - prev, Token::Last);
            i = j;
        } else if (isWordChar(c)) {
            int j = i;
            for (;;) {
                while (j < n) {
                    int wj;
                    if (!isWordChar(codeAt(text, j, wj)))
                        break;
                    j += wj;
                }
                const int joiner = joinerAt(text, j);
                if (joiner == 0)
                    break;
                j += joiner;
            }
            addWord(sink, text, i, j, whole);
            i = j;
        } else if (c < 128 && isOperatorChar(QChar(char16_t(c)))) {
            int j = i;
            while (j < n && j - i < 3 && isOperatorChar(text.at(j)))
                ++j;
            if (j - i >= 2)
                sink(text.mid(i, j - i), i, j - i, Token::Word);
            i = j;
        } else {
            i += w;
        }
    }
}

void appendEncoded(QString &out, QStringView term)
{
    for (const QChar c : term) {
        const ushort u = c.unicode();
        if (u < 128 && !((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')))
            out += QChar(ushort(kEncodedBase + (u >= 'A' && u <= 'Z' ? u + 32 : u)));
        else
            out += c;
    }
}

} // namespace

QVector<Token> tokenize(QStringView text)
{
    QVector<Token> out;
    eachToken(text, [&](QStringView term, int from, int size, Token::Kind kind) {
        out.append({term.toString(), from, size, kind});
    });
    return out;
}

QString encodeTerm(const QString &term)
{
    QString out;
    out.reserve(term.size());
    appendEncoded(out, term);
    return out;
}

QString prefixTerm(const QString &prefix)
{
    return hasPrefixTerm(prefix) && prefix.size() == kPrefixTermSize ? QChar(kPrefixMark) + prefix : QString();
}

QString indexText(QStringView text)
{
    QString out;
    out.reserve(text.size() * 3);
    // The prefix terms go after the text's own tokens, where they split no phrase and come
    // near no word.
    QString prefixes;
    eachToken(text, [&](QStringView term, int, int, Token::Kind kind) {
        if (!out.isEmpty())
            out += QLatin1Char(' ');
        appendEncoded(out, term);
        if ((kind == Token::Word || kind == Token::Part) && hasPrefixTerm(term)) {
            prefixes += QLatin1Char(' ');
            prefixes += QChar(kPrefixMark);
            prefixes += term.left(kPrefixTermSize);
        }
    });
    if (out.isEmpty())
        return prefixes.mid(1);
    return out + prefixes;
}

} // namespace fulltext
