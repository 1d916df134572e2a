// Function reference page on generated libraries: the two trees, the two keyword searches, and
// the floor of the name search: a bare engine scan of funname plus OpenSSL's DES-ECB (keyed per
// name, as every name is deciphered on its own) on every name.
//
// The "-real-" figures use a library built the way `lexorin-lib build` builds one, with rows of
// the shipped library's sizes: every row takes its description and its example from functions
// of data/funlib sampled at random, so the file has the shipped library's ~1 KB per function.
// Times are the best of several runs; the "-median" lines give the median of the same runs.
#include "platform/msg.h"
#include "reference/funpage.h"
#include "userlib/userpage.h"
#include "util/body.h"
#include "storage/datamodules.h"
#include "storage/db.h"
#include "reference/funquery.h"
#include "storage/libfile.h"
#include "reallib.h"
#include "util/settings.h"
#include "widgets/mainstate.h"
#include "widgets/radiogroup.h"

#include <QApplication>
#include <QComboBox>
#include <QTabWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <malloc.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <openssl/provider.h>
#include <cstdio>
#include <functional>

namespace {

// The library build of `lexorin-lib build`.
void buildLibrary(const QString &path, const LibContent &content)
{
    LibFile::create(path, content, false, true);
}

LibContent generate(int n)
{
    static const char *const words[] = {"Get", "Set", "Str", "Int", "Date", "File", "Find", "Copy", "Tab",
                                        "Abs", "Var", "Mem", "Path", "List", "Time", "Char"};
    LibContent c;
    for (int i = 0; i < 24; ++i)
        c.categories << QStringLiteral("类别%1").arg(i);
    for (int i = 0; i < n; ++i) {
        FunRecord r;
        r.name = QString::fromLatin1(words[i % 16]) + QString::fromLatin1(words[(i / 16) % 16]) + QString::number(i);
        r.unit = QStringLiteral("SysUtils");
        r.category = c.categories.at(i % 24);
        r.description = QStringLiteral("第%1个函数的说明，返回字符串或数值").arg(i);
        r.example = QStringLiteral("program ex;\n{$mode delphi}\nbegin\n  WriteLn(") + r.name
                    + QStringLiteral(");\nend.");
        r.dt = QStringLiteral("2026-12-01 10:00:00");
        c.functions << r;
    }
    return c;
}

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

struct Figure {
    double best = 0;
    double median = 0;
};

// Runs `prepare` (not timed) and then `f` (timed) `runs` times.
Figure timeRuns(int runs, const std::function<void()> &f, const std::function<void()> &prepare = {})
{
    QVector<double> t;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer e;
        e.start();
        f();
        t << e.nsecsElapsed() / 1e6;
    }
    std::sort(t.begin(), t.end());
    return {t.first(), t.at(t.size() / 2)};
}

void print(const char *name, const Figure &f)
{
    std::printf("%s: %.1f ms\n%s-median: %.1f ms\n", name, f.best, name, f.median);
    std::fflush(stdout);
}

// A new modification time, as when the file is written by someone else: every cached reading
// of it is void.
void touch(const QString &path)
{
    static qint64 sec = 1800000000;
    struct timespec t[2];
    t[0].tv_sec = t[1].tv_sec = ++sec;
    t[0].tv_nsec = t[1].tv_nsec = 0;
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), t, 0);
}

size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// From the Enter key in the keyword box to the end of the last paint of the result list: the
// event loop runs until the list has painted and nothing has been painted for 100 ms.
class PaintClock : public QObject
{
public:
    QElapsedTimer clock;
    qint64 lastPaintEnd = -1;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            painting = true;
        return false;
    }
    bool painting = false;
};

double paintedMs(QLineEdit *edit, QListWidget *list)
{
    PaintClock pc;
    list->viewport()->installEventFilter(&pc);
    pc.clock.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(edit, &press);
    QApplication::sendEvent(edit, &release);
    qint64 quietSince = pc.clock.elapsed();
    while (pc.clock.elapsed() - quietSince < 100) {
        pc.painting = false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (pc.painting) {
            pc.lastPaintEnd = pc.clock.nsecsElapsed();
            quietSince = pc.clock.elapsed();
        }
    }
    list->viewport()->removeEventFilter(&pc);
    return pc.lastPaintEnd / 1e6;
}

