/*
 * Serves HTTP/1.1 over epoll: one or more Loop threads accept connections, read bytes into each
 * Conn and feed them to a Reader that parses the request line, headers and a length-framed or
 * chunked body. A finished request becomes a Task on a shared queue. Worker threads run the
 * handler and post a Done back to the owning loop through its eventfd; that loop then writes the
 * head, the text body or a file with send and sendfile. Each connection moves through State
 * values, each with a deadline that tick checks every 100 ms. Engine::bind must come before run,
 * and stop only sets a flag the loops poll; serveBytes runs the same Reader and handler over a
 * byte string without sockets.
 */
#include "httpengine.h"

#include "form.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vendor {
namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// Size of each recv into the stack buffer; epoll is level-triggered here, so a larger arrival
// stays readable and is read on later events.
const size_t kRecvChunk = 16 * 1024;
const size_t kSendTurn = 1024 * 1024;   // bytes one connection may send before others get a turn
const size_t kChunkLine = 1024;         // a chunk-size line with its extensions
const int kLingerMs = 2000;             // reading what a refused client still sends before closing
// Past this many discarded bytes a lingering connection is dropped at once instead of waiting out
// kLingerMs.
const size_t kLingerBytes = 256 * 1024;
// Timeout of epoll_wait and interval of tick, so deadlines and the stop flag are seen within about
// this long.
const int kTickMs = 100;

