/*
 * Writes and restores backups of a data folder as zip archives with a JSON manifest giving each
 * file's relative path, size and SHA-256. A backup copies the chosen files into a temporary folder
 * beside the archive (databases through SQLite's online backup, INI files by plain copy), writes a
 * .part archive, reads it back against the hashes, syncs it and renames it into place. A restore
 * stages and checks every entry first, saves the current files into an archive of their own, then
 * swaps the files in by renames, undoing them in reverse order on failure. Automatic backups run
 * once a day, and the newest seven are kept.
 */
#include "userdata/backup.h"

#include "storage/db.h"
#include "storage/editrecord.h"
#include "util/inifile.h"
#include "util/settings.h"
#include "util/text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QVector>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sqlite3.h>
#include <unistd.h>
#include <zip.h>

namespace userdata {

namespace {

const QString kManifest = QStringLiteral("manifest.json");
const QString kFormat = QStringLiteral("lexorin-backup");
// The user database is the only .lib not opened with the library password; isKeyed leaves it out.
const QString kUserDb = QStringLiteral("syslib/userlib.lib");
const int kFormatVersion = 1;
// Caps on what an archive can make us hold or write: it may come from anywhere.
const qint64 kManifestMax = 4 << 20;
const int kFilesMax = 4096;
const qint64 kFileMax = qint64(64) << 30;

QString homeOf(const QString &home)
{
    // Separators become '/' so the manifest's relative paths can be appended directly.
    QString h = QDir::fromNativeSeparators(QFileInfo(home).absoluteFilePath());
    if (!h.endsWith(QLatin1Char('/')))
        h += QLatin1Char('/');
    return h;
}

const QStringList &iniFiles()
{
    // edited.ini goes into every backup, so a restore also brings back the record of which
    // libraries were edited.
    static const QStringList names{QStringLiteral("mytklib.ini"), QStringLiteral("lexorin.ini"),
                                   QStringLiteral("softinfo.ini"), QStringLiteral("edited.ini")};
    return names;
}

bool isDatabase(const QString &rel)
{
    return rel.startsWith(QLatin1String("syslib/")) && rel.endsWith(QLatin1String(".lib"));
}

bool isKeyed(const QString &rel)
{
    // For example, syslib/funlib.lib is keyed and syslib/userlib.lib is not; names outside syslib/
    // are never databases.
    return isDatabase(rel) && rel != kUserDb;
}

// The only names an archive may put into a data folder: the INI files and plain file names in
// syslib/. Anything else (another folder, "..", an absolute path) is refused.
bool allowedName(const QString &rel)
{
    if (iniFiles().contains(rel))
        return true;
    if (!isDatabase(rel))
        return false;
    // mid(7) drops the "syslib/" prefix; the base must be longer than ".lib", so "syslib/.lib",
    // hidden names and nested names are all refused.
    const QString base = rel.mid(7);
    return base.size() > 4 && !base.contains(QLatin1Char('/')) && !base.contains(QLatin1Char('\\'))
           && !base.startsWith(QLatin1Char('.')) && !base.contains(QChar(0));
}

[[noreturn]] void fail(const QString &sentence, const QString &detail = QString())
{
    // The message is the sentence, with the detail on a second line when there is one.
    throw Failure(detail.isEmpty() ? sentence : sentence + QLatin1Char('\n') + detail);
}

QString damaged()
{
    return QStringLiteral("备份文件已损坏，无法恢复。");
}

QString foreign()
{
    return QStringLiteral("这不是本软件的备份文件，无法恢复。");
}

QString zipError(zip_t *z)
{
    return QString::fromUtf8(zip_strerror(z));
}

// zip_open reports its error only as a code, so a zip_error_t is built from that code to get the
// text.
QString zipOpenError(int code)
{
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString s = QString::fromUtf8(zip_error_strerror(&e));
    zip_error_fini(&e);
    return s;
}

struct ZipCloser {
    zip_t *z = nullptr;
    // zip_discard closes the archive without writing it, so one abandoned by a thrown failure is
    // never written out; writeArchive clears z after a successful zip_close.
    ~ZipCloser()
    {
        if (z)
            zip_discard(z);
    }
};

// Flushes a file's data to the disk, so a rename after it never publishes an empty file.
bool syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Returns false when fsync fails; backupFilesTo then refuses to rename the .part file.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void syncFolder(const QString &path)
{
    // A directory fsync makes a rename inside it durable; failures here are ignored.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

QByteArray sha256Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("无法读取文件：") + QDir::toNativeSeparators(path), f.errorString());
    QCryptographicHash h(QCryptographicHash::Sha256);
    // addData(QIODevice*) reads the whole file and returns false on a read error.
    if (!h.addData(&f))
        fail(QStringLiteral("无法读取文件：") + QDir::toNativeSeparators(path), f.errorString());
    return h.result().toHex();
}

// Copies a database with the engine's online backup: the copy is the state of one committed
// transaction, whatever other connections are doing. A library file is copied into a file keyed
// with the same key and pinned cipher settings, so its pages never exist deciphered.
void onlineCopy(const QString &from, const QString &to, const QString &key, bool keyed,
                const std::function<void(qint64 done, qint64 total)> &step)
{
    QFile::remove(to);
    Connection src;
    src.setFile(from, key, keyed);
    Connection dst;
    dst.setFile(to, key, keyed, true);
    sqlite3 *s = src.handle();
    sqlite3 *d = dst.handle();
    // The busy timeout covers only the source connection; busy results from the backup steps
    // themselves are retried by the loop below.
    sqlite3_busy_timeout(s, 2000);
    sqlite3_backup *b = sqlite3_backup_init(d, "main", s, "main");
    if (!b)
        throw DbError(QString::fromUtf8(sqlite3_errmsg(d)), sqlite3_errcode(d) & 0xff);
    int rc;
    int waits = 0;
    for (;;) {
        // Each step copies 512 pages, so progress can be reported between steps and writers can
        // commit in between; a step returns SQLITE_OK, SQLITE_DONE, a busy code or an error.
        rc = sqlite3_backup_step(b, 512);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            // A writer is committing; its commit is short. Give up after about a minute.
            if (++waits > 2400)
                break;
            // 2400 sleeps of 25 ms make 60 s; breaking out leaves rc at SQLITE_BUSY or
            // SQLITE_LOCKED, so the check below throws.
            sqlite3_sleep(25);
            continue;
        }
        // Progress is reported after each step that was not busy, the final one included, as pages
        // copied out of the page count.
        if (step)
            step(sqlite3_backup_pagecount(b) - sqlite3_backup_remaining(b), sqlite3_backup_pagecount(b));
        if (rc != SQLITE_OK)
            break;
    }
    // finish runs on every path, releasing the backup before the two connections close at the end
    // of the scope.
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
        const int code = rc & 0xff;
        const QString text = QString::fromUtf8(sqlite3_errstr(rc));
        // rc & 0xff keeps SQLite's primary result code for the DbError; a zero code is replaced by
        // SQLITE_BUSY.
        throw DbError(text + QStringLiteral(": ") + from, code == SQLITE_OK ? SQLITE_BUSY : code);
    }
}

