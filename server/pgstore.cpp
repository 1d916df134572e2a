/*
 * Keeps accounts, library grants, login failures and downloads in PostgreSQL. open() brings the
 * schema up to date on a connection of its own. Every later call leases a pooled connection, which
 * gets connected and has all of statements() prepared whenever it is new or found broken, and then
 * runs a prepared statement by name. Logins are throttled in two steps: reserveLogin counts recent
 * failures and, while under the limit, inserts a pending failure before the password is checked;
 * settleLogin then keeps it as a settled failure or deletes it and clears that account's earlier
 * failures from the address.
 */
#include "pgstore.h"

#include "crypto.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>

namespace vendor {

const int PgAccountStore::kSchemaVersion = 1;

namespace {

// Schema changes, applied in order once each; the version reached is kept in lexorin_schema.
const char *const kMigrations[] = {
    // 1: accounts, grants ("*" for all libraries), failed logins, downloads, and the login
    // reservation that checks and counts in one step.
    "CREATE TABLE IF NOT EXISTS accounts(name text PRIMARY KEY, salt bytea NOT NULL, hash bytea NOT NULL,"
    " iterations integer NOT NULL, created timestamptz NOT NULL DEFAULT now(),"
    " disabled boolean NOT NULL DEFAULT false);"
    "CREATE TABLE IF NOT EXISTS grants(account text NOT NULL REFERENCES accounts(name) ON DELETE CASCADE,"
    " library text NOT NULL, PRIMARY KEY(account, library));"
    "CREATE TABLE IF NOT EXISTS login_failures(id bigserial PRIMARY KEY, account text NOT NULL,"
    " address text NOT NULL, at timestamptz NOT NULL DEFAULT clock_timestamp(),"
    " pending boolean NOT NULL DEFAULT true, cleared boolean NOT NULL DEFAULT false);"
    "CREATE INDEX IF NOT EXISTS login_failures_address ON login_failures(address, at);"
    "CREATE INDEX IF NOT EXISTS login_failures_account ON login_failures(account, at);"
    "CREATE TABLE IF NOT EXISTS downloads(id bigserial PRIMARY KEY, token_id text NOT NULL, account text NOT NULL,"
    " library text NOT NULL, address text NOT NULL, at timestamptz NOT NULL DEFAULT now(), bytes bigint NOT NULL);"
    // Guesses from one address are serialised by a lock on the address, so parallel guesses at
    // any number of instances cannot pass the limit together. Each query of a volatile
    // function sees what was committed before it, so the counts follow the lock.
    "CREATE OR REPLACE FUNCTION lexorin_reserve_login(p_account text, p_address text, p_max integer,"
    " p_delay integer, p_window integer) RETURNS TABLE(id bigint, delayed boolean) LANGUAGE plpgsql AS $f$\n"
    "DECLARE w timestamptz; by_pair integer; by_address integer; by_account integer; new_id bigint;\n"
    "BEGIN\n"
    "  PERFORM pg_advisory_xact_lock(hashtextextended('lexorin-login ' || p_address, 0));\n"
    "  w := clock_timestamp() - make_interval(secs => p_window);\n"
    "  DELETE FROM login_failures f WHERE f.address = p_address AND f.at < w;\n"
    // now and then, the old rows of addresses that never came back
    "  IF random() < 0.001 THEN DELETE FROM login_failures f WHERE f.at < w; END IF;\n"
    "  SELECT count(*) INTO by_address FROM login_failures f WHERE f.address = p_address AND f.at >= w;\n"
    "  SELECT count(*) INTO by_pair FROM login_failures f\n"
    "    WHERE f.address = p_address AND f.account = p_account AND NOT f.cleared AND f.at >= w;\n"
    "  IF by_address >= p_max OR by_pair >= p_max THEN RETURN; END IF;\n"
    "  SELECT count(*) INTO by_account FROM (SELECT 1 FROM login_failures f\n"
    "    WHERE f.account = p_account AND NOT f.pending AND f.at >= w LIMIT p_delay) s;\n"
    "  INSERT INTO login_failures(account, address) VALUES (p_account, p_address)\n"
    "    RETURNING login_failures.id INTO new_id;\n"
    "  id := new_id;\n"
    "  delayed := by_pair = 0 AND by_account >= p_delay;\n"
    "  RETURN NEXT;\n"
    "END $f$;",
};

// Yields "*" when any grant of the account is "*", else its libraries sorted and joined by commas,
// so grants b and a give "a,b"; an account with no grants gets NULL from the aggregates, which
// COALESCE turns into an empty string.
const char kGrantsOf[] = "COALESCE((SELECT CASE WHEN bool_or(g.library = '*') THEN '*' ELSE "
                         "string_agg(g.library, ',' ORDER BY g.library) END FROM grants g WHERE g.account = a.name), '')";

// name serves both to prepare and to execute the statement; params is the count given to
// PQprepare, which leaves the parameter types to the server.
struct Statement {
    const char *name;
    std::string sql;
    int params;
};

// Built once, on first call, as a function-local static. add_grants splits the comma list and
// skips empty elements, so "1,,3" adds 1 and 3, and duplicates are ignored. In succeeded the CTE's
// DELETE and the UPDATE see the same snapshot, so id <> $1 keeps the two off the same row.
const std::vector<Statement> &statements()
{
    static const std::vector<Statement> list = {
        {"find",
         std::string("SELECT encode(a.salt, 'hex'), encode(a.hash, 'hex'), a.iterations, a.disabled, ") + kGrantsOf
             + " FROM accounts a WHERE a.name = $1",
         1},
        {"all",
         std::string("SELECT a.name, encode(a.salt, 'hex'), encode(a.hash, 'hex'), a.iterations, a.disabled, ")
             + kGrantsOf + " FROM accounts a ORDER BY a.name",
         0},
        {"put",
         "INSERT INTO accounts(name, salt, hash, iterations, disabled) VALUES ($1, decode($2, 'hex'), decode($3, 'hex'),"
         " $4::integer, $5::boolean) ON CONFLICT (name) DO UPDATE SET salt = EXCLUDED.salt, hash = EXCLUDED.hash,"
         " iterations = EXCLUDED.iterations, disabled = EXCLUDED.disabled",
         5},
        {"lock", "SELECT 1 FROM accounts WHERE name = $1 FOR UPDATE", 1},
        {"clear_grants", "DELETE FROM grants WHERE account = $1", 1},
        {"add_grants",
         "INSERT INTO grants(account, library) SELECT $1, l FROM unnest(string_to_array($2, ',')) l WHERE l <> ''"
         " ON CONFLICT DO NOTHING",
         2},
        {"disable", "UPDATE accounts SET disabled = $2::boolean WHERE name = $1", 2},
        {"reserve", "SELECT id, delayed FROM lexorin_reserve_login($1, $2, $3::integer, $4::integer, $5::integer)", 5},
        {"failed", "UPDATE login_failures SET pending = false WHERE id = $1::bigint", 1},
        {"succeeded",
         "WITH gone AS (DELETE FROM login_failures WHERE id = $1::bigint) UPDATE login_failures SET cleared = true"
         " WHERE account = $2 AND address = $3 AND NOT cleared AND id <> $1::bigint",
         3},
        {"download",
         "INSERT INTO downloads(token_id, account, library, address, bytes) VALUES ($1, $2, $3, $4, $5::bigint)", 5},
    };
    return list;
}

// libpq's messages span lines; the server prints one.
std::string oneLine(const char *message)
{
    // A null message gives an empty string; line breaks and tabs become spaces and trailing spaces
    // are cut, so a message ending in a newline loses it.
    std::string s = message ? message : "";
    for (char &c : s)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// With expand_dbname set to 1 the dbname value is read as a connection string, so settings in the
// URL replace the defaults before it: a 3 second connect timeout and a 5000 ms statement timeout.
PGconn *connect(const std::string &url)
{
    // Our defaults first: what the address names itself comes later and wins.
    const char *keys[] = {"connect_timeout", "application_name", "options", "dbname", nullptr};
    const char *values[] = {"3", "lexorin-server", "-c statement_timeout=5000 -c client_min_messages=warning", url.c_str(), nullptr};
    return PQconnectdbParams(keys, values, 1);
}

// Empty when unhex rejects the text.
std::string fromHex(const char *s)
{
    std::string out;
    return unhex(s, &out) ? out : std::string();
}

// Owns one PGresult and clears it on destruction; a null result, as run() gives without a
// connection, counts as not ok because libpq reports it as a fatal error.
struct Result {
    PGresult *r = nullptr;
    explicit Result(PGresult *p) : r(p) {}
    ~Result() { PQclear(r); }
    bool ok() const
    {
        const ExecStatusType s = PQresultStatus(r);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
    int rows() const { return PQntuples(r); }
    const char *at(int row, int col) const { return PQgetvalue(r, row, col); }
};

} // namespace

struct PgAccountStore::Conn {
    PGconn *pg = nullptr;
    ~Conn() { PQfinish(pg); }

    // The pointers borrow from args, which outlives the call; parameters go as text and results
    // come back as text.
    PGresult *exec(const char *name, const std::vector<std::string> &args)
    {
        std::vector<const char *> v;
        for (const std::string &a : args)
            v.push_back(a.c_str());
        return PQexecPrepared(pg, name, int(v.size()), v.data(), nullptr, nullptr, 0);
    }
    // A Conn fresh from new has no PGconn and so counts as broken, which is what makes acquire()
    // connect it.
    bool broken() const { return !pg || PQstatus(pg) != CONNECTION_OK; }
};

// A connection of the pool for one call; given back (or dropped when broken) at the end.
class PgAccountStore::Lease
{
public:
    // acquire() gives null after waiting too long or failing to connect; callers test the lease,
    // and only a lease holding a connection hands it back.
    explicit Lease(const PgAccountStore *s) : s_(s), c_(s->acquire()) {}
    ~Lease()
    {
        if (c_)
            s_->release(c_);
    }
    Conn *operator->() const { return c_; }
    explicit operator bool() const { return c_ != nullptr; }

private:
    const PgAccountStore *s_;
    Conn *c_;
};

PgAccountStore::PgAccountStore(std::string url, int poolSize) : url_(std::move(url)), poolSize_(poolSize < 1 ? 1 : poolSize) {}

PgAccountStore::~PgAccountStore()
{
    for (Conn *c : idle_)
        delete c;
}

bool PgAccountStore::isUrl(const std::string &s) { return s.rfind("postgresql://", 0) == 0 || s.rfind("postgres://", 0) == 0; }

bool PgAccountStore::open(std::string *error)
{
    // This connection never joins the pool; unique_ptr finishes it on every return, which ends the
    // session and so also drops the advisory lock.
    std::unique_ptr<Conn> c(new Conn);
    c->pg = connect(url_);
    if (c->broken()) {
        *error = "cannot connect to the accounts database: " + oneLine(PQerrorMessage(c->pg));
        return false;
    }
    auto run = [&](const char *sql) {
        Result r(PQexec(c->pg, sql));
        if (!r.ok())
            *error = "cannot prepare the accounts database: " + oneLine(PQresultErrorMessage(r.r));
        return r.ok();
    };
    // One instance at a time brings the schema up to date.
    if (!run("SELECT pg_advisory_lock(7350029001)"))
        return false;
    bool ok = run("CREATE TABLE IF NOT EXISTS lexorin_schema(version integer PRIMARY KEY,"
                  " applied timestamptz NOT NULL DEFAULT now())");
    int version = 0;
    if (ok) {
        Result r(PQexec(c->pg, "SELECT COALESCE(max(version), 0) FROM lexorin_schema"));
        ok = r.ok() && r.rows() == 1;
        if (ok)
            version = std::atoi(r.at(0, 0));
        else
            *error = "cannot read the schema version: " + oneLine(PQresultErrorMessage(r.r));
    }
    // Migration v is kMigrations[v - 1]. From version 0 with one known, kMigrations[0] and its
    // version row go in one transaction; a failure rolls both back, so the next start tries again.
    const int known = int(sizeof kMigrations / sizeof *kMigrations);
    if (ok && version > known) {
        *error = "the accounts database has schema version " + std::to_string(version) + ", newer than this server's "
                 + std::to_string(known);
        ok = false;
    }
    for (int v = version + 1; ok && v <= known; ++v) {
        ok = run("BEGIN") && run(kMigrations[v - 1])
             && run(("INSERT INTO lexorin_schema(version) VALUES (" + std::to_string(v) + ")").c_str()) && run("COMMIT");
        if (!ok)
            PQclear(PQexec(c->pg, "ROLLBACK"));
    }
    PQclear(PQexec(c->pg, "SELECT pg_advisory_unlock(7350029001)"));
    return ok;
}

PgAccountStore::Conn *PgAccountStore::acquire() const
{
    Conn *c = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits up to five seconds for an idle connection or for room under poolSize_; count_
        // includes leased connections, so it is the number that exist. The most recently returned
        // idle connection is reused first.
        if (!cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !idle_.empty() || count_ < poolSize_; }))
            return nullptr;
        if (!idle_.empty()) {
            c = idle_.back();
            idle_.pop_back();
        } else {
            ++count_;
            c = new Conn;
        }
    }
    // Connecting and preparing happen outside the mutex, so one slow connect does not hold up
    // other leases.
    if (c->broken()) {
        // New, or broken by a restart of the database: connect again and prepare.
        PQfinish(c->pg);
        c->pg = connect(url_);
        bool ok = !c->broken();
        for (const Statement &s : statements()) {
            if (!ok)
                break;
            Result r(PQprepare(c->pg, s.name, s.sql.c_str(), s.params, nullptr));
            ok = r.ok();
        }
        // The slot is freed and a waiter woken, so while the database is down each acquire fails
        // instead of using up the pool.
        if (!ok) {
            delete c;
            std::lock_guard<std::mutex> lock(mutex_);
            --count_;
            cv_.notify_one();
            return nullptr;
        }
    }
    return c;
}