// ASCII-only lowercasing; bytes outside A to Z pass unchanged, so names and tokens compare
// case-insensitively without locale effects.
std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// Token characters allowed in methods and header names. The c != 0 test is needed because strchr
// finds the string's own terminator when asked for 0.
bool isTchar(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// Strips spaces and tabs from both ends; an all-blank string gives an empty one.
std::string trimOws(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

// The path of a target, percent-decoded; false for a bad escape or a control character.
bool decodePath(const std::string &raw, std::string *out)
{
    out->clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if (c == '%') {
            // A '%' needs two more bytes: with raw "/a%4" the '%' is at 2 and 2+2 >= 4, so the
            // path is refused rather than read past its end.
            if (i + 2 >= raw.size())
                return false;
            const int h = hexValue(raw[i + 1]), l = hexValue(raw[i + 2]);
            if (h < 0 || l < 0)
                return false;
            c = static_cast<unsigned char>(h * 16 + l);
            i += 2;
        }
        // The check runs on the decoded byte too, so "%0A" is refused just like a raw line feed,
        // while "%2F" becomes '/' and is kept.
        if (c < 0x20 || c == 0x7F)
            return false;
        *out += char(c);
    }
    return true;
}

// Reason phrase for the status line; codes not listed get the generic word "Status".
const char *reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

// Each thread keeps its last formatted date and reformats only when the second changes, so
// gmtime_r and strftime run at most once a second per thread.
std::string httpDate()
{
    thread_local std::time_t last = 0;
    thread_local char text[64];
    const std::time_t now = std::time(nullptr);
    if (now != last) {
        struct tm tm;
        gmtime_r(&now, &tm);
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        last = now;
    }
    return text;
}

// The request line, headers and body of one request, read from the bytes a connection has
// received so far. Consumed bytes are taken off the front of the buffer; what follows stays
// for the next request.
class Reader
{
public:
    // Incomplete asks for more bytes, Ready means req holds a whole request, and Failed means
    // failStatus holds the refusal code and the connection must close.
    enum class Result { Incomplete, Ready, Failed };

    explicit Reader(const EngineOptions &o) : o_(o) {}

    // Runs the phases in one call: when readHead accepts the head and framing moves on to Body or
    // Chunked, bytes already in the buffer are read as body at once instead of waiting for the
    // next arrival.
    Result read(std::string &in)
    {
        if (phase_ == Phase::Head) {
            const Result r = readHead(in);
            if (r != Result::Incomplete || phase_ == Phase::Head)
                return r;
        }
        if (phase_ == Phase::Body)
            return readBody(in);
        if (phase_ == Phase::Chunked)
            return readChunked(in);
        // Phase Done: the request was already complete.
        return Result::Ready;
    }

    // Ready for the next request on the same connection.
    void reset()
    {
        // The input buffer is not touched, so the bytes of a pipelined next request stay for the
        // next read.
        phase_ = Phase::Head;
        req = Request();
        failStatus = 0;
        headDone = false;
        wantsContinue = false;
        keepAlive = true;
        bodyExpected = 0;
        remaining_ = 0;
        decoded_ = 0;
        scanned_ = 0;
    }

    Request req;
    // Status to refuse with, set by fail and also by requestLine for an unsupported version.
    int failStatus = 0;
    bool headDone = false;     // the request line and headers were read and accepted
    // True only for "Expect: 100-continue" with body bytes still to come.
    bool wantsContinue = false;
    // Cleared by "Connection: close", by HTTP/1.0 and by any failure.
    bool keepAlive = true;
    size_t bodyExpected = 0;   // for the body's deadline

private:
    // Head until the blank line, then Body for a Content-Length body, Chunked for chunked coding,
    // or Done.
    enum class Phase { Head, Body, Chunked, Done };

    // Every failure ends the connection: keep-alive is cleared and the phase becomes Done.
    Result fail(int status)
    {
        failStatus = status;
        keepAlive = false;
        phase_ = Phase::Done;
        return Result::Failed;
    }

    Result readHead(std::string &in)
    {
        // Blank lines before a request line are skipped, as clients may send one after a body.
        size_t skip = 0;
        while (skip < in.size() && (in[skip] == '\r' || in[skip] == '\n') && skip < 8)
            ++skip;
        if (skip) {
            in.erase(0, skip);
            // The saved scan position refers to the old buffer start, so it restarts after
            // erasing.
            scanned_ = 0;
        }
        // The search goes on from where the last one stopped: a head that arrives a byte at a
        // time is not read again from its start for every byte.
        size_t end = std::string::npos, endLen = 0;
        // Starting two bytes before the old end catches a terminator split across arrivals: if the
        // buffer ended "...\n\r" and "\n" arrives, the search begins at that '\n'. A head ends at
        // LF LF or LF CR LF, and end lies just past the first LF, so the last header line keeps
        // its line break.
        for (size_t i = in.find('\n', scanned_ > 2 ? scanned_ - 2 : 0); i != std::string::npos; i = in.find('\n', i + 1)) {
            if (i + 1 < in.size() && in[i + 1] == '\n') {
                end = i + 1;
                endLen = 1;
                break;
            }
            if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') {
                end = i + 1;
                endLen = 2;
                break;
            }
            // Past maxHead there is no need to look further; the size checks below refuse such a
            // head.
            if (i > o_.maxHead)
                break;
        }
        if (end == std::string::npos) {
            scanned_ = in.size();
            // Without a terminator, a buffer longer than maxHead can never hold an acceptable
            // head, so it is refused with 431.
            return in.size() > o_.maxHead ? fail(431) : Result::Incomplete;
        }
        scanned_ = 0;
        // Example: "GET / HTTP/1.1\r\nHost: a\r\n\r\n" gives end 25 and endLen 2, so the 25-byte
        // head is split into lines and all 27 bytes leave the buffer.
        if (end + endLen > o_.maxHead)
            return fail(431);
        const std::string head = in.substr(0, end);
        in.erase(0, end + endLen);

        std::vector<std::string> lines;
        for (size_t start = 0; start < head.size();) {
            size_t nl = head.find('\n', start);
            if (nl == std::string::npos)
                nl = head.size();
            std::string line = head.substr(start, nl - start);
            // A trailing CR is dropped, so lines may end in CRLF or a bare LF; a CR anywhere else,
            // or a NUL, refuses the request.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos)
                return fail(400);
            lines.push_back(line);
            start = nl + 1;
        }
        // A version failure leaves failStatus at 505; any other bad request line gives 400.
        if (lines.empty() || !requestLine(lines[0]))
            return failStatus ? fail(failStatus) : fail(400);
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string &line = lines[i];
            if (line.empty() || line[0] == ' ' || line[0] == '\t')
                return fail(400); // folded lines are refused
            // A line with no colon, or an empty name as in ":x", is refused.
            const size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0)
                return fail(400);
            for (size_t k = 0; k < colon; ++k)
                if (!isTchar(static_cast<unsigned char>(line[k])))
                    return fail(400); // also a blank before the colon
            // The value loses its leading and trailing blanks; inner blanks and tabs stay.
            const std::string value = trimOws(line.substr(colon + 1));
            for (const unsigned char c : value)
                if ((c < 0x20 && c != '\t') || c == 0x7F)
                    return fail(400);
            // Names are stored lowercase in arrival order and repeats are kept, so Request::header
            // must be asked with a lowercase name and sees the first one.
            req.headers.emplace_back(lower(line.substr(0, colon)), value);
        }
        return framing();
    }

    bool requestLine(const std::string &line)
    {
        // The line must contain exactly two spaces; any other count, a doubled space included, is
        // refused.
        const size_t sp1 = line.find(' ');
        const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos)
            return false;
        req.method = line.substr(0, sp1);
        req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string version = line.substr(sp2 + 1);
        // Methods run from 1 to 32 token characters; the target must be non-empty visible ASCII
        // without spaces.
        if (req.method.empty() || req.method.size() > 32 || req.target.empty())
            return false;
        for (const char c : req.method)
            if (!isTchar(static_cast<unsigned char>(c)))
                return false;
        for (const unsigned char c : req.target)
            if (c <= 0x20 || c >= 0x7F)
                return false;
        // The version must be exactly eight characters of the form HTTP/d.d.
        if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || version[6] != '.'
            || !std::isdigit(static_cast<unsigned char>(version[5])) || !std::isdigit(static_cast<unsigned char>(version[7])))
            return false;
        // A well-formed version other than 1.0 or 1.1, such as HTTP/2.0, is answered 505 instead
        // of 400.
        if (version[5] != '1' || (version[7] != '0' && version[7] != '1')) {
            failStatus = 505;
            return false;
        }
        req.minor = version[7] - '0';
        // req.target keeps the raw text; only this copy is rewritten.
        std::string target = req.target;
        // absolute-form: the path is what counts
        for (const char *scheme : {"http://", "https://"}) {
            if (lower(target.substr(0, std::strlen(scheme))) == scheme) {
                const size_t slash = target.find('/', std::strlen(scheme));
                target = slash == std::string::npos ? "/" : target.substr(slash);
            }
        }
        // Only OPTIONS may use the asterisk form; every other target must now start with a slash.
        if (target[0] != '/' && !(target == "*" && req.method == "OPTIONS"))
            return false;
        const size_t q = target.find('?');
        // The query stays percent-encoded; only the path is decoded.
        if (q != std::string::npos)
            req.query = target.substr(q + 1);
        return decodePath(target.substr(0, q), &req.path);
    }

    // Checks the headers that decide framing and connection handling, picks the body limit and
    // sets the phase for the body.
    Result framing()
    {
        std::string lengthText, coding;
        int hosts = 0;
        bool hasLength = false, hasCoding = false;
        for (const auto &h : req.headers) {
            if (h.first == "content-length") {
                // "5, 5" is one length; any two different ones are refused
                size_t start = 0;
                for (;;) {
                    const size_t comma = h.second.find(',', start);
                    const std::string one = trimOws(h.second.substr(start, comma == std::string::npos ? comma : comma - start));
                    // At most 15 decimal digits keeps stoull well inside its range; an empty item,
                    // as in "5,,5", is refused.
                    if (one.empty() || one.size() > 15 || one.find_first_not_of("0123456789") != std::string::npos)
                        return fail(400);
                    // Items are compared as numbers, so "5, 005" counts as the single length 5,
                    // and "5, 6" is refused.
                    if (hasLength && std::stoull(one) != std::stoull(lengthText))
                        return fail(400);
                    lengthText = one;
                    hasLength = true;
                    if (comma == std::string::npos)
                        break;
                    start = comma + 1;
                }
            } else if (h.first == "transfer-encoding") {
                // Several Transfer-Encoding headers are joined into one comma list, so "chunked"
                // sent twice becomes "chunked,chunked" and is not accepted below.
                coding += (hasCoding ? "," : "") + lower(h.second);
                hasCoding = true;
            } else if (h.first == "host") {
                ++hosts;
            } else if (h.first == "connection") {
                const std::string v = lower(h.second);
                // Each comma-separated token is checked after lowercasing, so "keep-alive, Close"
                // turns keep-alive off.
                for (size_t start = 0; start <= v.size();) {
                    size_t comma = v.find(',', start);
                    if (comma == std::string::npos)
                        comma = v.size();
                    if (trimOws(v.substr(start, comma - start)) == "close")
                        keepAlive = false;
                    start = comma + 1;
                }
            } else if (h.first == "expect") {
                // A later Expect header replaces the result of an earlier one.
                wantsContinue = lower(h.second) == "100-continue";
            }
        }
        // HTTP/1.0 connections always close after one answer.
        if (req.minor == 0)
            keepAlive = false;
        // HTTP/1.1 needs exactly one Host header; HTTP/1.0 may have none but not two.
        if ((req.minor == 1 && hosts != 1) || hosts > 1)
            return fail(400);
        // Chunked coding together with Content-Length, or in an HTTP/1.0 request, is refused.
        if (hasCoding && (hasLength || req.minor == 0))
            return fail(400);
        const std::string type = lower(req.header("content-type"));
        // Form bodies get their own limit, chosen by a prefix test, so a parameter after the type
        // such as "; charset=utf-8" still counts.
        limit_ = type.compare(0, 33, "application/x-www-form-urlencoded") == 0 ? o_.maxForm : o_.maxBody;
        // From here on the head counts as accepted, so the later refusals 501 and 413 still carry
        // the request into the log.
        headDone = true;
        if (hasCoding) {
            // Only a lone "chunked" coding is supported; "gzip, chunked" or any other value gets
            // 501.
            if (trimOws(coding) != "chunked")
                return fail(501);
            phase_ = Phase::Chunked;
            chunk_ = ChunkState::Size;
            // The real length is unknown, so the body deadline is sized for the largest allowed
            // body.
            bodyExpected = limit_;
            return Result::Incomplete;
        }
        const unsigned long long length = hasLength ? std::stoull(lengthText) : 0;
        if (length > limit_)
            return fail(413);
        remaining_ = size_t(length);
        bodyExpected = remaining_;
        // With no body there is nothing to continue, so no 100 Continue is sent.
        wantsContinue = wantsContinue && remaining_ > 0;
        // No Content-Length, or a length of 0, makes the request Ready at once.
        phase_ = remaining_ ? Phase::Body : Phase::Done;
        return remaining_ ? Result::Incomplete : Result::Ready;
    }

    // Takes at most the bytes still owed; anything beyond them stays in the buffer as the start of
    // the next request.
    Result readBody(std::string &in)
    {
        const size_t n = std::min(remaining_, in.size());
        req.body.append(in, 0, n);
        in.erase(0, n);
        remaining_ -= n;
        if (remaining_)
            return Result::Incomplete;
        phase_ = Phase::Done;
        return Result::Ready;
    }

    // Size reads a chunk-size line, Data copies chunk bytes, DataEnd expects the line break after
    // them, and Trailer reads trailer lines until a blank one.
    enum class ChunkState { Size, Data, DataEnd, Trailer };

    Result readChunked(std::string &in)
    {
        for (;;) {
            if (chunk_ == ChunkState::Size || chunk_ == ChunkState::Trailer) {
                // Size and trailer lines are taken whole; a line still unfinished after kChunkLine
                // bytes is refused.
                const size_t nl = in.find('\n');
                if (nl == std::string::npos)
                    return in.size() > kChunkLine ? fail(400) : Result::Incomplete;
                std::string line = in.substr(0, nl);
                in.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (chunk_ == ChunkState::Trailer) {
                    // Trailer lines are counted with two bytes for their line break and then
                    // discarded; together they may not exceed maxHead.
                    trailer_ += line.size() + 2;
                    if (trailer_ > o_.maxHead)
                        return fail(431);
                    if (line.empty()) {
                        phase_ = Phase::Done;
                        return Result::Ready;
                    }
                    continue;
                }
                // Chunk extensions after ';' are ignored: "1a;x=y" gives the digits "1a", a chunk
                // of 26 bytes.
                const size_t semi = line.find(';');
                const std::string digits = trimOws(line.substr(0, semi));
                // At most eight hex digits keep the size within 32 bits, so stoul cannot overflow.
                if (digits.empty() || digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    return fail(400);
                const size_t size = std::stoul(digits, nullptr, 16);
                // The limit applies to the decoded total over all chunks and is checked before any
                // byte of this chunk is taken.
                if (decoded_ + size > limit_)
                    return fail(413);
                remaining_ = size;
                // A zero size ends the data and switches to the trailer.
                chunk_ = size ? ChunkState::Data : ChunkState::Trailer;
                trailer_ = 0;
                continue;
            }
            if (chunk_ == ChunkState::Data) {
                const size_t n = std::min(remaining_, in.size());
                req.body.append(in, 0, n);
                in.erase(0, n);
                remaining_ -= n;
                decoded_ += n;
                if (remaining_)
                    return Result::Incomplete;
                chunk_ = ChunkState::DataEnd;
            }
            // the line break after a chunk's data
            if (in.empty())
                return Result::Incomplete;
            // Either LF or CRLF ends a chunk's data; any other byte there is a framing error.
            if (in[0] == '\n') {
                in.erase(0, 1);
            } else if (in[0] == '\r') {
                // A lone CR may be the first half of CRLF, so the reader waits for one more byte.
                if (in.size() < 2)
                    return Result::Incomplete;
                if (in[1] != '\n')
                    return fail(400);
                in.erase(0, 2);
            } else {
                return fail(400);
            }
            chunk_ = ChunkState::Size;
        }
    }

    // Refers to options owned elsewhere (the engine's), so the Reader must not outlive them.
    const EngineOptions &o_;
    Phase phase_ = Phase::Head;
    ChunkState chunk_ = ChunkState::Size;
    // Body limit chosen in framing: maxForm or maxBody.
    size_t limit_ = 0;
    // Bytes still owed for a Content-Length body or for the current chunk.
    size_t remaining_ = 0;
    // Chunk data decoded so far, checked against the limit.
    size_t decoded_ = 0;
    size_t trailer_ = 0;
    // Buffer length already searched for the end of the head.
    size_t scanned_ = 0;
};

