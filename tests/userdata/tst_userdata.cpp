/*
 * Exercises the userdata backup, restore, import/export, folder-lock and automatic-backup
 * functions against a throwaway program folder that is built afresh for every test. init builds
 * that folder with a user database, two sample libraries (only one noted as edited), ini files and
 * a catalogue, and resets the restore fault hook; cleanup deletes everything and resets the hook
 * again. Helpers in the anonymous namespace fill databases with awkward text, snapshot a
 * database's rows or a folder's file hashes, and tamper with archives through libzip. Many tests
 * take a snapshot, make an operation fail, and then require the snapshot to be unchanged.
 */
#include "fixture.h"
#include "storage/db.h"
#include "storage/editrecord.h"
#include "userdata/backup.h"
#include "userdata/datalock.h"
#include "userdata/transfer.h"
#include "util/body.h"
#include "util/settings.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <zip.h>

using namespace userdata;

// QtTest runs each private slot as a test, calling init before it and cleanup after it; a slot
// ending in _data supplies the rows for the slot of the same name, which reads them with QFETCH.
class TestUserData : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void backupWhileAWriterHoldsATransaction();
    void restoreIntoAFreshFolderEqualsTheOriginal();
    void refusedArchivesChangeNothing_data();
    void refusedArchivesChangeNothing();
    void restoreFailingPartWayChangesNothing_data();
    void restoreFailingPartWayChangesNothing();
    void restoreKeepsTheOldDataInABackup();
    void userLibraryRoundTrip();
    void codeLibraryRoundTrip();
    void conflicts_data();
    void conflicts();
    void importFailingHalfWayChangesNothing_data();
    void importFailingHalfWayChangesNothing();
    void dataLockKeepsRestoreOut();
    void automaticBackups();

private:
    ProgramFolder *pf = nullptr;
    // Archives and JSON files are written here, outside the program folder, so they never show up
    // in a folderState snapshot of that folder.
    QTemporaryDir *scratch = nullptr;
    QString userDb() const { return pf->file(QStringLiteral("syslib/userlib.lib")); }
    // The same archive name serves every test; it is new each time because init recreates the
    // scratch folder.
    QString archive() const { return scratch->path() + QStringLiteral("/a.lxbak"); }
};

