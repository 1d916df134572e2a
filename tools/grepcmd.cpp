/*
 * Runs the `grep` subcommand: reads the options, passes the remaining words as one query to the
 * full-text index, and prints each hit as three tab-separated columns. It flattens the columns
 * with oneLine so every hit stays on one output line.
 */
#include "tools/grepcmd.h"
#include "search/fulltextindex.h"

#include <QDir>
#include <cstdio>

namespace {

QString oneLine(QString s)
{
    // Changes tabs, line feeds and carriage returns to spaces, so a value cannot add a column or a
    // line. For example, "a\tb\nc" becomes "a b c".
    for (QChar &c : s)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return s;
}

} // namespace

int grepCommand(const QStringList &args)
{
    int limit = 20;
    QStringList query;
    // args.at(0) is the word "grep", so scanning starts at 1. An option with no value after it,
    // such as a trailing "--home", becomes part of the query.
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--home") && i + 1 < args.size()) {
            // The environment variable is set during argument parsing, before the index is built
            // or searched.
            qputenv("LEXORIN_HOME", QDir(args.at(++i)).absolutePath().toUtf8());
        } else if (args.at(i) == QLatin1String("--limit") && i + 1 < args.size()) {
            bool ok = false;
            limit = args.at(++i).toInt(&ok);
            if (!ok || limit < 1) {
                fputs("lexorin-lib: --limit needs a positive number\n", stderr);
                return 2;
            }
        } else {
            // Every other word is a query word. For example, `grep --limit 5 open file` searches
            // "open file" with limit 5.
            query << args.at(i);
        }
    }
    if (query.isEmpty()) {
        fputs("usage: lexorin-lib grep [--home FOLDER] [--limit N] QUERY\n", stderr);
        return 2;
    }
    fulltext::Index index;
    // The same limit goes both to the search and to the row fetch.
    const fulltext::Result r = index.search(query.join(QLatin1Char(' ')), limit);
    const QVector<fulltext::Row> rows = index.rows(r, 0, limit);
    for (const fulltext::Row &row : rows) {
        const QByteArray line = (oneLine(row.label) + QLatin1Char('\t') + oneLine(row.hit.name) + QLatin1Char('\t')
                                 + oneLine(row.snippet) + QLatin1Char('\n')).toUtf8();
        fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    // An empty result still exits normally, but with code 1 so scripts can tell "no hits" from
    // hits.
    return rows.isEmpty() ? 1 : 0;
}