// Completes an answer: the error text of a bare refusal, and the status line and headers.
std::string responseHead(Response &res, bool head, bool close)
{
    // A refusal with no content of its own gets a short text body: status 404 gets "404\n" as
    // text/plain.
    if (res.status >= 400 && res.body.empty() && res.fileFd < 0) {
        res.body = std::to_string(res.status) + "\n";
        res.contentType = "text/plain";
    }
    // Content-Length is the full length even for HEAD, whose body is left out below.
    const uint64_t length = res.fileFd >= 0 ? uint64_t(res.fileLength) : res.body.size();
    // The status line always says HTTP/1.1, also for HTTP/1.0 requests.
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
    out += "Date: " + httpDate() + "\r\n";
    if (!res.contentType.empty())
        out += "Content-Type: " + res.contentType + "\r\n";
    for (const auto &h : res.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "Content-Length: " + std::to_string(length) + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    // A file body is not copied here; the caller sends it after the head.
    if (!head && res.fileFd < 0)
        out += res.body;
    return out;
}

long long msSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Numeric text of an IPv4 or IPv6 peer address; any other family gives empty text.
std::string addressOf(const sockaddr_storage &a)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&a)->sin_addr, text, sizeof text);
    else if (a.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(&a)->sin6_addr, text, sizeof text);
    return text;
}

