// Quick find on a real-sized program folder: a 100,000-function library built as
// `lexorin-lib build` builds one (rows of the shipped library's sizes), the four libraries built
// from data/, 10,000 user functions and 10,000 articles with Chinese titles.
//
//   quickfind-first-100000         the first query after start, the caches filled on the way
//   quickfind-first-cpu-100000     the processor time of that query, every thread of the program
//   quickfind-first-blocked-100000 how long the key kept the window's thread from its events
//   quickfind-first-during-fill-100000  the first query typed just after the fill soon after
//                                  start has begun (-cpu: the processor time until both ended)
//   quickfind-keystroke-100000     median over 30 typed prefixes, from the key to the list painted
//   quickfind-keystroke-100000-p95
//   quickfind-cache-mb             the heap the filled caches hold
//   quickfind-fill-background-100000  filling the caches in the background, as the window does
//                                  soon after start
//   quickfind-first-warm-100000    the first query once that has ended
#include "reallib.h"
#include "search/quickfind.h"
#include "storage/db.h"
#include "storage/keptnames.h"
#include "storage/libfile.h"
#include "tools/libsource.h"
#include "util/settings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>

namespace {

double processCpuMs()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double cpuMs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

size_t heapInUse()
{
    malloc_trim(0);
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd; // large blocks are mapped apart from the arenas

}

class PaintSpy : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Types one key into the box and runs the event loop until the newest result is shown and the
// popup has painted it; returns the milliseconds from the key to the end of that paint.
double keystroke(QuickFind *box, const QString &key, double *blockedMs = nullptr)
{
    PaintSpy spy;
    // The list paints the rows; with nothing found it is hidden and the line under it paints.
    box->list->viewport()->installEventFilter(&spy);
    box->footer->installEventFilter(&spy);
    bool shown = false;
    const QMetaObject::Connection c = QObject::connect(box, &QuickFind::resultShown, [&] {
        shown = true;
        spy.painted = false;
    });
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, key);
    QApplication::sendEvent(box->edit, &press);
    if (blockedMs)
        *blockedMs = t.nsecsElapsed() / 1e6;
    double ms = -1;
    // Sleeps between events as the window's loop does: spinning would take a core from the
    // threads reading and ranking.
    QTimer wake;
    wake.start(100);
    while (t.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (shown && box->upToDate() && !spy.painted && box->list->isHidden()) {
            // Nothing found again: the screen may have nothing to change. Whatever it has is
            // painted in this pass.
            QApplication::processEvents();
            ms = t.nsecsElapsed() / 1e6;
            break;
        }
        if (shown && box->upToDate() && spy.painted) {
            ms = t.nsecsElapsed() / 1e6;
            break;
        }
    }
    QObject::disconnect(c);
    box->list->viewport()->removeEventFilter(&spy);
    box->footer->removeEventFilter(&spy);
    return ms;
}

