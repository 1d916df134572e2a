/*
 * Keeps password accounts in an SQLite table and checks logins against salted PBKDF2-SHA256
 * hashes; each store call opens and closes its own connection. Accounts validates names and
 * library-id lists before writing, does the same hashing work in verify whether or not the account
 * exists, and caches rights lookups under a mutex. LoginGuard keeps time-ordered failure queues
 * per account-address pair, per address and per account. The order of calls matters: reserve comes
 * before an attempt and records it as a failure at once, and settle with that ticket afterwards
 * removes the record on success.
 */
#include "accounts.h"

#include "crypto.h"

#include <sqlite3.h>

#include <memory>
#include <sys/stat.h>

namespace vendor {

// New hashes use this count, but each row stores its own, so changing it leaves older rows
// verifiable.
const int kPasswordIterations = 120000;
constexpr std::chrono::seconds LoginGuard::kWindow;
constexpr std::chrono::seconds Accounts::kRightsCache;

namespace {

const int kMaxIterations = 10000000; // a damaged row must not stall a login for minutes

// These wrappers release the handles on every early return. SQLite accepts null handles here.
struct Db {
    sqlite3 *db = nullptr;
    ~Db() { sqlite3_close(db); }
};

struct Stmt {
    sqlite3_stmt *st = nullptr;
    ~Stmt() { sqlite3_finalize(st); }
};

// Only put creates the table. A find on a missing file or table fails to open or prepare and
// reports Error.
const char kSchema[] = "CREATE TABLE IF NOT EXISTS accounts(name TEXT PRIMARY KEY, salt BLOB NOT NULL, "
                       "hash BLOB NOT NULL, iterations INTEGER NOT NULL, libs TEXT NOT NULL)";

// Reads blob bytes, including embedded zeros; a NULL column becomes an empty string.
std::string column(sqlite3_stmt *st, int i)
{
    const void *p = sqlite3_column_blob(st, i);
    const int n = sqlite3_column_bytes(st, i);
    return p ? std::string(static_cast<const char *>(p), size_t(n)) : std::string();
}

} // namespace

// Bytes from 0x80 up pass, so UTF-8 names are allowed. For example, "bob smith" fails on its
// space.
bool Accounts::validName(const std::string &name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (const unsigned char c : name)
        if (c <= 0x20 || c == 0x7F)
            return false;
    return true;
}

// "core,extra" passes. "core," and ",core" fail on their empty token, and "*,core" fails because *
// is only allowed alone.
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

// Tokens must match whole: with "core,extra" and libId "ext", no token compares equal, so the
// result is false.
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

AccountStore::Found SqliteAccountStore::find(const std::string &name, AccountRecord *record) const
{
    Db db;
    // Declared after db, so the statement is finalized before the connection closes.
    Stmt st;
    if (sqlite3_open_v2(path_.c_str(), &db.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return Found::Error;
    sqlite3_busy_timeout(db.db, 5000);
    // name is the primary key: one index lookup
    if (sqlite3_prepare_v2(db.db, "SELECT salt, hash, iterations, libs FROM accounts WHERE name = ?", -1, &st.st,
                           nullptr) != SQLITE_OK)
        return Found::Error;
    sqlite3_bind_text(st.st, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(st.st);
    // A first step that returns DONE means there is no such row; busy past the timeout or any
    // other code is an Error.
    if (rc == SQLITE_DONE)
        return Found::No;
    if (rc != SQLITE_ROW)
        return Found::Error;
    record->salt = column(st.st, 0);
    record->hash = column(st.st, 1);
    record->iterations = sqlite3_column_int(st.st, 2);
    record->libs = column(st.st, 3);
    return Found::Yes;
}

// INSERT OR REPLACE overwrites an existing name's salt, hash, count and libs, so set also changes
// passwords and rights.
bool SqliteAccountStore::put(const std::string &name, const AccountRecord &record, std::string *error)
{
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
    Stmt st;
    if (sqlite3_prepare_v2(db.db, "INSERT OR REPLACE INTO accounts(name, salt, hash, iterations, libs) VALUES(?,?,?,?,?)",
                           -1, &st.st, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db.db);
        return false;
    }
    sqlite3_bind_text(st.st, 1, name.data(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st.st, 2, record.salt.data(), int(record.salt.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st.st, 3, record.hash.data(), int(record.hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(st.st, 4, record.iterations);
    sqlite3_bind_text(st.st, 5, record.libs.data(), int(record.libs.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.st) != SQLITE_DONE) {
        *error = sqlite3_errmsg(db.db);
        return false;
    }
    return true;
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
    // A fresh salt on each call gives the same password a different hash every time.
    AccountRecord r;
    r.salt = randomBytes(16);
    r.hash = pbkdf2Sha256(password, r.salt, kPasswordIterations);
    r.iterations = kPasswordIterations;
    r.libs = ids;
    return store_->put(name, r, error);
}

bool Accounts::verify(const std::string &name, const std::string &password, std::string *ids) const
{
    AccountRecord r;
    // A bad name, a store error, or an iteration count outside 1..kMaxIterations is treated like a
    // missing account.
    const bool found = validName(name) && store_->find(name, &r) == AccountStore::Found::Yes && r.iterations > 0
                       && r.iterations <= kMaxIterations && !r.salt.empty();
    if (!found) {
        // Same work as a real check, so the answer time does not tell whether the account exists.
        pbkdf2Sha256(password, std::string(16, 'x'), kPasswordIterations);
        return false;
    }
    if (!constantTimeEqual(pbkdf2Sha256(password, r.salt, r.iterations), r.hash))
        return false;
    *ids = r.libs;
    return true;
}

// Results are served from the cache for up to kRightsCache, so changed rights or deleted accounts
// show late. The lock is dropped during the store lookup, so concurrent misses may each query, and
// the last write wins.
bool Accounts::rights(const std::string &name, std::string *ids)
{
    if (!validName(name))
        return false;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = rights_.find(name);
        if (it != rights_.end() && now - it->second.at < kRightsCache) {
            *ids = it->second.ids;
            return it->second.exists;
        }
    }
    AccountRecord r;
    const AccountStore::Found found = store_->find(name, &r);
    if (found == AccountStore::Found::Error)
        return false; // refused, and looked up again next time
    Cached c;
    c.at = now;
    c.exists = found == AccountStore::Found::Yes;
    c.ids = c.exists ? r.libs : std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    // At 10000 entries, expired ones go first. If all are still fresh, the cache is emptied, and
    // only the new entry remains.
    if (rights_.size() >= 10000) {
        for (auto it = rights_.begin(); it != rights_.end();)
            it = now - it->second.at >= kRightsCache ? rights_.erase(it) : std::next(it);
        if (rights_.size() >= 10000)
            rights_.clear();
    }
    rights_[name] = c;
    *ids = c.ids;
    return c.exists;
}

std::string LoginGuard::pairKey(const std::string &account, const std::string &address)
{
    // Account names are at most 64 bytes; a longer one is a guess that cannot succeed.
    return account.substr(0, 65) + '\n' + address;
}

// Caller holds mutex_. Queues are appended with now, so stale times sit at the front; a key left
// empty is erased.
size_t LoginGuard::count(Failures &f, const std::string &key, Clock::time_point now)
{
    auto it = f.find(key);
    if (it == f.end())
        return 0;
    auto &times = it->second;
    while (!times.empty() && now - times.front() >= kWindow)
        times.pop_front();
    if (times.empty()) {
        f.erase(it);
        return 0;
    }
    return times.size();
}

// Runs at most once a minute. back() is the newest time, so keys whose newest failure is past
// kWindow are dropped.
void LoginGuard::prune(Clock::time_point now)
{
    if (now - lastPrune_ < std::chrono::seconds(60))
        return;
    lastPrune_ = now;
    for (Failures *f : {&pairs_, &addresses_, &accounts_})
        for (auto it = f->begin(); it != f->end();)
            it = (!it->second.empty() && now - it->second.back() < kWindow) ? std::next(it) : f->erase(it);
}

// A granted attempt is counted in the pair and address queues before its result is known, so
// parallel guesses hit the limits too. The delay flag applies when this address has no recent
// failures for the account but the account has at least kDelayFailures from anywhere.
LoginGuard::Ticket LoginGuard::reserve(const std::string &account, const std::string &address, Clock::time_point now)
{
    Ticket t;
    t.account = account.substr(0, 65);
    t.address = address;
    t.stamp = now;
    std::lock_guard<std::mutex> lock(mutex_);
    prune(now);
    const std::string pair = pairKey(account, address);
    const size_t byPair = count(pairs_, pair, now);
    if (byPair >= size_t(kMaxFailures) || count(addresses_, address, now) >= size_t(kMaxFailures))
        return t;
    t.granted = true;
    t.delay = byPair == 0 && count(accounts_, t.account, now) >= size_t(kDelayFailures);
    pairs_[pair].push_back(now);
    addresses_[address].push_back(now);
    return t;
}

// On failure the account queue is capped at kDelayFailures, since only reaching that count
// matters. On success the pair's failures are cleared, but only this ticket's own address
// timestamp is removed, searched from the newest.
void LoginGuard::settle(const Ticket &ticket, bool success, Clock::time_point now)
{
    if (!ticket.granted)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!success) {
        // The reservations stand as the failures; the account's own count only decides delays.
        auto &times = accounts_[ticket.account];
        times.push_back(now);
        while (times.size() > size_t(kDelayFailures))
            times.pop_front();
        return;
    }
    // The right password clears this address's failures for the account, and the reservation
    // it made for its address.
    pairs_.erase(pairKey(ticket.account, ticket.address));
    const auto it = addresses_.find(ticket.address);
    if (it == addresses_.end())
        return;
    for (auto t = it->second.rbegin(); t != it->second.rend(); ++t)
        if (*t == ticket.stamp) {
            // base() of the next reverse iterator is the forward iterator to the same element.
            it->second.erase(std::next(t).base());
            break;
        }
    if (it->second.empty())
        addresses_.erase(it);
}

} // namespace vendor