QString versionText()
{
    return QStringLiteral(LEXORIN_VERSION);
}

// -1, 0, 1 as version a is older than, the same as, newer than b (dot-separated numbers).
int compareVersions(const QString &a, const QString &b)
{
    // Missing or non-numeric parts count as 0: "2.1" equals "2.1.0", and "2.10" is newer than
    // "2.9".
    const QStringList x = a.split(QLatin1Char('.'));
    const QStringList y = b.split(QLatin1Char('.'));
    for (int i = 0; i < qMax(x.size(), y.size()); ++i) {
        const int p = i < x.size() ? x.at(i).toInt() : 0;
        const int q = i < y.size() ? y.at(i).toInt() : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

struct Entry {
    QString path;
    qint64 size = 0;
    QByteArray sha256;
};

// Writes the archive from files already copied into `staged` (same relative paths).
void writeArchive(const QString &staged, const QVector<Entry> &entries, const QString &target,
                  const std::function<void(double)> &progress)
{
    QJsonArray files;
    for (const Entry &e : entries)
        files.append(QJsonObject{{QStringLiteral("path"), e.path},
                                 {QStringLiteral("size"), double(e.size)},
                                 {QStringLiteral("sha256"), QString::fromLatin1(e.sha256)}});
    // version is the archive format and program is the version that wrote it; readManifest checks
    // both against this build.
    const QJsonObject manifest{{QStringLiteral("format"), kFormat},
                               {QStringLiteral("version"), kFormatVersion},
                               {QStringLiteral("program"), versionText()},
                               {QStringLiteral("date"), QDateTime::currentDateTime().toString(Qt::ISODate)},
                               {QStringLiteral("files"), files}};
    const QByteArray manifestBytes = QJsonDocument(manifest).toJson(QJsonDocument::Indented);

    int err = 0;
    ZipCloser zc;
    zc.z = zip_open(QFile::encodeName(target).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zc.z)
        fail(QStringLiteral("无法写入备份文件：") + QDir::toNativeSeparators(target), zipOpenError(err));
    auto add = [&](zip_source_t *src, const QString &name, bool store) {
        if (!src)
            fail(QStringLiteral("无法写入备份文件："), zipError(zc.z));
        const zip_int64_t i = zip_file_add(zc.z, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        // On failure the source is freed here, because libzip takes it over only when the add
        // succeeds.
        if (i < 0) {
            zip_source_free(src);
            fail(QStringLiteral("无法写入备份文件："), zipError(zc.z));
        }
        // Enciphered pages do not compress: storing them saves the time.
        zip_set_file_compression(zc.z, zip_uint64_t(i), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
    };
    // With freep 0 libzip neither copies nor frees the buffer and reads it only during zip_close,
    // so manifestBytes must outlive the close below.
    add(zip_source_buffer(zc.z, manifestBytes.constData(), zip_uint64_t(manifestBytes.size()), 0), kManifest, false);
    for (const Entry &e : entries)
        add(zip_source_file(zc.z, QFile::encodeName(staged + e.path).constData(), 0, -1), e.path, isKeyed(e.path));
    struct State {
        // state must live until zip_close returns, because that is when libzip calls the progress
        // callback.
        const std::function<void(double)> *cb;
    } state{&progress};
    if (progress)
        zip_register_progress_callback_with_state(
            zc.z, 0.005, [](zip_t *, double p, void *ud) { (*static_cast<State *>(ud)->cb)(p); }, nullptr, &state);
    // zip_close does the actual writing; when it fails, z stays open and ZipCloser discards it.
    if (zip_close(zc.z) != 0)
        fail(QStringLiteral("无法写入备份文件：") + QDir::toNativeSeparators(target), zipError(zc.z));
    // A successful close has already freed the handle, so ZipCloser must not discard it.
    zc.z = nullptr;
}

QVector<Entry> readManifest(zip_t *z, QString &version, QString &date)
{
    zip_stat_t st;
    // An archive without manifest.json, or with one above 4 MB, is not treated as a backup of this
    // program at all.
    if (zip_stat(z, kManifest.toUtf8().constData(), 0, &st) != 0)
        fail(foreign());
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > zip_uint64_t(kManifestMax))
        fail(foreign());
    zip_file_t *f = zip_fopen(z, kManifest.toUtf8().constData(), 0);
    if (!f)
        fail(damaged(), zipError(z));
    // The size was capped at 4 MB above, so the int conversion cannot overflow.
    QByteArray bytes(int(st.size), Qt::Uninitialized);
    const zip_int64_t n = zip_fread(f, bytes.data(), st.size);
    char extra;
    // One more byte is read to prove the entry ends at its stated size; any byte beyond it, or a
    // read error, counts as damage.
    const zip_int64_t more = n == zip_int64_t(st.size) ? zip_fread(f, &extra, 1) : -1;
    zip_fclose(f);
    if (n != zip_int64_t(st.size) || more != 0)
        fail(damaged());
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &pe);
    const QJsonObject m = doc.object();
    if (pe.error != QJsonParseError::NoError || !doc.isObject() || m.value(QStringLiteral("format")).toString() != kFormat)
        fail(foreign());
    version = m.value(QStringLiteral("program")).toString();
    date = m.value(QStringLiteral("date")).toString();
    // A newer format or a newer program version refuses the restore; an older or equal one is
    // accepted.
    if (m.value(QStringLiteral("version")).toInt() > kFormatVersion || compareVersions(version, versionText()) > 0)
        fail(QStringLiteral("这个备份文件由更新版本的本软件（%1）制作，请先升级本软件再恢复。").arg(version));
    const QJsonValue files = m.value(QStringLiteral("files"));
    if (!files.isArray() || files.toArray().size() > kFilesMax)
        fail(foreign());
    QVector<Entry> entries;
    QSet<QString> seen;
    for (const QJsonValue &v : files.toArray()) {
        const QJsonObject o = v.toObject();
        Entry e;
        e.path = o.value(QStringLiteral("path")).toString();
        const double size = o.value(QStringLiteral("size")).toDouble(-1);
        e.sha256 = o.value(QStringLiteral("sha256")).toString().toLatin1();
        if (!allowedName(e.path) || seen.contains(e.path) || size < 0 || size > double(kFileMax)
            || e.sha256.size() != 64)
            fail(foreign());
        e.size = qint64(size);
        seen.insert(e.path);
        entries << e;
    }
    return entries;
}

// Copies one entry to a file, hashing it on the way; refuses more bytes than the manifest says.
void extractEntry(zip_t *z, const Entry &e, const QString &to, const std::function<void(qint64)> &advanced)
{
    // The manifest path is looked up by name in the zip, so a listed file that the archive lacks
    // fails here.
    zip_file_t *f = zip_fopen(z, e.path.toUtf8().constData(), 0);
    if (!f)
        fail(damaged(), e.path);
    struct Closer {
        zip_file_t *f;
        ~Closer() { zip_fclose(f); }
    } closer{f};
    // Parent folders are made first, so syslib/ exists inside the staging folder.
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("无法写入文件：") + QDir::toNativeSeparators(to), out.errorString());
    QCryptographicHash h(QCryptographicHash::Sha256);
    QByteArray buf(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(f, buf.data(), zip_uint64_t(buf.size()));
        if (n < 0)
            fail(damaged(), e.path + QStringLiteral(": ") + QString::fromUtf8(zip_file_strerror(f)));
        if (n == 0)
            break;
        total += n;
        // Counting while reading stops an entry larger than its manifest size before it can fill
        // the disk.
        if (total > e.size)
            fail(damaged(), e.path);
        h.addData(buf.constData(), int(n));
        if (out.write(buf.constData(), n) != n)
            fail(QStringLiteral("无法写入文件（磁盘已满？）：") + QDir::toNativeSeparators(to), out.errorString());
        if (advanced)
            advanced(n);
    }
    // flush and fsync come before close, so the later rename into the data folder never publishes
    // unwritten data.
    if (!out.flush() || ::fsync(out.handle()) != 0)
        fail(QStringLiteral("无法写入文件（磁盘已满？）：") + QDir::toNativeSeparators(to), out.errorString());
    out.close();
    // Both the final size and the hash must match: a short entry passes the size cap above but
    // fails here.
    if (total != e.size || h.result().toHex() != e.sha256)
        fail(damaged(), e.path + QStringLiteral("：校验值不符"));
}

// Every database of a staged archive passes the engine's integrity check, library files keyed
// with the password the archive's own lexorin.ini names (that file comes along with them).
void checkDatabases(const QString &staged, const QVector<Entry> &entries, const QString &fallbackIni)
{
    // The archive's own lexorin.ini wins; without it the passed INI is used, and with neither the
    // default library password.
    const QString ini = QFileInfo::exists(staged + QStringLiteral("lexorin.ini")) ? staged + QStringLiteral("lexorin.ini")
                                                                                 : fallbackIni;
    const QString password = ini.isEmpty() ? Settings::defaultLibraryPassword() : Settings::libraryPasswordIn(ini);
    for (const Entry &e : entries) {
        if (!isDatabase(e.path))
            continue;
        const bool keyed = isKeyed(e.path);
        QString result;
        try {
            Connection c;
            c.setFile(staged + e.path, keyed ? password : QString(), keyed);
            Query q(&c);
            q.open(QStringLiteral("PRAGMA integrity_check"));
            result = q.eof() ? QString() : q.field(q.columns().value(0));
        } catch (const DbError &err) {
            // SQLITE_NOTADB on a keyed file is reported as a password that does not open it, apart
            // from ordinary damage.
            if (keyed && err.code() == SQLITE_NOTADB)
                fail(QStringLiteral("备份中的函数库文件 %1 无法用备份中设置的函数库密码打开，无法恢复。").arg(e.path));
            fail(damaged(), e.path + QStringLiteral(": ") + QString::fromUtf8(err.what()));
        }
        // integrity_check returns "ok" alone when the file is sound; otherwise its first row
        // becomes the detail.
        if (result != QLatin1String("ok"))
            fail(damaged(), e.path + QStringLiteral(": ") + result);
    }
}

// Opens an archive and copies every file into `staged`, checked: the layout of a data folder.
ArchiveInfo stage(const QString &archive, const QString &staged, const QString &fallbackIni,
                  QVector<Entry> &entries, const std::function<void(double)> &progress)
{
    if (!QFileInfo(archive).isFile())
        fail(QStringLiteral("备份文件不存在：") + QDir::toNativeSeparators(archive));
    int err = 0;
    ZipCloser zc;
    zc.z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    // A file that is not a zip, or fails the consistency check, reads as damaged; any other open
    // error reads as not a backup.
    if (!zc.z)
        fail(err == ZIP_ER_NOZIP || err == ZIP_ER_INCONS ? damaged() : foreign(), zipOpenError(err));
    ArchiveInfo info;
    entries = readManifest(zc.z, info.version, info.date);
    qint64 total = 0;
    for (const Entry &e : entries)
        total += e.size;
    // Room for the staged copy.
    QDir().mkpath(staged);
    const QStorageInfo disk(staged);
    // The check is skipped when the disk cannot report its free space; total is the sum of the
    // manifest sizes, each already capped.
    if (disk.isValid() && disk.bytesAvailable() >= 0 && disk.bytesAvailable() < total)
        fail(QStringLiteral("磁盘空间不足，无法恢复（需要 %1 MB）。").arg((total >> 20) + 1));
    qint64 done = 0;
    for (const Entry &e : entries) {
        extractEntry(zc.z, e, staged + e.path, [&](qint64 n) {
            done += n;
            if (progress && total > 0)
                progress(double(done) / double(total));
        });
        info.files << e.path;
    }
    // Databases are checked only after every entry is extracted, because a keyed library needs the
    // archive's lexorin.ini, which may come later.
    checkDatabases(staged, entries, fallbackIni);
    return info;
}

QVector<Entry> copyForBackup(const QString &home, const QStringList &files, const QString &staged,
                             const std::function<void(double)> &progress)
{
    // The size of each database, in bytes, weighs its share of the progress.
    qint64 total = 0;
    // Each file weighs at least 1, so an empty or missing file still moves the progress, and total
    // is never 0 while files are listed.
    for (const QString &rel : files)
        total += qMax<qint64>(1, QFileInfo(home + rel).size());
    qint64 before = 0;
    // The password from the data folder's own lexorin.ini keys both the source and the copy of
    // each library.
    const QString password = Settings::libraryPasswordIn(home + QStringLiteral("lexorin.ini"));
    QVector<Entry> entries;
    for (const QString &rel : files) {
        const QString from = home + rel;
        const QString to = staged + rel;
        QDir().mkpath(QFileInfo(to).absolutePath());
        const qint64 weight = qMax<qint64>(1, QFileInfo(from).size());
        if (isDatabase(rel)) {
            const bool keyed = isKeyed(rel);
            try {
                onlineCopy(from, to, keyed ? password : QString(), keyed, [&](qint64 done, qint64 pages) {
                    // For example, with files of 3 MB and 1 MB, halfway through the second copy
                    // gives (3 + 1 × 0.5) / 4 = 0.875.
                    if (progress && pages > 0 && total > 0)
                        progress((double(before) + double(weight) * double(done) / double(pages)) / double(total));
                });
            } catch (const DbError &e) {
                fail(QStringLiteral("无法备份数据库文件 %1。").arg(QDir::toNativeSeparators(from)),
                     QString::fromUtf8(e.what()));
            }
        } else {
            // The INI files are small and written whole through a rename: a plain copy is a
            // consistent one.
            QFile::remove(to);
            if (!QFile::copy(from, to))
                fail(QStringLiteral("无法复制文件：") + QDir::toNativeSeparators(from));
        }
        before += weight;
        Entry e;
        e.path = rel;
        // Size and hash are taken from the staged copy, not the live file, since the live file may
        // be written after it was copied.
        e.size = QFileInfo(to).size();
        e.sha256 = sha256Of(to);
        entries << e;
    }
    return entries;
}

// Reads a written archive back: every file there, whole, with the hash the manifest names.
void verifyArchive(const QString &path, const QVector<Entry> &entries)
{
    int err = 0;
    ZipCloser zc;
    zc.z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!zc.z)
        fail(QStringLiteral("写入的备份文件读不回来，备份没有完成。"), zipOpenError(err));
    QString version, date;
    const QVector<Entry> listed = readManifest(zc.z, version, date);
    // readManifest runs the same checks a restore runs, so an archive that fails them is never
    // published.
    if (listed.size() != entries.size())
        fail(QStringLiteral("写入的备份文件与原数据不符，备份没有完成。"));
    QByteArray buf(1 << 20, Qt::Uninitialized);
    for (const Entry &e : entries) {
        zip_file_t *f = zip_fopen(zc.z, e.path.toUtf8().constData(), 0);
        if (!f)
            fail(QStringLiteral("写入的备份文件读不回来，备份没有完成。"), zipError(zc.z));
        QCryptographicHash h(QCryptographicHash::Sha256);
        zip_int64_t n;
        // A read error ends the loop with n negative, which counts as a mismatch below.
        while ((n = zip_fread(f, buf.data(), zip_uint64_t(buf.size()))) > 0)
            h.addData(buf.constData(), int(n));
        zip_fclose(f);
        if (n < 0 || h.result().toHex() != e.sha256)
            fail(QStringLiteral("写入的备份文件与原数据不符，备份没有完成。"), e.path);
    }
}

