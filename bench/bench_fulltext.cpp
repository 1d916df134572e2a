// Full-text search on a library of real-sized functions (made as bench-reference makes it) and a
// code library of articles of 1.5–4k characters. Arguments: [FUNCTIONS [ARTICLES]], by default
// 100000 of each. Prints one `name: value` line a figure.
#include "bench/reallib.h"
#include "search/fulltextindex.h"
#include "storage/db.h"
#include "storage/libfile.h"
#include "util/body.h"
#include "util/settings.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Walks every regular file under `dir`, subfolders included, and adds up their sizes. It is called
// before and after the index is built, so the difference is what the index added on disk.
qint64 folderBytes(const QString &dir)
{
    qint64 n = 0;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        n += it.fileInfo().size();
    }
    return n;
}

// Flushes after each line, so a reader on a pipe gets every figure as soon as it is printed.
void print(const char *name, double value) { printf("%s: %.2f\n", name, value); fflush(stdout); }

// Seconds of processor time this program used: beside a wall figure taken on a busy machine.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // User and system time are summed apart, seconds and then microseconds. For example, 1 s + 0 s
    // plus 500000 µs + 700000 µs gives 2.2.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The machine's load over the last minute, to read the figures by.
double loadNow()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    // Takes the first field of /proc/loadavg. It gives -1 when the file cannot be opened, so a
    // negative load means no reading.
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi turns a non-numeric argument into 0, which gives an empty library.
    const int functions = argc > 1 ? atoi(argv[1]) : 100000;
    const int articles = argc > 2 ? atoi(argv[2]) : 100000;
    QTemporaryDir dir;
    // The program's home is the temporary folder, which QTemporaryDir removes when `dir` goes out
    // of scope at the end of main.
    qputenv("LEXORIN_HOME", dir.path().toUtf8());
    QDir(dir.path()).mkpath(QStringLiteral("syslib"));
    QFile ini(dir.filePath(QStringLiteral("mytklib.ini")));
    ini.open(QIODevice::WriteOnly);
    // The catalogue lists one library, whose mdbname matches the funlib.lib file created below.
    ini.write(QStringLiteral("[Item1]\nkmname=Delphi函数库\nmdbname=funlib\n").toUtf8());
    ini.close();

    // The data set (not timed): functions of the shipped sizes and articles made of shipped text.
    const Shipped shipped = loadShipped();
    const LibContent content = generateReal(functions, shipped);
    const QString lib = dir.filePath(QStringLiteral("syslib/funlib.lib"));
    LibFile::create(lib, content, false, true);
    qint64 textBytes = 0;
    for (const FunRecord &f : content.functions)
        textBytes += (f.name + f.unit + f.category + f.description + f.example).toUtf8().size();
    Connection user;
    user.setFile(dir.filePath(QStringLiteral("syslib/userlib.lib")), QString(), false, true);
    {
        QFile schema(QStringLiteral(LEXORIN_SOURCE_DIR "/data/userlib.sql"));
        schema.open(QIODevice::ReadOnly);
        execScript(user, QString::fromUtf8(schema.readAll()));
        // A fixed seed makes the articles the same on every run, so figures from different runs
        // compare.
        QRandomGenerator rng(7);
        Query q(&user);
        // One transaction around all the inserts, so the rows are committed once rather than row
        // by row.
        q.exec(QStringLiteral("BEGIN"));
        for (int i = 0; i < articles; ++i) {
            // bounded(2500) gives 0..2499, so each body is 1500..3999 characters long.
            const int size = 1500 + int(rng.bounded(2500));
            QString body;
            // Whole descriptions or examples are added until the body reaches `size`. The truncate
            // below then cuts it to exactly that length.
            while (body.size() < size) {
                const FunRecord &f = shipped.functions.at(int(rng.bounded(shipped.functions.size())));
                body += (rng.bounded(2) ? f.description : f.example) + QLatin1Char('\n');
            }
            body.truncate(size);
            // For i = 3 the title is "文章3 " followed by the name of shipped function 3. The modulo
            // wraps round when there are more articles than shipped functions.
            const QString title = QStringLiteral("文章%1 ").arg(i) + shipped.functions.at(i % shipped.functions.size()).name;
            textBytes += (title + body).toUtf8().size();
            q.exec(QStringLiteral("insert into mydoc(title,lb,indate,tm) values(?,?,?,?)"),
                   {title, QStringLiteral("1"), LibFile::nowText(), lexorin::packBody(body)});
        }
        q.exec(QStringLiteral("COMMIT"));
    }
    user.disconnect();
    // Taken after the user database is written and closed, so `before` holds both libraries but no
    // index.
    const qint64 before = folderBytes(dir.path());
    printf("functions: %d\narticles: %d\ntext-mb: %.1f\n", functions, articles, textBytes / 1e6);

    QElapsedTimer t;
    {
        // The index lives only in this block, so it has been destroyed before `after` is measured.
        fulltext::Index index;
        print("load", loadNow());
        const double cpu = cpuSeconds();
        t.start();
        index.refresh();
        print("fulltext-build-s", t.elapsed() / 1000.0);
        print("fulltext-build-cpu-s", cpuSeconds() - cpu);
    }
    const qint64 after = folderBytes(dir.path());
    print("fulltext-index-mb", (after - before) / 1e6);
    // For example, 50 MB of text and 25 MB of index give a ratio of 0.5.
    print("fulltext-index-ratio", double(after - before) / double(textBytes));

    const QStringList queries = {QStringLiteral("字符串转换"), QStringLiteral("IntToStr"), QStringLiteral("\"返回字符串\""),
                                 QStringLiteral("str*"), QStringLiteral("格式化 -Format"), QStringLiteral("code:字符串 长度"),
                                 QStringLiteral("数组 排序"), QStringLiteral("StrToInt64Def"), QStringLiteral("文件"),
                                 QStringLiteral("Copy 字符")};
    Connection::forgetDerivedKeys();
    fulltext::Index index; // as a program just started: no library key derived yet
    t.restart();
    // Only rows 0..20 of the result are fetched, as a first page would be.
    index.rows(index.search(queries.first()), 0, 20);
    print("fulltext-first-query-ms", t.nsecsElapsed() / 1e6);
    std::vector<double> ms;
    std::vector<std::vector<double>> perQuery(queries.size());
    // Fifty runs over ten queries give each query five samples.
    for (int i = 0; i < 50; ++i) {
        t.restart();
        const fulltext::Result r = index.search(queries.at(i % queries.size()));
        index.rows(r, 0, 20);
        ms.push_back(t.nsecsElapsed() / 1e6);
        perQuery[i % queries.size()].push_back(ms.back());
    }
    // Each query's median, to see which ones make the tail.
    for (int k = 0; k < queries.size(); ++k) {
        std::vector<double> &v = perQuery[k];
        std::sort(v.begin(), v.end());
        // With five sorted samples, index 2 is the median.
        std::printf("fulltext-query-ms-q%d: %.2f (%s)\n", k + 1, v[v.size() / 2], queries.at(k).toUtf8().constData());
    }
    std::sort(ms.begin(), ms.end());
    print("fulltext-query-ms", ms[ms.size() / 2]);
    // With 50 samples, the index is 50*95/100 = 47.
    print("fulltext-query-ms-p95", ms[ms.size() * 95 / 100]);

    {
        Connection c;
        c.setFile(lib, Settings::libraryPassword(), true);
        // A separate connection, opened with the library password, appends "quokka" to the
        // description of function functions/2 (50000 by default) and sets a new dt.
        Query(&c).exec(QStringLiteral("update xefun set fundem=fundem||' 新加的说明 quokka', dt=? where Id=?"),
                       {LibFile::nowText(), functions / 2});
    }
    t.restart();
    // The time to find the word just added shows how fast the index picks up the change. The exit
    // code is 0 only if exactly one function is found.
    const fulltext::Result r = index.search(QStringLiteral("quokka"));
    print("fulltext-update-ms", t.nsecsElapsed() / 1e6);
    print("load", loadNow());
    return r.found.size() == 1 ? 0 : 1;
}