int hexNibble(ushort c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void realFigures()
{
    const int n = 100000;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("syslib"));
    qputenv("LEXORIN_HOME", dir.path().toUtf8());
    Settings::reload();
    const QString file = dir.path() + QStringLiteral("/syslib/reallib.lib");
    buildLibrary(file, generateReal(n, loadShipped()));
    std::printf("file-mb-real-%d: %.1f MB\n", n, QFileInfo(file).size() / 1048576.0);

    createDataModules();
    MainState state;
    state.tliblist << QStringLiteral("reallib");
    TFunPage page(&state);
    page.treeWaitMs = 0;
    page.sy->addItem(QStringLiteral("Delphi"));
    page.sy->setCurrentIndex(0);
    page.resize(1280, 800);
    page.show();
    QApplication::processEvents();

    const Figure open = timeRuns(3, [&] { page.syChange(); }, [&] { touch(file); });
    const Figure letter = timeRuns(5, [&] { page.readtree1sql(QStringLiteral("xefun")); });
    const Figure category = timeRuns(5, [&] { page.rg1->setItemIndex(1); page.rg1Click(); });
    page.Edit1->setText(QStringLiteral("ort"));
    const Figure first = timeRuns(3, [&] { page.SpeedButton1Click(); }, [&] { page.syChange(); });
    const Figure name = timeRuns(7, [&] { page.SpeedButton1Click(); });
    const int nameHits = page.lb1->count();
    const Figure cold = timeRuns(3, [&] { page.SpeedButton1Click(); }, [&] { touch(file); });
    page.Edit2->setText(QStringLiteral("目录"));
    // The first description search of a library copies its descriptions; later ones search the copy.
    const Figure descFirst = timeRuns(3, [&] { page.SpeedButton2Click(); }, [&] { touch(file); });
    const Figure desc = timeRuns(5, [&] { page.SpeedButton2Click(); });
    const int descHits = page.lb2->count();
    // Pages a later description search has the engine read and decipher, against the file's pages.
    int misses = 0, high = 0;
    sqlite3 *db = sqdm()->FDConnection1.handle();
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 1);
    page.SpeedButton2Click();
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 1);

    page.fpc->setCurrentIndex(1);
    QApplication::processEvents();
    QVector<double> painted;
    for (int i = 0; i < 5; ++i)
        painted << paintedMs(page.Edit1, page.lb1);
    std::sort(painted.begin(), painted.end());

    // What the names kept for the library take: the heap after a search less the heap with
    // nothing read, the engine's page cache closed both times.
    funquery::forgetKeptNames();
    sqdm()->FDConnection1.disconnect();
    const size_t before = heapInUse();
    QStringList names;
    funquery::searchNames(*sqdm(), QStringLiteral("reallib"), QStringLiteral("xefun"), QStringLiteral("ort"), names);
    names.clear();
    sqdm()->FDConnection1.disconnect();
    const size_t withNames = heapInUse();
    const double cacheMb = (double(withNames) - double(before)) / 1048576.0;
    // And what the copy of the descriptions adds.
    funquery::searchDescriptions(*sqdm(), QStringLiteral("reallib"), QStringLiteral("xefun"), QStringLiteral("目录"), names);
    names.clear();
    sqdm()->FDConnection1.disconnect();
    const double descCacheMb = (double(heapInUse()) - double(withNames)) / 1048576.0;

    print("open-real-100000", open);
    print("letter-tree-real-100000", letter);
    print("category-tree-real-100000", category);
    print("first-search-real-100000", first);
    print("name-search-real-100000", name);
    print("name-search-cold-real-100000", cold);
    std::printf("name-search-real-matches-100000: %d\n", nameHits);
    print("desc-search-first-real-100000", descFirst);
    print("desc-search-real-100000", desc);
    std::printf("desc-search-real-matches-100000: %d\n", descHits);
    std::printf("desc-search-pages-read-real-100000: %d of %lld\n", misses, QFileInfo(file).size() / 1024);
    print("name-search-painted-real-100000", {painted.first(), painted.at(painted.size() / 2)});
    std::printf("name-cache-mb-100000: %.1f MB\n", cacheMb);
    std::printf("desc-cache-mb-100000: %.1f MB\n", descCacheMb);
    std::fflush(stdout);
    page.hide();
    destroyDataModules();
}