void backupFilesTo(const QString &home, const QStringList &files, const QString &archive, const Progress &progress)
{
    const QString target = QFileInfo(archive).absoluteFilePath();
    const QString folder = QFileInfo(target).absolutePath();
    if (!QFileInfo(folder).isDir())
        fail(QStringLiteral("备份文件所在的文件夹不存在：") + QDir::toNativeSeparators(folder));
    // The copies are made beside the archive: the same disk, and no copy of an enciphered
    // library ever leaves it deciphered.
    QTemporaryDir work(folder + QStringLiteral("/.lexorin-backup-XXXXXX"));
    // The temporary folder and everything staged in it are removed when work goes out of scope, on
    // success or failure.
    if (!work.isValid())
        fail(QStringLiteral("无法在该文件夹中写入：") + QDir::toNativeSeparators(folder), work.errorString());
    const QString staged = work.path() + QStringLiteral("/");
    // Maps a stage's fraction p onto its share of the whole, in thousandths: copying takes 0 to 45
    // %, writing the archive 45 to 80 %, verifying ends at 90 %, and the rename at 100 %.
    auto report = [&](double from, double span, double p) {
        if (progress)
            progress(int(1000 * (from + span * qBound(0.0, p, 1.0))));
    };
    const QVector<Entry> entries = copyForBackup(home, files, staged, [&](double p) { report(0, 0.45, p); });
    const QString part = target + QStringLiteral(".part");
    QFile::remove(part);
    // Removes the .part file on any exit; after a successful rename that name no longer exists, so
    // the removal does nothing.
    struct PartRemover {
        QString path;
        ~PartRemover() { QFile::remove(path); }
    } remover{part};
    writeArchive(staged, entries, part, [&](double p) { report(0.45, 0.35, p); });
    verifyArchive(part, entries);
    report(0.9, 0.1, 0);
    if (!syncFile(part))
        fail(QStringLiteral("无法写入备份文件：") + QDir::toNativeSeparators(target));
    // The rename replaces any archive already at target in one step, on the same disk as the .part
    // file.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0)
        fail(QStringLiteral("无法写入备份文件：") + QDir::toNativeSeparators(target),
             QString::fromLocal8Bit(strerror(errno)));
    // The folder sync makes the rename itself durable on the disk.
    syncFolder(folder);
    report(1, 0, 0);
}

} // namespace

