#pragma once
#include "accounts.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace vendor {

// The accounts, their grants, the failed logins and the downloads in PostgreSQL, shared by any
// number of server instances. A small pool of connections, each with its statements prepared;
// a connection that broke (the database restarted) is replaced on its next use, and the call
// that met the break answers Error.
class PgAccountStore : public AccountStore
{
public:
    PgAccountStore(std::string url, int poolSize);
    ~PgAccountStore() override;

    // Connects once and brings the schema up to date; false with a one-line message.
    bool open(std::string *error);

    Found find(const std::string &name, AccountRecord *record) const override;
    bool put(const std::string &name, const AccountRecord &record, std::string *error) override;
    bool setGrants(const std::string &name, const std::string &libs, std::string *error) override;
    bool setDisabled(const std::string &name, bool disabled, std::string *error) override;
    bool all(std::vector<std::pair<std::string, AccountRecord>> *out, std::string *error) const override;

    bool sharedGuard() const override { return true; }
    Reserve reserveLogin(const std::string &account, const std::string &address, int64_t *id, bool *delay) override;
    void settleLogin(int64_t id, const std::string &account, const std::string &address, bool success) override;
    void recordDownload(const std::string &token, const std::string &account, const std::string &library,
                        const std::string &address, uint64_t bytes) override;

    static bool isUrl(const std::string &s);
    static const int kSchemaVersion;

private:
    struct Conn;
    class Lease;
    Conn *acquire() const;
    void release(Conn *c) const;
    // A prepared statement on a connection of the pool; null when none can be had.
    PGresult *run(const char *statement, const std::vector<std::string> &args, bool again) const;

    std::string url_;
    int poolSize_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    mutable std::vector<Conn *> idle_;
    mutable int count_ = 0;
};

} // namespace vendor
