/*
 * Builds and checks the signed tokens that carry a download grant. makeToken joins version,
 * purpose letter, expiry, library and account with line breaks, then appends an HMAC of that
 * payload. checkToken rejects the token unless the MAC matches, then parses the same fields back.
 * Example: purpose Files, expiry 1000, library "L" and account "a" give the payload
 * "2\nf\n1000\nL\na".
 */
#include "token.h"

#include "crypto.h"

namespace vendor {

namespace {
const char kVersion[] = "2";
const size_t kMaxToken = 1024;

char purposeChar(Purpose p) { return p == Purpose::Files ? 'f' : 'd'; }
} // namespace

std::string makeToken(const std::string &secret, const Grant &grant)
{
    const std::string payload = std::string(kVersion) + '\n' + purposeChar(grant.purpose) + '\n'
                                + std::to_string(grant.expires) + '\n' + grant.libId + '\n' + grant.account;
    return base64url(payload) + '.' + base64url(hmacSha256(secret, payload));
}

TokenState checkToken(const std::string &secret, const std::string &token, Purpose purpose, int64_t now, Grant *grant)
{
    // The length is bounded before any decoding or hashing is done.
    if (token.size() > kMaxToken)
        return TokenState::Bad;
    const size_t dot = token.find('.');
    if (dot == std::string::npos)
        return TokenState::Bad;
    std::string payload, mac;
    if (!unbase64url(token.substr(0, dot), &payload) || !unbase64url(token.substr(dot + 1), &mac))
        return TokenState::Bad;
    // Nothing in the payload is parsed until the MAC computed with this secret matches.
    if (!constantTimeEqual(mac, hmacSha256(secret, payload)))
        return TokenState::Bad;
    // version \n purpose \n expires \n library \n account (the account may hold anything but a line break)
    const size_t a = payload.find('\n');
    if (a == std::string::npos || payload.compare(0, a, kVersion) != 0 || payload.size() < a + 3
        || payload[a + 1] != purposeChar(purpose) || payload[a + 2] != '\n')
        return TokenState::Bad;
    // p is the line break that ends the purpose field.
    const size_t p = a + 2;
    const size_t b = payload.find('\n', p + 1);
    // If b was not found, c stays npos, so a payload with fewer than five fields is Bad.
    const size_t c = b == std::string::npos ? b : payload.find('\n', b + 1);
    if (c == std::string::npos)
        return TokenState::Bad;
    const std::string expires = payload.substr(p + 1, b - p - 1);
    // At most 18 digits, so std::stoll cannot overflow, since int64 holds 19-digit values up to
    // about 9.2e18.
    if (expires.empty() || expires.size() > 18 || expires.find_first_not_of("0123456789") != std::string::npos)
        return TokenState::Bad;
    Grant g;
    g.purpose = purpose;
    g.expires = std::stoll(expires);
    g.libId = payload.substr(b + 1, c - b - 1);
    // The account is everything after the fourth line break.
    g.account = payload.substr(c + 1);
    // A token is expired from its expiry second on, because now equal to expires already fails.
    // *grant is written only for a Valid token.
    if (now >= g.expires)
        return TokenState::Expired;
    *grant = g;
    return TokenState::Valid;
}

} // namespace vendor
