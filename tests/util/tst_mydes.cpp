// The cipher of the stored function names: DES block steps against published values, the text
// operations against OpenSSL, their edge rules, the GBK conversion and Tmylib::myDecrypt.
#include "util/gbk.h"
#include "util/mydes.h"
#include "util/mylib.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

namespace {

// Test rows are written as hex digits; this turns them into the raw bytes that the cipher calls
// take and return.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Views the bytes as the unsigned array the Tmydes block calls take. The pointer lives only as
// long as the array it came from, so every caller passes an array that outlives the call.
const uint8_t *bytes(const QByteArray &b)
{
    return reinterpret_cast<const uint8_t *>(b.constData());
}

// Copies exactly n bytes with no stop at a zero byte, so a block with zeros inside or at its end
// keeps all eight bytes.
QByteArray fromBytes(const uint8_t *p, int n)
{
    return QByteArray(reinterpret_cast<const char *>(p), n);
}

// Gives what DecryStr is expected to return: every trailing zero byte is chopped, not just
// padding. For example "ab\0\0" becomes "ab", and an all-zero block becomes empty.
QByteArray withoutTrailingZeros(QByteArray b)
{
    while (!b.isEmpty() && b.endsWith('\0'))
        b.chop(1);
    return b;
}

// Builds strings that literals cannot hold, such as inner zero chars and lone surrogates. A code
// point above 0xFFFF is split into a surrogate pair, so 0x1F600 gives two units. Any other value,
// including 0 and a lone 0xD83D, is stored as one unit unchanged.
QString fromUcs4(std::initializer_list<uint> codePoints)
{
    QString s;
    for (uint cp : codePoints) {
        if (QChar::requiresSurrogates(cp)) {
            s.append(QChar(QChar::highSurrogate(cp)));
            s.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            s.append(QChar(ushort(cp)));
        }
    }
    return s;
}

// This is the key the text tests expect myDecrypt to use while no ini file sets a textkey.
// textKeyFromIniFile checks that it comes back once the file is gone.
const QByteArray kDefaultKey = QByteArrayLiteral("947");

// Uses a new Tmydes for each call, so no key schedule is carried over from an earlier call.
QString cipherHex(const QByteArray &plain, const QByteArray &key = kDefaultKey)
{
    Tmydes des;
    return des.EncryStrHex(plain, key);
}

} // namespace

// QtTest runs the private slots in declaration order. Each X_data slot fills the rows for slot X.
// initTestCase runs before all of them and cleanupTestCase after, so every test sees the temporary
// home.
class TestMydes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void blockKnownAnswers_data();
    void blockKnownAnswers();
    void blockSteps_data();
    void blockSteps();
    void fastPathMatchesBlockSteps();
    void scheduleFollowsEachKey();

    void againstOpenssl_data();
    void againstOpenssl();

    void cipherTextShape_data();
    void cipherTextShape();
    void keyBytes_data();
    void keyBytes();
    void hexReading_data();
    void hexReading();
    void blankOrShortCipherText_data();
    void blankOrShortCipherText();
    void decipherDropsEveryTrailingZero();
    void nulEndingPlaintextIsRefused();

    void myDecryptModes_data();
    void myDecryptModes();
    void myDecryptPairsGbkBytes();
    void textKeyFromIniFile();

    void toGbk_data();
    void toGbk();
    void fromGbk_data();
    void fromGbk();

private:
    // This directory is used as LEXORIN_HOME, so Settings finds no ini file unless
    // textKeyFromIniFile writes one. The directory is deleted with the test object.
    QTemporaryDir home_;
    // Together with hadHome_, this tells an unset variable apart from one that was set to an empty
    // value, so cleanup can restore the exact earlier state.
    QByteArray oldHome_;
    bool hadHome_ = false;
};

// The environment must be changed before Settings::reload. Otherwise Settings keeps whatever home
// and textkey it read earlier, and the default-key comparisons below could fail.
void TestMydes::initTestCase()
{
    QVERIFY(home_.isValid());
    hadHome_ = qEnvironmentVariableIsSet("LEXORIN_HOME");
    oldHome_ = qgetenv("LEXORIN_HOME");
    qputenv("LEXORIN_HOME", QFile::encodeName(home_.path()));
    Settings::reload();
}

// Restores or unsets the variable, then reloads so that Settings no longer points at the deleted
// temporary directory.
void TestMydes::cleanupTestCase()
{
    if (hadHome_)
        qputenv("LEXORIN_HOME", oldHome_);
    else
        qunsetenv("LEXORIN_HOME");
    Settings::reload();
}

// ---- the block cipher ---------------------------------------------------------------------------

