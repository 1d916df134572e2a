// lexorin-server: the vendor's web server.
//   lexorin-server --data DIR --listen HOST:PORT [--accounts URL] [--accounts-pool N]
//                  [--trusted-proxy ADDRESS]... [--accel-redirect PREFIX]
//   lexorin-server passwd DIR-or-URL ACCOUNT IDS      (the password comes on standard input)
//   lexorin-server grant|revoke DIR-or-URL ACCOUNT IDS
//   lexorin-server disable|enable DIR-or-URL ACCOUNT
//   lexorin-server migrate DIR URL                    (accounts.db into PostgreSQL; repeatable)
// The accounts are in DIR/accounts.db, or in the PostgreSQL database of --accounts or of
// [accounts] url= in DIR/server.ini.
#include "accounts.h"
#include "datafolder.h"
#include "pgstore.h"
#include "vendorserver.h"

#include "util/inifile.h"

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

int usage()
{
    std::fprintf(stderr,
                 "usage: lexorin-server --data DIR --listen HOST:PORT [--accounts postgresql://...] [--accounts-pool N]\n"
                 "                      [--trusted-proxy ADDRESS]... [--accel-redirect PREFIX]\n"
                 "       lexorin-server passwd DIR-or-URL ACCOUNT IDS   (password on standard input; IDS: 1,3 or *)\n"
                 "       lexorin-server grant|revoke DIR-or-URL ACCOUNT IDS\n"
                 "       lexorin-server disable|enable DIR-or-URL ACCOUNT\n"
                 "       lexorin-server migrate DIR postgresql://...   (copies DIR/accounts.db; safe to repeat)\n");
    return 2;
}

const int kDefaultPool = 4;

struct AccountsConfig {
    std::string url; // empty: accounts.db
    int pool = kDefaultPool;
};

bool parsePool(const std::string &s, int *pool)
{
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *pool = std::stoi(s);
    return *pool >= 1 && *pool <= 100;
}

// [accounts] url= and pool= of DIR/server.ini.
AccountsConfig folderConfig(const std::string &dir)
{
    AccountsConfig c;
    IniFile ini(QString::fromStdString(dir + "/server.ini"));
    if (ini.load()) {
        c.url = ini.value(QStringLiteral("accounts"), QStringLiteral("url")).trimmed().toStdString();
        int pool = 0;
        if (parsePool(ini.value(QStringLiteral("accounts"), QStringLiteral("pool")).trimmed().toStdString(), &pool))
            c.pool = pool;
    }
    return c;
}