// Idle waits for a request, Head and Body are reading one, Working is with a worker, Delayed holds
// a finished answer until its delay ends, Writing sends it, and Lingering drains input before
// closing.
enum class State { Idle, Head, Body, Working, Delayed, Writing, Lingering };

struct Conn {
    Conn(int f, uint64_t i, std::string a, const EngineOptions &o) : fd(f), id(i), address(std::move(a)), reader(o) {}
    int fd;
    uint64_t id;
    std::string address;
    // True while this connection holds a slot in the per-address count, so closeFd releases it
    // only once.
    bool counted = false;
    State state = State::Idle;
    // When tick acts on the connection; its meaning follows the state: idle, head, body, write
    // stall, delay or linger.
    Clock::time_point deadline;
    Reader reader;
    // Received bytes not yet consumed by the reader, including any pipelined requests.
    std::string in;
    // the answer being sent
    Response res;
    std::unique_ptr<Request> req; // for the log line
    // Response head, plus the text body unless a file is sent; outPos is how much of it has gone
    // out.
    std::string out;
    size_t outPos = 0;
    // File position that sendfile advances.
    off_t fileOffset = 0;
    bool close = false;
    bool head = false;
    // Body bytes sent, for the log; the head is not counted.
    uint64_t sent = 0;
    // Body bytes inside out, added to sent once out is fully written.
    size_t bodyInOut = 0;
    Clock::time_point started;
    // Set once the answer is logged, so drop does not log it a second time.
    bool logged = false;
    size_t lingered = 0;
};

struct Loop;

// One request for a worker, with the loop to answer to and the fd plus id that identify the
// connection.
struct Task {
    Loop *loop;
    int fd;
    uint64_t id;
    Request req;
};

// A handled request on its way back; the id lets the loop reject an answer whose fd was closed and
// reused meanwhile.
struct Done {
    int fd;
    uint64_t id;
    Request req;
    Response res;
};

} // namespace

struct Engine::Impl {
    EngineOptions o;
    Handler handler;
    Logger logger;
    int listenFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> nextId{1};
    // Replaced in the Engine constructor by a value derived from the descriptor limit.
    size_t maxConns = 1000;
    // Open connections across all loops, counted from accept until closeFd or loop teardown.
    std::atomic<size_t> conns{0};
    // Round-robin counter choosing the loop that gets the next accepted connection.
    std::atomic<size_t> nextLoop{0};

    std::mutex addrMutex;
    // Open connections per peer address; entries are removed when they reach zero.
    std::unordered_map<std::string, int> perAddress;

    std::mutex taskMutex;
    std::condition_variable taskCv;
    std::deque<Task> tasks;
    // Set when run ends; workers then finish the queued tasks and exit.
    bool tasksClosed = false;

    std::vector<std::unique_ptr<Loop>> loops;

    bool admit(const std::string &address);
    void release(const std::string &address);
    void worker();
    void respond(const Request &req, Response &res);
    void log(const std::string &address, const Request *req, const Response &res, uint64_t bytes, long long ms)
    {
        if (logger)
            logger(address, req, res, bytes, ms);
    }
};

namespace {

struct Loop {
    Engine::Impl *e;
    int ep = -1;
    int wake = -1;
    int spare = -1; // given up to accept and close a connection when file descriptors run out
    std::unordered_map<int, std::unique_ptr<Conn>> conns;
    // Guards both done and incoming, which other threads fill.
    std::mutex doneMutex;
    std::vector<Done> done;
    std::vector<std::pair<int, std::string>> incoming; // connections accepted by another loop

