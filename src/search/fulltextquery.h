#pragma once
#include <QString>
#include <QStringList>
#include <QVector>

// A full-text query read into the engine's MATCH expressions. Words are ANDed, "…" is a phrase,
// -word excludes, word* is a prefix. An unquoted run of Chinese asks for all of its overlapping
// pairs; the run itself ranks first (phraseMatch), then its pairs near each other (nearMatch).
namespace fulltext {

struct Mark {
    QString term; // folded
    bool prefix = false;
};

struct ParsedQuery {
    QString match;       // empty when the query names nothing to look for
    QString phraseMatch; // empty when no run of Chinese needs the ranking tiers
    QString nearMatch;
    QStringList excluded; // phrases whose hits are dropped (the engine cannot exclude a phrase)
    QVector<Mark> marks; // what a snippet highlights
};

ParsedQuery parseQuery(const QString &text);

} // namespace fulltext
