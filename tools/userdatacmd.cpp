/*
 * Handles the backup, restore, export and import commands on a data folder. userDataCommand checks
 * the command name and turns any userdata::Failure or DbError into one error line. run takes the
 * options out of the argument list, may switch the data folder through LEXORIN_HOME and
 * Settings::reload, and then picks a command form by counting the arguments that are left. Errors
 * give one "lexorin-lib: " line on stderr and exit 1; arguments it cannot use print the usage text
 * and exit 2.
 */
#include "tools/userdatacmd.h"

#include "storage/db.h"
#include "userdata/backup.h"
#include "userdata/datalock.h"
#include "userdata/transfer.h"
#include "util/mylib.h"
#include "util/settings.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

const char userDataUsage[] =
    "       lexorin-lib backup [--home FOLDER] [--full] ARCHIVE      back up the user's data\n"
    "       lexorin-lib restore [--home FOLDER] ARCHIVE              put a backup back (program closed)\n"
    "       lexorin-lib export [--home FOLDER] user N OUT.json       user library N as a library source\n"
    "       lexorin-lib export [--home FOLDER] code OUT.json         the code library\n"
    "       lexorin-lib import [--home FOLDER] [--on-conflict both|replace|skip] user N IN.json|IN.lib\n"
    "       lexorin-lib import [--home FOLDER] [--on-conflict both|replace|skip] [--category ID] code IN.json\n";

