#pragma once
#include <cstdint>
#include <string>

// Download tokens: "<payload>.<mac>", both base64url, the payload naming what the token is for
// (the descriptor or the files), the account, the library and the expiry time, the mac an
// HMAC-SHA256 of the payload with the data folder's secret. Any server instance with the same
// secret can check a token without shared state.
namespace vendor {

enum class Purpose { Descriptor, Files };

struct Grant {
    std::string account;
    std::string libId;
    int64_t expires = 0; // seconds since the epoch
    Purpose purpose = Purpose::Descriptor;
};

enum class TokenState { Valid, Bad, Expired };

std::string makeToken(const std::string &secret, const Grant &grant);
// Valid only for a token made for `purpose`.
TokenState checkToken(const std::string &secret, const std::string &token, Purpose purpose, int64_t now, Grant *grant);

} // namespace vendor
