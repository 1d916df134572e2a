#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

// The download accounts, kept in a SQLite file of the data folder: name, salted PBKDF2-HMAC-SHA256
// hash of the password and the library ids the account may download ("*" for all).
namespace vendor {

extern const int kPasswordIterations;

class Accounts
{
public:
    explicit Accounts(std::string dbPath) : path_(std::move(dbPath)) {}

    // Adds the account or changes its password and rights; false with a message on failure.
    bool set(const std::string &name, const std::string &password, const std::string &ids, std::string *error);
    // True when name and password match; *ids gets the account's library ids. An unknown
    // account costs the same hashing time as a known one.
    bool verify(const std::string &name, const std::string &password, std::string *ids) const;

    static bool validName(const std::string &name);
    static bool validIds(const std::string &ids);
    static bool allows(const std::string &ids, const std::string &libId);

private:
    std::string path_;
};

// Refuses an account or an address after kMaxFailures failed logins within kWindow, until the
// oldest of those failures is older than kWindow.
class LoginGuard
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxFailures = 5;
    static constexpr std::chrono::seconds kWindow{600};

    bool refused(const std::string &account, const std::string &address, Clock::time_point now);
    void failed(const std::string &account, const std::string &address, Clock::time_point now);
    void succeeded(const std::string &account);

private:
    using Failures = std::map<std::string, std::deque<Clock::time_point>>;
    static bool tooMany(Failures &f, const std::string &key, Clock::time_point now);
    void prune(Clock::time_point now);

    std::mutex mutex_;
    Failures accounts_;
    Failures addresses_;
    Clock::time_point lastPrune_{};
};

} // namespace vendor
