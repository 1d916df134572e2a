#include "storage/dataseed.h"

#include "storage/catalogue.h"
#include "storage/db.h"
#include "storage/editrecord.h"
#include "util/inifile.h"
#include "util/mylib.h"
#include "util/settings.h"
#include "util/text.h"

#include <QCryptographicHash>
#include <QHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace dataseed {
namespace {

const QString kRecordSection = QStringLiteral("syslib");
const QString kContentSection = QStringLiteral("content");

QString sha256Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!h.addData(&f))
        return QString();
    return QString::fromLatin1(h.result().toHex());
}

// A digest of what a library holds (its categories and its functions without their save times):
// two builds of the same sources give the same digest although the encrypted bytes differ (each
// file has a salt of its own). Empty when the file cannot be read as a library.
QString contentDigest(const QString &path)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    auto add = [&h](const QVector<QVariant> &row) {
        for (const QVariant &v : row) {
            const QByteArray bytes = v.type() == QVariant::ByteArray ? v.toByteArray() : v.toString().toUtf8();
            const quint64 n = quint64(bytes.size());
            h.addData(reinterpret_cast<const char *>(&n), sizeof n);
            h.addData(bytes);
        }
        h.addData("\n", 1);
    };
    try {
        Connection conn;
        conn.setFile(path, Settings::libraryPassword(), true);
        Query q(&conn);
        q.scan(QStringLiteral("select title from xelb order by Id"), {}, add);
        h.addData("--", 2);
        q.scan(QStringLiteral("select funname,useunit,lb,fundem,dem,example from xefun order by Id"), {}, add);
    } catch (const DbError &) {
        return QString();
    }
    return QString::fromLatin1(h.result().toHex());
}

// Copies through a temporary file, so the target is either the old file or the whole new one.
bool copyFile(const QString &from, const QString &to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    char buf[64 * 1024];
    for (;;) {
        const qint64 n = in.read(buf, sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (out.write(buf, n) != n)
            return false;
    }
    // Shipped files are read-only for the user; the copy is the user's own.
    return out.commit()
           && QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

struct ShippedLibrary {
    QString kmname, daver;
};

// The libraries the shipped catalogue names, by file name ("funlib.lib").
QHash<QString, ShippedLibrary> shippedLibraries(const QString &shipped)
{
    QHash<QString, ShippedLibrary> out;
    IniFile ini(shipped + QStringLiteral("mytklib.ini"));
    if (!ini.load())
        return out;
    for (const QString &s : ini.sections()) {
        const QString mdb = lexorin::trimText(ini.value(s, QStringLiteral("mdbname")));
        if (!mdb.isEmpty())
            out.insert(mdb + QStringLiteral(".lib"), {ini.value(s, QStringLiteral("kmname")),
                                                      ini.value(s, QStringLiteral("daver"))});
    }
    return out;
}

bool catalogued(const QString &mdbname)
{
    for (const CatalogueEntry &e : Catalogue::read()) {
        if (lexorin::trimText(e.mdbname) == mdbname)
            return true;
    }
    return false;
}

} // namespace

bool prepare(QString *error)
{
    if (!Tmylib::installed())
        return true;
    const QString home = Tmylib::getpath();
    const QString shipped = Tmylib::shippedpath();
    if (QFileInfo(home).canonicalFilePath() == QFileInfo(shipped).canonicalFilePath())
        return true;
    auto fail = [error](const QString &what) {
        if (error)
            *error = what;
        return false;
    };
    if (!QDir().mkpath(home + QStringLiteral("syslib")))
        return fail(QStringLiteral("无法建立数据文件夹：") + home);

    const bool freshCatalogue = !QFileInfo::exists(home + QStringLiteral("mytklib.ini"));
    for (const char *name : {"lexorin.ini", "softinfo.ini", "mytklib.ini"}) {
        const QString to = home + QLatin1String(name);
        const QString from = shipped + QLatin1String(name);
        if (!QFileInfo::exists(to) && QFileInfo::exists(from) && !copyFile(from, to))
            return fail(QStringLiteral("无法写入数据文件夹中的文件：") + to);
    }
    Settings::reload(); // anything read before lexorin.ini was there is read again

    const QHash<QString, ShippedLibrary> libraries = shippedLibraries(shipped);
    IniFile record(home + QStringLiteral("shipped.ini"));
    record.load();
    bool recordChanged = false;
    const QDir shippedLib(shipped + QStringLiteral("syslib"));
    for (const QString &name : shippedLib.entryList({QStringLiteral("*.lib")}, QDir::Files, QDir::Name)) {
        const QString from = shippedLib.filePath(name);
        const QString to = home + QStringLiteral("syslib/") + name;
        const bool library = libraries.contains(name);
        if (QFileInfo::exists(to) && !library)
            continue; // the user database: the shipped one is only a template
        const QString sha = sha256Of(from);
        if (sha.isEmpty())
            return fail(QStringLiteral("无法读取随软件安装的文件：") + from);
        const QString taken = record.value(kRecordSection, name);
        if (QFileInfo::exists(to) && taken == sha)
            continue;
        // Another build of the library taken last time (or of the user's unrecorded copy) is no
        // newer: only the record changes.
        const QString content = library ? contentDigest(from) : QString();
        const QString takenContent = taken.isEmpty() && QFileInfo::exists(to) && library
                                         ? contentDigest(to)
                                         : record.value(kContentSection, name);
        auto noteTaken = [&] {
            record.setValue(kRecordSection, name, sha);
            if (!content.isEmpty())
                record.setValue(kContentSection, name, content);
            recordChanged = true;
        };
        if (QFileInfo::exists(to) && ((taken.isEmpty() && sha256Of(to) == sha)
                                      || (!content.isEmpty() && content == takenContent))) {
            noteTaken();
            continue;
        }
        const QString base = name.chopped(4);
        if (!QFileInfo::exists(to) || !editrecord::wasEdited(to, home)) {
            // Missing, or a copy the user never edited: the shipped library takes its place.
            const bool added = !QFileInfo::exists(to);
            if (!copyFile(from, to))
                return fail(QStringLiteral("无法写入数据文件夹中的文件：") + to);
            if (library && added && !freshCatalogue && !catalogued(base))
                Catalogue::add(libraries.value(name).kmname, base, libraries.value(name).daver);
        } else {
            // The user's edits stay; the newer shipped library is offered beside them.
            const QString newBase = base + QLatin1String(kNewSuffix);
            const QString beside = home + QStringLiteral("syslib/") + newBase + QStringLiteral(".lib");
            if (!QFileInfo::exists(beside) || !editrecord::wasEdited(beside, home)) {
                if (!copyFile(from, beside))
                    return fail(QStringLiteral("无法写入数据文件夹中的文件：") + beside);
                if (!catalogued(newBase))
                    Catalogue::add(lexorin::trimText(libraries.value(name).kmname) + QStringLiteral("（新版）"),
                                   newBase, libraries.value(name).daver);
            }
        }
        noteTaken();
    }
    if (recordChanged && !record.save())
        return fail(QStringLiteral("无法写入数据文件夹中的文件：") + record.path());
    return true;
}

} // namespace dataseed