void PgAccountStore::release(Conn *c) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // count_ drops by one for this connection and by one for each idle one deleted.
    if (c->broken()) {
        // The database went away: the idle connections are as dead as this one.
        delete c;
        --count_;
        for (Conn *i : idle_)
            delete i;
        count_ -= int(idle_.size());
        idle_.clear();
    } else {
        idle_.push_back(c);
    }
    cv_.notify_one();
}

// The caller owns the result; null means no connection could be leased.
PGresult *PgAccountStore::run(const char *statement, const std::vector<std::string> &args, bool again) const
{
    // Tried once more on a fresh connection when the pooled one had broken (the database
    // restarted since it was last used).
    const int attempts = again ? 2 : 1;
    for (int attempt = 1;; ++attempt) {
        Lease c(this);
        if (!c)
            return nullptr;
        PGresult *r = c->exec(statement, args);
        const ExecStatusType status = PQresultStatus(r);
        // Retried only when the statement failed and left its connection broken; the Lease's
        // destructor then empties the pool, so the next attempt connects afresh. A second failure
        // is returned as it is.
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || !c->broken() || attempt == attempts)
            return r;
        PQclear(r);
    }
}

// Columns are salt, hash, iterations, disabled and grants; a boolean comes as text, t for true.
AccountStore::Found PgAccountStore::find(const std::string &name, AccountRecord *record) const
{
    Result r(run("find", {name}, true));
    if (!r.ok())
        return Found::Error;
    if (r.rows() == 0)
        return Found::No;
    record->salt = fromHex(r.at(0, 0));
    record->hash = fromHex(r.at(0, 1));
    record->iterations = std::atoi(r.at(0, 2));
    record->disabled = r.at(0, 3)[0] == 't';
    record->libs = r.at(0, 4);
    return Found::Yes;
}