void TestMydes::blockKnownAnswers_data()
{
    // Each column holds one 8-byte block. Every row is checked both by the block calls and by the
    // text calls.
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipher");

    QTest::newRow("classic walkthrough") << hex("133457799BBCDFF1") << hex("0123456789ABCDEF")
                                         << hex("85E813540F0AB405");
    QTest::newRow("FIPS 81 'Now is t'") << hex("0123456789ABCDEF") << hex("4E6F772069732074")
                                        << hex("3FA40E8A984D4815");
    QTest::newRow("zero cipher text") << hex("0E329232EA6D0D73") << hex("8787878787878787")
                                      << hex("0000000000000000");
    QTest::newRow("variable plaintext, first") << hex("0101010101010101") << hex("8000000000000000")
                                               << hex("95F8A5E5DD31D900");
    // With this key, encrypting the previous row's cipher text gives back that row's plaintext. So
    // this row holds only if encryption and decryption agree for this key.
    QTest::newRow("inverse of variable plaintext") << hex("0101010101010101")
                                                   << hex("95F8A5E5DD31D900")
                                                   << hex("8000000000000000");
    // This plaintext is all zeros, so DecryStr is expected to return an empty array, and EncryStr
    // is skipped further down.
    QTest::newRow("variable key, first") << hex("8001010101010101") << hex("0000000000000000")
                                         << hex("95A8D72813DAA94D");
    QTest::newRow("key 30..00") << hex("3000000000000000") << hex("1000000000000001")
                                << hex("958E6E627A05557B");
}

void TestMydes::blockKnownAnswers()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipher);

    // The parity bits (the low bit of each key byte) must not matter.
    QByteArray flipped = key;
    // Flipping the low bit of each byte turns 0x13 into 0x12 and 0xF1 into 0xF0, changing only the
    // bits that DES ignores.
    for (char &c : flipped)
        c = char(c ^ 1);

    for (const QByteArray &k : {key, flipped}) {
        Tmydes des;
        // makeKey fills this array and also installs the schedule in des. desData uses that
        // installed schedule, so makeKey must come first.
        uint8_t schedule[16][6];
        des.makeKey(bytes(k), schedule);
        uint8_t out[8];
        des.desData(dmEncry, bytes(plain), out);
        QCOMPARE(fromBytes(out, 8).toHex().toUpper(), cipher.toHex().toUpper());
        des.desData(dmDecry, bytes(cipher), out);
        QCOMPARE(fromBytes(out, 8).toHex().toUpper(), plain.toHex().toUpper());

        // The text operations go their own way through the rounds.
        QCOMPARE(des.DecryStr(cipher, k), withoutTrailingZeros(plain));
        // EncryStr throws DesError for a plaintext whose last byte is zero, so those rows check
        // only the decipher direction.
        if (!plain.endsWith('\0'))
            QCOMPARE(des.EncryStr(plain, k), cipher);
    }
}

// Intermediate values of the published walkthrough of key 133457799BBCDFF1 on 0123456789ABCDEF.
void TestMydes::blockSteps_data()
{
    // The meaning of parameter depends on the step. It is the 0-based S-box number, the rotate
    // count, or the 0-based round of the schedule. Steps that need none get 0.
    QTest::addColumn<QString>("step");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<QByteArray>("output");

    // These names must match the literals that blockSteps dispatches on; an unmatched name ends in
    // QFAIL.
    const QString ip = QStringLiteral("IP"), fp = QStringLiteral("IP-1"), e = QStringLiteral("E"),
                  p = QStringLiteral("P"), s = QStringLiteral("S"), pc1 = QStringLiteral("PC-1"),
                  pc2 = QStringLiteral("PC-2"), rot = QStringLiteral("rotate"),
                  f = QStringLiteral("f"), sched = QStringLiteral("schedule");

    QTest::newRow("IP of M") << ip << hex("0123456789ABCDEF") << 0 << hex("CC00CCFFF0AAF0AA");
    QTest::newRow("IP-1 undoes IP") << fp << hex("CC00CCFFF0AAF0AA") << 0 << hex("0123456789ABCDEF");
    QTest::newRow("IP-1 of R16L16") << fp << hex("0A4CD99543423234") << 0 << hex("85E813540F0AB405");
    QTest::newRow("E of R0") << e << hex("F0AAF0AA") << 0 << hex("7A15557A1555");
    QTest::newRow("P of the S outputs") << p << hex("5C82B597") << 0 << hex("234AA9BB");
    // An S step takes a 6-bit value in the low bits of one byte and gives a 4-bit value. Boxes are
    // numbered from 0, so S8 is 7. For example, 0x1B is 011011, which S1 maps to 5.
    QTest::newRow("S1 of 011011") << s << QByteArray(1, char(0x1B)) << 0 << QByteArray(1, char(5));
    QTest::newRow("S8 of 111111") << s << QByteArray(1, char(0x3F)) << 7 << QByteArray(1, char(11));
    QTest::newRow("S5 of 000000") << s << QByteArray(1, char(0x00)) << 4 << QByteArray(1, char(2));
    // Both 56-bit results, of PC-1 here and of the rotations below, are packed seven bytes at a
    // time.
    QTest::newRow("PC-1 of K") << pc1 << hex("133457799BBCDFF1") << 0 << hex("F0CCAAF556678F");
    // A half of 28 bits sits in the low bits of four bytes, with the top nibble zero. Here
    // 0x0F0CCAAF shifted left is 0x1E19955E; masked to 28 bits it is 0xE19955E; the bit that left
    // at bit 27 returns at bit 0, giving 0x0E19955F.
    QTest::newRow("C0 by 1") << rot << hex("0F0CCAAF") << 1 << hex("0E19955F");
    QTest::newRow("D0 by 1") << rot << hex("0556678F") << 1 << hex("0AACCF1E");
    QTest::newRow("C0 by 2") << rot << hex("0F0CCAAF") << 2 << hex("0C332ABF");
    // The input is C1 and D1 joined as 56 bits in seven bytes. The output is the 48-bit subkey in
    // six bytes.
    QTest::newRow("PC-2 of C1D1") << pc2 << hex("E19955FAACCF1E") << 0 << hex("1B02EFFC7072");
    // The 4-byte R and the 6-byte subkey are joined in one row. blockSteps splits them at offset 4
    // when it calls encry.
    QTest::newRow("f(R0, K1)") << f << hex("F0AAF0AA" "1B02EFFC7072") << 0 << hex("234AA9BB");
    QTest::newRow("K1") << sched << hex("133457799BBCDFF1") << 0 << hex("1B02EFFC7072");
    // Rounds are numbered from 0, so 15 selects the last subkey.
    QTest::newRow("K16") << sched << hex("133457799BBCDFF1") << 15 << hex("CB3D8B0E17F5");
}

