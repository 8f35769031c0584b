#ifndef PLATFORM_ED25519SIGNATURE_H
#define PLATFORM_ED25519SIGNATURE_H

#include <QByteArray>
#include <QString>

#include <cstddef>

// The code-signature check of downloaded programs: a detached Ed25519 signature (the raw 64
// bytes) over the whole file, checked against a public key in a PEM file.
class Ed25519Signature
{
public:
    enum Result { Valid, Invalid, NoKey };

    // Whether the file holds an Ed25519 public key.
    static bool isUsableKey(const QString &publicKeyFile);

    // NoKey when the key file is not named, cannot be read or holds no Ed25519 public key;
    // Invalid when the signature does not verify (or is not 64 bytes long).
    static Result verify(const QString &publicKeyFile, const unsigned char *data, std::size_t size,
                         const QByteArray &signature);
};

#endif
