#pragma once
#include "accounts.h"
#include "datafolder.h"
#include "token.h"

#include <memory>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace vendor {

struct ServerOptions {
    int threads = 64;
    int tokenSeconds = 30 * 60;
    size_t maxBody = 64 * 1024;
    size_t maxHeader = 16 * 1024; // request line and headers
    int readTimeoutMs = 5000;      // a read that stalls this long ends the connection
    int writeTimeoutMs = 20000;    // a write that stalls this long ends the connection
    int keepAliveMs = 5000;        // an idle connection is closed after this
};

// The vendor's web server over a data folder: the catalogue and purchase exchanges, the
// download descriptor and files behind signed tokens, the notices and the static pages.
class VendorServer
{
public:
    VendorServer(DataFolder &data, ServerOptions options = {});
    ~VendorServer();

    // Binds; returns the port (a free one for port 0) or -1.
    int bind(const std::string &host, int port);
    bool run();   // serves until stop()
    void stop();
    // Handles the bytes of one connection on the calling thread and returns what the server
    // wrote back (fuzzing; needs bind() first).
    std::string serveBytes(const std::string &request);

private:
    void routes();
    bool preRoute(const httplib::Request &req, httplib::Response &res);
    void catalogue(const httplib::Request &req, httplib::Response &res);
    void purchase(const httplib::Request &req, httplib::Response &res);
    void descriptor(const httplib::Request &req, httplib::Response &res);
    bool stillAllowed(const Grant &grant);
    void tokenFile(const std::string &token, const std::string &name, httplib::Response &res);
    void staticFile(const httplib::Request &req, httplib::Response &res);
    void notice(const char *name, const httplib::Request &req, httplib::Response &res);
    std::string base(const httplib::Request &req);
    void log(const httplib::Request &req, const httplib::Response &res);

    DataFolder &data_;
    ServerOptions options_;
    Accounts accounts_;
    LoginGuard guard_;
    std::unique_ptr<httplib::Server> svr_;
    std::string host_;
    int port_ = 0;
};

} // namespace vendor