namespace {

// Returns 1 so that callers can pass its result straight on as the exit code.
int failLine(const QString &s)
{
    // One line, whatever the message holds.
    QString line = s;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray b = (QStringLiteral("lexorin-lib: ") + line).toUtf8();
    fprintf(stderr, "%s\n", b.constData());
    return 1;
}

void say(const QString &s)
{
    const QByteArray b = s.toUtf8();
    fprintf(stdout, "%s\n", b.constData());
}

int usageError()
{
    fputs("usage:\n", stderr);
    fputs(userDataUsage, stderr);
    return 2;
}

QString summary(const userdata::ImportResult &r)
{
    return QStringLiteral("added %1 (renamed %2), replaced %3, skipped %4, new categories %5")
        .arg(r.added).arg(r.renamed).arg(r.replaced).arg(r.skipped).arg(r.categories);
}

int run(const QString &cmd, QStringList rest)
{
    QString home;
    QString conflict;
    QString category;
    bool full = false;
    // Options may stand anywhere. Valued ones take two entries and are erased without moving i, so
    // "user --home D 3 f.json" leaves "user 3 f.json". A repeated option keeps its last value.
    // "--full" is removed only for backup; any other command keeps it, which breaks the argument
    // count.
    for (int i = 0; i < rest.size();) {
        const QString o = rest.at(i);
        const bool valued = o == QLatin1String("--home") || o == QLatin1String("--on-conflict")
                            || o == QLatin1String("--category");
        if (valued) {
            if (i + 1 >= rest.size())
                return usageError();
            (o == QLatin1String("--home") ? home : o == QLatin1String("--on-conflict") ? conflict : category) = rest.at(i + 1);
            rest.erase(rest.begin() + i, rest.begin() + i + 2);
        } else if (o == QLatin1String("--full") && cmd == QLatin1String("backup")) {
            full = true;
            rest.removeAt(i);
        } else {
            ++i;
        }
    }
    if (!home.isEmpty()) {
        if (!QFileInfo(home).isDir())
            return failLine(QStringLiteral("数据文件夹不存在：") + home);
        // The library password and the text key are read from this folder's lexorin.ini.
        qputenv("LEXORIN_HOME", QFile::encodeName(QFileInfo(home).absoluteFilePath()));
        Settings::reload();
    }
    const QString h = Tmylib::getpath();
    // The user library database under the data folder is the file that export and import read and
    // write.
    const QString userDb = h + QStringLiteral("syslib/userlib.lib");

    if (cmd == QLatin1String("backup") && rest.size() == 1) {
        userdata::backup(h, rest.at(0), full);
        say(rest.at(0));
        return 0;
    }
    if (cmd == QLatin1String("restore") && rest.size() == 1) {
        // The lock is held until run returns, so restore only runs while no program has this
        // folder open.
        userdata::DataLock lock;
        if (!lock.holdExclusive(h))
            return failLine(QStringLiteral("程序正在使用这个数据文件夹（") + QDir::toNativeSeparators(h)
                            + QStringLiteral("），请先关闭程序再恢复。"));
        // A non-empty return is the path reported as holding the old data; an empty one gives only
        // "restored".
        const QString saved = userdata::restore(h, rest.at(0));
        say(saved.isEmpty() ? QStringLiteral("restored") : QStringLiteral("restored; the old data is in ") + saved);
        return 0;
    }
    bool numberOk = true;
    // The user form needs exactly "user N FILE" and the code form exactly "code FILE". numberOk is
    // only checked for the user form, so "user x f.json" gets the usage text while "code f.json"
    // needs no number.
    const bool user = rest.value(0) == QLatin1String("user") && rest.size() == 3;
    const bool code = rest.value(0) == QLatin1String("code") && rest.size() == 2;
    const int n = user ? rest.at(1).toInt(&numberOk) : 0;
    if (!numberOk || !(user || code))
        return usageError();
    if (cmd == QLatin1String("export")) {
        if (user)
            userdata::exportUserLibrary(userDb, n, rest.at(2));
        else
            userdata::exportCodeLibrary(userDb, rest.at(1));
        return 0;
    }
    if (cmd == QLatin1String("import")) {
        // Cancel stays the choice when --on-conflict is not given.
        userdata::OnConflict choice = userdata::OnConflict::Cancel;
        if (conflict == QLatin1String("both"))
            choice = userdata::OnConflict::Both;
        else if (conflict == QLatin1String("replace"))
            choice = userdata::OnConflict::Replace;
        else if (conflict == QLatin1String("skip"))
            choice = userdata::OnConflict::Skip;
        else if (!conflict.isEmpty())
            return usageError();
        // -1 means no --category was given. A given category must be a whole number of 0 or more
        // and is accepted only with the code form.
        int target = -1;
        if (!category.isEmpty()) {
            target = category.toInt(&numberOk);
            if (!numberOk || target < 0 || !code)
                return usageError();
        }
        QString noChoice;
        // The import calls this with the number of clashing names. When no conflict choice was
        // given, it stores a message asking for --on-conflict, and if the import then fails, the
        // catch below prints that message instead of the failure's own.
        const userdata::ConflictQuestion ask = [&](int clashes) {
            if (choice == userdata::OnConflict::Cancel)
                noChoice = QStringLiteral("有 %1 个同名的%2，请用 --on-conflict both|replace|skip 指定如何处理；什么也没有导入。")
                               .arg(clashes)
                               .arg(user ? QStringLiteral("函数") : QStringLiteral("文章"));
            return choice;
        };
        userdata::ImportResult r;
        try {
            r = user ? userdata::importUserLibrary(userDb, n, rest.at(2), Settings::libraryPassword(), ask)
                     : userdata::importCodeLibrary(userDb, rest.at(1), target, ask);
        } catch (const userdata::Failure &e) {
            return failLine(noChoice.isEmpty() ? e.message() : noChoice);
        }
        say(summary(r));
        return 0;
    }
    return usageError();
}

} // namespace

int userDataCommand(const QStringList &a)
{
    // value(0) gives an empty string for an empty list, so no arguments at all also returns -1.
    const QString cmd = a.value(0);
    if (cmd != QLatin1String("backup") && cmd != QLatin1String("restore") && cmd != QLatin1String("export")
        && cmd != QLatin1String("import"))
        return -1;
    // DbError is caught only here, so database errors from any command end as one error line with
    // exit 1.
    try {
        return run(cmd, a.mid(1));
    } catch (const userdata::Failure &e) {
        return failLine(e.message());
    } catch (const DbError &e) {
        return failLine(QString::fromUtf8(e.what()));
    }
}
