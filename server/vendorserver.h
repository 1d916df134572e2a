#pragma once
#include "accounts.h"
#include "datafolder.h"
#include "httpengine.h"
#include "token.h"

#include <memory>
#include <string>

namespace vendor {

struct ServerOptions {
    int tokenSeconds = 30 * 60;
    int lockoutDelayMs = 2000; // answers for a much-guessed account to addresses that have not failed
    http::EngineOptions engine;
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
    // wrote back (fuzzing).
    std::string serveBytes(const std::string &request);

private:
    void handle(const http::Request &req, http::Response &res);
    void catalogue(const http::Request &req, http::Response &res);
    void purchase(const http::Request &req, http::Response &res);
    void descriptor(const http::Request &req, http::Response &res);
    bool stillAllowed(const Grant &grant);
    void tokenFile(const std::string &token, const std::string &name, http::Response &res);
    void staticFile(const http::Request &req, http::Response &res);
    void notice(const char *name, const http::Request &req, http::Response &res);
    std::string base(const http::Request &req);
    void log(const std::string &address, const http::Request *req, const http::Response &res, uint64_t bytes,
             long long ms);

    DataFolder &data_;
    ServerOptions options_;
    Accounts accounts_;
    LoginGuard guard_;
    std::unique_ptr<http::Engine> engine_;
    std::string host_;
    int port_ = 0;
};

} // namespace vendor