namespace {

// Used as an example body in fillUserLibrary and as an article body in fillCodeLibrary, so backups
// and round trips carry a value far larger than a database page.
const QString kBig = QString(QStringLiteral("大")).repeated(1 << 19); // 1 MB of UTF-8

// Each call opens its own connection to the file, with no key, and runs one statement with bound
// parameters; setup statements therefore share no connection with the code under test.
void exec(const QString &db, const QString &sql, const QVariantList &params = {})
{
    Connection c;
    c.setFile(db, QString(), false);
    Query(&c).exec(sql, params);
}

// Every row of every table, in row order: the content of a database as a reader sees it.
QStringList contentOf(const QString &db, const QString &key = QString())
{
    Connection c;
    // The third argument is set only when a key is given, so the same helper reads both plain and
    // keyed libraries.
    c.setFile(db, key, !key.isEmpty());
    Query q(&c);
    QStringList tables;
    // Tables are listed by name, so two databases compare equal whatever order their tables were
    // created in.
    q.scan(QStringLiteral("select name from sqlite_master where type='table' order by name"), {},
           [&](const QVector<QVariant> &r) { tables << r.at(0).toString(); });
    QStringList out;
    for (const QString &t : tables) {
        out << QStringLiteral("table ") + t;
        q.scan(QStringLiteral("select * from ") + t + QStringLiteral(" order by rowid"), {}, [&](const QVector<QVariant> &r) {
            QStringList cells;
            for (const QVariant &v : r)
                cells << QString::number(v.userType()) + QLatin1Char(':')
                             + (v.userType() == QMetaType::QByteArray ? QString::fromLatin1(v.toByteArray().toHex()) : v.toString());
            out << cells.join(QLatin1Char('|'));
        });
    }
    return out;
}

// Each file below a folder (but backup/) with its SHA-256.
QMap<QString, QByteArray> folderState(const QString &dir)
{
    QMap<QString, QByteArray> m;
    // The Hidden flag takes in dot-files, and recursion reaches every subfolder.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QString rel = QDir(dir).relativeFilePath(p);
        // Files under backup/ and the lock file are left out, so the snapshot covers only the
        // folder's data files.
        if (rel.startsWith(QLatin1String("backup/")) || rel == QLatin1String("lexorin.lock"))
            continue;
        QFile f(p);
        f.open(QIODevice::ReadOnly);
        // Keys are paths relative to the folder, so comparing two snapshots with QCOMPARE reports
        // any file that was added, removed or changed, wherever the folder is.
        m.insert(rel, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
    }
    return m;
}

QByteArray readFile(const QString &p)
{
    QFile f(p);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void writeFile(const QString &p, const QByteArray &b)
{
    QFile f(p);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(b);
}

// Reads one named entry whole: zip_stat gives its uncompressed size, a buffer of that size is
// allocated, and that many bytes are read. The archive is opened read-only and discarded, so it is
// left unchanged.
QByteArray zipEntry(const QString &archive, const QString &name)
{
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    zip_stat_t st;
    zip_stat(z, name.toUtf8().constData(), 0, &st);
    QByteArray b(int(st.size), '\0');
    zip_file_t *f = zip_fopen(z, name.toUtf8().constData(), 0);
    zip_fread(f, b.data(), st.size);
    zip_fclose(f);
    zip_discard(z);
    return b;
}

// Replaces (or, with a null value, removes) entries of a zip, through libzip: a well-formed
// archive whose content was changed after the backup.
void rewriteZip(const QString &archive, const QMap<QString, QByteArray> &entries)
{
    int err = 0;
    // ZIP_CREATE lets this create a new archive when none exists; the foreign case relies on that
    // after removing the backup.
    zip_t *z = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE, &err);
    QVERIFY(z);
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QByteArray name = it.key().toUtf8();
        // A null QByteArray means removal; an empty but non-null value would instead be stored as
        // an empty entry.
        if (it.value().isNull()) {
            zip_delete(z, zip_uint64_t(zip_name_locate(z, name.constData(), 0)));
            continue;
        }
        // zip_source_buffer is given ownership of a malloc copy (last argument 1) and frees it
        // with free; libzip reads the data only at zip_close, after the QByteArray could be gone.
        void *copy = malloc(size_t(it.value().size()));
        memcpy(copy, it.value().constData(), size_t(it.value().size()));
        zip_source_t *s = zip_source_buffer(z, copy, zip_uint64_t(it.value().size()), 1);
        // ZIP_FL_OVERWRITE replaces an entry of the same name instead of failing, which is how the
        // manifest and stored files are swapped.
        QVERIFY(zip_file_add(z, name.constData(), s, ZIP_FL_OVERWRITE) >= 0);
    }
    // Additions and deletions reach the file only here, when libzip writes the new archive.
    QVERIFY(zip_close(z) == 0);
}

// A manifest edited: one file's entry changed by `edit`, or the whole object.
QByteArray editedManifest(const QString &archive, const std::function<void(QJsonObject &)> &edit)
{
    // The callback edits a parsed copy; the returned bytes change nothing until the caller stores
    // them with rewriteZip.
    QJsonObject m = QJsonDocument::fromJson(zipEntry(archive, QStringLiteral("manifest.json"))).object();
    edit(m);
    return QJsonDocument(m).toJson();
}