    explicit Loop(Engine::Impl *engine) : e(engine)
    {
        ep = ::epoll_create1(EPOLL_CLOEXEC);
        wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // A descriptor held in reserve for the accept path when the process runs out of them.
        spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wake;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, wake, &ev);
    }

    ~Loop()
    {
        for (auto &c : conns)
            closeFd(*c.second);
        // Connections handed over but never adopted still hold a descriptor and both counts, which
        // are given back here.
        for (auto &a : incoming) {
            ::close(a.first);
            e->release(a.second);
            --e->conns;
        }
        ::close(ep);
        ::close(wake);
        if (spare >= 0)
            ::close(spare);
    }

    // Called from worker threads: queues the answer and wakes this loop's epoll_wait through the
    // eventfd.
    void post(Done d)
    {
        {
            std::lock_guard<std::mutex> lock(doneMutex);
            done.push_back(std::move(d));
        }
        notify();
    }

    void notify()
    {
        // eventfd adds written values to a counter, so several posts before one read need only one
        // wakeup.
        const uint64_t one = 1;
        ssize_t n = ::write(wake, &one, sizeof one);
        (void)n;
    }

    // Replaces the connection's whole event set; events left out are no longer reported, though
    // epoll still reports errors and hangups.
    void watch(Conn &c, uint32_t events)
    {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = c.fd;
        ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
    }

    // The Conn stays in the map; drop removes it.
    void closeFd(Conn &c)
    {
        if (c.counted)
            e->release(c.address);
        c.counted = false;
        ::close(c.fd);
        --e->conns;
    }

    void drop(Conn &c)
    {
        // A connection that ends in the middle of writing gets its partial answer logged with the
        // bytes that went out.
        if (c.req && !c.logged && c.state == State::Writing) {
            c.logged = true;
            e->log(c.address, c.req.get(), c.res, c.sent, msSince(c.started));
        }
        const int fd = c.fd;
        closeFd(c);
        conns.erase(fd); // c is gone
    }

