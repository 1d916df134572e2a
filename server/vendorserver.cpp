/*
 * Routes each HTTP request of the vendor's server and answers it. A purchase checks the login
 * through guard_ and accounts_ and replies with a descriptor URL carrying a Descriptor token. The
 * descriptor re-checks that token and the account's rights, then lists file URLs whose first path
 * segment is a Files token with the same expiry. tokenFile serves only the files of the library
 * that token names. Every answer is built from the catalogue snapshot and the secret of data_, and
 * each request is logged with its tokens written as "-".
 */
#include "vendorserver.h"

#include "form.h"
#include "token.h"
#include "util/gbk.h"
#include "util/text.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vendor {

namespace {

using Clock = std::chrono::steady_clock;

// Replies to the user, shown by the program as they stand.
const char kWrongLogin[] = "账号或密码错误，请检查后重新输入";
const char kNotAllowed[] = "您的账号无权下载该函数库，请先购买";
const char kUnknownLibrary[] = "该函数库不存在或暂未开放下载";
const char kLocked[] = "登录失败次数过多，请10分钟后再试";

const char kGbkText[] = "text/plain; charset=GBK";
const char kDescriptorPath[] = "/dt/getdown.asp";

// Converts text to GBK bytes, the encoding of every text reply here.
std::string gbk(const char *utf8) { return lexorin::toGbk(QString::fromUtf8(utf8)).toStdString(); }
std::string gbk(const QString &s) { return lexorin::toGbk(s).toStdString(); }

QString trimmed(const std::string &utf8) { return lexorin::trimText(QString::fromUtf8(utf8.data(), int(utf8.size()))); }

int64_t unixNow() { return int64_t(std::time(nullptr)); }

// The base64url alphabet that tokens are written in.
bool isTokenChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// "/<payload>.<mac>/<name>": the token and the file name, or false.
bool splitTokenPath(const std::string &path, std::string *token, std::string *name)
{
    // The shortest accepted path has the form "/x.y/n".
    if (path.size() < 4 || path[0] != '/')
        return false;
    const size_t slash = path.find('/', 1);
    // Exactly two segments, with a non-empty name after the second slash and no further slash.
    if (slash == std::string::npos || slash + 1 >= path.size() || path.find('/', slash + 1) != std::string::npos)
        return false;
    const std::string seg = path.substr(1, slash - 1);
    const size_t dot = seg.find('.');
    // Exactly one dot, with something on both sides, as makeToken produces.
    if (dot == std::string::npos || dot == 0 || dot + 1 == seg.size() || seg.find('.', dot + 1) != std::string::npos)
        return false;
    // Any path shaped like this is taken as a token path, so a static folder such as "/v1.2/" with
    // a single dot and only these characters reaches tokenFile instead of staticFile.
    for (const char c : seg)
        if (c != '.' && !isTokenChar(c))
            return false;
    *token = seg;
    *name = path.substr(slash + 1);
    return true;
}

// Uses the text after the last dot, lower-cased, so "A.PNG" gives image/png. The dot may sit in a
// folder name: "/w/v1.2/README" gives the extension "2/README" and falls back to octet-stream.
std::string mimeOf(const std::string &name)
{
    const size_t dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (char &c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "js") return "application/javascript";
    if (ext == "txt" || ext == "inf" || ext == "ini") return "text/plain";
    if (ext == "png") return "image/png";
    if (ext == "gif") return "image/gif";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "ico") return "image/x-icon";
    return "application/octet-stream";
}

// Opens a regular file for reading; false when it is missing or not a regular file.
bool openRegular(const std::string &path, int *fd, off_t *size)
{
    const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return false;
    struct stat st;
    // The type is checked with fstat on the opened descriptor, so the file checked is the file
    // read. On failure the descriptor is closed; on success the caller owns it.
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(f);
        return false;
    }
    *fd = f;
    *size = st.st_size;
    return true;
}

