// lexorin-server: the vendor's web server.
//   lexorin-server --data DIR --listen HOST:PORT [--trusted-proxy ADDRESS]...
//   lexorin-server passwd DIR ACCOUNT IDS        (the password comes on standard input)
#include "accounts.h"
#include "datafolder.h"
#include "vendorserver.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

// Prints both command forms and returns 2, the exit status for an unknown argument or a missing
// --data or --listen.
int usage()
{
    std::fprintf(stderr, "usage: lexorin-server --data DIR --listen HOST:PORT [--trusted-proxy ADDRESS]...\n"
                         "       lexorin-server passwd DIR ACCOUNT IDS   (password on standard input; IDS: 1,3 or *)\n");
    return 2;
}

int passwd(const std::string &dir, const std::string &account, const std::string &ids)
{
    struct stat st;
    // DIR must already be a folder; nothing is opened for a path that is missing or names a file.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "lexorin-server: %s is not a folder\n", dir.c_str());
        return 1;
    }
    std::string password;
    // Only the first line of standard input is read; dropping a trailing carriage return makes a
    // CR LF line give the same password as an LF one.
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    std::string error;
    vendor::Accounts accounts(std::make_unique<vendor::SqliteAccountStore>(vendor::DataFolder(dir).accountsPath()));
    if (!accounts.set(account, password, ids, &error)) {
        std::fprintf(stderr, "lexorin-server: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// Splits at the last colon so an IPv6 host keeps its own colons, then strips one pair of brackets:
// "[::1]:8080" gives host "::1" and port 8080. A leading colon is refused, and at most five digits
// keep stoi from overflowing before the 65535 check; port 0 passes.
bool splitListen(const std::string &listen, std::string *host, int *port)
{
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string h = listen.substr(0, colon);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    const std::string p = listen.substr(colon + 1);
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *port = std::stoi(p);
    *host = h;
    return *port <= 65535;
}

int serve(const std::string &dir, const std::string &listen, const std::vector<std::string> &proxies)
{
    std::string host;
    int port = 0;
    if (!splitListen(listen, &host, &port)) {
        std::fprintf(stderr, "lexorin-server: --listen wants HOST:PORT\n");
        return 2;
    }
    vendor::DataFolder data(dir);
    std::string error;
    if (!data.loadSecret(&error)) {
        std::fprintf(stderr, "lexorin-server: %s\n", error.c_str());
        return 1;
    }
    data.catalogue(); // reports a broken catalogue at once

    // Signals are taken by one thread; every other thread inherits the blocked mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Every connection is a file descriptor: allow as many as the system lets this process have.
    rlimit rl{};
    // Raises only the soft limit, up to the hard one; a failure is ignored.
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    vendor::ServerOptions options;
    options.engine.trustedProxies = proxies;
    vendor::VendorServer server(data, options);
    const int bound = server.bind(host, port);
    if (bound < 0) {
        std::fprintf(stderr, "lexorin-server: cannot listen on %s\n", listen.c_str());
        return 1;
    }
    const bool v6 = host.find(':') != std::string::npos;
    std::printf("listening on http://%s:%d\n", (v6 ? "[" + host + "]" : host).c_str(), bound);
    std::fflush(stdout);

    std::atomic<bool> done{false};
    std::thread sigThread([&] {
        int sig = 0;
        sigwait(&set, &sig);
        // done is already set when run() returned first; the SIGTERM sent after it only wakes this
        // wait.
        if (done)
            return;
        // stop() is repeated: a signal that comes before the loop runs would otherwise be lost.
        // Connections still busy get a short grace, then the process ends regardless.
        for (int i = 0; i < 50 && !done; ++i) {
            if (i % 5 == 0)
                server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!done) {
            std::fprintf(stderr, "lexorin-server: stopped with connections still open\n");
            std::fflush(stderr);
            // _exit skips destructors and atexit handlers, so open connections cannot hold the
            // process up.
            _exit(0);
        }
    });
    const bool ok = server.run();
    done = true;
    // SIGTERM is still blocked, so sigwait takes it and the signal thread returns and can be
    // joined.
    pthread_kill(sigThread.native_handle(), SIGTERM);
    sigThread.join();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("lexorin-server"));
    if (argc == 5 && std::strcmp(argv[1], "passwd") == 0)
        return passwd(argv[2], argv[3], argv[4]);
    std::string dir, listen;
    std::vector<std::string> proxies;
    // Each flag needs a value after it; a repeated --data or --listen keeps the last, while
    // --trusted-proxy adds to the list.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--data" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--trusted-proxy" && i + 1 < argc)
            proxies.push_back(argv[++i]);
        else if (a == "--listen" && i + 1 < argc)
            listen = argv[++i];
        else
            return usage();
    }
    if (dir.empty() || listen.empty())
        return usage();
    return serve(dir, listen, proxies);
}