// Gives every entry of the manifest's files array whose path matches the SHA-256 (lowercase hex)
// and size of the given bytes. Entries with other paths are untouched; if no path matches, the
// array is written back unchanged.
void setFileHash(QJsonObject &m, const QString &path, const QByteArray &bytes)
{
    QJsonArray files = m.value(QStringLiteral("files")).toArray();
    for (int i = 0; i < files.size(); ++i) {
        QJsonObject o = files.at(i).toObject();
        if (o.value(QStringLiteral("path")).toString() == path) {
            o.insert(QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
            o.insert(QStringLiteral("size"), double(bytes.size()));
            // QJsonArray holds values, so the edited object must be put back into the array, and
            // the array back into the manifest below.
            files[i] = o;
        }
    }
    m.insert(QStringLiteral("files"), files);
}

// User library 1 with what a user writes: Chinese, quotes, line breaks, a 1 MB example, a
// function under a title with no category row, and one under none.
void fillUserLibrary(const QString &db)
{
    // Two category rows, one with double quotes inside the title.
    exec(db, QStringLiteral("insert into userlb1(title) values('字符串'),('数学 \"引号\"')"));
    const QString add = QStringLiteral("insert into userfun1(funname,lb,dt,fundem,example) values(?,?,?,?,?)");
    // Here the backslash-n is a literal backslash and n in the text, while the body uses CRLF line
    // breaks. The rows use both full date-times and bare dates.
    exec(db, add, {QStringLiteral("取子串"), QStringLiteral("字符串"), QStringLiteral("2024-01-02 03:04:05"),
                   QStringLiteral("它说 \"好\" 和 'ok'\\n"), lexorin::packBody(QStringLiteral("begin\r\n  x := '中';\r\nend."))});
    exec(db, add, {QStringLiteral("ABS"), QStringLiteral("数学 \"引号\""), QStringLiteral("2024-01-02 03:04:06"),
                   QStringLiteral("绝对值"), lexorin::packBody(kBig)});
    // The orphan's category title has no userlb1 row, and its description is a null string with an
    // empty body.
    exec(db, add, {QStringLiteral("孤儿"), QStringLiteral("没有的类"), QStringLiteral("2024-01-02"), QString(),
                   lexorin::packBody(QString())});
    // A null category: this function belongs to no title, so it adds nothing to the exported
    // category count.
    exec(db, add, {QStringLiteral("无类"), QString(), QStringLiteral("2024-01-03"), QStringLiteral("x"),
                   lexorin::packBody(QStringLiteral("a\nb"))});
}

// Two levels of categories under a main category, one under the top node, articles in each.
void fillCodeLibrary(const QString &db)
{
    // The trailing numbers are the ids the rows get in an empty table. A pid of -1 marks the main
    // category and 0 the top node; lev is the depth, so the grandchild sits at level 2.
    const QString cat = QStringLiteral("insert into mytree(mtitle,subtitle,dahao,pid,lev) values(?,'nil','nil',?,?)");
    exec(db, cat, {QStringLiteral("主类"), -1, 0});   // 1
    exec(db, cat, {QStringLiteral("子类"), 1, 1});    // 2
    exec(db, cat, {QStringLiteral("孙类"), 2, 2});    // 3
    exec(db, cat, {QStringLiteral("顶下"), 0, 1});    // 4
    // An article's lb holds its category id as text: the four articles go to ids 1, 3 and 4, and
    // to the top node 0.
    const QString doc = QStringLiteral("insert into mydoc(title,lb,indate,tm) values(?,?,?,?)");
    exec(db, doc, {QStringLiteral("文一"), QStringLiteral("1"), QStringLiteral("2024-01-01 10:00:00"),
                   lexorin::packBody(QStringLiteral("正文 \"一\"\n第二行"))});
    exec(db, doc, {QStringLiteral("文二"), QStringLiteral("3"), QStringLiteral("2024-01-02 10:00:00"),
                   lexorin::packBody(kBig)});
    exec(db, doc, {QStringLiteral("文三"), QStringLiteral("4"), QStringLiteral("2024-01-03 10:00:00"),
                   lexorin::packBody(QStringLiteral("三"))});
    exec(db, doc, {QStringLiteral("顶文"), QStringLiteral("0"), QStringLiteral("2024-01-04 10:00:00"),
                   lexorin::packBody(QStringLiteral("顶"))});
}

} // namespace

void TestUserData::init()
{
    scratch = new QTemporaryDir;
    pf = new ProgramFolder;
    pf->addUserDb();
    pf->addLibrary(QStringLiteral("funlib"), sampleLibrary());
    // Only funlib is noted as edited; "other" stays unedited, which is why a default backup
    // includes funlib but not other.lib.
    editrecord::noteEdited(pf->file(QStringLiteral("syslib/funlib.lib")), pf->path());
    pf->addLibrary(QStringLiteral("other"), sampleLibrary());
    // LEXORIN_SOURCE_DIR comes from the build, so the program's own ini, with its real keys, is
    // the starting point.
    QFile::copy(QStringLiteral(LEXORIN_SOURCE_DIR "/data/lexorin.ini"), pf->file(QStringLiteral("lexorin.ini")));
    pf->writeCatalogue(QStringLiteral("[Item1]\nkmname=Delphi函数\nmdbname=funlib\n"));
    pf->writeFile(QStringLiteral("softinfo.ini"), QByteArrayLiteral("[soft]\nname=x\n"));
    // The fault hook is reset here and in cleanup, so a test that sets it cannot affect the next
    // one.
    restoreFailAfter() = -1;
}

void TestUserData::cleanup()
{
    // The program folder is deleted before the scratch folder, and both pointers are cleared so
    // that none points at freed objects.
    delete pf;
    delete scratch;
    pf = nullptr;
    scratch = nullptr;
    restoreFailAfter() = -1;
}

