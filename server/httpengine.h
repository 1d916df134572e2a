#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// The server's HTTP/1.1 engine: event loops read request heads and bodies without blocking, each
// under a deadline, and hand complete requests to a pool of workers; answers, files included,
// go out without blocking. Framing follows RFC 9112: a request whose length is in doubt is
// refused and its connection closed, and a body is always read before the next request.
namespace vendor {
namespace http {

struct Request {
    std::string method;
    std::string target; // as sent
    std::string path;   // the target's path, percent-decoded
    std::string query;  // after '?', as sent
    int minor = 1;      // HTTP/1.minor
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case
    std::string body;
    std::string remoteAddr;

    // The first value of a header (name in lower case); empty when absent.
    std::string header(const char *name) const;
};

struct Response {
    Response() = default;
    Response(Response &&o) noexcept { *this = std::move(o); }
    Response &operator=(Response &&o) noexcept;
    Response(const Response &) = delete;
    Response &operator=(const Response &) = delete;
    ~Response();

    // A file as the body: fileLength bytes from its start, sent in pieces; the response owns fd.
    void setFile(int fd, off_t length, const std::string &type);
    void setText(const std::string &text, const std::string &type);

    int status = 200;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers; // further header lines
    std::string body;
    int fileFd = -1;
    off_t fileLength = 0;
    int delayMs = 0;     // the answer is held back this long (no worker waits meanwhile)
    std::string logPath; // logged instead of the request's path when set
};

struct EngineOptions {
    int loops = 2;                  // event-loop threads
    int workers = 8;                // threads running the handler
    size_t maxHead = 16 * 1024;     // request line and headers: 431 beyond
    size_t maxForm = 8 * 1024;      // a form body: 413 beyond
    size_t maxBody = 64 * 1024;     // any other body: 413 beyond
    int idleMs = 5000;              // a connection waiting for its next request
    int headMs = 10000;             // from a request's first byte to the end of its head
    int bodyMs = 10000;             // a body gets this, plus a second for every bodyRate bytes
    size_t bodyRate = 1024;
    int writeStallMs = 20000;       // an answer that makes no progress this long ends its connection
    int perAddress = 64;            // open connections from one address
    std::vector<std::string> trustedProxies; // addresses exempt from perAddress
};

using Handler = std::function<void(const Request &, Response &)>;
// Called once for every answer sent; req is null when the request could not be read.
using Logger = std::function<void(const std::string &address, const Request *req, const Response &res,
                                  uint64_t bytes, long long ms)>;

class Engine
{
public:
    Engine(EngineOptions options, Handler handler, Logger logger);
    ~Engine();

    // Binds; returns the port (a free one for port 0) or -1.
    int bind(const std::string &host, int port);
    bool run(); // serves until stop()
    void stop();
    // The bytes of one connection through the same reading, handling and answer framing, on the
    // calling thread; returns what would have been written back (fuzzing).
    std::string serveBytes(const std::string &bytes, const std::string &address = "127.0.0.1");

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace http
} // namespace vendor