void TestMydes::blockSteps()
{
    QFETCH(QString, step);
    QFETCH(QByteArray, input);
    QFETCH(int, parameter);
    QFETCH(QByteArray, output);

    // Both buffers hold 16 zeroed bytes. The longest input is the 10-byte f row, so the memcpy
    // fits, and bytes past the input stay zero.
    uint8_t buf[16] = {};
    uint8_t out[16] = {};
    std::memcpy(buf, input.constData(), size_t(input.size()));
    QByteArray got;
    if (step == QLatin1String("IP")) {
        // IP, IP-1 and P rewrite buf in place. E, PC-1, PC-2 and f write into out, so each branch
        // reads back from the matching buffer.
        Tmydes::initPermutation(buf);
        got = fromBytes(buf, 8);
    } else if (step == QLatin1String("IP-1")) {
        Tmydes::conversePermutation(buf);
        got = fromBytes(buf, 8);
    } else if (step == QLatin1String("E")) {
        Tmydes::expand(buf, out);
        got = fromBytes(out, 6);
    } else if (step == QLatin1String("P")) {
        Tmydes::permutation(buf);
        got = fromBytes(buf, 4);
    } else if (step == QLatin1String("S")) {
        const uint8_t v = Tmydes::si(parameter, buf[0]);
        got = fromBytes(&v, 1);
    } else if (step == QLatin1String("PC-1")) {
        Tmydes::permutationChoose1(buf, out);
        got = fromBytes(out, 7);
    } else if (step == QLatin1String("PC-2")) {
        Tmydes::permutationChoose2(buf, out);
        got = fromBytes(out, 6);
    } else if (step == QLatin1String("rotate")) {
        Tmydes::cycleMove(buf, parameter);
        got = fromBytes(buf, 4);
    } else if (step == QLatin1String("f")) {
        // encry takes R and the subkey as two pointers into the same buffer and writes the 32-bit
        // f output.
        Tmydes::encry(buf, buf + 4, out);
        got = fromBytes(out, 4);
    } else if (step == QLatin1String("schedule")) {
        Tmydes des;
        uint8_t schedule[16][6];
        // makeKey reads the key from buf. Only the subkey for the chosen round is compared.
        des.makeKey(buf, schedule);
        got = fromBytes(schedule[parameter], 6);
    } else {
        QFAIL("unknown step");
    }
    // Comparing as uppercase hex makes a failure print readable digits rather than raw bytes.
    QCOMPARE(got.toHex().toUpper(), output.toHex().toUpper());
}