void TestUserData::backupWhileAWriterHoldsATransaction()
{
    fillUserLibrary(userDb());
    // The rows are captured before the writer begins, so they are the committed state the backup
    // should hold.
    const QStringList before = contentOf(userDb());
    Connection writer;
    writer.setFile(userDb(), QString(), false);
    Query w(&writer);
    // BEGIN IMMEDIATE takes the write lock at once, and the insert stays uncommitted while the
    // backup runs.
    w.exec(QStringLiteral("BEGIN IMMEDIATE"));
    w.exec(QStringLiteral("insert into userfun1(funname) values('写了一半')"));
    int last = -1;
    // Progress values must never go down and must end at 1000; the backup returning while the
    // writer still holds its transaction shows it did not wait for that lock.
    backup(pf->path(), archive(), false, [&](int p) {
        QVERIFY(p >= last);
        last = p;
    });
    QCOMPARE(last, 1000);
    w.exec(QStringLiteral("COMMIT"));

    // The copy is the committed state; the writer's row is in the original.
    QTemporaryDir fresh;
    // Restoring into an empty folder shows what the archive holds: the rows from before the open
    // transaction, while the original gains the row once it commits.
    restore(fresh.path(), archive());
    QCOMPARE(contentOf(fresh.path() + QStringLiteral("/syslib/userlib.lib")), before);
    QVERIFY(contentOf(userDb()).join(QLatin1Char('\n')).contains(QStringLiteral("写了一半")));
}

void TestUserData::restoreIntoAFreshFolderEqualsTheOriginal()
{
    fillUserLibrary(userDb());
    fillCodeLibrary(userDb());
    backup(pf->path(), archive());
    // checkArchive reads the archive without restoring it; the file list is compared in order, so
    // order is part of the format.
    const ArchiveInfo info = checkArchive(archive());
    QCOMPARE(info.version, programVersion());
    // The edited library comes along, the other one only in a full backup.
    QCOMPARE(info.files, (QStringList{QStringLiteral("syslib/userlib.lib"), QStringLiteral("syslib/funlib.lib"),
                                      QStringLiteral("mytklib.ini"), QStringLiteral("lexorin.ini"),
                                      QStringLiteral("softinfo.ini"), QStringLiteral("edited.ini")}));
    // Passing true asks for the full list, which adds unedited libraries such as other.lib.
    QVERIFY(backupFiles(pf->path(), true).contains(QStringLiteral("syslib/other.lib")));

    QTemporaryDir fresh;
    const QString to = fresh.path() + QLatin1Char('/');
    // restore returns where it kept the data it replaced; an empty result means the target held
    // nothing to keep.
    QVERIFY(restore(to, archive()).isEmpty()); // nothing there to keep
    QCOMPARE(contentOf(to + QStringLiteral("syslib/userlib.lib")), contentOf(userDb()));
    // funlib is keyed, so both copies are read through the library password for the comparison.
    const QString key = Settings::libraryPassword();
    QCOMPARE(contentOf(to + QStringLiteral("syslib/funlib.lib"), key), contentOf(pf->file(QStringLiteral("syslib/funlib.lib")), key));
    for (const char *ini : {"mytklib.ini", "lexorin.ini", "softinfo.ini", "edited.ini"})
        QCOMPARE(readFile(to + QLatin1String(ini)), readFile(pf->file(QLatin1String(ini))));
    QVERIFY(!QFileInfo::exists(to + QStringLiteral("syslib/other.lib")));
    // No staging left behind.
    QCOMPARE(QDir(to).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(QStringLiteral(".lexorin")),
             QStringList());
}

void TestUserData::refusedArchivesChangeNothing_data()
{
    // Each row names one kind of damage and a fragment that the refusal message must contain.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("message");
    QTest::newRow("truncated") << "truncate" << "已损坏";
    QTest::newRow("byte flipped in the zip") << "flip" << "已损坏";
    QTest::newRow("database damaged, hashes redone") << "corrupt-db" << "已损坏";
    QTest::newRow("file changed, hash kept") << "wrong-hash" << "已损坏";
    QTest::newRow("file missing") << "drop-file" << "已损坏";
    QTest::newRow("foreign zip") << "foreign" << "不是本软件的备份文件";
    QTest::newRow("not a zip") << "not-zip" << "备份文件";
    QTest::newRow("newer program") << "newer" << "更新版本";
    QTest::newRow("path leaving the folder") << "escape" << "不是本软件的备份文件";
    QTest::newRow("library under another password") << "password" << "密码";
}

