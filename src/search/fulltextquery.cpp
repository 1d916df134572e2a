#include "search/fulltextquery.h"
#include "search/fulltexttokens.h"

namespace fulltext {

namespace {

QString quoted(const QStringList &terms)
{
    return terms.size() == 1 ? terms.first() : QLatin1Char('"') + terms.join(QLatin1Char(' ')) + QLatin1Char('"');
}

// Query tokens of a bare word: whole identifiers (no parts) and the pairs of each Chinese run;
// a one-character run is a prefix (it begins a pair or ends a run). `runs` gets every run of
// two pairs or more.
QStringList bareTerms(const QString &word, QVector<QStringList> *runs, QVector<Mark> &marks)
{
    QStringList out;
    const QVector<Token> tokens = tokenize(word);
    QStringList run;
    const auto endRun = [&] {
        if (run.size() >= 2 && runs)
            runs->append(run);
        run.clear();
    };
    for (int i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens.at(i);
        if (t.kind == Token::Part)
            continue;
        if (t.kind == Token::Pair) {
            out << encodeTerm(t.term);
            run << encodeTerm(t.term);
            marks.append({t.term, false});
        } else if (t.kind == Token::Last) {
            if (run.isEmpty()) {
                out << encodeTerm(t.term) + QLatin1Char('*');
                marks.append({t.term, true});
            }
            endRun();
        } else {
            endRun();
            out << encodeTerm(t.term);
            marks.append({t.term, false});
        }
    }
    endRun();
    return out;
}

// Phrase tokens: the text's own tokens, except that a Chinese run ending the phrase drops its
// lone last character (the text may go on with more Chinese) or, being one character, is a prefix.
QStringList phraseTerms(const QString &text, QVector<Mark> &marks)
{
    const QVector<Token> tokens = tokenize(text);
    QStringList out;
    for (int i = 0; i < tokens.size(); ++i) {
        const Token &t = tokens.at(i);
        const bool lastOfPhrase = i + 1 == tokens.size();
        if (t.kind == Token::Last && lastOfPhrase) {
            const bool alone = i == 0 || tokens.at(i - 1).kind != Token::Pair;
            if (alone) {
                out << encodeTerm(t.term) + QLatin1Char('*');
                marks.append({t.term, true});
            }
            continue;
        }
        out << encodeTerm(t.term);
        if (t.kind != Token::Last && t.kind != Token::Part)
            marks.append({t.term, false});
    }
    return out;
}

} // namespace

ParsedQuery parseQuery(const QString &text)
{
    ParsedQuery q;
    QStringList plain, phrase, near, negative;
    bool tiers = false;
    int i = 0;
    const int n = text.size();
    while (i < n) {
        while (i < n && text.at(i).isSpace())
            ++i;
        if (i >= n)
            break;
        bool negate = false;
        // '-' excludes the word or phrase after it; '->' and the like are words of their own.
        if (text.at(i) == QLatin1Char('-') && i + 1 < n
            && (text.at(i + 1) == QLatin1Char('"') || text.at(i + 1) == QLatin1Char('_') || text.at(i + 1).isLetterOrNumber())) {
            negate = true;
            ++i;
        }
        if (text.at(i) == QLatin1Char('"')) {
            int j = text.indexOf(QLatin1Char('"'), i + 1);
            if (j < 0)
                j = n;
            QVector<Mark> ignored;
            const QStringList terms = phraseTerms(text.mid(i + 1, j - i - 1), negate ? ignored : q.marks);
            i = j + 1;
            if (terms.isEmpty())
                continue;
            const QString p = QLatin1Char('"') + terms.join(QLatin1Char(' ')) + QLatin1Char('"');
            if (negate && terms.size() > 1) {
                q.excluded << p;
            } else if (negate) {
                negative << QLatin1Char('-') + p;
            } else {
                plain << p;
                phrase << p;
                near << p;
            }
            continue;
        }
        int j = i;
        while (j < n && !text.at(j).isSpace())
            ++j;
        QString word = text.mid(i, j - i);
        i = j;
        if (!negate && word == QLatin1String("AND"))
            continue;
        const bool prefix = word.endsWith(QLatin1Char('*'));
        while (word.endsWith(QLatin1Char('*')))
            word.chop(1);
        QVector<QStringList> runs;
        QVector<Mark> marks;
        QStringList terms = bareTerms(word, &runs, marks);
        if (terms.isEmpty())
            continue;
        if (prefix && !terms.last().endsWith(QLatin1Char('*'))) {
            const QString kept = prefixTerm(marks.last().term);
            terms.last() = kept.isEmpty() ? terms.last() + QLatin1Char('*') : kept;
            marks.last().prefix = true;
        }
        if (negate) {
            if (terms.size() > 1)
                q.excluded << quoted(terms);
            else
                negative << QLatin1Char('-') + terms.first();
            continue;
        }
        q.marks += marks;
        plain << terms;
        // The tiers: each run of the word as a phrase, then as pairs near each other.
        QStringList p = terms, m = terms;
        for (const QStringList &run : qAsConst(runs)) {
            tiers = true;
            const int at = p.indexOf(run.first());
            if (at < 0)
                continue;
            for (int k = 0; k < run.size(); ++k) {
                p.removeAt(at);
                m.removeAt(at);
            }
            p.insert(at, QLatin1Char('"') + run.join(QLatin1Char(' ')) + QLatin1Char('"'));
            m.insert(at, run.join(QLatin1String(" NEAR/3 ")));
        }
        phrase << p;
        near << m;
    }
    if (plain.isEmpty())
        return q; // nothing but exclusions finds nothing
    q.match = (plain + negative).join(QLatin1Char(' '));
    if (tiers) {
        q.phraseMatch = (phrase + negative).join(QLatin1Char(' '));
        q.nearMatch = (near + negative).join(QLatin1Char(' '));
    }
    return q;
}

} // namespace fulltext
