#include "search/fulltexttokens.h"

namespace fulltext {

bool isCjk(char32_t c)
{
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF)
           || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x2FFFF);
}

namespace {

constexpr char32_t kEncodedBase = 0xE000; // private use: encoded ASCII punctuation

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

void addWord(QVector<Token> &out, QStringView text, int from, int to)
{
    const QString whole = text.mid(from, to - from).toString().toLower();
    out.append({whole, from, to - from, Token::Word});
    // Parts: the words between joiners and underscores.
    int start = -1;
    int joined = 0;
    for (int i = 0; i <= whole.size(); ++i) {
        const bool inPart = i < whole.size() && whole.at(i) != QLatin1Char('_') && whole.at(i) != QLatin1Char(':')
                            && whole.at(i) != QLatin1Char('-') && whole.at(i) != QLatin1Char('>')
                            && whole.at(i) != QLatin1Char('.');
        if (inPart && start < 0)
            start = i;
        if (!inPart && start >= 0) {
            if (i - start < whole.size())
                out.append({whole.mid(start, i - start), from + start, i - start, Token::Part});
            start = -1;
        }
        const bool twoCharJoiner = i + 1 < whole.size()
                                   && (whole.midRef(i, 2) == QLatin1String("::") || whole.midRef(i, 2) == QLatin1String("->"));
        if (twoCharJoiner)
            out.append({whole.mid(i, 2), from + i, 2, Token::Part});
        // The compound up to a later joiner (`system.out` of `System.out.println`).
        if ((twoCharJoiner || (i < whole.size() && whole.at(i) == QLatin1Char('.'))) && joined++ > 0)
            out.append({whole.left(i), from, i, Token::Part});
    }
}

} // namespace

QVector<Token> tokenize(QStringView text)
{
    QVector<Token> out;
    const int n = text.size();
    int i = 0;
    while (i < n) {
        int w;
        const char32_t c = codeAt(text, i, w);
        if (isCjk(c)) {
            // A run of CJK characters: overlapping pairs, then the last one alone.
            QVector<int> starts;
            int j = i;
            while (j < n) {
                int wj;
                if (!isCjk(codeAt(text, j, wj)))
                    break;
                starts.append(j);
                j += wj;
            }
            starts.append(j);
            const int count = starts.size() - 1;
            for (int k = 0; k + 1 < count; ++k)
                out.append({text.mid(starts[k], starts[k + 2] - starts[k]).toString(), starts[k],
                            starts[k + 2] - starts[k], Token::Pair});
            out.append({text.mid(starts[count - 1], j - starts[count - 1]).toString(), starts[count - 1],
                        j - starts[count - 1], Token::Last});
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
            addWord(out, text, i, j);
            i = j;
        } else if (c < 128 && isOperatorChar(QChar(char16_t(c)))) {
            int j = i;
            while (j < n && j - i < 3 && isOperatorChar(text.at(j)))
                ++j;
            if (j - i >= 2)
                out.append({text.mid(i, j - i).toString(), i, j - i, Token::Word});
            i = j;
        } else {
            i += w;
        }
    }
    return out;
}

QString encodeTerm(const QString &term)
{
    QString out;
    out.reserve(term.size());
    for (const QChar c : term) {
        const ushort u = c.unicode();
        if (u < 128 && !((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')))
            out += QChar(ushort(kEncodedBase + (u >= 'A' && u <= 'Z' ? u + 32 : u)));
        else
            out += c;
    }
    return out;
}

QString indexText(QStringView text)
{
    QString out;
    out.reserve(text.size() * 3);
    for (const Token &t : tokenize(text)) {
        if (!out.isEmpty())
            out += QLatin1Char(' ');
        out += encodeTerm(t.term);
    }
    return out;
}

} // namespace fulltext
