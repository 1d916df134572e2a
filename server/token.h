#pragma once
#include <cstdint>
#include <string>

// Download tokens: "<payload>.<mac>", both base64url, the payload naming the account, the
// library and the expiry time, the mac an HMAC-SHA256 of the payload with the data folder's
// secret. Any server instance with the same secret can check a token without shared state.
namespace vendor {

struct Grant {
    std::string account;
    std::string libId;
    int64_t expires = 0; // seconds since the epoch
};

enum class TokenState { Valid, Bad, Expired };

std::string makeToken(const std::string &secret, const Grant &grant);
TokenState checkToken(const std::string &secret, const std::string &token, int64_t now, Grant *grant);

} // namespace vendor