QString programVersion()
{
    return versionText();
}

QStringList backupFiles(const QString &home, bool full)
{
    const QString h = homeOf(home);
    QStringList files;
    // The user database comes first when present; backup() refuses to run without it.
    if (QFileInfo(h + kUserDb).isFile())
        files << kUserDb;
    QStringList libs;
    if (full) {
        // A full backup takes every *.lib in syslib/ in name order; otherwise only the recorded
        // edited libraries are taken.
        for (const QString &n : QDir(h + QStringLiteral("syslib")).entryList({QStringLiteral("*.lib")}, QDir::Files, QDir::Name))
            libs << QStringLiteral("syslib/") + n;
    } else {
        // Files outside the data folder are recorded by absolute path: they are not ours to keep.
        for (const QString &rel : editrecord::editedFiles(h))
            if (!QDir::isAbsolutePath(rel))
                libs << rel;
    }
    // allowedName drops any recorded name that a restore would refuse, and the user database is
    // not listed twice.
    for (const QString &rel : libs)
        if (allowedName(rel) && rel != kUserDb && !files.contains(rel))
            files << rel;
    // INI files come last, and only those present.
    for (const QString &ini : iniFiles())
        if (QFileInfo(h + ini).isFile())
            files << ini;
    return files;
}

void backup(const QString &home, const QString &archive, bool full, const Progress &progress)
{
    const QString h = homeOf(home);
    const QStringList files = backupFiles(h, full);
    if (!files.contains(kUserDb))
        fail(QStringLiteral("找不到用户数据库：") + QDir::toNativeSeparators(h + kUserDb));
    backupFilesTo(h, files, archive, progress);
}

