// lexorin-lib: builds, dumps and queries library files.
#include "search/fulltextindex.h"
#include "storage/db.h"
#include "storage/libfile.h"
#include "tools/grepcmd.h"
#include "tools/libdump.h"
#include "tools/libsource.h"
#include "tools/userdatacmd.h"
#include "tools/quickcmd.h"
#include "util/body.h"
#include "util/mylib.h"
#include "util/settings.h"
#include "util/text.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <cstdio>
#include <exception>

namespace {

// Printed together with userDataUsage whenever no command matches its arguments, followed by exit
// code 2.
const char usage[] =
    "usage: lexorin-lib build SOURCE OUT.lib [--wide]   make a library file from a JSON source (file or folder)\n"
    "       lexorin-lib dump LIB                       every function, one JSON object a line\n"
    "       lexorin-lib categories LIB                 the category titles, one a line\n"
    "       lexorin-lib find LIB NAME                  the function of that exact name\n"
    "       lexorin-lib search LIB KEYWORD             functions whose name holds the keyword\n"
    "       lexorin-lib encipher TEXT                  the stored form of a name\n"
    "       lexorin-lib decipher HEX                   the name a stored form stands for\n"
    "       lexorin-lib initdb SCHEMA.sql OUT.lib      make a plain database from a SQL script\n"
    "       lexorin-lib quick [--home FOLDER] [--limit N] QUERY\n"
    "                                                  quick find: library, name, unit or category a line\n"
    "       lexorin-lib grep [--home FOLDER] [--limit N] QUERY   full-text hits: library, name, snippet\n";

// Writes UTF-8 bytes straight to stdout with a newline, so the output does not depend on any
// locale conversion.
void out(const QString &s)
{
    const QByteArray b = s.toUtf8();
    fwrite(b.constData(), 1, size_t(b.size()), stdout);
    fputc('\n', stdout);
}

// Adds the tool name, writes to stderr and returns 1, so callers can simply `return fail(...)`.
int fail(const QString &s)
{
    const QByteArray b = (QStringLiteral("lexorin-lib: ") + s).toUtf8();
    fprintf(stderr, "%s\n", b.constData());
    return 1;
}

// Writes through a temporary OUT.part renamed into place at the end; a failure on the way
// leaves neither file behind.
class PartFile
{
public:
    // For a target "a.lib" the temporary file is "a.lib.part". A leftover .part from an earlier
    // failed run is removed first.
    explicit PartFile(const QString &target) : target_(target), tmp_(target + QStringLiteral(".part"))
    {
        QFile::remove(tmp_);
    }
    // If commit never ran, because of an early return or a thrown error, this removes the partial
    // file. After a successful rename the file is already gone.
    ~PartFile() { QFile::remove(tmp_); }
    const QString &path() const { return tmp_; }
    bool commit()
    {
        // QFile::rename fails when the new name already exists, so the old target is removed
        // first.
        QFile::remove(target_);
        return QFile::rename(tmp_, target_);
    }

private:
    QString target_;
    QString tmp_;
};

// Declared here so main can come before run.
int run(const QStringList &a);

// A built library carries its full-text index, so it is searched at once wherever it is installed.
void shipIndex(const QString &path)
{
    // Opens the part file with the library password. The index over xefun must be built before
    // commit, so that the renamed file already contains it.
    Connection conn;
    conn.setFile(path, Settings::libraryPassword(), true);
    fulltext::buildInFile(conn, QStringLiteral("xefun"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Names, texts and paths are UTF-8 whatever the locale says: under LC_ALL=C the same
    // argument must give the same cipher text and open the same file.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    // argv[0] is skipped, so a.at(0) is the command word. Arguments are decoded as UTF-8
    // explicitly.
    QStringList a;
    for (int i = 1; i < argc; ++i)
        a << QString::fromUtf8(argv[i]);
    // Whatever goes wrong ends in one line and a non-zero exit, never a signal.
    try {
        // std::bad_alloc derives from std::exception, so it must be caught first to get its own
        // message. DbError is handled before both.
        return run(a);
    } catch (const DbError &e) {
        return fail(e.message());
    } catch (const std::bad_alloc &) {
        return fail(QStringLiteral("out of memory"));
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    } catch (...) {
        return fail(QStringLiteral("unexpected error"));
    }
}

namespace {

int run(const QStringList &a)
{
    if (a.isEmpty()) {
        fputs(usage, stderr);
        fputs(userDataUsage, stderr);
        return 2;
    }
    const QString cmd = a.at(0);
    // The user-data commands get the first chance. A negative code means the command is not one of
    // theirs.
    if (const int rc = userDataCommand(a); rc >= 0)
        return rc;
    // grep is outside the inner try, so its errors reach the catch blocks in main instead.
    if (cmd == QLatin1String("grep"))
        return grepCommand(a);
    try {
        // build takes either 3 or 4 arguments, and the fourth may only be --wide. With 4, a.size()
        // == 4 passes the wide flag to create.
        if (cmd == QLatin1String("build") && (a.size() == 3 || (a.size() == 4 && a.at(3) == QLatin1String("--wide")))) {
            LibContent content;
            QString error;
            if (!loadLibrarySource(a.at(1), content, error))
                return fail(error);
            PartFile part(a.at(2));
            // The order is create, then index, then commit. The target name only appears once the
            // file is complete.
            LibFile::create(part.path(), content, a.size() == 4, true);
            shipIndex(part.path());
            if (!part.commit())
                return fail(a.at(2) + QStringLiteral(": cannot write"));
            // Example output: "out.lib: 120 functions in 8 categories".
            out(QStringLiteral("%1: %2 functions in %3 categories")
                    .arg(a.at(2)).arg(content.functions.size()).arg(content.categories.size()));
            return 0;
        }
        if (cmd == QLatin1String("categories") && a.size() == 2) {
            Connection conn;
            QString error;
            if (!openLibrary(conn, a.at(1), error))
                return fail(error);
            Query q(&conn);
            q.open(QStringLiteral("select title from xelb"));
            for (q.first(); !q.eof(); q.next())
                out(q.field(QStringLiteral("title")));
            return 0;
        }
        if ((cmd == QLatin1String("dump") && a.size() == 2) || (cmd == QLatin1String("find") && a.size() == 3)
            || (cmd == QLatin1String("search") && a.size() == 3)) {
            Connection conn;
            QString error;
            if (!openLibrary(conn, a.at(1), error))
                return fail(error);
            Query q(&conn);
            // Lookup enciphers the trimmed name (mode 1) and matches it exactly against the stored
            // form, so the match is on the cipher text, never the plain name.
            if (cmd == QLatin1String("find")) {
                const QString cipher = Tmylib::myDecrypt(lexorin::trimText(a.at(2)), 1);
                q.open(QStringLiteral("select * from xefun where funname=?"), {cipher});
                if (q.eof())
                    return fail(QStringLiteral("no function named ") + lexorin::trimText(a.at(2)));
                out(rowJson(q));
                return 0;
            }
            q.open(QStringLiteral("select * from xefun"));
            // For dump the key stays empty and is never used.
            const QString key = lexorin::asciiUpper(lexorin::trimText(cmd == QLatin1String("search") ? a.at(2) : QString()));
            int found = 0;
            for (q.first(); !q.eof(); q.next()) {
                if (cmd == QLatin1String("search")) {
                    // Each stored name is deciphered with mode 0. A row that deciphers to nothing
                    // is skipped. Matching is case-insensitive for ASCII letters only: "len" finds
                    // "StrLen" because "STRLEN" contains "LEN".
                    const QString name = Tmylib::myDecrypt(q.field(QStringLiteral("funname")), 0);
                    if (name.isEmpty() || !lexorin::asciiUpper(name).contains(key))
                        continue;
                }
                out(rowJson(q));
                ++found;
            }
            // Only search treats zero rows as a failure. dump of an empty table still exits 0.
            if (cmd == QLatin1String("search") && found == 0)
                return fail(QStringLiteral("no function name holds ") + lexorin::trimText(a.at(2)));
            return 0;
        }
        if (cmd == QLatin1String("encipher") && a.size() == 2) {
            const QString hex = Tmylib::myDecrypt(a.at(1), 1);
            // An empty result for non-empty input means failure. An empty argument just prints an
            // empty line.
            if (hex.isEmpty() && !a.at(1).isEmpty())
                return fail(QStringLiteral("cannot encipher that text"));
            out(hex);
            return 0;
        }
        if (cmd == QLatin1String("decipher") && a.size() == 2) {
            const QString text = Tmylib::myDecrypt(a.at(1), 0);
            if (text.isEmpty() && !a.at(1).isEmpty())
                return fail(QStringLiteral("not a cipher text: ") + a.at(1));
            out(text);
            return 0;
        }
        if (cmd == QLatin1String("quick")) {
            // quick gets the arguments without the command word. Its usage error (2) falls through
            // to the general usage text at the end, and any other code is returned as is.
            const int code = quickCommand(a.mid(1));
            if (code != 2)
                return code;
        }
        if (cmd == QLatin1String("initdb") && a.size() == 3) {
            QFile sf(a.at(1));
            if (!sf.open(QIODevice::ReadOnly))
                return fail(a.at(1) + QStringLiteral(": cannot read"));
            const QString script = QString::fromUtf8(sf.readAll());
            PartFile part(a.at(2));
            {
                Connection conn;
                conn.setFile(part.path(), QString(), false, true);
                execScript(conn, script);
            }
            if (!part.commit())
                return fail(a.at(2) + QStringLiteral(": cannot write"));
            return 0;
        }
    } catch (const DbError &e) {
        return fail(e.message());
    }
    // Reached for an unknown command or a wrong argument count.
    fputs(usage, stderr);
    fputs(userDataUsage, stderr);
    return 2;
}

} // namespace
