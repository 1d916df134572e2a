#pragma once
#include <QByteArray>
#include <QString>

// Ed25519 signatures of upgrade information. What is signed binds the version to the package:
//   "Lexorin upgrade\nversion=<version>\nsha256=<lower-case hex>\n"
// Public keys travel as Base64 of their 32 raw bytes, signatures as Base64 of 64 bytes.
namespace upgrade {

QByteArray signedMessage(const QString &version, const QByteArray &sha256Hex);

// True only when `signatureB64` is a valid signature of the message under `publicKeyB64`.
bool verifySignature(const QByteArray &publicKeyB64, const QByteArray &message, const QByteArray &signatureB64);

// Signs with a private key in PEM form; empty on failure.
QByteArray sign(const QByteArray &privateKeyPem, const QByteArray &message);

// A fresh key pair: the private key as PEM, the public key as Base64; false on failure.
bool makeKeyPair(QByteArray *privateKeyPem, QByteArray *publicKeyB64);

// The public key of a PEM private key, Base64; empty on failure.
QByteArray publicKeyOf(const QByteArray &privateKeyPem);

} // namespace upgrade
