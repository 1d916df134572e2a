#pragma once
#include <cstdint>
#include <string>

// Small wrappers over OpenSSL for the server: random bytes, base64url, SHA-256, HMAC, PBKDF2.
namespace vendor {

std::string randomBytes(size_t n);
std::string base64url(const std::string &bytes);          // no padding
bool unbase64url(const std::string &text, std::string *bytes);
std::string hex(const std::string &bytes);
bool unhex(const std::string &text, std::string *bytes);
std::string hmacSha256(const std::string &key, const std::string &data);
std::string pbkdf2Sha256(const std::string &password, const std::string &salt, int iterations);
bool constantTimeEqual(const std::string &a, const std::string &b);
// Hex SHA-256 of a file, read in pieces; empty when it cannot be read.
std::string sha256File(const std::string &path);

} // namespace vendor