// Same columns as find shifted right by the leading name; rows come sorted by name and are
// appended to out.
bool PgAccountStore::all(std::vector<std::pair<std::string, AccountRecord>> *out, std::string *error) const
{
    Result r(run("all", {}, true));
    if (!r.ok()) {
        *error = r.r ? oneLine(PQresultErrorMessage(r.r)) : "cannot connect to the accounts database";
        return false;
    }
    for (int i = 0; i < r.rows(); ++i) {
        AccountRecord a;
        a.salt = fromHex(r.at(i, 1));
        a.hash = fromHex(r.at(i, 2));
        a.iterations = std::atoi(r.at(i, 3));
        a.disabled = r.at(i, 4)[0] == 't';
        a.libs = r.at(i, 5);
        out->emplace_back(r.at(i, 0), a);
    }
    return true;
}

// Upserts the account and replaces its grants in one transaction on one leased connection, with no
// retry; the error of the first failing step is the one reported.
bool PgAccountStore::put(const std::string &name, const AccountRecord &record, std::string *error)
{
    Lease c(this);
    if (!c) {
        *error = "cannot connect to the accounts database";
        return false;
    }
    PQclear(PQexec(c->pg, "BEGIN"));
    Result a(c->exec("put", {name, hex(record.salt), hex(record.hash), std::to_string(record.iterations),
                             record.disabled ? "true" : "false"}));
    bool ok = a.ok();
    const char *failed = ok ? nullptr : PQresultErrorMessage(a.r);
    if (ok) {
        Result d(c->exec("clear_grants", {name}));
        Result g(c->exec("add_grants", {name, record.libs}));
        ok = d.ok() && g.ok();
        if (!ok)
            *error = oneLine(PQresultErrorMessage(d.ok() ? g.r : d.r));
    } else {
        *error = oneLine(failed);
    }
    // A failed COMMIT is reported; the outcome of ROLLBACK is not looked at.
    Result end(PQexec(c->pg, ok ? "COMMIT" : "ROLLBACK"));
    if (ok && !end.ok()) {
        *error = oneLine(PQresultErrorMessage(end.r));
        return false;
    }
    return ok;
}

