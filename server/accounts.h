#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// The download accounts: name, salted PBKDF2-HMAC-SHA256 hash of the password and the library ids
// the account may download ("*" for all), kept by an AccountStore (a SQLite file of the data
// folder by default).
namespace vendor {

extern const int kPasswordIterations;

struct AccountRecord {
    std::string salt, hash;
    int iterations = 0;
    std::string libs;
};

// Where the accounts are kept: one lookup by name (the store's key) and one write.
class AccountStore
{
public:
    enum class Found { Yes, No, Error };
    virtual ~AccountStore() = default;
    virtual Found find(const std::string &name, AccountRecord *record) const = 0;
    virtual bool put(const std::string &name, const AccountRecord &record, std::string *error) = 0;
};

// accounts.db of the data folder; opened for each call, so another process may write it.
class SqliteAccountStore : public AccountStore
{
public:
    explicit SqliteAccountStore(std::string path) : path_(std::move(path)) {}
    Found find(const std::string &name, AccountRecord *record) const override;
    bool put(const std::string &name, const AccountRecord &record, std::string *error) override;

private:
    std::string path_;
};

class Accounts
{
public:
    explicit Accounts(std::unique_ptr<AccountStore> store) : store_(std::move(store)) {}

    // Adds the account or changes its password and rights; false with a message on failure.
    bool set(const std::string &name, const std::string &password, const std::string &ids, std::string *error);
    // True when name and password match; *ids gets the account's library ids. An unknown
    // account costs the same hashing time as a known one.
    bool verify(const std::string &name, const std::string &password, std::string *ids) const;
    // The library ids of an account that still exists, looked up again after kRightsCache at
    // most; false when the account is gone or the store cannot be read.
    bool rights(const std::string &name, std::string *ids);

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
    };
    // Refuses, or reserves a failure before the password is checked, so that parallel guesses
    // cannot pass the limit together; every granted ticket is settled.
    Ticket reserve(const std::string &account, const std::string &address, Clock::time_point now);
    void settle(const Ticket &ticket, bool success, Clock::time_point now);

private:
    using Failures = std::map<std::string, std::deque<Clock::time_point>>;
    static size_t count(Failures &f, const std::string &key, Clock::time_point now);
    static std::string pairKey(const std::string &account, const std::string &address);
    void prune(Clock::time_point now);

    std::mutex mutex_;
    Failures pairs_;
    Failures addresses_;
    Failures accounts_;
    Clock::time_point lastPrune_{};
};

} // namespace vendor
