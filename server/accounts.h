#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The download accounts: name, salted PBKDF2-HMAC-SHA256 hash of the password and the library ids
// the account may download ("*" for all), kept by an AccountStore (a SQLite file of the data
// folder by default).
namespace vendor {

extern const int kPasswordIterations;

struct AccountRecord {
    std::string salt, hash;
    int iterations = 0;
    std::string libs;
    bool disabled = false;
};

// Where the accounts are kept: lookups by name (the store's key) and the writes of the
// administration commands. A store shared by several server instances also keeps the failed
// logins, so that the lockout counts the guesses made at every instance together.
class AccountStore
{
public:
    enum class Found { Yes, No, Error };
    virtual ~AccountStore() = default;
    virtual Found find(const std::string &name, AccountRecord *record) const = 0;
    // Adds the account or replaces its password and rights (and disabled flag).
    virtual bool put(const std::string &name, const AccountRecord &record, std::string *error) = 0;
    // Changes an existing account; false with a message when it does not exist or on failure.
    virtual bool setGrants(const std::string &name, const std::string &libs, std::string *error) = 0;
    virtual bool setDisabled(const std::string &name, bool disabled, std::string *error) = 0;
    // Every account, for copying to another store.
    virtual bool all(std::vector<std::pair<std::string, AccountRecord>> *out, std::string *error) const = 0;

    // Shared failure counting (see LoginGuard); a store without it leaves the guard in memory.
    enum class Reserve { Granted, Refused, Error };
    virtual bool sharedGuard() const { return false; }
    virtual Reserve reserveLogin(const std::string &, const std::string &, int64_t *, bool *) { return Reserve::Error; }
    virtual void settleLogin(int64_t, const std::string &, const std::string &, bool) {}
    // A file request that passed the token and rights checks.
    virtual void recordDownload(const std::string &, const std::string &, const std::string &, const std::string &,
                                uint64_t) {}
};

// accounts.db of the data folder; opened for each call, so another process may write it.
class SqliteAccountStore : public AccountStore
{
public:
    explicit SqliteAccountStore(std::string path) : path_(std::move(path)) {}
    Found find(const std::string &name, AccountRecord *record) const override;
    bool put(const std::string &name, const AccountRecord &record, std::string *error) override;
    bool setGrants(const std::string &name, const std::string &libs, std::string *error) override;
    bool setDisabled(const std::string &name, bool disabled, std::string *error) override;
    bool all(std::vector<std::pair<std::string, AccountRecord>> *out, std::string *error) const override;

private:
    bool change(const char *sql, const std::string &name, const std::string *text, int number, std::string *error);
    std::string path_;
};

class Accounts
{
public:
    explicit Accounts(std::unique_ptr<AccountStore> store) : store_(std::move(store)) {}

    AccountStore &store() { return *store_; }

    // Adds the account or changes its password and rights; false with a message on failure.
    bool set(const std::string &name, const std::string &password, const std::string &ids, std::string *error);
    // Adds library ids to an account's rights or takes them away ("*" stands for all).
    bool grant(const std::string &name, const std::string &ids, bool add, std::string *error);

    enum class Check { Yes, No, Unavailable };
    // Yes when name and password match and the account is not disabled; *ids gets the
    // account's library ids. An unknown account costs the same hashing time as a known one.
    Check verify(const std::string &name, const std::string &password, std::string *ids) const;
    // The library ids of an account that still exists and is not disabled, looked up again
    // after kRightsCache at most; Unavailable when the store cannot be read.
    Check rights(const std::string &name, std::string *ids);

    static constexpr std::chrono::seconds kRightsCache{2};
    static bool validName(const std::string &name);
    static bool validIds(const std::string &ids);
    static bool allows(const std::string &ids, const std::string &libId);

private:
    struct Cached {
        std::chrono::steady_clock::time_point at;
        bool exists = false;
        std::string ids;
    };
    std::unique_ptr<AccountStore> store_;
    std::mutex mutex_;
    std::unordered_map<std::string, Cached> rights_;
};

// Bounds password guessing. Failures are counted per (account, address) and per address; either
// refuses after kMaxFailures within kWindow, until the oldest of them is older than kWindow. An
// address is never refused for failures made from other addresses. When an account has
// kDelayFailures failures within kWindow from all addresses together, answers for it to
// addresses that have not failed for it are delayed, never refused.
class LoginGuard
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxFailures = 5;
    static constexpr int kDelayFailures = 50;
    static constexpr std::chrono::seconds kWindow{600};

    struct Ticket {
        bool granted = false;
        bool delay = false;
        std::string account, address;
        Clock::time_point stamp;
        bool unavailable = false; // the shared counters cannot be reached
        int64_t id = 0;
    };
    // Counts in the store instead of in memory, for every instance on the same store.
    void share(AccountStore *store) { shared_ = store; }
    // Refuses, or reserves a failure before the password is checked, so that parallel guesses
    // cannot pass the limit together; every granted ticket is settled.
    Ticket reserve(const std::string &account, const std::string &address, Clock::time_point now);
    void settle(const Ticket &ticket, bool success, Clock::time_point now);

private:
    using Failures = std::map<std::string, std::deque<Clock::time_point>>;
    static size_t count(Failures &f, const std::string &key, Clock::time_point now);
    static std::string pairKey(const std::string &account, const std::string &address);
    void prune(Clock::time_point now);

    AccountStore *shared_ = nullptr;
    std::mutex mutex_;
    Failures pairs_;
    Failures addresses_;
    Failures accounts_;
    Clock::time_point lastPrune_{};
};

} // namespace vendor