    void run()
    {
        epoll_event ev{};
        // Every loop watches the listening socket; EPOLLEXCLUSIVE keeps the kernel from waking
        // every loop for one new connection.
        ev.events = EPOLLIN | EPOLLEXCLUSIVE;
        ev.data.fd = e->listenFd;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, e->listenFd, &ev);
        epoll_event events[256];
        auto lastTick = Clock::now();
        while (!e->stopping) {
            const int n = ::epoll_wait(ep, events, 256, kTickMs);
            // Any epoll_wait error other than an interrupt stops this loop.
            if (n < 0 && errno != EINTR)
                break;
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == e->listenFd) {
                    accept();
                } else if (fd == wake) {
                    uint64_t v;
                    ssize_t r = ::read(wake, &v, sizeof v);
                    (void)r;
                    finished();
                } else {
                    const auto it = conns.find(fd);
                    if (it != conns.end())
                        event(*it->second, events[i].events);
                }
            }
            // Deadlines are checked at most once per tick, even when events keep epoll_wait
            // returning early.
            const auto now = Clock::now();
            if (now - lastTick >= std::chrono::milliseconds(kTickMs)) {
                lastTick = now;
                tick(now);
            }
        }
        ::epoll_ctl(ep, EPOLL_CTL_DEL, e->listenFd, nullptr);
    }

    void accept()
    {
        // At most 64 accepts per readiness event; the listening socket stays ready, so the rest
        // are taken on later rounds.
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage a{};
            socklen_t len = sizeof a;
            const int fd = ::accept4(e->listenFd, reinterpret_cast<sockaddr *>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if ((errno == EMFILE || errno == ENFILE) && spare >= 0) {
                    // No descriptor left: take the waiting connection and close it, so it does
                    // not stay ready for ever.
                    ::close(spare);
                    const int f = ::accept(e->listenFd, nullptr, nullptr);
                    if (f >= 0)
                        ::close(f);
                    // If reopening fails, spare becomes -1 and this path is not taken again.
                    spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                    continue;
                }
                return;
            }
            const std::string address = addressOf(a);
            // Over the total or per-address limit, the client gets a fixed 503 sent without
            // waiting; if the socket cannot take it at once, the connection is simply closed.
            if (e->conns >= e->maxConns || !e->admit(address)) {
                static const char busy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                                           "Content-Length: 4\r\nConnection: close\r\n\r\n503\n";
                ssize_t r = ::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                (void)r;
                ::close(fd);
                continue;
            }
            ++e->conns;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Connections are shared out in turn, so every loop (and core) gets its part even
            // when one loop accepts them all.
            Loop *target = e->loops[e->nextLoop++ % e->loops.size()].get();
            // A connection for another loop is queued under that loop's doneMutex and the loop is
            // woken; its finished adopts it.
            if (target == this) {
                adopt(fd, address);
            } else {
                {
                    std::lock_guard<std::mutex> lock(target->doneMutex);
                    target->incoming.emplace_back(fd, address);
                }
                target->notify();
            }
        }
    }

    void adopt(int fd, std::string address)
    {
        auto c = std::make_unique<Conn>(fd, e->nextId++, std::move(address), e->o);
        // From here on, closeFd gives the address slot back.
        c->counted = true;
        // The first request must start within idleMs.
        c->deadline = Clock::now() + std::chrono::milliseconds(e->o.idleMs);
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
            closeFd(*c);
            return;
        }
        conns.emplace(fd, std::move(c));
    }

    void event(Conn &c, uint32_t ev)
    {
        switch (c.state) {
        case State::Idle:
        case State::Head:
        case State::Body:
            receive(c);
            break;
        case State::Writing:
            if (ev & (EPOLLERR | EPOLLHUP))
                drop(c);
            else
                send(c);
            break;
        case State::Lingering:
            linger(c);
            break;
        case State::Working:
        case State::Delayed:
            // the peer went away while its answer was being made
            if (ev & (EPOLLERR | EPOLLHUP))
                drop(c);
            else
                watch(c, 0);
            break;
        }
    }

    void receive(Conn &c)
    {
        char buf[kRecvChunk];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        // Zero means the peer closed its side; any error other than EAGAIN or EINTR also ends the
        // connection.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            drop(c);
            return;
        }
        if (n < 0)
            return;
        c.in.append(buf, size_t(n));
        parse(c);
    }

    // Reads what has arrived; hands a complete request to the workers or refuses it.
    void parse(Conn &c)
    {
        const auto now = Clock::now();
        // The head timer starts with the first byte of a request, not when the connection becomes
        // idle.
        if (c.state == State::Idle && !c.in.empty()) {
            c.state = State::Head;
            c.deadline = now + std::chrono::milliseconds(e->o.headMs);
        }
        if (c.state == State::Idle)
            return;
        const bool hadHead = c.reader.headDone;
        const Reader::Result r = c.reader.read(c.in);
        // The head was accepted in this call and body bytes are still due, so the deadline becomes
        // bodyMs plus one second per bodyRate bytes: 1,000,000 expected bytes at a rate of 100,000
        // give 10 extra seconds.
        if (!hadHead && c.reader.headDone && r == Reader::Result::Incomplete) {
            c.state = State::Body;
            c.deadline = now + std::chrono::milliseconds(e->o.bodyMs)
                         + std::chrono::seconds(c.reader.bodyExpected / std::max<size_t>(1, e->o.bodyRate));
            if (c.reader.wantsContinue) {
                static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
                // Sent once without waiting; a short write is not retried.
                ssize_t w = ::send(c.fd, cont, sizeof cont - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                (void)w;
            }
        }
        if (r == Reader::Result::Incomplete)
            return;
        c.started = now;
        if (r == Reader::Result::Failed) {
            Response res;
            res.status = c.reader.failStatus;
            std::unique_ptr<Request> req;
            // Only a request whose head was accepted goes to the log; an unreadable one is
            // answered without a request.
            if (c.reader.headDone) {
                c.reader.req.remoteAddr = c.address;
                req = std::make_unique<Request>(std::move(c.reader.req));
            }
            // The connection closes after a refusal, so the remaining input is discarded.
            c.in.clear();
            answer(c, std::move(res), std::move(req), true);
            return;
        }
        c.state = State::Working;
        // Only hangups are watched while the handler runs, so new bytes wait in the socket and in
        // c.in until the answer is out.
        watch(c, EPOLLRDHUP);
        c.reader.req.remoteAddr = c.address;
        // The id travels with the task so finished can tell this connection from a later one on
        // the same fd.
        Task t{this, c.fd, c.id, std::move(c.reader.req)};
        {
            std::lock_guard<std::mutex> lock(e->taskMutex);
            e->tasks.push_back(std::move(t));
        }
        e->taskCv.notify_one();
    }

    void finished()
    {
        std::vector<Done> list;
        std::vector<std::pair<int, std::string>> adopted;
        {
            std::lock_guard<std::mutex> lock(doneMutex);
            list.swap(done);
            adopted.swap(incoming);
        }
        // New connections from other loops are adopted before answers are matched.
        for (auto &a : adopted)
            adopt(a.first, std::move(a.second));
        for (Done &d : list) {
            const auto it = conns.find(d.fd);
            if (it == conns.end() || it->second->id != d.id || it->second->state != State::Working)
                continue; // the connection ended meanwhile; the answer's file closes with it
            Conn &c = *it->second;
            // The body is emptied before the request is kept for the log line.
            d.req.body.clear();
            auto req = std::make_unique<Request>(std::move(d.req));
            // An answer with delayMs stays parked in the connection; tick sends it once the
            // deadline passes.
            if (d.res.delayMs > 0) {
                c.state = State::Delayed;
                c.deadline = Clock::now() + std::chrono::milliseconds(d.res.delayMs);
                c.res = std::move(d.res);
                c.req = std::move(req);
                continue;
            }
            answer(c, std::move(d.res), std::move(req), false);
        }
    }

    // Starts sending an answer; a refused request (failed) closes its connection afterwards.
    void answer(Conn &c, Response res, std::unique_ptr<Request> req, bool failed)
    {
        // A 400 answer from the handler also closes, as does a request without keep-alive or an
        // engine that is stopping.
        c.close = failed || res.status == 400 || !c.reader.keepAlive || e->stopping;
        c.head = req && req->method == "HEAD";
        c.res = std::move(res);
        c.req = std::move(req);
        c.out = responseHead(c.res, c.head, c.close);
        // For a HEAD request or a file answer, out holds no body bytes.
        c.bodyInOut = c.head || c.res.fileFd >= 0 ? 0 : c.res.body.size();
        c.outPos = 0;
        c.fileOffset = 0;
        c.sent = 0;
        c.logged = false;
        // HEAD sends no file content, so the file is closed at once; the Content-Length in out
        // already carries its length.
        if (c.head && c.res.fileFd >= 0) {
            ::close(c.res.fileFd);
            c.res.fileFd = -1;
        }
        c.state = State::Writing;
        // Write-stall deadline: the answer must make progress within writeStallMs.
        c.deadline = Clock::now() + std::chrono::milliseconds(e->o.writeStallMs);
        send(c);
    }

    void send(Conn &c)
    {
        size_t turn = 0;
        bool progress = false;
        // The head and text body go out at most kSendTurn bytes per call, so a 3 MiB text body
        // takes at least three EPOLLOUT rounds and other connections on this loop are served
        // between them.
        while (c.outPos < c.out.size() && turn < kSendTurn) {
            const ssize_t n = ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return wantWrite(c, progress);
            if (n <= 0)
                return drop(c);
            c.outPos += size_t(n);
            turn += size_t(n);
            progress = true;
        }
        if (c.outPos >= c.out.size()) {
            c.sent += c.bodyInOut;
            c.out.clear();
            c.outPos = 0;
        }
        // The file follows only after out is fully sent, in pieces that also stay within the turn.
        while (c.out.empty() && c.res.fileFd >= 0 && c.fileOffset < c.res.fileLength && turn < kSendTurn) {
            const size_t piece = size_t(std::min<off_t>(c.res.fileLength - c.fileOffset, off_t(kSendTurn - turn)));
            const ssize_t n = ::sendfile(c.fd, c.res.fileFd, &c.fileOffset, piece);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return wantWrite(c, progress);
            if (n <= 0)
                return drop(c); // an error, or the file shrank under us: the answer ends short
            c.sent += uint64_t(n);
            turn += size_t(n);
            progress = true;
        }
        if (!c.out.empty() || (c.res.fileFd >= 0 && c.fileOffset < c.res.fileLength))
            return wantWrite(c, progress); // others get a turn first
        complete(c);
    }

    // The stall deadline moves only when this call sent something; a client that reads nothing is
    // dropped by tick after writeStallMs.
    void wantWrite(Conn &c, bool progress)
    {
        if (progress)
            c.deadline = Clock::now() + std::chrono::milliseconds(e->o.writeStallMs);
        watch(c, EPOLLOUT);
    }

    // The answer is out: log it, then wait for the next request, or close.
    void complete(Conn &c)
    {
        e->log(c.address, c.req.get(), c.res, c.sent, msSince(c.started));
        c.logged = true;
        // Resetting the response closes any file it still holds.
        c.res = Response();
        c.req.reset();
        if (c.close) {
            // What the client still sends is read and dropped for a moment, so that closing
            // does not reset the connection before it has read the answer.
            ::shutdown(c.fd, SHUT_WR);
            // Lingering ends on end of input, after kLingerBytes of input, or at the kLingerMs
            // deadline.
            c.state = State::Lingering;
            c.deadline = Clock::now() + std::chrono::milliseconds(kLingerMs);
            c.lingered = 0;
            watch(c, EPOLLIN | EPOLLRDHUP);
            return;
        }
        // Any bytes after this request stay in c.in for the next one.
        c.reader.reset();
        c.state = State::Idle;
        c.deadline = Clock::now() + std::chrono::milliseconds(e->o.idleMs);
        watch(c, EPOLLIN | EPOLLRDHUP);
        // They must be parsed now, as epoll reports no new input for bytes already received.
        if (!c.in.empty())
            parse(c); // a request sent before this answer
    }

    void linger(Conn &c)
    {
        char buf[kRecvChunk];
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // An error or end of input drops the connection, as does passing kLingerBytes.
        c.lingered += n > 0 ? size_t(n) : 0;
        if (n <= 0 || c.lingered > kLingerBytes)
            drop(c);
    }

    void tick(Clock::time_point now)
    {
        std::vector<int> late;
        // Connections with a worker have no deadline; they wait for their answer however long the
        // handler takes.
        for (auto &p : conns)
            if (now >= p.second->deadline && p.second->state != State::Working)
                late.push_back(p.first);
        for (const int fd : late) {
            const auto it = conns.find(fd);
            if (it == conns.end())
                continue;
            Conn &c = *it->second;
            // A Delayed connection past its deadline is not dropped but gets its parked answer.
            if (c.state == State::Delayed) {
                answer(c, std::move(c.res), std::move(c.req), false);
            } else if (c.state == State::Head || c.state == State::Body) {
                // the request did not arrive in time
                ::shutdown(c.fd, SHUT_RDWR);
                drop(c);
            } else {
                // Idle, Writing and Lingering connections past their deadline are closed.
                drop(c);
            }
        }
    }
};

} // namespace

