// A whole library file from the network: its bytes opened and dumped as `lexorin-lib dump`
// does, as an encrypted library or as a plain database (the same row reading).
// The encrypted open takes a raw key: the same page decryption and checks, without the key
// derivation that would otherwise cost most of each run (the seeds are made with that key).
#include "storage/db.h"
#include "tools/libdump.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <sqlite3.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void dump(const QString &path, bool keyed)
{
    Connection conn;
    try {
        if (keyed) {
            conn.setFile(path, QStringLiteral("x'%1'").arg(QString(64, QLatin1Char('4'))), true);
        } else {
            conn.setFile(path, QString(), false);
        }
        Query q(&conn);
        q.open(QStringLiteral("select * from xefun"));
        for (q.first(); !q.eof(); q.next())
            (void)rowJson(q);
    } catch (const DbError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_libfile";
    static char *argv[] = {name, nullptr};
    // Each run opens a fresh connection. The engine's up-front page-cache block and lookaside
    // slots are large allocations that the sanitizer's allocator maps and unmaps on every
    // run; without them the pages are allocated one by one, the same reads at less cost.
    static const bool configured = sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK
        && sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0) == SQLITE_OK;
    (void)configured;
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.lib"));
    QFile::remove(path);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return 0;
    f.write(reinterpret_cast<const char *>(data), qint64(size));
    f.close();
    // A plain database starts with the engine's magic; an encrypted one with its random salt,
    // which the plain open rejects at once, as the keyed open rejects the magic as a salt whose
    // page check fails. Each input goes the one way that can read past its first page.
    static const char magic[] = "SQLite format 3";
    const bool plain = size >= sizeof magic && memcmp(data, magic, sizeof magic) == 0;
    dump(path, !plain);
    return 0;
}
