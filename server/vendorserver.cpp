#include "vendorserver.h"

#include "form.h"
#include "token.h"
#include "util/gbk.h"
#include "util/text.h"

#include <httplib.h>

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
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
const size_t kChunk = 64 * 1024;

thread_local Clock::time_point requestStart;
thread_local bool headerRefused = false; // the connection's last request passed the header limit
thread_local std::string peerAddress;    // for log lines of requests refused before their headers

std::string gbk(const char *utf8) { return lexorin::toGbk(QString::fromUtf8(utf8)).toStdString(); }
std::string gbk(const QString &s) { return lexorin::toGbk(s).toStdString(); }

QString trimmed(const std::string &utf8) { return lexorin::trimText(QString::fromUtf8(utf8.data(), int(utf8.size()))); }

int64_t unixNow() { return int64_t(std::time(nullptr)); }

bool isTokenChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// "/<payload>.<mac>/<name>": the token and the file name, or false.
bool splitTokenPath(const std::string &path, std::string *token, std::string *name)
{
    if (path.size() < 4 || path[0] != '/')
        return false;
    const size_t slash = path.find('/', 1);
    if (slash == std::string::npos || slash + 1 >= path.size() || path.find('/', slash + 1) != std::string::npos)
        return false;
    const std::string seg = path.substr(1, slash - 1);
    const size_t dot = seg.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == seg.size() || seg.find('.', dot + 1) != std::string::npos)
        return false;
    for (const char c : seg)
        if (c != '.' && !isTokenChar(c))
            return false;
    *token = seg;
    *name = path.substr(slash + 1);
    return true;
}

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

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Streams an open file with its size announced; it is never read whole.
void streamFile(int fd, off_t size, const std::string &mime, httplib::Response &res)
{
    auto file = std::make_shared<Fd>(fd);
    res.status = 200;
    if (size == 0) {
        res.set_content(std::string(), mime); // announces "Content-Length: 0"
        return;
    }
    res.set_content_provider(
        size_t(size), mime,
        [file](size_t offset, size_t length, httplib::DataSink &sink) {
            thread_local std::unique_ptr<char[]> buf(new char[kChunk]);
            const ssize_t n = ::pread(file->fd, buf.get(), std::min(length, kChunk), off_t(offset));
            if (n <= 0)
                return false; // the file shrank under us: end the connection short
            return sink.write(buf.get(), size_t(n));
        },
        [file](bool) {});
}

// Opens a regular file for reading; false when it is missing or not a regular file.
bool openRegular(const std::string &path, int *fd, off_t *size)
{
    const int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0)
        return false;
    struct stat st;
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(f);
        return false;
    }
    *fd = f;
    *size = st.st_size;
    return true;
}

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

// The connection loop of the HTTP library, with a stream of our own: it refuses a request whose
// request line and headers pass a byte limit while they are still arriving (the library would
// otherwise read any number of header lines before a handler could count them), and it looks
// for the stop between keep-alive requests often, so a stop is not held up by idle clients.
class GuardedStream : public httplib::Stream
{
public:
    GuardedStream(int sock, size_t headerLimit, int readTimeoutMs, int writeTimeoutMs)
        : sock_(sock), headerLimit_(headerLimit), readMs_(readTimeoutMs), writeMs_(writeTimeoutMs)
    {
    }

    void startRequest()
    {
        headerBytes_ = 0;
        matched_ = 0;
        inHeader_ = true;
    }
    bool refused() const { return refused_; }
    bool hasBuffered() const { return pos_ < len_; }

    bool is_readable() const override { return hasBuffered() || waitFor(POLLIN, readMs_); }
    bool is_writable() const override { return !refused_ && waitFor(POLLOUT, writeMs_); }

