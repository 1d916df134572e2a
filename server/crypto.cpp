/*
 * Wraps OpenSSL and plain byte loops into string-in, string-out helpers: random bytes, unpadded
 * base64url and hex with strict decoders, HMAC-SHA256, PBKDF2-HMAC-SHA256 and a streamed file
 * digest. Generation failures throw std::runtime_error. On bad input the decoders return false and
 * leave *bytes untouched. sha256File returns an empty string when the file cannot be opened or
 * read, and it formats its digest with hex, so it produces lowercase digits.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace vendor {

std::string randomBytes(size_t n)
{
    std::string out(n, '\0');
    // Throws rather than returning fewer or predictable bytes; n is narrowed to int for the
    // OpenSSL call.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&out[0]), int(n)) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

// Index 62 is '-' and 63 is '_', the same mapping that b64value reverses.
static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url(const std::string &bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    // A tail of 1 byte yields 2 characters (8 bits in 12) and a tail of 2 bytes yields 3 (16 bits
    // in 18); e.g. 5 input bytes give 4 + 3 = 7 characters.
    const size_t rest = bytes.size() - i;
    if (rest == 1) {
        const uint32_t v = p[i] << 16;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
    } else if (rest == 2) {
        const uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
    }
    return out;
}

static int b64value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

bool unbase64url(const std::string &text, std::string *bytes)
{
    // A lone final character carries only 6 bits, too few for a byte, so no unpadded text of
    // length 4k+1 is valid; a padding '=' is rejected later as an unknown character.
    if (text.size() % 4 == 1)
        return false;
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = b64value(c);
        if (v < 0)
            return false;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        // Each full byte is taken from the top of the accumulated bits; the remaining bits stay in
        // the low end of acc, whose higher bits are never read again.
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    // Leftover bits must be zero, so that every text has one spelling only.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return false;
    *bytes = out;
    return true;
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool unhex(const std::string &text, std::string *bytes)
{
    // Two digits per byte, upper or lower case accepted, so "AB" and "ab" decode to the same byte.
    if (text.size() % 2)
        return false;
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += char(hi * 16 + lo);
    }
    *bytes = out;
    return true;
}

std::string hmacSha256(const std::string &key, const std::string &data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
              data.size(), md, &len))
        throw std::runtime_error("HMAC failed");
    return std::string(reinterpret_cast<char *>(md), len);
}

std::string pbkdf2Sha256(const std::string &password, const std::string &salt, int iterations)
{
    // The derived key is always 32 bytes, the SHA-256 size.
    std::string out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char *>(salt.data()),
                          int(salt.size()), iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char *>(&out[0])) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

bool constantTimeEqual(const std::string &a, const std::string &b)
{
    // Only the sizes are compared in ordinary time; for equal sizes CRYPTO_memcmp's time does not
    // depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string sha256File(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    // The file is hashed in 64 KiB reads, so large library files are never held in memory whole.
    std::vector<char> buf(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n == 0)
            break;
        // A failed read makes the whole result empty instead of the digest of a partial file.
        if (n < 0) {
            ok = false;
            break;
        }
        EVP_DigestUpdate(ctx.get(), buf.data(), size_t(n));
    }
    ::close(fd);
    if (!ok)
        return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return hex(std::string(reinterpret_cast<char *>(md), len));
}

} // namespace vendor