bool PgAccountStore::setGrants(const std::string &name, const std::string &libs, std::string *error)
{
    Lease c(this);
    if (!c) {
        *error = "cannot connect to the accounts database";
        return false;
    }
    PQclear(PQexec(c->pg, "BEGIN"));
    // FOR UPDATE holds the account's row until the transaction ends, so grant changes to one
    // account run one after another; zero rows means no such account.
    Result l(c->exec("lock", {name}));
    bool ok = l.ok() && l.rows() == 1;
    if (!ok)
        *error = l.ok() ? "no account " + name : oneLine(PQresultErrorMessage(l.r));
    if (ok) {
        Result d(c->exec("clear_grants", {name}));
        Result g(c->exec("add_grants", {name, libs}));
        ok = d.ok() && g.ok();
        if (!ok)
            *error = oneLine(PQresultErrorMessage(d.ok() ? g.r : d.r));
    }
    Result end(PQexec(c->pg, ok ? "COMMIT" : "ROLLBACK"));
    if (ok && !end.ok()) {
        *error = oneLine(PQresultErrorMessage(end.r));
        return false;
    }
    return ok;
}

bool PgAccountStore::setDisabled(const std::string &name, bool disabled, std::string *error)
{
    // Not retried; PQcmdTuples gives the count of rows changed, and anything but one means no
    // account of that name.
    Result r(run("disable", {name, disabled ? "true" : "false"}, false));
    if (!r.ok()) {
        *error = r.r ? oneLine(PQresultErrorMessage(r.r)) : "cannot connect to the accounts database";
        return false;
    }
    if (std::atoi(PQcmdTuples(r.r)) != 1) {
        *error = "no account " + name;
        return false;
    }
    return true;
}

