// Start-up of the program, medians of several runs (LEXORIN_BENCH_RUNS, 5 unless set):
//   startup-ms: N ms         process start until the welcome page has loaded
//   startup-rss-mb: N MB     resident memory of the program and its browser helpers then
//   startup-map-ms: N ms     process start until the main window is mapped
//   startup-paint-ms: N ms   process start until the welcome page is on the screen
//   startup-settle-ms: N ms  process start until the last change on the screen
//   startup-pss-mb: N MB     proportional memory of the program and its helpers, 3 s after the
//                            welcome page is on the screen
// With DISPLAY set the screen itself is watched (X server: map events of windows wider than the
// splash, and the welcome page's dark banner found in rows read back from the screen); without
// one the program runs offscreen and reports these moments itself (first paint of the main
// window, page loaded), and there is no settle figure.
//
// Arguments: the program(s) to start, build/Lexorin/lexorin unless given. With several, runs
// alternate between them and each gets its own block of figures after a line "program: path".
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Parent of every process, read from /proc/<pid>/stat.
QMap<qint64, qint64> parents()
{
    QMap<qint64, qint64> out;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &p : pids) {
        bool ok = false;
        const qint64 pid = p.toLongLong(&ok);
        if (!ok)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        // The command name may hold blanks; the fields after its closing parenthesis do not.
        const int close = stat.lastIndexOf(')');
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1)
            out.insert(pid, fields.at(1).toLongLong());
    }
    return out;
}

// A "Name:   N kB" line of a /proc file.
qint64 procKb(const QString &file, const QByteArray &name)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// A process and all its descendants.
QList<qint64> processTree(qint64 root)
{
    const QMap<qint64, qint64> parent = parents();
    QList<qint64> out;
    for (auto it = parent.begin(); it != parent.end(); ++it) {
        qint64 p = it.key();
        while (p > 1 && p != root)
            p = parent.value(p, 0);
        if (p == root)
            out << it.key();
    }
    return out;
}

qint64 treeRssKb(qint64 root)
{
    qint64 total = 0;
    for (qint64 pid : processTree(root))
        total += procKb(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS:");
    return total;
}

qint64 treePssKb(qint64 root)
{
    qint64 total = 0;
    for (qint64 pid : processTree(root))
        total += procKb(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), "Pss:");
    return total;
}

// The X screen the runs are shown on, watched from outside the program.
class Screen
{
public:
    bool open()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return false;
        int number = 0;
        conn_ = xcb_connect(nullptr, &number);
        if (xcb_connection_has_error(conn_)) {
            xcb_disconnect(conn_);
            conn_ = nullptr;
            return false;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
        for (int i = 0; i < number && it.rem; ++i)
            xcb_screen_next(&it);
        root_ = it.data->root;
        width_ = it.data->width_in_pixels;
        height_ = it.data->height_in_pixels;
        depth_ = it.data->root_depth;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(conn_);
        return true;
    }
    ~Screen()
    {
        if (conn_)
            xcb_disconnect(conn_);
    }

    // Forgets the map events of earlier runs.
    void drainEvents()
    {
        while (xcb_generic_event_t *e = xcb_poll_for_event(conn_))
            std::free(e);
    }

    // True once a top-level window wider than the splash has been mapped since the last call.
    bool wideWindowMapped()
    {
        bool mapped = false;
        while (xcb_generic_event_t *e = xcb_poll_for_event(conn_)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto *m = reinterpret_cast<xcb_map_notify_event_t *>(e);
                xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, m->window), nullptr);
                if (g && g->width >= 600)
                    mapped = true;
                std::free(g);
            }
            std::free(e);
        }
        return mapped;
    }

    struct Look {
        quint64 hash = 0;
        bool banner = false;
        bool black = false;
    };

    // Reads every 8th row of the screen: a hash of what it shows, and whether a row holds the
    // welcome page's banner (a run of at least 600 dark sapphire pixels; the splash is narrower).
    Look look()
    {
        Look out;
        QVector<xcb_get_image_cookie_t> cookies;
        for (int y = 0; y < height_; y += 8)
            cookies << xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, qint16(y), width_, 1, ~0u);
        out.hash = 1469598103934665603ull;
        for (const auto &cookie : cookies) {
            xcb_get_image_reply_t *r = xcb_get_image_reply(conn_, cookie, nullptr);
            if (!r)
                continue;
            const uint8_t *px = xcb_get_image_data(r);
            const int len = xcb_get_image_data_length(r);
            int run = 0, blackRun = 0;
            for (int i = 0; i + 3 < len && depth_ >= 24; i += 4) {
                const int b = px[i], g = px[i + 1], red = px[i + 2];
                out.hash = (out.hash ^ quint64(b | g << 8 | red << 16)) * 1099511628211ull;
                const bool dark = red < 70 && g < 130 && b - red > 80;
                run = dark ? run + 1 : 0;
                if (run >= 600)
                    out.banner = true;
                blackRun = red < 16 && g < 16 && b < 16 ? blackRun + 1 : 0;
                if (blackRun >= 600)
                    out.black = true;
            }
            std::free(r);
        }
        return out;
    }