QString defaultArchivePath(const QDateTime &when)
{
    return QDir::homePath() + QStringLiteral("/Lexorin-备份-") + when.toString(QStringLiteral("yyyyMMdd-HHmm"))
           + QStringLiteral(".lxbak");
}

ArchiveInfo checkArchive(const QString &archive)
{
    // stage() makes every check a restore makes, into a throwaway folder removed on return;
    // nothing in the data folder is touched.
    QTemporaryDir work;
    if (!work.isValid())
        fail(QStringLiteral("无法建立临时文件夹。"), work.errorString());
    QVector<Entry> entries;
    return stage(archive, work.path() + QStringLiteral("/"), QString(), entries, {});
}

int &restoreFailAfter()
{
    // At -1 nothing is injected; at n >= 0, restore fails after replacing n files, so the rollback
    // path runs.
    static int n = -1;
    return n;
}

QString restore(const QString &home, const QString &archive, const Progress &progress)
{
    const QString h = homeOf(home);
    auto report = [&](double from, double span, double p) {
        if (progress)
            progress(int(1000 * (from + span * qBound(0.0, p, 1.0))));
    };
    // Staged inside the data folder, so each file goes into place by a rename on one disk.
    QTemporaryDir work(h + QStringLiteral(".lexorin-restore-XXXXXX"));
    if (!work.isValid())
        fail(QStringLiteral("无法在数据文件夹中写入：") + QDir::toNativeSeparators(h), work.errorString());
    // new/ holds the staged archive and old/ receives the files being replaced; both lie under
    // work, which is removed when restore returns.
    const QString staged = work.path() + QStringLiteral("/new/");
    const QString old = work.path() + QStringLiteral("/old/");
    QVector<Entry> entries;
    // The current folder's lexorin.ini supplies the password for checking keyed libraries only
    // when the archive has none of its own.
    stage(archive, staged, h + QStringLiteral("lexorin.ini"), entries, [&](double p) { report(0, 0.5, p); });

    // The current data first goes into an archive of its own: what the restore replaces, and
    // the edited libraries and INI files as usual.
    QStringList current = backupFiles(h, false);
    // Every file the restore will overwrite is added, unedited libraries included, so the saved
    // archive can undo the restore.
    for (const Entry &e : entries)
        if (QFileInfo(h + e.path).isFile() && !current.contains(e.path))
            current << e.path;
    QString saved;
    // An empty data folder skips this step, and the returned path stays empty.
    if (!current.isEmpty()) {
        QDir().mkpath(autoBackupFolder(h));
        saved = autoBackupFolder(h) + QStringLiteral("before-restore-")
                + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".lxbak");
        // A failure here throws before any file has been replaced.
        backupFilesTo(h, current, saved, [&](int permille) { report(0.5, 0.4, permille / 1000.0); });
    }

    // Each file, and any journal beside it, moves aside; the new one moves in. A failure puts
    // back, in reverse order, everything moved so far.
    struct Move {
        QString from, to;
    };
    QVector<Move> moves;
    auto move = [&](const QString &from, const QString &to) {
        QDir().mkpath(QFileInfo(to).absolutePath());
        // A rename on one disk replaces the file in one step; each completed move is recorded for
        // the rollback.
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            fail(QStringLiteral("无法替换文件：") + QDir::toNativeSeparators(to), QString::fromLocal8Bit(strerror(errno)));
        moves.append({from, to});
    };
    try {
        int replaced = 0;
        for (const Entry &e : entries) {
            // A journal, WAL or shared-memory file left beside the old database must not be
            // applied to the new one, so it moves aside as well.
            for (const QString &suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
                if (QFileInfo::exists(h + e.path + suffix))
                    move(h + e.path + suffix, old + e.path + suffix);
            if (restoreFailAfter() >= 0 && replaced >= restoreFailAfter())
                fail(QStringLiteral("无法替换文件：") + QDir::toNativeSeparators(h + e.path), QStringLiteral("injected"));
            move(staged + e.path, h + e.path);
            ++replaced;
            report(0.9, 0.1, double(replaced) / entries.size());
        }
    } catch (...) {
        // Each move is undone from its to back to its from; failures of these renames are ignored,
        // so the original error is the one rethrown.
        for (int i = moves.size() - 1; i >= 0; --i)
            ::rename(QFile::encodeName(moves.at(i).to).constData(), QFile::encodeName(moves.at(i).from).constData());
        throw;
    }
    syncFolder(h);
    syncFolder(h + QStringLiteral("syslib"));
    // The restored lexorin.ini may change the library password and other settings, so they are
    // read again.
    Settings::reload();
    return saved;
}