// The text operations use their own fast rounds; on random keys and blocks they must agree
// with desData, which strings the standard steps together.
void TestMydes::fastPathMatchesBlockSteps()
{
    // A fixed seed makes every run use the same 300 keys and blocks, so a failure can be
    // reproduced.
    QRandomGenerator rng(20240611);
    for (int i = 0; i < 300; ++i) {
        uint8_t key[8], plain[8], cipher[8];
        for (auto &b : key)
            b = uint8_t(rng.bounded(256));
        for (auto &b : plain)
            b = uint8_t(rng.bounded(256));
        // A nonzero last byte also means DecryStr returns all eight bytes, so the full-block
        // comparison below holds.
        plain[7] |= 1; // EncryStr refuses a block ending in a zero byte
        // The reference is a separate object, so the text calls on des cannot borrow the schedule
        // that makeKey installs here.
        Tmydes reference;
        uint8_t schedule[16][6];
        reference.makeKey(key, schedule);
        reference.desData(dmEncry, plain, cipher);

        Tmydes des;
        const QByteArray k = fromBytes(key, 8);
        QCOMPARE(des.EncryStr(fromBytes(plain, 8), k), fromBytes(cipher, 8));
        QCOMPARE(des.DecryStr(fromBytes(cipher, 8), k), fromBytes(plain, 8));
    }
}

// One object, and objects on the same thread, switching between keys must never use the
// schedule of a previous key.
void TestMydes::scheduleFollowsEachKey()
{
    const QByteArray plain = QByteArrayLiteral("strcpy_s");
    const QByteArray keyA = QByteArrayLiteral("947"), keyB = QByteArrayLiteral("948");
    // Temporaries start with no schedule, so a and b are the reference results for each key.
    const QByteArray a = Tmydes().EncryStr(plain, keyA);
    const QByteArray b = Tmydes().EncryStr(plain, keyB);
    // If both keys gave the same cipher text, the switching checks below could not detect a stale
    // schedule.
    QVERIFY(a != b);

    Tmydes des;
    // The same object alternates between keys, with decryptions and other objects in between.
    // Every result must still match the reference for its own key.
    QCOMPARE(des.EncryStr(plain, keyA), a);
    QCOMPARE(des.EncryStr(plain, keyB), b);
    QCOMPARE(Tmydes().DecryStr(a, keyA), plain);
    QCOMPARE(des.EncryStr(plain, keyA), a);
    QCOMPARE(des.DecryStr(b, keyB), plain);

    // makeKey installs its schedule for desData; a later text call with another key replaces it.
    const QByteArray other = hex("133457799BBCDFF1");
    uint8_t schedule[16][6];
    // This installs a schedule for a third key on des, right before the text call.
    des.makeKey(bytes(other), schedule);
    // The result is still a, so EncryStr used keyA and not the schedule just installed.
    QCOMPARE(des.EncryStr(plain, keyA), a);
    uint8_t out[8];
    // desData now reproduces a, which shows the EncryStr call above left keyA's schedule
    // installed. plain is exactly one block, so the 8-byte read stays inside it.
    des.desData(dmEncry, bytes(plain), out);
    QCOMPARE(fromBytes(out, 8), a);
}

// ---- the text operations -----------------------------------------------------------------------

void TestMydes::againstOpenssl_data()
{
    QTest::addColumn<QByteArray>("plain");

    // The rows cover one byte, exactly one block, one byte over a block, GBK bytes, bytes above
    // 0x7F and an inner zero. None ends in a zero byte, because EncryStr would refuse it.
    QTest::newRow("ascii name") << QByteArrayLiteral("GetWindowTextA");
    QTest::newRow("chinese") << lexorin::toGbk(QStringLiteral("字符串复制函数"));
    QTest::newRow("exactly 8 bytes") << QByteArrayLiteral("strncpy_");
    QTest::newRow("9 bytes") << QByteArrayLiteral("memmove_s");
    QTest::newRow("one byte") << QByteArrayLiteral("x");
    QTest::newRow("trailing blanks") << QByteArrayLiteral("abs   ");
    QTest::newRow("control bytes") << QByteArray("\x01\x7f\x80\xff\x00\x0a\x0d!", 8);
}

