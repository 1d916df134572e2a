#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <stdexcept>

enum TDesMode { dmEncry, dmDecry };

// The failure EncryStr raises for a plaintext whose last byte is zero.
class DesError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Single DES (FIPS 46-3), electronic code book, zero padding, uppercase hexadecimal text.
// One object serves one call at a time; it keeps the schedule of the last key.
class Tmydes
{
public:
    Tmydes();

    QByteArray EncryStr(const QByteArray &Str, const QByteArray &Key);   // throws DesError
    QByteArray DecryStr(const QByteArray &Str, const QByteArray &Key);
    QString EncryStrHex(const QByteArray &Str, const QByteArray &Key);   // throws DesError
    QByteArray DecryStrHex(const QString &StrHex, const QByteArray &Key);

    // The block primitives, each one step of the standard algorithm.
    static void initPermutation(uint8_t inData[8]);
    static void conversePermutation(uint8_t inData[8]);
    static void expand(const uint8_t inData[4], uint8_t outData[6]);
    static void permutation(uint8_t inData[4]);
    static uint8_t si(int s, uint8_t inByte);
    static void permutationChoose1(const uint8_t inData[8], uint8_t outData[7]);
    static void permutationChoose2(const uint8_t inData[7], uint8_t outData[6]);
    static void cycleMove(uint8_t inData[4], int bitMove);
    void makeKey(const uint8_t inKey[8], uint8_t outKey[16][6]);
    static void encry(const uint8_t inData[4], const uint8_t subKey[6], uint8_t outData[4]);
    void desData(TDesMode desMode, const uint8_t inData[8], uint8_t outData[8]);

private:
    void useKey(const QByteArray &Key);

    uint8_t subKey_[16][6];
    // further members (fast tables, the last key) are the implementation's
    void installSchedule(uint64_t key8);
    void cryptBlocks(bool decipher, const uint8_t *in, uint8_t *out, int blocks) const;

    uint32_t fastKey_[16][2];   // subKey_ regrouped for the table-driven rounds
    uint64_t key8_ = 0;         // the 8 key bytes (big-endian) behind subKey_
    bool haveKey_ = false;
};