bool autoBackupEnabled(const QString &home)
{
    IniFile ini(homeOf(home) + QStringLiteral("lexorin.ini"));
    // Only the trimmed value "0" turns automatic backup off.
    return lexorin::trimText(ini.value(QStringLiteral("backup"), QStringLiteral("auto"))) != QLatin1String("0");
}

void setAutoBackupEnabled(const QString &home, bool on)
{
    IniFile ini(homeOf(home) + QStringLiteral("lexorin.ini"));
    ini.setValue(QStringLiteral("backup"), QStringLiteral("auto"), on ? QStringLiteral("1") : QStringLiteral("0"));
    if (!ini.save())
        fail(QStringLiteral("无法写入设置文件：") + QDir::toNativeSeparators(ini.path()));
}

QString autoBackupFolder(const QString &home)
{
    return homeOf(home) + QStringLiteral("backup/");
}

static QStringList autoBackups(const QString &home)
{
    // Named by time, so name order is age order.
    return QDir(autoBackupFolder(home)).entryList({QStringLiteral("auto-*.lxbak")}, QDir::Files, QDir::Name);
}

bool autoBackupDue(const QString &home, const QDate &today)
{
    // No backup is due while the user database is missing, since backup() would fail without it.
    if (!autoBackupEnabled(home) || !QFileInfo(homeOf(home) + kUserDb).isFile())
        return false;
    // One automatic backup a day: any auto- archive whose name starts with today's date means none
    // is due.
    const QString prefix = QStringLiteral("auto-") + today.toString(QStringLiteral("yyyyMMdd"));
    for (const QString &n : autoBackups(home))
        if (n.startsWith(prefix))
            return false;
    return true;
}

QString autoBackup(const QString &home, const QDateTime &now)
{
    const QString folder = autoBackupFolder(home);
    if (!QDir().mkpath(folder))
        fail(QStringLiteral("无法建立备份文件夹：") + QDir::toNativeSeparators(folder));
    const QString path = folder + QStringLiteral("auto-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"))
                         + QStringLiteral(".lxbak");
    backup(home, path);
    QStringList kept = autoBackups(home);
    // Name order is age order, so takeFirst removes the oldest until seven remain, the new one
    // included.
    while (kept.size() > 7)
        QFile::remove(folder + kept.takeFirst());
    return path;
}

} // namespace userdata