void TestMydes::againstOpenssl()
{
    QFETCH(QByteArray, plain);

    // The test is skipped, not failed, when no openssl executable is found on the search path.
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("openssl is not installed");

    QByteArray padded = plain;
    // Zero-pads to a whole block, the way the text calls pad. For example, 9 bytes get (8 - 1) % 8
    // = 7 zeros for 16 in all, while 8 bytes get (8 - 0) % 8 = 0 and are left unchanged.
    padded.append((8 - padded.size() % 8) % 8, '\0');
    QProcess proc;
    // -nopad stops openssl from adding padding of its own. The legacy provider supplies single
    // DES, and default is listed too because naming any provider replaces the default set. -K
    // takes the key as hex, so it has to stay kDefaultKey zero-padded to eight bytes, or the
    // comparison fails.
    proc.start(openssl, {QStringLiteral("enc"), QStringLiteral("-des-ecb"),
                         QStringLiteral("-provider"), QStringLiteral("legacy"),
                         QStringLiteral("-provider"), QStringLiteral("default"),
                         QStringLiteral("-nopad"), QStringLiteral("-K"),
                         QStringLiteral("3934370000000000")});
    QVERIFY2(proc.waitForStarted(), qPrintable(proc.errorString()));
    proc.write(padded);
    // Closing stdin tells openssl the input has ended. Without this, waitForFinished would wait
    // for more data.
    proc.closeWriteChannel();
    QVERIFY(proc.waitForFinished());
    QVERIFY2(proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0,
             proc.readAllStandardError().constData());
    const QByteArray expected = proc.readAllStandardOutput();
    // ECB without padding gives exactly one output block per input block.
    QCOMPARE(expected.size(), padded.size());

    const QString ours = cipherHex(plain);
    QCOMPARE(ours, QString::fromLatin1(expected.toHex().toUpper()));
    // DecryStr removes the pad zeros that openssl encrypted, so the result is the original
    // plaintext.
    QCOMPARE(Tmydes().DecryStr(expected, kDefaultKey), withoutTrailingZeros(plain));
}

void TestMydes::cipherTextShape_data()
{
    QTest::addColumn<QByteArray>("plain");
    // Each 8-byte block gives 16 hex digits. Empty input gives no block and no digits.
    QTest::addColumn<int>("hexLength");

    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("1 byte") << QByteArrayLiteral("a") << 16;
    QTest::newRow("7 bytes") << QByteArrayLiteral("strlen_") << 16;
    QTest::newRow("8 bytes") << QByteArrayLiteral("strlen_s") << 16;
    QTest::newRow("9 bytes") << QByteArrayLiteral("strnlen_s") << 32;
    QTest::newRow("16 bytes") << QByteArrayLiteral("0123456789abcdef") << 32;
    // Trailing blanks count as data: 8 bytes stay one block, and the round trip below gives them
    // back.
    QTest::newRow("trailing blanks") << QByteArrayLiteral("printf  ") << 16;
    QTest::newRow("inner zero byte") << QByteArray("a\0b", 3) << 16;
    QTest::newRow("gbk") << lexorin::toGbk(QStringLiteral("中文")) << 16;
}

void TestMydes::cipherTextShape()
{
    QFETCH(QByteArray, plain);
    QFETCH(int, hexLength);

    const QString h = cipherHex(plain);
    QCOMPARE(h.size(), hexLength);
    // The hex output may contain only the digits 0-9 and the uppercase letters A-F.
    for (const QChar c : h)
        QVERIFY2((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                     || (c >= QLatin1Char('A') && c <= QLatin1Char('F')),
                 qPrintable(h));
    // Encryption is deterministic, so a second call gives the same text.
    QCOMPARE(cipherHex(plain), h);
    QCOMPARE(Tmydes().DecryStrHex(h, kDefaultKey), plain);
    // The hex form is exactly the raw EncryStr output written out as hex.
    QCOMPARE(Tmydes().EncryStr(plain, kDefaultKey), QByteArray::fromHex(h.toLatin1()));
}

void TestMydes::keyBytes_data()
{
    QTest::addColumn<QByteArray>("keyA");
    QTest::addColumn<QByteArray>("keyB");
    QTest::addColumn<bool>("same");

    // Each row states a rule for how keys are formed. Short keys are padded with zero bytes to
    // eight, and bytes past the eighth are dropped. The pair "947" and "856" differs only in the
    // low bit of each byte (0x39/0x38, 0x34/0x35, 0x37/0x36), which is a parity bit.
    QTest::newRow("padding with zero bytes") << QByteArrayLiteral("947") << QByteArray("947\0\0\0\0\0", 8)
                                             << true;
    QTest::newRow("only 8 bytes count") << QByteArrayLiteral("1234567890") << QByteArrayLiteral("12345678")
                                        << true;
    QTest::newRow("empty is all zero") << QByteArray() << QByteArray(8, '\0') << true;
    QTest::newRow("parity bits dropped") << QByteArrayLiteral("947") << QByteArrayLiteral("856") << true;
    QTest::newRow("another key") << QByteArrayLiteral("947") << QByteArrayLiteral("948") << false;
    // Here the eighth byte is a zero pad in one key and 0x38 in the other. They differ by more
    // than a parity bit, so the cipher text must change.
    QTest::newRow("the eighth byte counts") << QByteArrayLiteral("1234567") << QByteArrayLiteral("12345678")
                                                    << false;
}

void TestMydes::keyBytes()
{
    QFETCH(QByteArray, keyA);
    QFETCH(QByteArray, keyB);
    QFETCH(bool, same);

    // At 19 bytes this plaintext spans three blocks, so the key is used across several blocks.
    const QByteArray plain = QByteArrayLiteral("WideCharToMultiByte");
    const QString a = cipherHex(plain, keyA);
    const QString b = cipherHex(plain, keyB);
    QCOMPARE(a == b, same);
    QCOMPARE(Tmydes().DecryStrHex(a, keyA), plain);
}

void TestMydes::hexReading_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QByteArray>("plain");

    // This 9-byte name gives two blocks, which is 32 hex digits.
    const QByteArray name = QByteArrayLiteral("lstrcmpiW");
    const QString h = cipherHex(name);

    QTest::newRow("as written") << h << name;
    QTest::newRow("lowercase digits") << h.toLower() << name;
    QTest::newRow("odd last char ignored") << h + QLatin1Char('7') << name;
    // The insert is at an even offset, so the bad pair is dropped and the pairs after it stay in
    // step.
    QTest::newRow("non-hex pair skipped") << h.left(6) + QStringLiteral("zz") + h.mid(6) << name;
    // A pair with only one bad digit is still dropped whole. The pairs after it line up again
    // because the pair was two characters.
    QTest::newRow("pair with one bad digit skipped") << QStringLiteral("g1") + h << name;
    QTest::newRow("pairs of blanks skipped") << h.left(16) + QStringLiteral("  ") + h.mid(16) << name;
    // The extra bytes are fewer than a block, so they are ignored, the same as in the
    // short-of-a-block case.
    QTest::newRow("bytes past the last block ignored") << h + QStringLiteral("4142") << name;
    // A stray character shifts the digits after it out of step: its pair is skipped, the
    // rest pair up one digit later and the last digit is left over.
    QTest::newRow("one stray char shifts the pairs")
        << QStringLiteral("x") + h
        << Tmydes().DecryStr(QByteArray::fromHex(h.mid(1, h.size() - 2).toLatin1()), kDefaultKey);
}

