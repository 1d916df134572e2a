/*
 * Test fixtures for building program folders and sample data. ProgramFolder makes a temporary
 * folder with syslib/ and points LEXORIN_HOME at it, reloading Settings so code under test reads
 * from it. Its add and write helpers place library files, the user database, the catalogue and raw
 * files under it through file(). The free functions build LibContent samples and a zeros-only
 * deflate stream, and testfiles writes and reads files, failing the running test on write errors.
 */
#include "fixture.h"
#include "storage/db.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <zlib.h>

ProgramFolder::ProgramFolder()
{
    QDir(dir_.path()).mkpath(QStringLiteral("syslib"));
    qputenv("LEXORIN_HOME", dir_.path().toUtf8());
    // The reload has to come after qputenv so Settings reads from the new folder rather than from
    // whatever it loaded before.
    Settings::reload();
}

ProgramFolder::~ProgramFolder()
{
    // Unsetting before the reload keeps later tests from seeing a folder that QTemporaryDir
    // deletes once this destructor finishes.
    qunsetenv("LEXORIN_HOME");
    Settings::reload();
}

QString ProgramFolder::path() const
{
    return dir_.path() + QLatin1Char('/');
}

void ProgramFolder::addLibrary(const QString &mdb, const LibContent &content, bool wide, bool indexed)
{
    LibFile::create(file(QStringLiteral("syslib/") + mdb + QStringLiteral(".lib")), content, wide, indexed);
}

void ProgramFolder::addUserDb()
{
    QFile schema(QStringLiteral(LEXORIN_SOURCE_DIR "/data/userlib.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        qFatal("cannot read the user database schema");
    Connection conn;
    conn.setFile(file(QStringLiteral("syslib/userlib.lib")), QString(), false, true);
    // The shipped schema script runs on a new syslib/userlib.lib opened with an empty key string.
    execScript(conn, QString::fromUtf8(schema.readAll()));
}

void ProgramFolder::writeCatalogue(const QString &text)
{
    writeFile(QStringLiteral("mytklib.ini"), text.toUtf8());
}

void ProgramFolder::writeFile(const QString &relative, const QByteArray &bytes)
{
    QFile f(file(relative));
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write a fixture file");
    f.write(bytes);
}

LibContent namedLibrary(std::initializer_list<const char *> names)
{
    LibContent c;
    c.categories << QStringLiteral("字符串");
    for (const char *n : names) {
        FunRecord r;
        r.name = QString::fromUtf8(n);
        // Each function's category is the single "字符串" entry, so the tree has one branch.
        r.category = c.categories.first();
        r.description = QStringLiteral("说明");
        c.functions << r;
    }
    return c;
}

LibContent sampleLibrary()
{
    LibContent c;
    c.categories = QStringList{QStringLiteral("字符串处理"), QStringLiteral("数学运算")};
    auto fn = [](const char *name, const QString &cat, const QString &desc) {
        FunRecord r;
        r.name = QString::fromUtf8(name);
        r.unit = QStringLiteral("SysUtils");
        r.category = cat;
        r.description = desc;
        r.example = QStringLiteral("program ex;\n{$mode delphi}\nbegin\n  WriteLn('") + r.name + QStringLiteral("');\nend.");
        return r;
    };
    c.functions << fn("Copy", c.categories[0], QStringLiteral("取子串"))
                << fn("GetTab", c.categories[0], QStringLiteral("取得制表符"))
                << fn("ABS", c.categories[1], QStringLiteral("绝对值"))
                << fn("abs2", c.categories[1], QStringLiteral("另一个绝对值"))
                << fn("_Under", c.categories[0], QStringLiteral("下划线开头"))
                << fn("中文名", c.categories[1], QStringLiteral("中文开头"));
    return c;
}

QByteArray inflateBomb(qint64 rawBytes)
{
    z_stream zs{};
    deflateInit(&zs, Z_BEST_COMPRESSION);
    // One shared 1 MiB zero buffer is fed again and again, so memory stays flat whatever rawBytes
    // is.
    static const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buf[65536];
    qint64 left = rawBytes;
    int flush;
    do {
        // For rawBytes = 3 MiB + 5, the chunks are 1 MiB, 1 MiB, 1 MiB and 5 bytes, and only the
        // last is sent with Z_FINISH. For rawBytes = 0, one empty chunk finishes the stream at
        // once.
        const qint64 n = qMin<qint64>(left, zeros.size());
        left -= n;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        zs.avail_in = uInt(n);
        do {
            zs.next_out = reinterpret_cast<Bytef *>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            out.append(buf, int(sizeof buf - zs.avail_out));
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return out;
}

namespace testfiles {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // QVERIFY2 returns from this function on failure, so a failed open skips the write.
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QVERIFY2(f.write(bytes) == bytes.size(), qPrintable(path));
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // Because "<missing>" is not empty, an unreadable file never equals an expected empty content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace testfiles