// The SQL function locks on the address and returns no row when, within the window, the address
// has kMaxFailures failures of any account, cleared ones included, or that many uncleared ones
// against this account. Otherwise it inserts a pending failure and returns its id, delayed when
// the address has no uncleared failure against the account yet the account has kDelayFailures
// settled ones from any address. The window is taken as seconds.
AccountStore::Reserve PgAccountStore::reserveLogin(const std::string &account, const std::string &address, int64_t *id,
                                                   bool *delay)
{
    // At worst a guess met by a restart is counted twice, never not at all.
    Result r(run("reserve", {account, address, std::to_string(LoginGuard::kMaxFailures),
                             std::to_string(LoginGuard::kDelayFailures), std::to_string(LoginGuard::kWindow.count())},
                 true));
    if (!r.ok())
        return Reserve::Error;
    if (r.rows() == 0)
        return Reserve::Refused;
    *id = std::atoll(r.at(0, 0));
    *delay = r.at(0, 1)[0] == 't';
    return Reserve::Granted;
}

// Results are cleared at once and errors ignored; success deletes the reservation and clears the
// pair's other failures, failure ends its pending state so it counts toward the account's delay.
void PgAccountStore::settleLogin(int64_t id, const std::string &account, const std::string &address, bool success)
{
    // A failure already stands as the reservation; when this cannot be written the reservation
    // keeps counting, which errs on the side of the lock.
    if (success)
        Result(run("succeeded", {std::to_string(id), account, address}, false));
    else
        Result(run("failed", {std::to_string(id)}, false));
}

void PgAccountStore::recordDownload(const std::string &token, const std::string &account, const std::string &library,
                                    const std::string &address, uint64_t bytes)
{
    // Not retried and its outcome ignored; bytes goes as decimal text cast to bigint.
    Result(run("download", {token, account, library, address, std::to_string(bytes)}, false));
}

} // namespace vendor