void TestUserData::refusedArchivesChangeNothing()
{
    QFETCH(QString, damage);
    QFETCH(QString, message);
    fillUserLibrary(userDb());
    backup(pf->path(), archive());
    const QString a = archive();
    if (damage == QLatin1String("truncate")) {
        QFile f(a);
        // Cuts the archive to two thirds of its size, which removes the zip's central directory at
        // the end.
        QVERIFY(f.resize(f.size() * 2 / 3));
    } else if (damage == QLatin1String("flip")) {
        QByteArray b = readFile(a);
        // A byte of the stored files, past the manifest.
        const int at = b.size() / 2;
        b[at] = char(b[at] ^ 0x55);
        writeFile(a, b);
    } else if (damage == QLatin1String("corrupt-db")) {
        QByteArray db = zipEntry(a, QStringLiteral("syslib/userlib.lib"));
        db[4096] = char(0x55); // page 2's type byte
        // The manifest hash is redone for the damaged bytes, so the hash check passes and only a
        // check of the database itself can refuse it.
        rewriteZip(a, {{QStringLiteral("syslib/userlib.lib"), db},
                       {QStringLiteral("manifest.json"),
                        editedManifest(a, [&](QJsonObject &m) { setFileHash(m, QStringLiteral("syslib/userlib.lib"), db); })}});
    } else if (damage == QLatin1String("wrong-hash")) {
        // The content is changed but the manifest keeps the old hash, so the two no longer agree.
        rewriteZip(a, {{QStringLiteral("mytklib.ini"), QByteArrayLiteral("[Item1]\nkmname=x\n")}});
    } else if (damage == QLatin1String("drop-file")) {
        // A null value removes the entry while the manifest still lists it.
        rewriteZip(a, {{QStringLiteral("softinfo.ini"), QByteArray()}});
    } else if (damage == QLatin1String("foreign")) {
        QFile::remove(a);
        // After the removal, rewriteZip creates a new, valid zip holding only readme.txt and no
        // manifest.
        rewriteZip(a, {{QStringLiteral("readme.txt"), QByteArrayLiteral("hello")}});
    } else if (damage == QLatin1String("not-zip")) {
        // 4096 bytes with no zip structure at all.
        writeFile(a, QByteArray(4096, 'x'));
    } else if (damage == QLatin1String("newer")) {
        rewriteZip(a, {{QStringLiteral("manifest.json"), editedManifest(a, [](QJsonObject &m) {
                            // The manifest claims a program version far above the running one,
                            // while every file stays intact.
                            m.insert(QStringLiteral("program"), QStringLiteral("99.1"));
                        })}});
    } else if (damage == QLatin1String("escape")) {
        const QByteArray evil("x");
        // The entry and its manifest line carry a correct hash, so only the path check, which
        // stops a path from leading out of the folder, can refuse it.
        rewriteZip(a, {{QStringLiteral("../evil.lib"), evil},
                       {QStringLiteral("manifest.json"), editedManifest(a, [&](QJsonObject &m) {
                            QJsonArray files = m.value(QStringLiteral("files")).toArray();
                            files.append(QJsonObject{{QStringLiteral("path"), QStringLiteral("../evil.lib")}});
                            m.insert(QStringLiteral("files"), files);
                            setFileHash(m, QStringLiteral("../evil.lib"), evil);
                        })}});
    } else if (damage == QLatin1String("password")) {
        QByteArray ini = zipEntry(a, QStringLiteral("lexorin.ini"));
        // The ini setting is changed and its hash redone, so the archive is whole but its settings
        // and library no longer match.
        ini.replace("qe480tk5w36", "another-one");
        rewriteZip(a, {{QStringLiteral("lexorin.ini"), ini},
                       {QStringLiteral("manifest.json"),
                        editedManifest(a, [&](QJsonObject &m) { setFileHash(m, QStringLiteral("lexorin.ini"), ini); })}});
    }
    // The snapshot is taken after the damage; the archive lives in scratch, so only the program
    // folder is compared.
    const auto before = folderState(pf->path());
    try {
        restore(pf->path(), a);
        // Reached only if restore returned normally, which fails the row.
        QFAIL("restored");
    } catch (const Failure &e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
    QCOMPARE(folderState(pf->path()), before);
    // A refused restore must not even create the folder used for the safety copy.
    QVERIFY(!QFileInfo::exists(pf->file(QStringLiteral("backup"))));
    QVERIFY(!QFileInfo::exists(pf->path() + QStringLiteral("../evil.lib")));
}

void TestUserData::restoreFailingPartWayChangesNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("out of space while unpacking") << "fsize";
    QTest::newRow("a rename fails after the first file") << "rename";
}

