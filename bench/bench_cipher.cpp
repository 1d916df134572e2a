// Speed of the name cipher: Tmylib::myDecrypt in both modes against OpenSSL's DES-ECB.
//
// What is measured, per call, best average of several runs of many calls each:
//   mydecrypt-mode0-ns   Tmylib::myDecrypt(hex, 0) on the 32-digit cipher text of a 16-character
//                        ASCII name: the key from Settings, hex reading, 2 blocks deciphered,
//                        trailing zeros dropped, bytes to QString.
//   myencrypt-mode1-ns   Tmylib::myDecrypt(name, 1), the way back to the hex text.
//   openssl-des-ecb-ns   The same 16 cipher bytes deciphered with EVP DES-ECB (legacy provider),
//                        no padding, under the same 8 key bytes. The context is allocated once
//                        (myDecrypt keeps its cipher object on the stack, so a heap allocation per
//                        call would only burden OpenSSL), but it is initialised with the key on
//                        every call, because every myDecrypt call also takes its key afresh.
//                        Hex reading and text conversion are not included on the OpenSSL side.
//   openssl-des-ecb-update-only-ns
//                        Only EVP_DecryptUpdate + EVP_DecryptFinal_ex on a context keyed once:
//                        the bare block work, for reference.
//   tmydes-decrystr-ns   Tmydes::DecryStr on the same 16 bytes: the bare block work on our side.
//   cipher-ratio-vs-openssl
//                        mydecrypt-mode0-ns / openssl-des-ecb-ns.
#include "util/mydes.h"
#include "util/mylib.h"
#include "util/settings.h"

#include <QCoreApplication>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

volatile size_t sink = 0;

// Best (lowest) average nanoseconds per call over `runs` runs of `iterations` calls.
template <typename F>
double nsPerCall(F &&call, int iterations, int runs = 7)
{
    for (int i = 0; i < iterations / 10; ++i)
        call();
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < iterations; ++i)
            call();
        const auto stop = std::chrono::steady_clock::now();
        const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
        best = std::min(best, ns / iterations);
    }
    return best;
}

int fail(const char *what)
{
    std::fprintf(stderr, "bench-cipher: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int iterations = 200000;

    const QString name = QStringLiteral("GetModuleHandleA"); // 16 characters
    const QString cipherHex = Tmylib::myDecrypt(name, 1);
    if (cipherHex.size() != 32 || Tmylib::myDecrypt(cipherHex, 0) != name)
        return fail("myDecrypt does not round-trip the benchmark name");
    const QByteArray cipher = QByteArray::fromHex(cipherHex.toLatin1());

    QByteArray key = Settings::textKey().left(8);
    key.append(8 - key.size(), '\0');

    OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
    if (!legacy || !deflt)
        return fail("cannot load the OpenSSL legacy and default providers");
    EVP_CIPHER *des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (!des || !ctx)
        return fail("DES-ECB is not available in OpenSSL");
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *in = reinterpret_cast<const unsigned char *>(cipher.constData());
    unsigned char out[32];

    auto opensslDecipher = [&](bool rekey) {
        int n = 0, m = 0;
        if (rekey) {
            EVP_DecryptInit_ex2(ctx, des, keyBytes, nullptr, nullptr);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
        }
        EVP_DecryptUpdate(ctx, out, &n, in, 16);
        EVP_DecryptFinal_ex(ctx, out + n, &m);
        int len = n + m;
        while (len > 0 && out[len - 1] == 0)
            --len;
        return len;
    };
    const int len = opensslDecipher(true);
    if (QByteArray(reinterpret_cast<const char *>(out), len) != name.toLatin1())
        return fail("OpenSSL deciphers the benchmark text differently");

    const double mode0 = nsPerCall([&] { sink = sink + size_t(Tmylib::myDecrypt(cipherHex, 0).size()); },
                                   iterations);
    const double mode1 = nsPerCall([&] { sink = sink + size_t(Tmylib::myDecrypt(name, 1).size()); },
                                   iterations);
    const double ossl = nsPerCall([&] { sink = sink + size_t(opensslDecipher(true)); }, iterations);
    const double osslUpdate = nsPerCall([&] { sink = sink + size_t(opensslDecipher(false)); }, iterations);
    const double ours = nsPerCall([&] { sink = sink + size_t(Tmydes().DecryStr(cipher, key).size()); },
                                  iterations);

    std::printf("mydecrypt-mode0-ns: %.1f ns\n", mode0);
    std::printf("myencrypt-mode1-ns: %.1f ns\n", mode1);
    std::printf("openssl-des-ecb-ns: %.1f ns\n", ossl);
    std::printf("openssl-des-ecb-update-only-ns: %.1f ns\n", osslUpdate);
    std::printf("tmydes-decrystr-ns: %.1f ns\n", ours);
    std::printf("cipher-ratio-vs-openssl: %.2f x\n", mode0 / ossl);

    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(des);
    OSSL_PROVIDER_unload(legacy);
    OSSL_PROVIDER_unload(deflt);
    return 0;
}