private:
    xcb_connection_t *conn_ = nullptr;
    xcb_window_t root_ = 0;
    quint16 width_ = 0, height_ = 0;
    quint8 depth_ = 0;
};

struct Run {
    qint64 ms = -1;
    qint64 mapMs = -1;
    qint64 paintMs = -1;
    qint64 settleMs = -1;
    qint64 rssKb = 0;
    qint64 pssKb = 0;
    int blackLooks = 0; // screen reads after the map showing a wide black area
    qint64 lastBlackMs = -1;
};

Run runOnce(const QString &program, Screen *screen)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LEXORIN_STARTUP_PROBE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    if (!screen) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    }
    env.remove(QStringLiteral("LEXORIN_HOME"));

    if (screen)
        screen->drainEvents();
    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    proc.start(program, {});
    Run run;
    if (!proc.waitForStarted(30000))
        return run;
    QByteArray out;
    quint64 lastHash = 0;
    bool failed = false;
    while (clock.elapsed() < 120000) {
        proc.waitForReadyRead(screen ? 10 : 100);
        if (proc.state() != QProcess::Running)
            break;
        out += proc.readAllStandardOutput();
        const qint64 now = clock.elapsed();
        if (out.contains("lexorin-startup-failed")) {
            failed = true;
            break;
        }
        if (run.ms < 0 && out.contains("lexorin-startup-ready")) {
            run.ms = now;
            run.rssKb = treeRssKb(proc.processId());
            if (!screen)
                run.paintMs = now;
        }
        if (screen) {
            if (run.mapMs < 0 && screen->wideWindowMapped())
                run.mapMs = now;
            const Screen::Look look = screen->look();
            if (look.hash != lastHash) {
                lastHash = look.hash;
                run.settleMs = now;
            }
            if (run.mapMs >= 0 && look.black) {
                ++run.blackLooks;
                run.lastBlackMs = now;
            }
            if (run.paintMs < 0 && run.mapMs >= 0 && look.banner)
                run.paintMs = now;
        } else if (run.mapMs < 0 && out.contains("lexorin-startup-mapped")) {
            run.mapMs = now;
        }
        if (run.ms >= 0 && run.paintMs >= 0 && now >= run.paintMs + 3000) {
            run.pssKb = treePssKb(proc.processId());
            break;
        }
    }
    proc.write("quit\n");
    proc.closeWriteChannel();
    if (!proc.waitForFinished(15000)) {
        proc.kill();
        proc.waitForFinished(5000);
    }
    if (failed || run.pssKb == 0 || run.mapMs < 0)
        run.ms = -1;
    return run;
}

template <typename T>
T median(QVector<T> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

struct Figures {
    QVector<qint64> ms, rss, map, paint, settle, pss;
};

void print(const Figures &f, bool watched)
{
    auto mb = [](qint64 kb) { return static_cast<long long>((kb + 512) / 1024); };
    std::printf("startup-ms: %lld ms\n", static_cast<long long>(median(f.ms)));
    std::printf("startup-rss-mb: %lld MB\n", mb(median(f.rss)));
    std::printf("startup-map-ms: %lld ms\n", static_cast<long long>(median(f.map)));
    std::printf("startup-paint-ms: %lld ms\n", static_cast<long long>(median(f.paint)));
    if (watched)
        std::printf("startup-settle-ms: %lld ms\n", static_cast<long long>(median(f.settle)));
    std::printf("startup-pss-mb: %lld MB\n", mb(median(f.pss)));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList programs = app.arguments().mid(1);
    if (programs.isEmpty())
        programs << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../Lexorin/lexorin"));
    const int asked = qEnvironmentVariableIntValue("LEXORIN_BENCH_RUNS");
    const int runs = asked > 0 ? asked : 5;

    Screen screen;
    const bool watched = screen.open();
    QVector<Figures> figures(programs.size());
    for (int i = 0; i < runs; ++i) {
        for (int p = 0; p < programs.size(); ++p) {
            const Run r = runOnce(programs.at(p), watched ? &screen : nullptr);
            if (r.ms < 0) {
                std::fprintf(stderr, "bench-startup: %s did not show a loaded welcome page\n",
                             qPrintable(programs.at(p)));
                return 1;
            }
            Figures &f = figures[p];
            f.ms << r.ms;
            f.rss << r.rssKb;
            f.map << r.mapMs;
            f.paint << r.paintMs;
            f.settle << r.settleMs;
            f.pss << r.pssKb;
            if (qEnvironmentVariableIsSet("LEXORIN_BENCH_VERBOSE"))
                std::fprintf(stderr, "%s run %d: ready %lld map %lld paint %lld settle %lld rss %lld pss %lld black %d (last %lld)\n",
                             qPrintable(programs.at(p)), i + 1, r.ms, r.mapMs, r.paintMs, r.settleMs,
                             r.rssKb / 1024, r.pssKb / 1024, r.blackLooks, r.lastBlackMs);
            // A moment between runs, so the helpers of the last one are gone.
            QThread::msleep(300);
        }
    }
    for (int p = 0; p < programs.size(); ++p) {
        if (programs.size() > 1)
            std::printf("program: %s\n", qPrintable(programs.at(p)));
        print(figures.at(p), watched);
    }
    return 0;
}