void TestUserData::restoreFailingPartWayChangesNothing()
{
    QFETCH(QString, fault);
    fillUserLibrary(userDb());
    backup(pf->path(), archive());
    // A row written after the backup, so that a completed restore would visibly remove it.
    exec(userDb(), QStringLiteral("insert into userfun1(funname) values('备份之后')"));
    // other.lib is noted as edited after the backup, which changes the folder state the test must
    // find intact.
    editrecord::noteEdited(pf->file(QStringLiteral("syslib/other.lib")), pf->path());
    const auto before = folderState(pf->path());
    rlimit old{};
    // The old limit is saved so it can be put back whatever restore does.
    getrlimit(RLIMIT_FSIZE, &old);
    if (fault == QLatin1String("fsize")) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // test process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        small.rlim_cur = 32 * 1024; // below the size of the user database
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    } else {
        // The hook makes restore fail once the first file has been put in place, which exercises
        // undoing a move already made.
        restoreFailAfter() = 1;
    }
    bool failed = false;
    try {
        restore(pf->path(), archive());
    } catch (const Failure &e) {
        failed = true;
        qDebug() << e.message();
    }
    // The limit is put back before any check, because a failing QVERIFY returns at once and would
    // leave the small limit in force for the rest of the run.
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(failed);
    QCOMPARE(folderState(pf->path()), before);
    QVERIFY(contentOf(userDb()).join(QLatin1Char('\n')).contains(QStringLiteral("备份之后")));
}

void TestUserData::restoreKeepsTheOldDataInABackup()
{
    // Backs up the folder as init built it, before the later row exists.
    backup(pf->path(), archive());
    exec(userDb(), QStringLiteral("insert into userfun1(funname) values('后来写的')"));
    const QStringList later = contentOf(userDb());
    // Restoring returns the path of a backup of the data it replaced, kept in the automatic backup
    // folder.
    const QString saved = restore(pf->path(), archive());
    QVERIFY(saved.startsWith(autoBackupFolder(pf->path())));
    QVERIFY(!contentOf(userDb()).join(QLatin1Char('\n')).contains(QStringLiteral("后来写的")));
    // The old data restores from that backup.
    restore(pf->path(), saved);
    QCOMPARE(contentOf(userDb()), later);
}

void TestUserData::userLibraryRoundTrip()
{
    fillUserLibrary(userDb());
    const QByteArray json = userLibraryJson(userDb(), 1);
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    // Three categories: the two title rows plus the orphan's title with no row; the function with
    // a null category adds none.
    QCOMPARE(root.value(QStringLiteral("categories")).toArray().size(), 3); // with the title that has no row
    const QString file = scratch->path() + QStringLiteral("/u.json");
    // The exported file must equal the JSON string byte for byte.
    exportUserLibrary(userDb(), 1, file);
    QCOMPARE(readFile(file), json);
    // Into an empty library: the same export again, byte for byte.
    const ImportResult r = importUserLibrary(userDb(), 2, file, QString(), {});
    QCOMPARE(r.added, 4);
    QCOMPARE(r.categories, 3);
    QCOMPARE(userLibraryJson(userDb(), 2), json);
    // From a library file too (names deciphered, examples kept; units have no column).
    const ImportResult fromLib = importUserLibrary(userDb(), 3, pf->file(QStringLiteral("syslib/funlib.lib")),
                                                   Settings::libraryPassword(), {});
    QCOMPARE(fromLib.added, sampleLibrary().functions.size());
    QVERIFY(userLibraryJson(userDb(), 3).contains("WriteLn('GetTab');"));
    // A library that does not exist.
    QVERIFY_EXCEPTION_THROWN(userLibraryJson(userDb(), 6), Failure);
}

