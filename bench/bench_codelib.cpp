// Code library: fetching page 1, a middle page and the last page of a category holding 100,000
// articles (bodies of a few kilobytes of source text, as stored), with the shipped schema, and
// the same after dropping the schema's index on the category column.
#include "codelib/codequery.h"
#include "storage/db.h"
#include "util/body.h"
#include "sourcetext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

namespace {

double bestMs(int runs, const std::function<void()> &f)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = qMin(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Connection conn;
    conn.setFile(dir.filePath(QStringLiteral("userlib.lib")), QString(), false, true);
    QFile schema(QStringLiteral(LEXORIN_SOURCE_DIR "/data/userlib.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        return 1;
    execScript(conn, QString::fromUtf8(schema.readAll()));

    const int n = 100000;
    Query q(&conn);
    q.exec(QStringLiteral("begin"));
    quint32 seed = 7;
    for (int i = 0; i < n + n / 5; ++i) {
        // Every sixth article goes to another category, so the category is not the whole table.
        const QString lb = i % 6 == 5 ? QStringLiteral("2") : QStringLiteral("1");
        q.exec(QStringLiteral("insert into mydoc(title,lb,indate,tm) values(?,?,?,?)"),
               {QStringLiteral("文章标题 %1").arg(i), lb, QStringLiteral("2026-12-01 10:00:00"),
                lexorin::packBody(sourceLikeText(seed, 1500 + int(seed % 2500)))});
    }
    q.exec(QStringLiteral("commit"));
    const int total = codequery::countDocs(q, QStringLiteral("1"));
    const int pages = (total + 24) / 25;

    auto run = [&](const char *suffix) {
        const double count = bestMs(5, [&] { codequery::countDocs(q, QStringLiteral("1")); });
        const double first = bestMs(5, [&] { codequery::pageDocs(q, QStringLiteral("1"), 25, total, pages, 1); });
        const double middle =
            bestMs(5, [&] { codequery::pageDocs(q, QStringLiteral("1"), 25, total, pages, pages / 2); });
        const double last = bestMs(5, [&] { codequery::pageDocs(q, QStringLiteral("1"), 25, total, pages, pages); });
        std::printf("count-100000%s: %.2f ms\n", suffix, count);
        std::printf("page-first-100000%s: %.2f ms\n", suffix, first);
        std::printf("page-middle-100000%s: %.2f ms\n", suffix, middle);
        std::printf("page-last-100000%s: %.2f ms\n", suffix, last);
    };
    run("");
    q.exec(QStringLiteral("drop index mydoc_lb"));
    run("-noindex");
    return total == n ? 0 : 2;
}
