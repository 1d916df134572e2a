/*
 * Turns the data folder's files into in-memory state: the catalogue parsed into Library entries,
 * notices and server settings from INI files, the token secret, and cached SHA-256 sums of library
 * files. Watched files are re-read lazily when a getter's changed() check sees a new size or
 * modification time, at most once a second. Each reload swaps a shared_ptr under mutex_, so
 * callers holding an older snapshot keep using it. Paths go through realInside or resolveInside,
 * which follow links before checking that the result stays under the root.
 */
#include "datafolder.h"

#include "crypto.h"
#include "util/gbk.h"
#include "util/text.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vendor {

static const int kMaxFiles = 100;

FileStamp FileStamp::of(const std::string &path)
{
    FileStamp s;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        s.size = st.st_size;
        s.mtimeNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return s;
}

bool safeFileName(const QString &name)
{
    // The first character may not be '.' or '-', so hidden files and option-like names are
    // refused; at most 100 characters and no '/'.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.-]{0,99}$"));
    return re.match(name).hasMatch() && !name.contains(QLatin1String(".."));
}

const Library *Catalogue::find(const QString &id) const
{
    for (const Library &l : libraries)
        if (l.id == id)
            return &l;
    return nullptr;
}

DataFolder::DataFolder(const std::string &dir) : dir_(dir)
{
    catalogueFile_.path = dir_ + "/catalogue.ini";
    noticesFile_.path = dir_ + "/notices.ini";
    serverFile_.path = dir_ + "/server.ini";
}

bool DataFolder::loadSecret(std::string *error)
{
    const std::string path = dir_ + "/secret.key";
    // Made with O_EXCL, so two instances starting together agree on one secret.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // A new secret is 32 random bytes written as 64 hex digits and a newline, the same form
        // the read below accepts.
        const std::string text = hex(randomBytes(32)) + "\n";
        const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        // A partly written file is removed so that the next start makes it again instead of
        // failing on a short secret.
        if (!ok) {
            ::unlink(path.c_str());
            *error = "cannot write " + path;
            return false;
        }
    } else if (errno != EEXIST) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buf[256];
    const ssize_t n = fd >= 0 ? ::read(fd, buf, sizeof buf) : -1;
    if (fd >= 0)
        ::close(fd);
    std::string text = n > 0 ? std::string(buf, size_t(n)) : std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    std::string bytes;
    // At least 32 bytes means at least 64 hex digits; an odd digit count or a non-hex character
    // also fails here.
    if (!unhex(text, &bytes) || bytes.size() < 32) {
        *error = path + " must hold at least 32 bytes as hex digits";
        return false;
    }
    secret_ = bytes;
    return true;
}

bool DataFolder::changed(Watched &w)
{
    const auto now = std::chrono::steady_clock::now();
    // A zero checked time means never looked at, so the first call always stats the file.
    if (w.checked != std::chrono::steady_clock::time_point{} && now - w.checked < std::chrono::seconds(1))
        return false;
    w.checked = now;
    const FileStamp s = FileStamp::of(w.path);
    // A missing file has size -1 and never counts as unchanged, so it is reported changed at every
    // check, at most once a second, and its reader reloads it.
    if (s == w.stamp && w.stamp.size >= 0)
        return false;
    w.stamp = s;
    return true;
}

// A regular file inside the folder once links are resolved.
static bool isFileInside(const QString &dir, const QString &name)
{
    const std::string real = DataFolder::realInside(dir.toStdString(), name.toStdString());
    return !real.empty() && QFileInfo(QString::fromStdString(real)).isFile();
}

static QByteArray line(const char *key, const QString &value)
{
    // For example key "pay" and value 0 give the bytes pay=0<br/>, with the value converted to
    // GBK.
    return QByteArray(key) + '=' + lexorin::toGbk(value) + "<br/>";
}