// Escapes control bytes, space, DEL and '%' as %XX so a log field stays on one line and cannot be
// confused with another field. Example: "a b" becomes "a%20b". Bytes of 0x80 and above pass
// through.
std::string printable(const std::string &s)
{
    std::string out;
    for (const unsigned char c : s) {
        if (c < 0x21 || c == 0x7F || c == '%') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace

// Both engine callbacks capture this, so they run against this server's members.
VendorServer::VendorServer(DataFolder &data, ServerOptions options)
    : data_(data), options_(options), accounts_(std::make_unique<SqliteAccountStore>(data.accountsPath()))
{
    engine_ = std::make_unique<http::Engine>(
        options_.engine, [this](const http::Request &q, http::Response &r) { handle(q, r); },
        [this](const std::string &address, const http::Request *q, const http::Response &r, uint64_t bytes,
               long long ms) { log(address, q, r, bytes, ms); });
}

VendorServer::~VendorServer() = default;

int VendorServer::bind(const std::string &host, int port)
{
    host_ = host;
    // The bound host and port are what base() falls back to when there is no configured base and
    // no usable Host header.
    port_ = engine_->bind(host, port);
    return port_;
}

bool VendorServer::run() { return engine_->run(); }

void VendorServer::stop() { engine_->stop(); }

std::string VendorServer::serveBytes(const std::string &request) { return engine_->serveBytes(request); }

void VendorServer::handle(const http::Request &req, http::Response &res)
{
    // Any ".." in the decoded path or in the raw target is refused, even inside a name such as
    // "a..b". logPath makes the log show the fixed word instead of the path.
    if (req.path.find("..") != std::string::npos || req.target.find("..") != std::string::npos) {
        res.status = 400;
        res.logPath = "traversal";
        return;
    }
    const std::string &p = req.path;
    if (req.method == "POST") {
        if (p == "/dt/getfunlib.asp")
            catalogue(req, res);
        else if (p == "/dt/getfunbuy.asp")
            purchase(req, res);
        else if (p == "/dt/getmsg.asp")
            notice("getmsg", req, res);
        else if (p == "/dt/getdv1.asp")
            notice("getdv1", req, res);
        else if (p == "/dt/getadurl2.asp")
            notice("getadurl2", req, res);
        else if (p == "/dt/gettaoad.asp")
            notice("gettaoad", req, res);
        else
            res.status = 404;
        return;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        res.status = 405;
        res.headers.emplace_back("Allow", "GET, HEAD, POST");
        return;
    }
    // A Range header is ignored: every file goes whole, with 200.
    std::string token, name;
    // GET and HEAD try the descriptor, the address echo and a token path in that order. Anything
    // else is looked up in the static folder.
    if (p == kDescriptorPath)
        descriptor(req, res);
    else if (p == "/getip.asp")
        res.setText("<html><head><title>ip</title></head><body>" + req.remoteAddr + "</body></html>",
                    "text/html; charset=GBK");
    else if (splitTokenPath(p, &token, &name))
        tokenFile(token, name, res);
    else
        staticFile(req, res);
}

std::string VendorServer::base(const http::Request &req)
{
    const QString configured = data_.configuredBase();
    if (!configured.isEmpty())
        return configured.toStdString();
    static const QRegularExpression hostRe(
        QStringLiteral("^([A-Za-z0-9.-]{1,253}|\\[[0-9A-Fa-f:.]{2,45}\\])(:[0-9]{1,5})?$"));
    const std::string host = req.header("host");
    if (hostRe.match(QString::fromStdString(host)).hasMatch())
        return "http://" + host;
    const bool v6 = host_.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void VendorServer::catalogue(const http::Request &req, http::Response &res)
{
    // The program encodes the keyword itself and the form encoding encodes it once more.
    const Form form(req.body);
    // Form decodes the value once and percentDecode decodes it again. The GBK bytes then become
    // text that is trimmed and lower-cased, to match the folded title and description.
    const QString keyword =
        lexorin::asciiLower(lexorin::trimText(lexorin::fromGbk(QByteArray::fromStdString(percentDecode(form.value("keyword"))))));
    const auto cat = data_.catalogue();
    std::string out;
    int n = 0;
    // An empty keyword lists every library. Matches are numbered from [item1], and no match gives
    // "nodata".
    for (const Library &l : cat->libraries) {
        if (!keyword.isEmpty() && !l.foldedTitle.contains(keyword) && !l.foldedDem.contains(keyword))
            continue;
        out += "[item" + std::to_string(++n) + "]<br/>";
        out.append(l.gbkRecord.constData(), size_t(l.gbkRecord.size()));
    }
    res.setText(n ? out : std::string("nodata"), kGbkText);
}

void VendorServer::purchase(const http::Request &req, http::Response &res)
{
    const Form form(req.body);
    const std::string name = trimmed(form.value("name")).toStdString();
    const std::string password = form.value("password");
    const QString libId = trimmed(form.value("selid"));
    // The guard is consulted before the password is checked. A refused ticket answers the locked
    // message without looking at the password at all.
    LoginGuard::Ticket ticket = guard_.reserve(name, req.remoteAddr, Clock::now());
    if (!ticket.granted) {
        res.setText(gbk(kLocked), kGbkText);
        return;
    }
    if (ticket.delay)
        res.delayMs = options_.lockoutDelayMs;
    std::string ids;
    const bool ok = accounts_.verify(name, password, &ids);
    // Every reserved ticket is settled with the outcome, and only after verify, so the guard
    // counts this attempt.
    guard_.settle(ticket, ok, Clock::now());
    if (!ok) {
        res.setText(gbk(kWrongLogin), kGbkText);
        return;
    }
    // The login is checked before the library, so a wrong password with an unknown library still
    // answers the wrong-login text.
    const auto cat = data_.catalogue();
    const Library *lib = cat->find(libId);
    if (!lib || !lib->open) {
        res.setText(gbk(kUnknownLibrary), kGbkText);
        return;
    }
    if (!Accounts::allows(ids, libId.toStdString())) {
        res.setText(gbk(kNotAllowed), kGbkText);
        return;
    }
    // The initializer follows Grant's member order: account, library, expiry, purpose. With the
    // default of 1800 seconds, the token lasts half an hour from now.
    const std::string token = makeToken(data_.secret(), {name, libId.toStdString(), unixNow() + options_.tokenSeconds, Purpose::Descriptor});
    // Token characters are base64url plus '.', so they go into the query without escaping.
    res.setText("ok|" + base(req) + kDescriptorPath + "?t=" + token, kGbkText);
}

void VendorServer::descriptor(const http::Request &req, http::Response &res)
{
    Grant grant;
    // The rights are read again at this point, so a grant removed after the purchase stops the
    // token even before it expires.
    if (checkToken(data_.secret(), Form(req.query).value("t"), Purpose::Descriptor, unixNow(), &grant) != TokenState::Valid
        || !stillAllowed(grant)) {
        res.status = 403;
        return;
    }
    const auto cat = data_.catalogue();
    const Library *lib = cat->find(QString::fromStdString(grant.libId));
    if (!lib || !lib->open) {
        res.status = 404;
        return;
    }
    // The files get a token of their own, valid no longer than this one.
    grant.purpose = Purpose::Files;
    const std::string prefix = base(req) + "/" + makeToken(data_.secret(), grant) + "/";
    const std::string dbName = lib->mdbname.toStdString() + ".rar";
    // The first checksum belongs to the main archive, served as mdbname + ".rar". The rest follow
    // lib->files in order, matching the url line and then the List entries.
    std::vector<std::string> shas{data_.fileSha256(lib->file.toStdString())};
    std::string list;
    for (const QString &f : lib->files) {
        list += (list.empty() ? "" : ",") + prefix + f.toStdString();
        shas.push_back(data_.fileSha256(f.toStdString()));
    }
    std::string sums;
    for (const std::string &s : shas)
        sums += (sums.empty() ? "" : ",") + s;
    // A library with no purchase address points to the server's root page.
    const QString buy = lib->buyurl.isEmpty() ? QString::fromStdString(base(req) + "/") : lib->buyurl;
    std::string out = "<Buyurl>" + gbk(buy) + "</Buyurl>\r\n";
    out += "<date>" + gbk(lib->date) + "</date>\r\n";
    out += "<url>" + prefix + dbName + "</url>\r\n";
    out += "<List>" + list + "</List>\r\n";
    out += "<mdbname>" + gbk(lib->mdbname) + "</mdbname>\r\n";
    out += "<sha256>" + sums + "</sha256>\r\n";
    res.setText(out, kGbkText);
}

bool VendorServer::stillAllowed(const Grant &grant)
{
    std::string ids;
    return accounts_.rights(grant.account, &ids) && Accounts::allows(ids, grant.libId);
}

void VendorServer::tokenFile(const std::string &token, const std::string &name, http::Response &res)
{
    Grant grant;
    // A token that is bad or expired, or whose grant no longer holds, answers 403 here, as in
    // descriptor.
    if (checkToken(data_.secret(), token, Purpose::Files, unixNow(), &grant) != TokenState::Valid || !stillAllowed(grant)) {
        res.status = 403;
        return;
    }
    const auto cat = data_.catalogue();
    const Library *lib = cat->find(QString::fromStdString(grant.libId));
    // A closed or removed library answers 403 here, while descriptor answers 404 for the same
    // case.
    if (!lib || !lib->open) {
        res.status = 403;
        return;
    }
    const QString qname = QString::fromStdString(name);
    QString file;
    // Only the archive name, which maps to lib->file, or an exact entry of lib->files is served.
    // Any other name answers 403.
    if (qname == lib->mdbname + QStringLiteral(".rar"))
        file = lib->file;
    else if (lib->files.contains(qname))
        file = qname;
    if (file.isEmpty()) {
        res.status = 403; // not a file of the library the token names
        return;
    }
    int fd;
    off_t size;
    const std::string path = data_.libFile(file.toStdString());
    if (path.empty() || !openRegular(path, &fd, &size)) {
        res.status = 404;
        return;
    }
    // The response takes the open descriptor and its size.
    res.setFile(fd, size, "application/octet-stream");
}

void VendorServer::staticFile(const http::Request &req, http::Response &res)
{
    const std::string root = data_.wwwDir();
    std::string rel = req.path;
    if (rel.empty() || rel[0] != '/') {
        res.status = 400;
        return;
    }
    std::string path = root + rel;
    struct stat st;
    // A folder without a trailing slash is redirected to the slashed form, so relative links on
    // its index page resolve inside it. With the slash, index.html is served.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (rel.back() != '/') {
            res.status = 301;
            res.headers.emplace_back("Location", rel + "/");
            return;
        }
        path += "index.html";
    }
    // Anything that leaves the folder through a link is refused.
    const std::string p = data_.resolveInside(root, path.substr(root.size()));
    int fd;
    off_t size;
    if (p.empty() || !openRegular(p, &fd, &size)) {
        res.status = 404;
        return;
    }
    res.setFile(fd, size, mimeOf(p));
}

void VendorServer::notice(const char *name, const http::Request &req, http::Response &res)
{
    const Form form(req.body);
    // The notice is chosen by the request name and the trimmed myid field. Every "{base}" in it
    // becomes this request's base address.
    QString text = data_.notice(QString::fromLatin1(name), trimmed(form.value("myid")));
    text.replace(QStringLiteral("{base}"), QString::fromStdString(base(req)));
    res.setText(gbk(text), kGbkText);
}

void VendorServer::log(const std::string &address, const http::Request *req, const http::Response &res,
                       uint64_t bytes, long long ms)
{
    // Only the method, the path with any token written as "-" and the status of a request are
    // logged; of a request that could not be read, only the fixed word.
    std::string method = "-", path = "malformed";
    // A request that could not be read arrives as null and is logged as "-" and "malformed".
    if (req) {
        method = req->method;
        path = res.logPath.empty() ? req->path : res.logPath;
        // A first segment holding a dot and only token characters is replaced by "-" when more
        // path follows or it is longer than 60. Example: "/abc.def/x.rar" is logged as "/-/x.rar",
        // while "/style.css" stays.
        if (res.logPath.empty() && path.size() > 1 && path[0] == '/') {
            // std::min turns a missing second slash (npos) into the end of the path.
            const size_t end = std::min(path.find('/', 1), path.size());
            const std::string seg = path.substr(1, end - 1);
            if (seg.find('.') != std::string::npos && (end < path.size() || seg.size() > 60)
                && std::all_of(seg.begin(), seg.end(), [](char c) { return c == '.' || isTokenChar(c); }))
                path = "/-" + path.substr(end);
        }
    }
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    struct tm tm;
    // The timestamp is UTC, in ISO 8601 form.
    gmtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::fprintf(stderr, "%s %s %s %s %d %llu %lldms\n", stamp, address.c_str(), printable(method).c_str(),
                 printable(path).c_str(), res.status, (unsigned long long)bytes, ms);
}

} // namespace vendor