    ssize_t read(char *ptr, size_t size) override
    {
        if (refused_)
            return -1;
        if (!hasBuffered()) {
            if (!waitFor(POLLIN, readMs_))
                return -1;
            ssize_t n;
            do
                n = ::recv(sock_, buf_, sizeof buf_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                return n;
            pos_ = 0;
            len_ = size_t(n);
        }
        size_t n = std::min(size, len_ - pos_);
        if (inHeader_) {
            static const char end[] = "\r\n\r\n";
            size_t i = 0;
            for (; i < n && inHeader_; ++i) {
                const char c = buf_[pos_ + i];
                matched_ = c == end[matched_] ? matched_ + 1 : (c == '\r' ? 1 : 0);
                if (matched_ == 4)
                    inHeader_ = false;
                if (++headerBytes_ > headerLimit_) {
                    refuse();
                    return -1;
                }
            }
            n = i; // the body, if any, goes out by the next read
        }
        std::memcpy(ptr, buf_ + pos_, n);
        pos_ += n;
        return ssize_t(n);
    }

    // The socket's own send time-out (set when it was accepted) bounds a stalled write.
    ssize_t write(const char *ptr, size_t size) override
    {
        if (refused_)
            return -1;
        ssize_t n;
        do
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(false, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(true, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    void refuse()
    {
        refused_ = true;
        headerRefused = true;
        static const char reply[] = "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 4\r\n"
                                    "Content-Type: text/plain\r\nConnection: close\r\n\r\n431\n";
        ::send(sock_, reply, sizeof reply - 1, MSG_NOSIGNAL);
    }

    bool waitFor(short events, int ms) const
    {
        pollfd p{sock_, events, 0};
        int r;
        do
            r = ::poll(&p, 1, ms);
        while (r < 0 && errno == EINTR);
        return r > 0 && !(p.revents & POLLNVAL);
    }

    void address(bool local, std::string &ip, int &port) const
    {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        ip.clear();
        port = 0;
        if ((local ? ::getsockname(sock_, reinterpret_cast<sockaddr *>(&a), &len)
                   : ::getpeername(sock_, reinterpret_cast<sockaddr *>(&a), &len)) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        if (a.ss_family == AF_INET) {
            const auto *v4 = reinterpret_cast<const sockaddr_in *>(&a);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&a);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int sock_;
    size_t headerLimit_;
    int readMs_, writeMs_;
    char buf_[16384];
    size_t pos_ = 0, len_ = 0;
    size_t headerBytes_ = 0;
    int matched_ = 0;
    bool inHeader_ = true;
    bool refused_ = false;
};

class GuardedServer : public httplib::Server
{
public:
    explicit GuardedServer(const ServerOptions &options) : options_(options) {}

    // One connection handled on the calling thread (the socket is closed afterwards).
    bool serveSocket(socket_t sock) { return process_and_close_socket(sock); }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        // Headers and body go out in separate writes: without this, a small response waits for
        // the client's delayed acknowledgement.
        const int one = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        GuardedStream strm(sock, options_.maxHeader, options_.readTimeoutMs, options_.writeTimeoutMs);
        int port = 0;
        strm.get_remote_ip_and_port(peerAddress, port);
        headerRefused = false;
        bool ret = false;
        for (size_t count = keep_alive_max_count_; count > 0 && waitForRequest(strm); --count) {
            bool closed = false;
            strm.startRequest();
            ret = process_request(strm, count == 1, closed, {});
            if (!ret || closed || strm.refused())
                break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ret;
    }

    // Waits for the next request of a connection; false on stop, time-out or close.
    bool waitForRequest(const GuardedStream &strm)
    {
        if (strm.hasBuffered())
            return svr_sock_ != INVALID_SOCKET;
        const auto until = Clock::now() + std::chrono::milliseconds(options_.keepAliveMs);
        while (svr_sock_ != INVALID_SOCKET) {
            pollfd p{strm.socket(), POLLIN, 0};
            const int r = ::poll(&p, 1, 50);
            if (r > 0)
                return !(p.revents & POLLNVAL);
            if (r < 0 && errno != EINTR)
                return false;
            if (Clock::now() >= until)
                return false;
        }
        return false;
    }

    ServerOptions options_;
};

} // namespace

VendorServer::VendorServer(DataFolder &data, ServerOptions options)
    : data_(data), options_(options), accounts_(std::make_unique<SqliteAccountStore>(data.accountsPath())), svr_(new GuardedServer(options))
{
    routes();
}

VendorServer::~VendorServer() = default;

int VendorServer::bind(const std::string &host, int port)
{
    host_ = host;
    port_ = port == 0 ? svr_->bind_to_any_port(host) : (svr_->bind_to_port(host, port) ? port : -1);
    return port_;
}

bool VendorServer::run() { return svr_->listen_after_bind(); }

namespace {

// The client end of serveBytes: one thread for the life of the process, since starting a
// thread for every call costs more than serving most requests. It writes the whole request,
// then reads the reply to the end. The request goes into the socket's buffer without waiting
// for the server (the buffer is sized to it), so the server can answer pipelined requests
// while the client is still writing.
class LoopbackClient
{
public:
    static LoopbackClient &instance()
    {
        static LoopbackClient *c = new LoopbackClient; // lives as long as the process
        return *c;
    }

    void begin(int fd, const std::string *request, std::string *reply)
    {
        std::lock_guard<std::mutex> lock(m_);
        fd_ = fd;
        request_ = request;
        reply_ = reply;
        busy_ = true;
        cv_.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return !busy_; });
    }

private:
    LoopbackClient() { std::thread([this] { loop(); }).detach(); }

    void loop()
    {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_);
            cv_.wait(lock, [this] { return busy_; });
            const int fd = fd_;
            const std::string &request = *request_;
            std::string &reply = *reply_;
            lock.unlock();
            size_t off = 0;
            while (off < request.size()) {
                const ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                off += size_t(n);
            }
            ::shutdown(fd, SHUT_WR);
            char buf[65536];
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                reply.append(buf, size_t(n));
            lock.lock();
            busy_ = false;
            cv_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool busy_ = false;
    int fd_ = -1;
    const std::string *request_ = nullptr;
    std::string *reply_ = nullptr;
};

} // namespace

std::string VendorServer::serveBytes(const std::string &request)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return std::string();
    const int room = int(std::min<size_t>(request.size() + 65536, INT_MAX / 2));
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    std::string reply;
    LoopbackClient &client = LoopbackClient::instance();
    client.begin(fds[0], &request, &reply);
    static_cast<GuardedServer &>(*svr_).serveSocket(fds[1]);
    client.wait();
    ::close(fds[0]);
    return reply;
}

void VendorServer::stop() { svr_->stop(); }

void VendorServer::routes()
{
    httplib::Server &s = *svr_;
    const int threads = options_.threads;
    s.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    s.set_payload_max_length(options_.maxBody);
    s.set_read_timeout(options_.readTimeoutMs / 1000, options_.readTimeoutMs % 1000 * 1000);
    s.set_write_timeout(options_.writeTimeoutMs / 1000, options_.writeTimeoutMs % 1000 * 1000);
    s.set_keep_alive_max_count(1000);
    s.set_keep_alive_timeout(std::max(1, options_.keepAliveMs / 1000)); // announced in "Keep-Alive:"
    s.set_tcp_nodelay(true);

    s.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        return preRoute(req, res) ? httplib::Server::HandlerResponse::Handled
                                  : httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_logger([this](const httplib::Request &req, const httplib::Response &res) { log(req, res); });
    s.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty() && !res.content_length_)
            res.set_content(std::to_string(res.status) + "\n", "text/plain");
    });

    s.Post("/dt/getfunlib.asp", [this](const httplib::Request &q, httplib::Response &r) { catalogue(q, r); });
    s.Post("/dt/getfunbuy.asp", [this](const httplib::Request &q, httplib::Response &r) { purchase(q, r); });
    s.Get(kDescriptorPath, [this](const httplib::Request &q, httplib::Response &r) { descriptor(q, r); });
    s.Post("/dt/getmsg.asp", [this](const httplib::Request &q, httplib::Response &r) { notice("getmsg", q, r); });
    s.Post("/dt/getdv1.asp", [this](const httplib::Request &q, httplib::Response &r) { notice("getdv1", q, r); });
    s.Post("/dt/getadurl2.asp", [this](const httplib::Request &q, httplib::Response &r) { notice("getadurl2", q, r); });
    s.Post("/dt/gettaoad.asp", [this](const httplib::Request &q, httplib::Response &r) { notice("gettaoad", q, r); });
    s.Get("/getip.asp", [](const httplib::Request &q, httplib::Response &r) {
        r.set_content("<html><head><title>ip</title></head><body>" + q.remote_addr + "</body></html>",
                      "text/html; charset=GBK");
    });
}