void TestUserData::codeLibraryRoundTrip()
{
    fillCodeLibrary(userDb());
    const QByteArray json = codeLibraryJson(userDb());
    const QString file = scratch->path() + QStringLiteral("/c.json");
    exportCodeLibrary(userDb(), file);
    QTemporaryDir other;
    const QString db2 = other.path() + QStringLiteral("/u.lib");
    // A copy of the user database with both code tables emptied gives an empty target with the
    // same schema.
    QVERIFY(QFile::copy(pf->file(QStringLiteral("syslib/userlib.lib")), db2));
    exec(db2, QStringLiteral("delete from mytree"));
    exec(db2, QStringLiteral("delete from mydoc"));
    // A parent of -1 imports at the top, so the four categories and four articles return as they
    // were and the JSON matches.
    const ImportResult r = importCodeLibrary(db2, file, -1, {});
    QCOMPARE(r.categories, 4);
    QCOMPARE(r.added, 4);
    QCOMPARE(codeLibraryJson(db2), json);
    // Under a chosen category (the sub-category, level 1): every part one level below it.
    Connection c;
    c.setFile(db2, QString(), false);
    Query q(&c);
    q.open(QStringLiteral("select id from mytree where mtitle='子类'"));
    const int sub = q.at(0).toInt();
    // Importing again under the sub-category shifts each level by one more than that category's
    // level. The main category goes from level 0 to 2 and its child from 1 to 3, as the join
    // checks.
    const ImportResult under = importCodeLibrary(db2, file, sub, {});
    QCOMPARE(under.categories, 4);
    q.open(QStringLiteral("select a.lev, b.lev from mytree a join mytree b on b.pid=a.id "
                          "where a.mtitle='主类' and a.pid=?"), {sub});
    QCOMPARE(q.recordCount(), 1);
    QCOMPARE(q.at(0).toInt(), 2);
    QCOMPARE(q.at(1).toInt(), 3);
    // The article that sat on the top node (lb 0) lands directly under the chosen category, whose
    // id is stored as text.
    q.open(QStringLiteral("select count(*) from mydoc where lb=? and title='顶文'"), {QString::number(sub)});
    QCOMPARE(q.at(0).toInt(), 1);
}

void TestUserData::conflicts_data()
{
    // Columns: which library, the choice the callback returns, the expected first-column values in
    // insertion order, and the expected body of the first row.
    QTest::addColumn<bool>("code");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("oldText");
    for (bool code : {false, true}) {
        const char *kind = code ? "code " : "user ";
        const QString t = code ? QStringLiteral("文一") : QStringLiteral("ABS");
        const QString lower = code ? QStringLiteral("文一") : QStringLiteral("abs");
        QTest::newRow((QByteArray(kind) + "both").constData())
            << code << int(OnConflict::Both) << QStringList{t, lower + importedSuffix(), QStringLiteral("新的")} << "旧";
        QTest::newRow((QByteArray(kind) + "replace").constData())
            << code << int(OnConflict::Replace) << QStringList{lower, QStringLiteral("新的")} << "新";
        QTest::newRow((QByteArray(kind) + "skip").constData())
            << code << int(OnConflict::Skip) << QStringList{t, QStringLiteral("新的")} << "旧";
        QTest::newRow((QByteArray(kind) + "cancel").constData())
            << code << int(OnConflict::Cancel) << QStringList{t} << "旧";
    }
}

void TestUserData::conflicts()
{
    QFETCH(bool, code);
    QFETCH(int, choice);
    QFETCH(QStringList, titles);
    QFETCH(QString, oldText);
    const QString file = scratch->path() + QStringLiteral("/in.json");
    QString select;
    if (code) {
        exec(userDb(), QStringLiteral("insert into mytree(mtitle,subtitle,dahao,pid,lev) values('主类','nil','nil',-1,0)"));
        exec(userDb(), QStringLiteral("insert into mydoc(title,lb,indate,tm) values('文一','1','2024-01-01',?)"),
             {lexorin::packBody(QStringLiteral("旧"))});
        writeFile(file, u8R"({"format": "lexorin-codelib", "categories": [{"title": "主类", "articles": [
                              {"title": "文一", "body": "新"}, {"title": "新的", "body": "x"}]}]})");
        select = QStringLiteral("select title, tm from mydoc order by id");
    } else {
        // The existing name is upper case while the file uses "abs", so the clash is found
        // regardless of case.
        exec(userDb(), QStringLiteral("insert into userfun1(funname,lb,example) values('ABS','',?)"),
             {lexorin::packBody(QStringLiteral("旧"))});
        writeFile(file, u8R"({"categories": [], "functions": [{"name": "abs", "example": "新"}, {"name": "新的"}]})");
        select = QStringLiteral("select funname, example from userfun1 order by rowid");
    }
    int asked = 0;
    // Counts its calls and requires exactly one clash. QCOMPARE returns void when it fails, so it
    // sits in an inner lambda while ask still returns a choice.
    auto ask = [&](int clashes) {
        ++asked;
        [&] { QCOMPARE(clashes, 1); }();
        return OnConflict(choice);
    };
    try {
        if (code)
            importCodeLibrary(userDb(), file, -1, ask);
        else
            importUserLibrary(userDb(), 1, file, QString(), ask);
        // Every choice except Cancel must return normally; Cancel must surface as Failure.
        QVERIFY(OnConflict(choice) != OnConflict::Cancel);
    } catch (const Failure &) {
        QCOMPARE(OnConflict(choice), OnConflict::Cancel);
    }
    QCOMPARE(asked, 1);
    Connection c;
    c.setFile(userDb(), QString(), false);
    Query q(&c);
    q.open(select);
    QStringList got;
    for (q.first(); !q.eof(); q.next())
        got << q.at(0).toString();
    QCOMPARE(got, titles);
    // Rows come back in insertion order, so the first row is the one already in the table, and its
    // body shows whether it was replaced.
    q.first();
    QCOMPARE(lexorin::unpackBody(q.at(1).toByteArray()), oldText);
}

