/*
 * Checks detached signatures with OpenSSL. Both public methods go through readKey, which reads the
 * key file afresh on each call and returns null unless it yields an Ed25519 key. verify then tests
 * the signature's length and hands the whole message to OpenSSL; apart from key problems, each
 * failure, including one inside OpenSSL, counts as Invalid.
 */
#include "platform/Ed25519Signature.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

constexpr int kSignatureSize = 64;
// A PEM public key is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxKeyFileSize = 64 * 1024;

// These deleters let unique_ptr release the OpenSSL objects on each return path.
struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

std::unique_ptr<EVP_PKEY, KeyFree> readKey(const QString &path)
{
    if (path.isEmpty())
        return nullptr;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxKeyFileSize)
        return nullptr;
    const QByteArray pem = file.readAll();
    // The BIO reads from pem's memory without copying it, so pem has to outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    if (!bio)
        return nullptr;
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // A PEM file with another kind of key, such as RSA, parses well and is turned away by its
    // type.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return nullptr;
    return key;
}

} // namespace

bool Ed25519Signature::isUsableKey(const QString &publicKeyFile)
{
    return readKey(publicKeyFile) != nullptr;
}

Ed25519Signature::Result Ed25519Signature::verify(const QString &publicKeyFile,
                                                  const unsigned char *data, std::size_t size,
                                                  const QByteArray &signature)
{
    const auto key = readKey(publicKeyFile);
    if (!key)
        return NoKey;
    if (signature.size() != kSignatureSize)
        return Invalid;
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // No digest is named, because Ed25519 does its own hashing and OpenSSL refuses one here.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return Invalid;
    // Ed25519 is one-shot: the whole message in one call.
    static const unsigned char empty = 0;
    // A null |data| with size 0 stands for the empty message; the substitute byte only provides a
    // valid pointer.
    const int ok = EVP_DigestVerify(context.get(),
                                    reinterpret_cast<const unsigned char *>(signature.constData()),
                                    kSignatureSize, data ? data : &empty, size);
    // Errors may come back as negative values, so a plain test for nonzero would accept them.
    return ok == 1 ? Valid : Invalid;
}