// Closes its own file, then takes over the other's descriptor and sets the source's to -1, so the
// source's destructor does not close it.
Response &Response::operator=(Response &&o) noexcept
{
    if (this != &o) {
        if (fileFd >= 0)
            ::close(fileFd);
        status = o.status;
        contentType = std::move(o.contentType);
        headers = std::move(o.headers);
        body = std::move(o.body);
        fileFd = o.fileFd;
        fileLength = o.fileLength;
        delayMs = o.delayMs;
        logPath = std::move(o.logPath);
        o.fileFd = -1;
    }
    return *this;
}

// A Response owns its file: destroying it closes the descriptor.
Response::~Response()
{
    if (fileFd >= 0)
        ::close(fileFd);
}

// An earlier file is closed first; the body is cleared because a set fileFd makes the file the
// content.
void Response::setFile(int fd, off_t length, const std::string &type)
{
    if (fileFd >= 0)
        ::close(fileFd);
    fileFd = fd;
    fileLength = length;
    contentType = type;
    body.clear();
}

// Leaves fileFd as it is; while one is set, the file is sent instead of this text.
void Response::setText(const std::string &text, const std::string &type)
{
    body = text;
    contentType = type;
}

// Linear search for an exact match; names are stored lowercase, so the argument must be lowercase.
// An absent header and an empty value both give an empty string.
std::string Request::header(const char *name) const
{
    for (const auto &h : headers)
        if (h.first == name)
            return h.second;
    return std::string();
}

// Counts the connection for its address; addresses listed in trustedProxies are counted too but
// never refused. With perAddress 2, a third connection from one address is refused until release
// brings the count below 2.
bool Engine::Impl::admit(const std::string &address)
{
    const bool trusted = std::find(o.trustedProxies.begin(), o.trustedProxies.end(), address) != o.trustedProxies.end();
    std::lock_guard<std::mutex> lock(addrMutex);
    const auto it = perAddress.find(address);
    if (!trusted && it != perAddress.end() && it->second >= o.perAddress)
        return false;
    ++perAddress[address];
    return true;
}