void TestMydes::hexReading()
{
    QFETCH(QString, input);
    QFETCH(QByteArray, plain);

    QCOMPARE(Tmydes().DecryStrHex(input, kDefaultKey), plain);
}

void TestMydes::blankOrShortCipherText_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("empty");

    // Taken together, these rows show that input with no full 8-byte block decodes to nothing. So
    // does cipher text made only of bytes no higher than a blank. One byte above a blank is enough
    // for a normal decryption.
    QTest::newRow("nothing") << QString() << true;
    QTest::newRow("no hex pair") << QStringLiteral("zz!?") << true;
    QTest::newRow("all zero bytes") << QStringLiteral("0000000000000000") << true;
    QTest::newRow("all blanks and controls") << QStringLiteral("20200A0D091F0120") << true;
    QTest::newRow("one byte above blank") << QStringLiteral("2120202020202020") << false;
    QTest::newRow("short of a block") << QStringLiteral("41414141414141") << true;
}

void TestMydes::blankOrShortCipherText()
{
    QFETCH(QString, input);
    QFETCH(bool, empty);

    const QByteArray got = Tmydes().DecryStrHex(input, kDefaultKey);
    if (empty) {
        QCOMPARE(got, QByteArray());
    } else {
        QVERIFY(!got.isEmpty());
        // A non-empty result must equal decrypting the raw bytes directly, so the hex reading adds
        // nothing of its own.
        QCOMPARE(got, Tmydes().DecryStr(QByteArray::fromHex(input.toLatin1()), kDefaultKey));
    }
}

// Zeros the plaintext itself ends with go too, even a whole block of them.
void TestMydes::decipherDropsEveryTrailingZero()
{
    // Seven letters are followed by nine zeros, which makes the second block entirely zeros.
    const QByteArray plain("abcdefg\0\0\0\0\0\0\0\0\0", 16);
    Tmydes des;
    uint8_t schedule[16][6];
    // The literal spells out kDefaultKey padded with zeros to eight bytes, the same key that the
    // text calls derive from "947".
    des.makeKey(reinterpret_cast<const uint8_t *>("947\0\0\0\0\0"), schedule);
    uint8_t cipher[16];
    // Each block is encrypted directly with desData, because EncryStr would refuse a plaintext
    // ending in a zero byte.
    des.desData(dmEncry, bytes(plain), cipher);
    des.desData(dmEncry, bytes(plain) + 8, cipher + 8);

    QCOMPARE(Tmydes().DecryStr(fromBytes(cipher, 16), kDefaultKey), QByteArrayLiteral("abcdefg"));
    // The hex is lowercase here, which DecryStrHex also reads.
    const QString h = QString::fromLatin1(fromBytes(cipher, 16).toHex());
    QCOMPARE(Tmydes().DecryStrHex(h, kDefaultKey), QByteArrayLiteral("abcdefg"));
}

