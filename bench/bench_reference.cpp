// Function reference page on generated libraries: the two trees, the two keyword searches, and
// the floor of the name search: a bare engine scan of funname plus OpenSSL's DES-ECB (keyed per
// name, as every name is deciphered on its own) on every name.
#include "platform/msg.h"
#include "reference/funpage.h"
#include "storage/datamodules.h"
#include "storage/db.h"
#include "storage/libfile.h"
#include "util/settings.h"
#include "widgets/mainstate.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <openssl/provider.h>
#include <cstdio>
#include <functional>

namespace {

LibContent generate(int n)
{
    static const char *const words[] = {"Get", "Set", "Str", "Int", "Date", "File", "Find", "Copy", "Tab",
                                        "Abs", "Var", "Mem", "Path", "List", "Time", "Char"};
    LibContent c;
    for (int i = 0; i < 24; ++i)
        c.categories << QStringLiteral("类别%1").arg(i);
    for (int i = 0; i < n; ++i) {
        FunRecord r;
        r.name = QString::fromLatin1(words[i % 16]) + QString::fromLatin1(words[(i / 16) % 16]) + QString::number(i);
        r.unit = QStringLiteral("SysUtils");
        r.category = c.categories.at(i % 24);
        r.description = QStringLiteral("第%1个函数的说明，返回字符串或数值").arg(i);
        r.example = QStringLiteral("program ex;\n{$mode delphi}\nbegin\n  WriteLn(") + r.name
                    + QStringLiteral(");\nend.");
        r.dt = QStringLiteral("2026-12-01 10:00:00");
        c.functions << r;
    }
    return c;
}

double bestMs(int runs, const std::function<void()> &f)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = qMin(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

int hexNibble(ushort c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    platform::MessageRecorder quiet;

    for (int n : {10000, 100000}) {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("syslib"));
        qputenv("LEXORIN_HOME", dir.path().toUtf8());
        Settings::reload();
        LibFile::create(dir.path() + QStringLiteral("/syslib/benchlib.lib"), generate(n));

        createDataModules();
        MainState state;
        state.pubconn = QStringLiteral("benchlib");
        state.publb = QStringLiteral("xelb");
        state.pubfunlib = QStringLiteral("xefun");
        TFunPage page(&state);
        page.treeWaitMs = 0;

        const double letter = bestMs(3, [&] { page.readtree1sql(QStringLiteral("xefun")); });
        const double category = bestMs(3, [&] { page.readtree2sql(); });
        page.Edit1->setText(QStringLiteral("ab"));
        const double name = bestMs(5, [&] { page.SpeedButton1Click(); });
        page.Edit2->setText(QStringLiteral("99个"));
        const double desc = bestMs(5, [&] { page.SpeedButton2Click(); });

        // The floor: read the funname column, decode the hex and decipher it with OpenSSL.
        const QByteArray key("947\0\0\0\0\0", 8);
        EVP_CIPHER *des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        const double floor = bestMs(5, [&] {
            Tsqdm *m = sqdm();
            m->openconnxe(state.pubconn);
            sqlite3 *db = m->FDConnection1.handle();
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, "select funname from xefun", -1, &st, nullptr);
            unsigned char in[64], out[80];
            int hits = 0;
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char *hex = sqlite3_column_text(st, 0);
                const int len = qMin(int(sizeof in), sqlite3_column_bytes(st, 0) / 2);
                for (int i = 0; i < len; ++i)
                    in[i] = uchar(hexNibble(hex[2 * i]) << 4 | hexNibble(hex[2 * i + 1]));
                int outl = 0;
                EVP_DecryptInit_ex(ctx, des, nullptr, reinterpret_cast<const unsigned char *>(key.constData()), nullptr);
                EVP_CIPHER_CTX_set_padding(ctx, 0);
                EVP_DecryptUpdate(ctx, out, &outl, in, len);
                hits += outl > 0 && out[0] == 'A';
            }
            sqlite3_finalize(st);
            if (hits < 0)
                std::puts("");
        });
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(des);

        std::printf("letter-tree-%d: %.1f ms\n", n, letter);
        std::printf("category-tree-%d: %.1f ms\n", n, category);
        std::printf("name-search-%d: %.1f ms\n", n, name);
        std::printf("desc-search-%d: %.1f ms\n", n, desc);
        std::printf("name-search-floor-%d: %.1f ms\n", n, floor);
        std::printf("name-search-ratio-vs-floor-%d: %.2f x\n", n, name / floor);
        std::fflush(stdout);
        destroyDataModules();
    }
    qunsetenv("LEXORIN_HOME");
    return 0;
}