// Erasing at zero keeps the map from growing with every address ever seen.
void Engine::Impl::release(const std::string &address)
{
    std::lock_guard<std::mutex> lock(addrMutex);
    const auto it = perAddress.find(address);
    if (it != perAddress.end() && --it->second <= 0)
        perAddress.erase(it);
}

// Any exception from the handler replaces whatever it set with a plain 500; the assignment also
// closes a file the handler had attached.
void Engine::Impl::respond(const Request &req, Response &res)
{
    try {
        handler(req, res);
    } catch (...) {
        res = Response();
        res.status = 500;
    }
}

void Engine::Impl::worker()
{
    for (;;) {
        Task t;
        {
            std::unique_lock<std::mutex> lock(taskMutex);
            taskCv.wait(lock, [this] { return tasksClosed || !tasks.empty(); });
            // Only a closed and empty queue ends the worker, so tasks queued before shutdown are
            // still handled.
            if (tasks.empty())
                return;
            t = std::move(tasks.front());
            tasks.pop_front();
        }
        Response res;
        respond(t.req, res);
        // The answer goes back to the loop that owns the connection.
        t.loop->post(Done{t.fd, t.id, std::move(t.req), std::move(res)});
    }
}

Engine::Engine(EngineOptions options, Handler handler, Logger logger) : d(new Impl)
{
    d->o = std::move(options);
    d->handler = std::move(handler);
    d->logger = std::move(logger);
    rlimit rl{};
    // Connections may use the descriptor limit minus 100, or half of it when the limit is small:
    // 1024 gives 924 and 150 gives 75. With no limit, or when the query fails, the cap is 100000.
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        d->maxConns = rl.rlim_cur > 200 ? size_t(rl.rlim_cur) - 100 : size_t(rl.rlim_cur) / 2;
    else
        d->maxConns = 100000;
}

Engine::~Engine()
{
    if (d->listenFd >= 0)
        ::close(d->listenFd);
}

// Resolves host, where empty means every local address, and keeps the first address that binds and
// listens. Port 0 lets the system choose; the port in use is returned, or -1 on failure.
int Engine::bind(const std::string &host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
        return -1;
    int fd = -1;
    for (addrinfo *a = list; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 4096) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0)
        return -1;
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    d->listenFd = fd;
    // The actual port is read back with getsockname.
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port
                                         : reinterpret_cast<sockaddr_in *>(&a)->sin_port);
}

// Blocks until stop: loop 0 runs on the calling thread, and further loops and the workers run on
// their own threads.
bool Engine::run()
{
    if (d->listenFd < 0)
        return false;
    d->tasksClosed = false;
    // At least one loop and one worker, even for zero or negative option values.
    for (int i = 0; i < std::max(1, d->o.loops); ++i)
        d->loops.push_back(std::make_unique<Loop>(d.get()));
    std::vector<std::thread> threads;
    for (int i = 0; i < std::max(1, d->o.workers); ++i)
        threads.emplace_back([this] { d->worker(); });
    for (size_t i = 1; i < d->loops.size(); ++i)
        threads.emplace_back([this, i] { d->loops[i]->run(); });
    d->loops[0]->run();
    {
        std::lock_guard<std::mutex> lock(d->taskMutex);
        // Workers are released only after loop 0 returns; before they are joined they drain the
        // queue, posting to loops that no longer run.
        d->tasksClosed = true;
    }
    d->taskCv.notify_all();
    for (auto &t : threads)
        t.join();
    d->tasks.clear();
    // Loops are destroyed last, closing their connections and the files of answers never
    // delivered.
    d->loops.clear();
    return true;
}

void Engine::stop()
{
    // Only a flag: run returns once every loop sees it and the workers have drained the queue.
    d->stopping = true;
    // the loops look at the flag at least every tick
}

std::string Engine::serveBytes(const std::string &bytes, const std::string &address)
{
    // Runs the whole byte string through Reader and the handler on this thread and returns the
    // answers one after another, as if a client sent it and closed. Delays are not applied; file
    // bodies are read into the output with pread, and a short read ends the output there.
    std::string in = bytes, out;
    Reader reader(d->o);
    for (;;) {
        const bool hadHead = reader.headDone;
        const Reader::Result r = reader.read(in);
        // 100 Continue is written into the output just as the socket path sends it.
        if (!hadHead && reader.headDone && reader.wantsContinue && r == Reader::Result::Incomplete)
            out += "HTTP/1.1 100 Continue\r\n\r\n";
        if (r == Reader::Result::Incomplete)
            return out; // the client ended the connection
        reader.req.remoteAddr = address;
        Response res;
        const bool failed = r == Reader::Result::Failed;
        if (failed)
            res.status = reader.failStatus;
        else
            d->respond(reader.req, res);
        // The same closing rule as answer, minus the stopping flag.
        const bool close = failed || res.status == 400 || !reader.keepAlive;
        const bool head = !failed && reader.req.method == "HEAD";
        out += responseHead(res, head, close);
        uint64_t sent = head ? 0 : res.body.size();
        if (res.fileFd >= 0 && !head) {
            char buf[65536];
            off_t off = 0;
            while (off < res.fileLength) {
                const ssize_t n = ::pread(res.fileFd, buf, size_t(std::min<off_t>(sizeof buf, res.fileLength - off)), off);
                if (n <= 0)
                    return out;
                out.append(buf, size_t(n));
                off += n;
            }
            sent = uint64_t(off);
        }
        reader.req.body.clear();
        // Logged with a duration of 0; the request pointer is null when the head was never
        // accepted.
        d->log(address, reader.headDone ? &reader.req : nullptr, res, sent, 0);
        if (close)
            return out;
        reader.reset();
    }
}

} // namespace http
} // namespace vendor