void clearBox(QuickFind *box)
{
    box->edit->clear();
    QApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString home = dir.path() + QLatin1Char('/');
    QDir(home).mkpath(QStringLiteral("syslib"));
    qputenv("LEXORIN_HOME", dir.path().toUtf8());
    Settings::reload();

    LibFile::create(home + QStringLiteral("syslib/reallib.lib"), generateReal(100000, loadShipped()), false, true);
    QString catalogue = QStringLiteral("[Item1]\nkmname=Real函数库\nmdbname=reallib\n");
    const char *const sources[][2] = {{"funlib", "Delphi函数库"}, {"clib", "VC/C标准函数库"}, {"javalib", "Java函数库"}, {"phplib", "PHP函数库"}};
    int item = 1;
    for (const auto &s : sources) {
        LibContent content;
        QString error;
        if (!loadLibrarySource(QStringLiteral(LEXORIN_SOURCE_DIR "/data/") + QLatin1String(s[0]), content, error)) {
            std::fprintf(stderr, "%s\n", error.toUtf8().constData());
            return 1;
        }
        LibFile::create(home + QStringLiteral("syslib/") + QLatin1String(s[0]) + QStringLiteral(".lib"), content, false, true);
        catalogue += QStringLiteral("[Item%1]\nkmname=%2\nmdbname=%3\n").arg(++item).arg(QString::fromUtf8(s[1]), QLatin1String(s[0]));
    }
    {
        QFile f(home + QStringLiteral("mytklib.ini"));
        f.open(QIODevice::WriteOnly);
        f.write(catalogue.toUtf8());
    }

    // The user database: 2,000 functions in each of the five user libraries, 10,000 articles
    // titled with Chinese words of the shipped library's descriptions.
    {
        QFile schema(QStringLiteral(LEXORIN_SOURCE_DIR "/data/userlib.sql"));
        schema.open(QIODevice::ReadOnly);
        Connection db;
        db.setFile(home + QStringLiteral("syslib/userlib.lib"), QString(), false, true);
        execScript(db, QString::fromUtf8(schema.readAll()));
        const Shipped shipped = loadShipped();
        Query q(&db);
        execScript(db, QStringLiteral("BEGIN; INSERT INTO mytree(mtitle,pid,lev) VALUES('笔记',0,1);"));
        for (int i = 0; i < 10000; ++i) {
            const FunRecord &f = shipped.functions.at(i % shipped.functions.size());
            q.exec(QStringLiteral("insert into userfun%1(funname,lb) values(?,?)").arg(i % 5 + 1),
                   {QStringLiteral("My") + f.name + QString::number(i), f.category});
            // Chinese titles, as a user writes them: the description from its first Chinese word.
            const int chinese = f.description.indexOf(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]")));
            QString title = f.description.mid(qMax(0, chinese)).left(6 + i % 7);
            title.remove(QRegularExpression(QStringLiteral("[，。、：；（）()\\s]")));
            q.exec(QStringLiteral("insert into mydoc(title,lb,indate) values(?,'1','2026-12-01 10:00:00')"),
                   {title + QString::number(i)});
        }
        execScript(db, QStringLiteral("COMMIT;"));
    }

    // Where the first query's time goes: reading the names, then ranking them. Dropped again
    // before the measured first query.
    {
        QElapsedTimer t;
        t.start();
        quick::Sources sources;
        const quick::Segments segments = sources.refresh();
        const double fill = t.nsecsElapsed() / 1e6;
        t.restart();
        quick::search(segments, QStringLiteral("s"), quick::shownRows);
        std::printf("quickfind-first-fill-100000: %.1f ms\nquickfind-first-rank-100000: %.1f ms\n", fill,
                    t.nsecsElapsed() / 1e6);
    }
    keptnames::forget();
    Connection::forgetDerivedKeys(); // the keys too, as in a program just started

    QWidget window;
    window.resize(900, 500);
    auto *box = new QuickFind(&window);
    if (qEnvironmentVariableIsSet("QF_BUDGET")) box->frameBudgetMs = qEnvironmentVariableIntValue("QF_BUDGET");
    window.show();
    QApplication::processEvents();
    box->edit->setFocus();

    const size_t heapBefore = heapInUse();
    const double cpuBefore = processCpuMs();
    double blocked = 0;
    const double first = keystroke(box, QStringLiteral("s"), &blocked);
    const double firstCpu = processCpuMs() - cpuBefore;
    const size_t heapAfter = heapInUse();
    std::printf("quickfind-first-100000: %.1f ms\n", first);
    std::printf("quickfind-first-cpu-100000: %.1f ms\n", firstCpu);
    std::printf("quickfind-first-blocked-100000: %.1f ms\n", blocked);
    std::printf("quickfind-cache-mb: %.1f MB\n", (double(heapAfter) - double(heapBefore)) / 1048576.0);
    std::printf("quickfind-names: %d\n", [&] {
        int n = 0;
        for (const quick::SegmentPtr &s : box->shown()->segments)
            n += s->rows.size();
        return n;
    }());
    std::fflush(stdout);
    clearBox(box);

    // 30 prefixes in all: a camel-hump name, a prefix, a full pinyin title, a scoped query.
    QVector<double> times;
    for (const char *word : {"inttostr", "formatfl", "zifuchuan", "c:mem"}) {
        std::shared_ptr<const quick::Result> before;
        for (const QChar ch : QString::fromLatin1(word)) {
            const double ms = keystroke(box, QString(ch));
            if (ms < 0) {
                std::fprintf(stderr, "no result for %s\n", word);
                return 1;
            }
            times << ms;
            if (qEnvironmentVariableIsSet("QUICKFIND_EACH")) {
                // The parts again, in processor time of this thread: refreshing the sources and
                // ranking (narrowed by the last result, as the box does).
                const double t0 = cpuMs();
                const quick::Segments segments = box->segments();
                const double t1 = cpuMs();
                auto r = std::make_shared<const quick::Result>(
                    quick::search(segments, box->edit->text(), quick::shownRows, before.get()));
                const double t2 = cpuMs();
                before = r;
                std::fprintf(stderr, "%s %s: %.1f ms (refresh %.2f ms, search %.2f ms, %d found)\n", word,
                             qPrintable(box->edit->text()), ms, t1 - t0, t2 - t1, r->total);
            }
        }
        clearBox(box);
    }
    // A new box, nothing kept, the fill soon after start begun; the returned flag is set once it
    // has ended.
    const auto restart = [&]() {
        delete box->popup; // a child of the window
        delete box;
        keptnames::forget();
        Connection::forgetDerivedKeys();
        box = new QuickFind(&window);
        box->QWidget::show();
        QApplication::processEvents();
        box->edit->setFocus();
        auto filled = std::make_shared<bool>(false);
        QObject::connect(box, &QuickFind::cachesFilled, [filled] { *filled = true; });
        box->fillSoon(0);
        return filled;
    };
    const auto waitFilled = [](const std::shared_ptr<bool> &filled) {
        QElapsedTimer t;
        t.start();
        QTimer wake;
        wake.start(100);
        while (!*filled && t.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    };

    // The first query typed just after that fill has begun.
    {
        const std::shared_ptr<bool> filled = restart();
        QApplication::processEvents(); // the fill starts
        const double cpu0 = processCpuMs();
        std::printf("quickfind-first-during-fill-100000: %.1f ms\n", keystroke(box, QStringLiteral("s")));
        waitFilled(filled);
        std::printf("quickfind-first-during-fill-cpu-100000: %.1f ms\n", processCpuMs() - cpu0);
        std::fflush(stdout);
    }

    // The first query of a real start: the first key comes once that fill has ended.
    QElapsedTimer fillTime;
    fillTime.start();
    waitFilled(restart());
    std::printf("quickfind-fill-background-100000: %.1f ms\n", fillTime.nsecsElapsed() / 1e6);
    std::printf("quickfind-first-warm-100000: %.1f ms\n", keystroke(box, QStringLiteral("s")));

    std::sort(times.begin(), times.end());
    std::printf("quickfind-keystroke-100000: %.1f ms\n", times.at(times.size() / 2));
    std::printf("quickfind-keystroke-100000-p95: %.1f ms\n", times.at(qMin(times.size() - 1, int(times.size() * 0.95))));
    std::printf("quickfind-keystroke-100000-max: %.1f ms\n", times.last());
    return 0;
}