bool VendorServer::preRoute(const httplib::Request &req, httplib::Response &res)
{
    requestStart = Clock::now();
    if (req.path.find("..") != std::string::npos || req.path.find('\0') != std::string::npos
        || req.target.find("..") != std::string::npos) {
        res.status = 400;
        return true;
    }
    if (req.method != "GET" && req.method != "HEAD")
        return false;
    if (req.path == kDescriptorPath || req.path == "/getip.asp")
        return false;
    std::string token, name;
    if (splitTokenPath(req.path, &token, &name)) {
        tokenFile(token, name, res);
        return true;
    }
    staticFile(req, res);
    return true;
}

std::string VendorServer::base(const httplib::Request &req)
{
    const QString configured = data_.configuredBase();
    if (!configured.isEmpty())
        return configured.toStdString();
    static const QRegularExpression hostRe(
        QStringLiteral("^([A-Za-z0-9.-]{1,253}|\\[[0-9A-Fa-f:.]{2,45}\\])(:[0-9]{1,5})?$"));
    const std::string host = req.get_header_value("Host");
    if (hostRe.match(QString::fromStdString(host)).hasMatch())
        return "http://" + host;
    const bool v6 = host_.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void VendorServer::catalogue(const httplib::Request &req, httplib::Response &res)
{
    // The program encodes the keyword itself and the form encoding encodes it once more.
    const Form form(req.body);
    const QString keyword =
        lexorin::asciiLower(lexorin::trimText(lexorin::fromGbk(QByteArray::fromStdString(percentDecode(form.value("keyword"))))));
    const auto cat = data_.catalogue();
    std::string out;
    int n = 0;
    for (const Library &l : cat->libraries) {
        if (!keyword.isEmpty() && !l.foldedTitle.contains(keyword) && !l.foldedDem.contains(keyword))
            continue;
        out += "[item" + std::to_string(++n) + "]<br/>";
        out.append(l.gbkRecord.constData(), size_t(l.gbkRecord.size()));
    }
    res.set_content(n ? out : std::string("nodata"), kGbkText);
}

void VendorServer::purchase(const httplib::Request &req, httplib::Response &res)
{
    const Form form(req.body);
    const std::string name = trimmed(form.value("name")).toStdString();
    const std::string password = form.value("password");
    const QString libId = trimmed(form.value("selid"));
    LoginGuard::Ticket ticket = guard_.reserve(name, req.remote_addr, Clock::now());
    if (!ticket.granted) {
        res.set_content(gbk(kLocked), kGbkText);
        return;
    }
    if (ticket.delay)
        std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string ids;
    const bool ok = accounts_.verify(name, password, &ids);
    guard_.settle(ticket, ok, Clock::now());
    if (!ok) {
        res.set_content(gbk(kWrongLogin), kGbkText);
        return;
    }
    const auto cat = data_.catalogue();
    const Library *lib = cat->find(libId);
    if (!lib || !lib->open) {
        res.set_content(gbk(kUnknownLibrary), kGbkText);
        return;
    }
    if (!Accounts::allows(ids, libId.toStdString())) {
        res.set_content(gbk(kNotAllowed), kGbkText);
        return;
    }
    const std::string token = makeToken(data_.secret(), {name, libId.toStdString(), unixNow() + options_.tokenSeconds, Purpose::Descriptor});
    res.set_content("ok|" + base(req) + kDescriptorPath + "?t=" + token, kGbkText);
}

void VendorServer::descriptor(const httplib::Request &req, httplib::Response &res)
{
    Grant grant;
    if (checkToken(data_.secret(), req.get_param_value("t"), Purpose::Descriptor, unixNow(), &grant) != TokenState::Valid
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
    std::vector<std::string> shas{data_.fileSha256(lib->file.toStdString())};
    std::string list;
    for (const QString &f : lib->files) {
        list += (list.empty() ? "" : ",") + prefix + f.toStdString();
        shas.push_back(data_.fileSha256(f.toStdString()));
    }
    std::string sums;
    for (const std::string &s : shas)
        sums += (sums.empty() ? "" : ",") + s;
    const QString buy = lib->buyurl.isEmpty() ? QString::fromStdString(base(req) + "/") : lib->buyurl;
    std::string out = "<Buyurl>" + gbk(buy) + "</Buyurl>\r\n";
    out += "<date>" + gbk(lib->date) + "</date>\r\n";
    out += "<url>" + prefix + dbName + "</url>\r\n";
    out += "<List>" + list + "</List>\r\n";
    out += "<mdbname>" + gbk(lib->mdbname) + "</mdbname>\r\n";
    out += "<sha256>" + sums + "</sha256>\r\n";
    res.set_content(out, kGbkText);
}

bool VendorServer::stillAllowed(const Grant &grant)
{
    std::string ids;
    return accounts_.rights(grant.account, &ids) && Accounts::allows(ids, grant.libId);
}

void VendorServer::tokenFile(const std::string &token, const std::string &name, httplib::Response &res)
{
    Grant grant;
    if (checkToken(data_.secret(), token, Purpose::Files, unixNow(), &grant) != TokenState::Valid || !stillAllowed(grant)) {
        res.status = 403;
        return;
    }
    const auto cat = data_.catalogue();
    const Library *lib = cat->find(QString::fromStdString(grant.libId));
    if (!lib || !lib->open) {
        res.status = 403;
        return;
    }
    const QString qname = QString::fromStdString(name);
    QString file;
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
    streamFile(fd, size, "application/octet-stream", res);
}

void VendorServer::staticFile(const httplib::Request &req, httplib::Response &res)
{
    const std::string root = data_.wwwDir();
    std::string rel = req.path;
    if (rel.empty() || rel[0] != '/') {
        res.status = 400;
        return;
    }
    std::string path = root + rel;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (rel.back() != '/') {
            res.set_redirect(rel + "/", 301);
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
    streamFile(fd, size, mimeOf(p), res);
}

void VendorServer::notice(const char *name, const httplib::Request &req, httplib::Response &res)
{
    const Form form(req.body);
    QString text = data_.notice(QString::fromLatin1(name), trimmed(form.value("myid")));
    text.replace(QStringLiteral("{base}"), QString::fromStdString(base(req)));
    res.set_content(gbk(text), kGbkText);
}

void VendorServer::log(const httplib::Request &req, const httplib::Response &res)
{
    const auto now = Clock::now();
    const long long ms = requestStart == Clock::time_point{}
                             ? 0
                             : std::chrono::duration_cast<std::chrono::milliseconds>(now - requestStart).count();
    const size_t bytes = res.body.empty() ? res.content_length_ : res.body.size();
    // A token never reaches the log: its segment is written as "-".
    std::string path = req.path;
    if (path.size() > 1 && path[0] == '/') {
        const size_t end = std::min(path.find('/', 1), path.size());
        const std::string seg = path.substr(1, end - 1);
        if (seg.find('.') != std::string::npos && (end < path.size() || seg.size() > 60)
            && std::all_of(seg.begin(), seg.end(), [](char c) { return c == '.' || isTokenChar(c); }))
            path = "/-" + path.substr(end);
    }
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    struct tm tm;
    gmtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    const std::string &address = req.remote_addr.empty() ? peerAddress : req.remote_addr;
    std::fprintf(stderr, "%s %s %s %s %d %zu %lldms\n", stamp, address.c_str(), printable(req.method).c_str(),
                 printable(path).c_str(), headerRefused ? 431 : res.status, headerRefused ? 0 : bytes, ms);
    requestStart = {};
}

} // namespace vendor