void TestMydes::nulEndingPlaintextIsRefused()
{
    const QByteArray plain("abc\0", 4);
    Tmydes des;
    try {
        des.EncryStr(plain, kDefaultKey);
        QFAIL("EncryStr took a plaintext ending in a zero byte");
    } catch (const DesError &e) {
        QCOMPARE(QByteArray(e.what()), QByteArrayLiteral("Error: the last char is NULL char."));
    }
    QVERIFY_EXCEPTION_THROWN(des.EncryStrHex(plain, kDefaultKey), DesError);
    // myDecrypt turns the refusal into an empty string instead of letting DesError escape.
    QCOMPARE(Tmylib::myDecrypt(QStringLiteral("abc") + QChar(0), 1), QString());
    // A zero byte inside is fine.
    QCOMPARE(des.DecryStr(des.EncryStr(QByteArray("a\0b", 3), kDefaultKey), kDefaultKey),
             QByteArray("a\0b", 3));
}

// ---- Tmylib::myDecrypt -------------------------------------------------------------------------

void TestMydes::myDecryptModes_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString();
    QTest::newRow("ascii") << QStringLiteral("CreateFileW");
    QTest::newRow("trailing blanks") << QStringLiteral("fopen   ");
    QTest::newRow("leading blanks") << QStringLiteral("  fclose");
    QTest::newRow("chinese") << QStringLiteral("打开文件");
    QTest::newRow("mixed, 9 bytes") << QStringLiteral("中文abcde");
    QTest::newRow("euro") << QStringLiteral("€100");
    QTest::newRow("inner zero char") << fromUcs4({'a', 0, 'b'});
}

void TestMydes::myDecryptModes()
{
    QFETCH(QString, text);

    // Mode 1 encrypts the GBK form and returns hex. Mode 0 reads the hex back and converts the
    // result from GBK. Any other mode returns an empty string.
    const QString h = Tmylib::myDecrypt(text, 1);
    // kDefaultKey applies here because the temporary home holds no ini file at this point.
    QCOMPARE(h, cipherHex(lexorin::toGbk(text)));
    QCOMPARE(Tmylib::myDecrypt(h, 0), text);
    // Lowercase hex decodes the same as uppercase.
    QCOMPARE(Tmylib::myDecrypt(h.toLower(), 0), text);
    for (int other : {2, -1, 3})
        QCOMPARE(Tmylib::myDecrypt(h, other), QString());
}

// Mode 0 pairs the digits by byte position of the GBK form: a Chinese character takes two bytes,
// i.e. exactly one (non-hex) pair, so it leaves the pairing of the digits after it in step.
void TestMydes::myDecryptPairsGbkBytes()
{
    const QString name = QStringLiteral("RegOpenKeyExW");
    const QString h = Tmylib::myDecrypt(name, 1);
    // Each inserted character becomes two GBK bytes that are not hex digits, forming one dropped
    // pair. That holds at the front and at offset 16, a block boundary.
    QCOMPARE(Tmylib::myDecrypt(QStringLiteral("中") + h, 0), name);
    QCOMPARE(Tmylib::myDecrypt(h.left(16) + QStringLiteral("文") + h.mid(16), 0), name);
    // An unmappable character is one '?' byte: the pairs after it shift.
    const QString shifted = QString(QChar(0x200B)) + h;
    QCOMPARE(Tmylib::myDecrypt(shifted, 0),
             lexorin::fromGbk(Tmydes().DecryStrHex(QStringLiteral("?") + h, kDefaultKey)));
    // Text with no hex pair decrypts to nothing, and the empty result stays empty after conversion
    // from GBK.
    QCOMPARE(Tmylib::myDecrypt(QStringLiteral("not hex at all"), 0), QString());
}

void TestMydes::textKeyFromIniFile()
{
    // The ini file is written into the temporary home, so Settings reads it only after the reload
    // below.
    const QString ini = QDir(home_.path()).filePath(QStringLiteral("lexorin.ini"));
    const QString name = QStringLiteral("GetProcAddress");
    // This is computed before the file exists, so it uses the default key.
    const QString withDefault = Tmylib::myDecrypt(name, 1);

    {
        // The inner scope closes the file, flushing its contents before Settings rereads it.
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[library]\ntextkey=123\n");
    }
    Settings::reload();
    QCOMPARE(Settings::textKey(), QByteArrayLiteral("123"));
    const QString withIniKey = Tmylib::myDecrypt(name, 1);
    // name is plain ASCII, so its Latin-1 bytes are the same as its GBK form.
    QCOMPARE(withIniKey, cipherHex(name.toLatin1(), QByteArrayLiteral("123")));
    QVERIFY(withIniKey != withDefault);
    QCOMPARE(Tmylib::myDecrypt(withIniKey, 0), name);

    // Removing the file and reloading restores the default key. The final check confirms the
    // setting does not stick.
    QVERIFY(QFile::remove(ini));
    Settings::reload();
    QCOMPARE(Tmylib::myDecrypt(name, 1), withDefault);
}