void TestUserData::importFailingHalfWayChangesNothing_data()
{
    QTest::addColumn<bool>("code");
    QTest::newRow("user library") << false;
    QTest::newRow("code library") << true;
}

void TestUserData::importFailingHalfWayChangesNothing()
{
    QFETCH(bool, code);
    fillUserLibrary(userDb());
    fillCodeLibrary(userDb());
    const QString file = scratch->path() + QStringLiteral("/x.json");
    if (code)
        exportCodeLibrary(userDb(), file);
    else
        exportUserLibrary(userDb(), 1, file);
    // The engine refuses the third row written: the first two are already in.
    exec(userDb(), code ? QStringLiteral("create trigger stop before insert on mydoc when new.title like '文三%' "
                                         "begin select raise(abort,'stopped'); end")
                        : QStringLiteral("create trigger stop before insert on userfun2 when new.funname='孤儿' "
                                         "begin select raise(abort,'stopped'); end"));
    // The snapshot is taken after the trigger exists, so only the import's rows can make it
    // differ.
    const QStringList before = contentOf(userDb());
    // Reimporting into the same database makes every title clash; Both keeps them all as new rows.
    // The LIKE pattern still matches the third article when it gets a suffix. The engine's refusal
    // must come out as DbError, with the two rows already written rolled back.
    QVERIFY_EXCEPTION_THROWN(code ? importCodeLibrary(userDb(), file, 0, [](int) { return OnConflict::Both; })
                                  : importUserLibrary(userDb(), 2, file, QString(), {}),
                             DbError);
    QCOMPARE(contentOf(userDb()), before);
}

void TestUserData::dataLockKeepsRestoreOut()
{
    DataLock program;
    // Shared holds may coexist, and any shared hold blocks an exclusive one.
    QVERIFY(program.holdShared(pf->path()));
    DataLock second;
    QVERIFY(second.holdShared(pf->path())); // two windows may share a folder
    DataLock restorer;
    QVERIFY(!restorer.holdExclusive(pf->path()));
    second.release();
    // The program itself may take the folder when it is the only one there, and give it back.
    QVERIFY(program.holdExclusive(pf->path()));
    QVERIFY(!second.holdShared(pf->path()));
    program.share();
    QVERIFY(second.holdShared(pf->path()));
    program.release();
    second.release();
    // With every hold released, the exclusive hold is granted.
    QVERIFY(restorer.holdExclusive(pf->path()));
}

void TestUserData::automaticBackups()
{
    const QDate day(2026, 3, 1);
    // With no backups yet, one is due on the first day.
    QVERIFY(autoBackupDue(pf->path(), day));
    for (int i = 0; i < 9; ++i)
        autoBackup(pf->path(), QDateTime(day.addDays(i), QTime(9, 0)));
    const QStringList kept = QDir(autoBackupFolder(pf->path())).entryList(QDir::Files, QDir::Name);
    // Nine daily backups leave seven: the two oldest are pruned, so the earliest left is the third
    // day's.
    QCOMPARE(kept.size(), 7);
    QCOMPARE(kept.first(), QStringLiteral("auto-20260303-090000.lxbak"));
    // Not due on the day the last backup was made, but due on the next day.
    QVERIFY(!autoBackupDue(pf->path(), day.addDays(8)));
    QVERIFY(autoBackupDue(pf->path(), day.addDays(9)));
    setAutoBackupEnabled(pf->path(), false);
    QVERIFY(!autoBackupDue(pf->path(), day.addDays(9)));
    // Disabling rewrites the ini while keeping its other settings.
    QVERIFY(readFile(pf->file(QStringLiteral("lexorin.ini"))).contains("password=")); // the rest is kept
}

// Runs the tests on a QCoreApplication with no GUI; the moc include is needed because the Q_OBJECT
// class is declared in this source file.
QTEST_GUILESS_MAIN(TestUserData)
#include "tst_userdata.moc"
