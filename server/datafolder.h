#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "util/inifile.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

// The server's data folder:
//   catalogue.ini   one section per library (title, pay, dem, id, buyurl, file, files, date, mdbname)
//   libs/           the library files and their accompanying files
//   accounts.db     the download accounts (SQLite)
//   notices.ini     the texts of the notice requests, [default] and optional sections per program tag
//   server.ini      optional: [server] base= the public base address
//   secret.key      the token secret (made at first start, mode 0600)
//   www/            static pages: index.html (home page), discuss/, myup/ (upgrade information)
namespace vendor {

struct Library {
    QString title, pay, dem, id, buyurl;
    QString file;       // the library database in libs/ ("" for an entry that is not offered)
    QStringList files;  // accompanying files in libs/
    QString date, mdbname;
    bool open = false;  // offered for download
    QByteArray gbkRecord; // the catalogue lines of this entry, GBK, each ended by "<br/>"
    QString foldedTitle, foldedDem;
};

struct Catalogue {
    std::vector<Library> libraries;
    QStringList warnings;
    const Library *find(const QString &id) const;
};

// One watched file: reloaded when its size or modification time changes (looked at no more
// than once a second).
struct FileStamp {
    off_t size = -1;
    long long mtimeNs = -1;
    bool operator==(const FileStamp &o) const { return size == o.size && mtimeNs == o.mtimeNs; }
    static FileStamp of(const std::string &path);
};

bool safeFileName(const QString &name);

class DataFolder
{
public:
    explicit DataFolder(const std::string &dir);

    const std::string &dir() const { return dir_; }
    std::string libsDir() const { return dir_ + "/libs"; }
    std::string wwwDir() const { return dir_ + "/www"; }
    std::string accountsPath() const { return dir_ + "/accounts.db"; }

    // Reads or makes the secret; false with a message when it cannot.
    bool loadSecret(std::string *error);
    const std::string &secret() const { return secret_; }

    std::shared_ptr<const Catalogue> catalogue();
    // The notice text of a request name (getmsg, getdv1, getadurl2, gettaoad) for a program tag.
    QString notice(const QString &name, const QString &tag);
    QString configuredBase(); // [server] base of server.ini, without a trailing '/'

    // The real path of root/rel when it lies inside root's real path and is neither the secret
    // nor the accounts file (links are followed, then checked); empty otherwise.
    std::string resolveInside(const std::string &root, const std::string &rel) const;
    // The real path of root/rel when it lies inside root's real path; empty otherwise.
    static std::string realInside(const std::string &root, const std::string &rel);
    std::string libFile(const std::string &name) const { return resolveInside(libsDir(), name); }

    // Hex SHA-256 of a file in libs/, cached while the file stays the same; empty when the file
    // cannot be served.
    std::string fileSha256(const std::string &name);

    static std::shared_ptr<Catalogue> readCatalogue(const QString &path, const QString &libsDir);

private:
    struct Watched {
        std::string path;
        FileStamp stamp;
        std::chrono::steady_clock::time_point checked{};
    };
    bool changed(Watched &w);

    std::string dir_;
    std::string secret_;
    std::mutex mutex_;
    Watched catalogueFile_, noticesFile_, serverFile_;
    std::shared_ptr<const Catalogue> catalogue_;
    std::shared_ptr<const IniFile> notices_, server_;
    struct Hash {
        std::string name;
        FileStamp stamp;
        std::string sha;
    };
    std::vector<Hash> hashes_;
};

} // namespace vendor
