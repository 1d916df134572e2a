/*
 * Runs the quick command: it reads the options and exactly one query, can point the program at
 * another home folder, searches freshly refreshed sources with quick::search, and prints each
 * ranked row as three tab-separated fields on stdout.
 */
#include "tools/quickcmd.h"
#include "search/quickindex.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <cstdio>

namespace {

// Tabs and line breaks of a name would break the line format: they become spaces.
QString field(const QString &s)
{
    QString out = s;
    // Every control character below 0x20 and DEL is replaced, not only tabs and line breaks, so
    // "a\tb" comes out as "a b" and each row stays exactly three fields on one line.
    for (QChar &c : out)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    return out;
}

} // namespace

int quickCommand(const QStringList &args)
{
    QString home, query;
    int limit = quick::shownRows;
    bool haveQuery = false;
    // An option given as the last argument has no value, so it falls through to the query branch:
    // a lone trailing "--home" becomes the query, or ends the command with exit 2 if a query was
    // already taken.
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--home") && i + 1 < args.size()) {
            home = args.at(++i);
        } else if (a == QLatin1String("--limit") && i + 1 < args.size()) {
            bool ok = false;
            limit = args.at(++i).toInt(&ok);
            // Values that are not a number, such as "abc", and values outside 1 to 1000000, such
            // as "0", both stop the command with exit 2.
            if (!ok || limit < 1 || limit > 1000000)
                return 2;
        } else if (!haveQuery) {
            query = a;
            haveQuery = true;
        } else {
            return 2;
        }
    }
    if (!haveQuery)
        return 2;
    if (!home.isEmpty()) {
        if (!QDir(home).exists()) {
            std::fprintf(stderr, "lexorin-lib: %s: no such folder\n", home.toUtf8().constData());
            return 2;
        }
        // The variable is set before Settings::reload so the reload and the search read the given
        // folder's settings.
        qputenv("LEXORIN_HOME", QFile::encodeName(home));
        Settings::reload();
    }
    quick::Sources sources;
    const quick::Result r = quick::search(sources.refresh(), query, limit);
    for (const quick::ResultRow &row : r.rows) {
        const QByteArray line = (field(row.label) + QLatin1Char('\t') + field(row.hit.name) + QLatin1Char('\t')
                                 + field(row.detail) + QLatin1Char('\n')).toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    }
    return r.rows.isEmpty() ? 1 : 0;
}