std::shared_ptr<Catalogue> DataFolder::readCatalogue(const QString &path, const QString &libsDir)
{
    auto cat = std::make_shared<Catalogue>();
    IniFile ini(path);
    if (!ini.load()) {
        cat->warnings << QStringLiteral("cannot read %1").arg(path);
        return cat;
    }
    static const QRegularExpression idRe(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
    for (const QString &section : ini.sections()) {
        Library l;
        auto v = [&](const char *key) { return lexorin::trimText(ini.value(section, QLatin1String(key))); };
        l.title = v("title");
        l.pay = v("pay");
        l.dem = v("dem");
        l.id = v("id");
        l.buyurl = v("buyurl");
        l.file = v("file");
        l.date = v("date");
        l.mdbname = v("mdbname");
        if (l.pay.isEmpty())
            l.pay = QStringLiteral("0");
        if (!idRe.match(l.id).hasMatch() || l.title.isEmpty()) {
            cat->warnings << QStringLiteral("[%1]: needs a title and an id of letters, digits, _ or -").arg(section);
            continue;
        }
        // The first section with an id wins; later sections with the same id are skipped, not
        // merged.
        if (cat->find(l.id)) {
            cat->warnings << QStringLiteral("[%1]: id %2 is used twice").arg(section, l.id);
            continue;
        }
        // Offered only with a file name and unless open= is exactly "0"; any other value, or none,
        // offers it.
        l.open = !l.file.isEmpty() && v("open") != QLatin1String("0");
        if (l.open) {
            if (l.mdbname.isEmpty())
                l.mdbname = QFileInfo(l.file).completeBaseName();
            if (!safeFileName(l.file) || !safeFileName(l.mdbname) || !isFileInside(libsDir, l.file)) {
                cat->warnings << QStringLiteral("[%1]: library file %2 missing or badly named; not offered").arg(section, l.file);
                l.open = false;
            }
            for (const QString &f : v("files").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString name = lexorin::trimText(f);
                if (name.isEmpty())
                    continue;
                // An accompanying file may not take the name mdbname.rar, e.g. law.v2.rar for the
                // example above.
                if (!safeFileName(name) || name == l.mdbname + QStringLiteral(".rar")) {
                    cat->warnings << QStringLiteral("[%1]: accompanying file %2 badly named; left out").arg(section, name);
                    continue;
                }
                // The program reads at most 65,535 characters of descriptor.
                if (l.files.size() >= kMaxFiles) {
                    cat->warnings << QStringLiteral("[%1]: more than %2 accompanying files; the rest left out").arg(section).arg(kMaxFiles);
                    break;
                }
                l.files << name;
            }
            // Without date=, the library file's modification day is used in yyyy-MM-dd form.
            if (l.date.isEmpty())
                l.date = QFileInfo(libsDir + QLatin1Char('/') + l.file).lastModified().toString(QStringLiteral("yyyy-MM-dd"));
        }
        l.gbkRecord = line("title", l.title) + line("pay", l.pay) + line("dem", l.dem) + line("id", l.id)
                      + line("buyurl", l.buyurl);
        l.foldedTitle = lexorin::asciiLower(l.title);
        l.foldedDem = lexorin::asciiLower(l.dem);
        cat->libraries.push_back(l);
    }
    return cat;
}

std::shared_ptr<const Catalogue> DataFolder::catalogue()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Parsing runs under mutex_, so concurrent callers wait for one reload instead of parsing the
    // file twice; warnings go to stderr on each reload.
    if (changed(catalogueFile_) || !catalogue_) {
        auto cat = readCatalogue(QString::fromStdString(catalogueFile_.path), QString::fromStdString(libsDir()));
        for (const QString &w : cat->warnings)
            std::fprintf(stderr, "catalogue: %s\n", w.toUtf8().constData());
        catalogue_ = cat;
    }
    return catalogue_;
}

QString DataFolder::notice(const QString &name, const QString &tag)
{
    std::shared_ptr<const IniFile> ini;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (changed(noticesFile_) || !notices_) {
            auto n = std::make_shared<IniFile>(QString::fromStdString(noticesFile_.path));
            n->load();
            notices_ = n;
        }
        ini = notices_;
    }
    // A tag section answers only when it holds the key (compared case-insensitively); otherwise
    // the [default] section's value is returned.
    if (!tag.isEmpty() && ini->hasSection(tag) && ini->keys(tag).contains(name, Qt::CaseInsensitive))
        return ini->value(tag, name);
    return ini->value(QStringLiteral("default"), name);
}

QString DataFolder::configuredBase()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (changed(serverFile_) || !server_) {
        auto n = std::make_shared<IniFile>(QString::fromStdString(serverFile_.path));
        n->load();
        server_ = n;
    }
    QString base = lexorin::trimText(server_->value(QStringLiteral("server"), QStringLiteral("base")));
    // Every trailing slash is removed, e.g. a base ending in "dl//" becomes one ending in "dl".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

std::string DataFolder::realInside(const std::string &root, const std::string &rel)
{
    char realRoot[PATH_MAX], realPath[PATH_MAX];
    // Both paths are resolved fully, so links anywhere in root or rel are followed before the
    // check; a path that does not exist fails here.
    if (!::realpath(root.c_str(), realRoot) || !::realpath((root + "/" + rel).c_str(), realPath))
        return std::string();
    const std::string r(realRoot), p(realPath);
    // The next character must be '/', so with root /srv/libs the path /srv/libs2/x is refused, and
    // root itself (equal length) is refused too.
    if (p.size() <= r.size() || p.compare(0, r.size(), r) != 0 || p[r.size()] != '/')
        return std::string();
    return p;
}

std::string DataFolder::resolveInside(const std::string &root, const std::string &rel) const
{
    const std::string p = realInside(root, rel);
    if (p.empty())
        return p;
    // Compared by real path, so a link inside root that points to secret.key or accounts.db is
    // refused as well.
    for (const std::string &secret : {dir_ + "/secret.key", accountsPath()}) {
        char real[PATH_MAX];
        if (::realpath(secret.c_str(), real) && p == real)
            return std::string();
    }
    return p;
}

std::string DataFolder::fileSha256(const std::string &name)
{
    const std::string path = libFile(name);
    if (path.empty())
        return std::string();
    const FileStamp stamp = FileStamp::of(path);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Hash &h : hashes_)
            if (h.name == name && h.stamp == stamp)
                return h.sha;
    }
    // Hashing runs without the lock, so other requests are not held up; two requests may hash the
    // same file at once.
    const std::string sha = sha256File(path);
    // Only keep the sum when the file did not change while it was read.
    if (sha.empty() || !(FileStamp::of(path) == stamp))
        return sha;
    std::lock_guard<std::mutex> lock(mutex_);
    // One entry per name: a changed file replaces its old sum instead of adding another.
    for (Hash &h : hashes_)
        if (h.name == name) {
            h.stamp = stamp;
            h.sha = sha;
            return sha;
        }
    hashes_.push_back({name, stamp, sha});
    return sha;
}

} // namespace vendor