// The user page on a user library of 100,000 functions of the shipped library's sizes, in the
// user database made from the shipped schema (names not enciphered).
void userFigures()
{
    const int n = 100000;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("syslib"));
    qputenv("LEXORIN_HOME", dir.path().toUtf8());
    Settings::reload();
    const QString file = dir.path() + QStringLiteral("/syslib/userlib.lib");
    {
        QFile schema(QStringLiteral(LEXORIN_SOURCE_DIR "/data/userlib.sql"));
        schema.open(QIODevice::ReadOnly);
        Connection conn;
        conn.setFile(file, QString(), false, true);
        execScript(conn, QString::fromUtf8(schema.readAll()));
        const LibContent c = generateReal(n, loadShipped());
        Query q(&conn);
        q.exec(QStringLiteral("BEGIN"));
        for (const QString &t : c.categories)
            q.exec(QStringLiteral("insert into userlb1(title) values(?)"), {t});
        for (const FunRecord &f : c.functions)
            q.exec(QStringLiteral("insert into userfun1(funname,lb,dt,fundem,example) values(?,?,?,?,?)"),
                   {f.name, f.category, f.dt, f.description, lexorin::packBody(f.example)});
        q.exec(QStringLiteral("COMMIT"));
    }
    std::printf("user-file-mb-real-%d: %.1f MB\n", n, QFileInfo(file).size() / 1048576.0);

    createDataModules();
    MainState state;
    TUserPage page(&state);
    page.resize(1280, 800);
    page.show();
    QApplication::processEvents();
    page.ucb1->setCurrentIndex(0);
    const Figure open = timeRuns(3, [&] { page.ucb1Change(); }, [&] { touch(file); });
    const Figure tree = timeRuns(5, [&] { page.readusertree(); });
    page.Edit7->setText(QStringLiteral("ort"));
    const Figure name = timeRuns(5, [&] { page.SpeedButton9Click(); });
    const int nameHits = page.ulb1->count();
    page.Edit8->setText(QStringLiteral("目录"));
    const Figure desc = timeRuns(5, [&] { page.SpeedButton10Click(); });
    const int descHits = page.ulb2->count();

    print("user-open-real-100000", open);
    print("user-category-tree-real-100000", tree);
    print("user-name-search-real-100000", name);
    std::printf("user-name-search-real-matches-100000: %d\n", nameHits);
    print("user-desc-search-real-100000", desc);
    std::printf("user-desc-search-real-matches-100000: %d\n", descHits);
    std::fflush(stdout);
    page.hide();
    destroyDataModules();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    platform::MessageRecorder quiet;

    // `bench-reference user` gives the user page's figures alone.
    const bool onlyUser = argc > 1 && qstrcmp(argv[1], "user") == 0;
    for (int n : {10000, 100000}) {
        if (onlyUser)
            break;
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("syslib"));
        qputenv("LEXORIN_HOME", dir.path().toUtf8());
        Settings::reload();
        LibFile::create(dir.path() + QStringLiteral("/syslib/benchlib.lib"), generate(n));

        createDataModules();
        MainState state;
        state.pubconn = QStringLiteral("benchlib");
        state.publb = QStringLiteral("xelb");
        state.pubfunlib = QStringLiteral("xefun");
        TFunPage page(&state);
        page.treeWaitMs = 0;

        const double letter = bestMs(3, [&] { page.readtree1sql(QStringLiteral("xefun")); });
        const double category = bestMs(3, [&] { page.readtree2sql(); });
        page.Edit1->setText(QStringLiteral("ab"));
        const double name = bestMs(5, [&] { page.SpeedButton1Click(); });
        page.Edit2->setText(QStringLiteral("99个"));
        const double desc = bestMs(5, [&] { page.SpeedButton2Click(); });

        // The floor: read the funname column, decode the hex and decipher it with OpenSSL.
        const QByteArray key("947\0\0\0\0\0", 8);
        EVP_CIPHER *des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        const double floor = bestMs(5, [&] {
            Tsqdm *m = sqdm();
            m->openconnxe(state.pubconn);
            sqlite3 *db = m->FDConnection1.handle();
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, "select funname from xefun", -1, &st, nullptr);
            unsigned char in[64], out[80];
            int hits = 0;
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char *hex = sqlite3_column_text(st, 0);
                const int len = qMin(int(sizeof in), sqlite3_column_bytes(st, 0) / 2);
                for (int i = 0; i < len; ++i)
                    in[i] = uchar(hexNibble(hex[2 * i]) << 4 | hexNibble(hex[2 * i + 1]));
                int outl = 0;
                EVP_DecryptInit_ex(ctx, des, nullptr, reinterpret_cast<const unsigned char *>(key.constData()), nullptr);
                EVP_CIPHER_CTX_set_padding(ctx, 0);
                EVP_DecryptUpdate(ctx, out, &outl, in, len);
                hits += outl > 0 && out[0] == 'A';
            }
            sqlite3_finalize(st);
            if (hits < 0)
                std::puts("");
        });
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(des);

        std::printf("letter-tree-%d: %.1f ms\n", n, letter);
        std::printf("category-tree-%d: %.1f ms\n", n, category);
        std::printf("name-search-%d: %.1f ms\n", n, name);
        std::printf("desc-search-%d: %.1f ms\n", n, desc);
        std::printf("name-search-floor-%d: %.1f ms\n", n, floor);
        std::printf("name-search-ratio-vs-floor-%d: %.2f x\n", n, name / floor);
        std::fflush(stdout);
        destroyDataModules();
    }
    if (!onlyUser)
        realFigures();
    userFigures();
    qunsetenv("LEXORIN_HOME");
    return 0;
}
