#include "accounts.h"

#include "crypto.h"

#include <sqlite3.h>

#include <memory>
#include <sys/stat.h>

namespace vendor {

const int kPasswordIterations = 120000;
constexpr std::chrono::seconds LoginGuard::kWindow;

namespace {

const int kMaxIterations = 10000000; // a damaged row must not stall a login for minutes

struct Db {
    sqlite3 *db = nullptr;
    ~Db() { sqlite3_close(db); }
};

struct Stmt {
    sqlite3_stmt *st = nullptr;
    ~Stmt() { sqlite3_finalize(st); }
};

const char kSchema[] = "CREATE TABLE IF NOT EXISTS accounts(name TEXT PRIMARY KEY, salt BLOB NOT NULL, "
                       "hash BLOB NOT NULL, iterations INTEGER NOT NULL, libs TEXT NOT NULL)";

std::string column(sqlite3_stmt *st, int i)
{
    const void *p = sqlite3_column_blob(st, i);
    const int n = sqlite3_column_bytes(st, i);
    return p ? std::string(static_cast<const char *>(p), size_t(n)) : std::string();
}

} // namespace

bool Accounts::validName(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (const unsigned char c : name)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return true;
}

bool Accounts::validIds(const std::string &ids)
{
    if (ids == "*")
        return true;
    if (ids.empty())
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = ids.find(',', start);
        const std::string id = ids.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (id.empty() || id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-")
                              != std::string::npos)
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

bool Accounts::allows(const std::string &ids, const std::string &libId)
{
    if (ids == "*")
        return true;
    size_t start = 0;
    for (;;) {
        const size_t end = ids.find(',', start);
        if (ids.compare(start, end == std::string::npos ? std::string::npos : end - start, libId) == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

bool Accounts::set(const std::string &name, const std::string &password, const std::string &ids, std::string *error)
{
    if (!validName(name)) {
        *error = "account names are 1 to 64 bytes without blanks or control characters";
        return false;
    }
    if (!validIds(ids)) {
        *error = "IDS is * or library ids (letters, digits, _ and -) separated by commas";
        return false;
    }
    if (password.empty()) {
        *error = "the password is empty";
        return false;
    }
    Db db;
    if (sqlite3_open_v2(path_.c_str(), &db.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        *error = std::string("cannot open ") + path_ + ": " + sqlite3_errmsg(db.db);
        return false;
    }
    sqlite3_busy_timeout(db.db, 5000);
    ::chmod(path_.c_str(), 0600); // password hashes are for the server alone
    if (sqlite3_exec(db.db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db.db);
        return false;
    }
    const std::string salt = randomBytes(16);
    const std::string hash = pbkdf2Sha256(password, salt, kPasswordIterations);
    Stmt st;
    if (sqlite3_prepare_v2(db.db, "INSERT OR REPLACE INTO accounts(name, salt, hash, iterations, libs) VALUES(?,?,?,?,?)",
                           -1, &st.st, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db.db);
        return false;
    }
    sqlite3_bind_text(st.st, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st.st, 2, salt.data(), int(salt.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st.st, 3, hash.data(), int(hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st.st, 4, kPasswordIterations);
    sqlite3_bind_text(st.st, 5, ids.data(), int(ids.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.st) != SQLITE_DONE) {
        *error = sqlite3_errmsg(db.db);
        return false;
    }
    return true;
}

bool Accounts::verify(const std::string &name, const std::string &password, std::string *ids) const
{
    std::string salt, hash, libs;
    int iterations = 0;
    bool found = false;
    if (validName(name)) {
        Db db;
        Stmt st;
        if (sqlite3_open_v2(path_.c_str(), &db.db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db.db, 5000);
            if (sqlite3_prepare_v2(db.db, "SELECT salt, hash, iterations, libs FROM accounts WHERE name = ?", -1,
                                   &st.st, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(st.st, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(st.st) == SQLITE_ROW) {
                    salt = column(st.st, 0);
                    hash = column(st.st, 1);
                    iterations = sqlite3_column_int(st.st, 2);
                    libs = column(st.st, 3);
                    found = iterations > 0 && iterations <= kMaxIterations && !salt.empty();
                }
            }
        }
    }
    if (!found) {
        // Same work as a real check, so the answer time does not tell whether the account exists.
        pbkdf2Sha256(password, std::string(16, 'x'), kPasswordIterations);
        return false;
    }
    if (!constantTimeEqual(pbkdf2Sha256(password, salt, iterations), hash))
        return false;
    *ids = libs;
    return true;
}

bool LoginGuard::tooMany(Failures &f, const std::string &key, Clock::time_point now)
{
    auto it = f.find(key);
    if (it == f.end())
        return false;
    auto &times = it->second;
    while (!times.empty() && now - times.front() >= kWindow)
        times.pop_front();
    if (times.empty()) {
        f.erase(it);
        return false;
    }
    return int(times.size()) >= kMaxFailures;
}

void LoginGuard::prune(Clock::time_point now)
{
    if (now - lastPrune_ < std::chrono::seconds(60))
        return;
    lastPrune_ = now;
    for (Failures *f : {&accounts_, &addresses_})
        for (auto it = f->begin(); it != f->end();)
            it = (!it->second.empty() && now - it->second.back() < kWindow) ? std::next(it) : f->erase(it);
}

bool LoginGuard::refused(const std::string &account, const std::string &address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    prune(now);
    const bool byAccount = tooMany(accounts_, account, now);
    const bool byAddress = tooMany(addresses_, address, now);
    return byAccount || byAddress;
}

void LoginGuard::failed(const std::string &account, const std::string &address, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::pair<Failures *, const std::string *> keys[] = {{&accounts_, &account}, {&addresses_, &address}};
    for (const auto &p : keys) {
        auto &times = (*p.first)[*p.second];
        times.push_back(now);
        while (int(times.size()) > kMaxFailures)
            times.pop_front();
    }
}

void LoginGuard::succeeded(const std::string &account)
{
    std::lock_guard<std::mutex> lock(mutex_);
    accounts_.erase(account);
}

} // namespace vendor