bool isFolder(const std::string &dir)
{
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The store of a data folder or of a database address; null after printing why not.
std::unique_ptr<vendor::AccountStore> openStore(const std::string &dir, AccountsConfig config)
{
    if (config.url.empty()) {
        if (!isFolder(dir)) {
            std::fprintf(stderr, "lexorin-server: %s is not a folder\n", dir.c_str());
            return nullptr;
        }
        return std::make_unique<vendor::SqliteAccountStore>(vendor::DataFolder(dir).accountsPath());
    }
    if (!vendor::PgAccountStore::isUrl(config.url)) {
        std::fprintf(stderr, "lexorin-server: the accounts address must begin with postgresql://\n");
        return nullptr;
    }
    auto pg = std::make_unique<vendor::PgAccountStore>(config.url, config.pool);
    std::string error;
    if (!pg->open(&error)) {
        std::fprintf(stderr, "lexorin-server: %s\n", error.c_str());
        return nullptr;
    }
    return pg;
}

// DIR-or-URL of the administration commands.
std::unique_ptr<vendor::AccountStore> storeOf(const std::string &where)
{
    if (vendor::PgAccountStore::isUrl(where)) {
        AccountsConfig c;
        c.url = where;
        c.pool = 1;
        return openStore(std::string(), c);
    }
    AccountsConfig c = isFolder(where) ? folderConfig(where) : AccountsConfig();
    c.pool = 1;
    return openStore(where, c);
}

int fail(const std::string &error)
{
    std::fprintf(stderr, "lexorin-server: %s\n", error.c_str());
    return 1;
}

int passwd(const std::string &where, const std::string &account, const std::string &ids)
{
    auto store = storeOf(where);
    if (!store)
        return 1;
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    std::string error;
    vendor::Accounts accounts(std::move(store));
    return accounts.set(account, password, ids, &error) ? 0 : fail(error);
}

int admin(const std::string &command, const std::string &where, const std::string &account, const std::string &ids)
{
    auto store = storeOf(where);
    if (!store)
        return 1;
    std::string error;
    vendor::Accounts accounts(std::move(store));
    bool ok;
    if (command == "grant" || command == "revoke")
        ok = accounts.grant(account, ids, command == "grant", &error);
    else
        ok = accounts.store().setDisabled(account, command == "disable", &error);
    return ok ? 0 : fail(error);
}

int migrate(const std::string &dir, const std::string &url)
{
    if (!isFolder(dir))
        return fail(dir + " is not a folder");
    if (!vendor::PgAccountStore::isUrl(url))
        return fail("the accounts address must begin with postgresql://");
    vendor::SqliteAccountStore from(vendor::DataFolder(dir).accountsPath());
    std::vector<std::pair<std::string, vendor::AccountRecord>> list;
    std::string error;
    if (!from.all(&list, &error))
        return fail(error);
    auto to = storeOf(url);
    if (!to)
        return 1;
    // Each account is written whole (password hash, rights, disabled flag): a second run
    // writes the same rows again.
    for (const auto &a : list)
        if (!to->put(a.first, a.second, &error))
            return fail(a.first + ": " + error);
    std::printf("%zu accounts copied\n", list.size());
    return 0;
}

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

int serve(const std::string &dir, const std::string &listen, AccountsConfig accountsConfig,
          const std::vector<std::string> &proxies, const std::string &accel)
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
    auto store = openStore(dir, accountsConfig);
    if (!store)
        return 1;

    // Signals are taken by one thread; every other thread inherits the blocked mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Every connection is a file descriptor: allow as many as the system lets this process have.
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    vendor::ServerOptions options;
    options.engine.trustedProxies = proxies;
    options.accelRedirect = accel;
    vendor::VendorServer server(data, options, std::move(store));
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
            _exit(0);
        }
    });
    const bool ok = server.run();
    done = true;
    pthread_kill(sigThread.native_handle(), SIGTERM);
    sigThread.join();
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("lexorin-server"));
    if (argc >= 2) {
        const std::string c = argv[1];
        if (c == "passwd" && argc == 5)
            return passwd(argv[2], argv[3], argv[4]);
        if ((c == "grant" || c == "revoke") && argc == 5)
            return admin(c, argv[2], argv[3], argv[4]);
        if ((c == "disable" || c == "enable") && argc == 4)
            return admin(c, argv[2], argv[3], std::string());
        if (c == "migrate" && argc == 4)
            return migrate(argv[2], argv[3]);
        if (c == "passwd" || c == "grant" || c == "revoke" || c == "disable" || c == "enable" || c == "migrate")
            return usage();
    }
    std::string dir, listen, url, pool, accel;
    std::vector<std::string> proxies;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--data" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--trusted-proxy" && i + 1 < argc)
            proxies.push_back(argv[++i]);
        else if (a == "--listen" && i + 1 < argc)
            listen = argv[++i];
        else if (a == "--accounts" && i + 1 < argc)
            url = argv[++i];
        else if (a == "--accounts-pool" && i + 1 < argc)
            pool = argv[++i];
        else if (a == "--accel-redirect" && i + 1 < argc)
            accel = argv[++i];
        else
            return usage();
    }
    if (dir.empty() || listen.empty())
        return usage();
    // The internal location is a path of the proxy: "/" first and last, nothing to escape.
    if (!accel.empty()
        && (accel.front() != '/' || accel.back() != '/'
            || accel.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/_-.") != std::string::npos
            || accel.find("..") != std::string::npos)) {
        std::fprintf(stderr, "lexorin-server: --accel-redirect wants a path such as /_libs/\n");
        return 2;
    }
    AccountsConfig config = folderConfig(dir);
    if (!url.empty())
        config.url = url;
    if (!pool.empty() && !parsePool(pool, &config.pool)) {
        std::fprintf(stderr, "lexorin-server: --accounts-pool wants 1 to 100\n");
        return 2;
    }
    return serve(dir, listen, config, proxies, accel);
}
