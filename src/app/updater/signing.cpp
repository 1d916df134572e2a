/*
 * Signs and checks upgrade information with Ed25519 through OpenSSL's EVP interface. Keys and
 * contexts sit in unique_ptr holders with OpenSSL's own free functions, so each early return
 * releases them. Ed25519 hashes the message itself, which is why signing and verifying pass no
 * digest and use the one-shot EVP_DigestSign and EVP_DigestVerify.
 */
#include "signing.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace upgrade {

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Returns a null key on a failed buffer, an unreadable PEM or a key of any other type, such as
// RSA. So sign and publicKeyOf only ever work with Ed25519.
PKey readPrivate(const QByteArray &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.constData(), pem.size());
    if (!bio)
        return PKey(nullptr, EVP_PKEY_free);
    EVP_PKEY *k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (k && EVP_PKEY_id(k) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(k);
        k = nullptr;
    }
    return PKey(k, EVP_PKEY_free);
}

// Empty unless the key yields exactly 32 raw bytes.
QByteArray rawPublic(EVP_PKEY *k)
{
    unsigned char raw[32];
    size_t len = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(k, raw, &len) != 1 || len != sizeof raw)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(raw), int(len)).toBase64();
}

} // namespace

// The hash is lower-cased, so upper- and lower-case hex give the same message; the version is
// taken as is.
QByteArray signedMessage(const QString &version, const QByteArray &sha256Hex)
{
    return QByteArrayLiteral("Lexorin upgrade\nversion=") + version.toUtf8() + QByteArrayLiteral("\nsha256=")
           + sha256Hex.toLower() + '\n';
}

// Whitespace around either value, such as a trailing newline, is trimmed. Strict decoding then
// refuses any other stray character, and both sizes are checked before OpenSSL sees the bytes.
bool verifySignature(const QByteArray &publicKeyB64, const QByteArray &message, const QByteArray &signatureB64)
{
    const auto strict = QByteArray::AbortOnBase64DecodingErrors;
    const auto key = QByteArray::fromBase64Encoding(publicKeyB64.trimmed(), strict);
    const auto sig = QByteArray::fromBase64Encoding(signatureB64.trimmed(), strict);
    if (!key || !sig || key.decoded.size() != 32 || sig.decoded.size() != 64)
        return false;
    PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char *>(key.decoded.constData()), 32),
              EVP_PKEY_free);
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(sig.decoded.constData()), 64,
                            reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()))
           == 1;
}

// A signature is 64 bytes, so its Base64 form is 88 characters.
QByteArray sign(const QByteArray &privateKeyPem, const QByteArray &message)
{
    PKey pkey = readPrivate(privateKeyPem);
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return QByteArray();
    unsigned char sig[64];
    size_t len = sizeof sig;
    if (EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char *>(message.constData()),
                       size_t(message.size()))
            != 1
        || len != sizeof sig)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(sig), int(len)).toBase64();
}

// The PEM is written unencrypted. BIO_get_mem_data points into the BIO's own buffer, so the bytes
// are copied before BIO_free. The result is false also when the public key comes out empty.
bool makeKeyPair(QByteArray *privateKeyPem, QByteArray *publicKeyB64)
{
    EVP_PKEY *raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return false;
    PKey pkey(raw, EVP_PKEY_free);
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return false;
    bool ok = PEM_write_bio_PrivateKey(bio, pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (ok) {
        char *data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        *privateKeyPem = QByteArray(data, int(n));
    }
    BIO_free(bio);
    *publicKeyB64 = rawPublic(pkey.get());
    return ok && !publicKeyB64->isEmpty();
}

QByteArray publicKeyOf(const QByteArray &privateKeyPem)
{
    PKey pkey = readPrivate(privateKeyPem);
    return pkey ? rawPublic(pkey.get()) : QByteArray();
}

} // namespace upgrade