// ---- GBK ---------------------------------------------------------------------------------------

void TestMydes::toGbk_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("gbk");

    // A character with no GBK form becomes one '?'. That includes a whole surrogate pair beyond
    // the BMP, and also each lone surrogate.
    QTest::newRow("ascii") << QStringLiteral("abc XYZ") << QByteArrayLiteral("abc XYZ");
    QTest::newRow("inner zero char") << fromUcs4({'a', 0, 'b'}) << QByteArray("a\0b", 3);
    QTest::newRow("zhong") << QStringLiteral("中") << hex("D6D0");
    QTest::newRow("wen") << QStringLiteral("文") << hex("CEC4");
    QTest::newRow("mixed") << QStringLiteral("a中b文") << hex("61D6D062CEC4");
    // The euro sign takes a single byte, 0x80, unlike the two-byte Chinese characters.
    QTest::newRow("euro sign") << fromUcs4({0x20AC}) << hex("80");
    QTest::newRow("middle dot") << fromUcs4({0x00B7}) << hex("A1A4");
    QTest::newRow("ideographic space") << fromUcs4({0x3000}) << hex("A1A1");
    QTest::newRow("soft hyphen") << fromUcs4({'a', 0x00AD, 'b'}) << QByteArrayLiteral("a?b");
    QTest::newRow("zero width space") << fromUcs4({0x200B}) << QByteArrayLiteral("?");
    QTest::newRow("byte order mark") << fromUcs4({0xFEFF, 'x'}) << QByteArrayLiteral("?x");
    QTest::newRow("emoji is one ?") << fromUcs4({'a', 0x1F600, 'b'}) << QByteArrayLiteral("a?b");
    QTest::newRow("CJK extension B is one ?") << fromUcs4({0x20000}) << QByteArrayLiteral("?");
    QTest::newRow("lone high surrogate") << fromUcs4({'a', 0xD83D, 'b'}) << QByteArrayLiteral("a?b");
    QTest::newRow("lone high surrogate at end") << fromUcs4({'a', 0xD83D}) << QByteArrayLiteral("a?");
    QTest::newRow("lone low surrogate") << fromUcs4({0xDE00, 0x4E2D}) << QByteArrayLiteral("?\xD6\xD0");
    QTest::newRow("C1 control") << fromUcs4({0x0080}) << QByteArrayLiteral("?");
    QTest::newRow("replacement char") << fromUcs4({0xFFFD}) << QByteArrayLiteral("?");
}

void TestMydes::toGbk()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, gbk);

    QCOMPARE(lexorin::toGbk(text).toHex().toUpper(), gbk.toHex().toUpper());
    // fromGbk cannot restore a character that became '?', so the reverse check runs only on rows
    // without one.
    if (!gbk.contains('?'))
        QCOMPARE(lexorin::fromGbk(gbk), text);
}

void TestMydes::fromGbk_data()
{
    QTest::addColumn<QByteArray>("gbk");
    QTest::addColumn<QString>("text");

    // A lead byte with no valid trail becomes U+FFFD. A following byte that cannot be a trail,
    // such as DEL or a blank, is kept as its own character.
    QTest::newRow("chinese") << hex("D6D0CEC4") << QStringLiteral("中文");
    QTest::newRow("inner zero byte") << QByteArray("a\0b", 3) << fromUcs4({'a', 0, 'b'});
    QTest::newRow("zero byte among gbk") << hex("D6D000CEC4") << fromUcs4({0x4E2D, 0, 0x6587});
    QTest::newRow("euro") << hex("80") << fromUcs4({0x20AC});
    QTest::newRow("lead byte at the end") << hex("61D6") << fromUcs4({'a', 0xFFFD});
    QTest::newRow("lone lead byte") << hex("D6") << fromUcs4({0xFFFD});
    QTest::newRow("lead byte before DEL") << hex("A17F") << fromUcs4({0xFFFD, 0x7F});
    QTest::newRow("lead byte before blank") << hex("812041") << fromUcs4({0xFFFD, ' ', 'A'});
    // D6D0 decodes as one pair. The final D6 is left without a trail and becomes U+FFFD.
    QTest::newRow("two lead bytes at the end") << hex("41D6D0D6") << fromUcs4({'A', 0x4E2D, 0xFFFD});
}

void TestMydes::fromGbk()
{
    QFETCH(QByteArray, gbk);
    QFETCH(QString, text);

    QCOMPARE(lexorin::fromGbk(gbk), text);
}

// This builds main with a QCoreApplication and no GUI. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestMydes)
#include "tst_mydes.moc"
