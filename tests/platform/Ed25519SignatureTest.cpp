/*
 * Checks signature verdicts against keys and signatures made by the openssl command, which must be
 * installed. SetUp() fills a temporary folder with two Ed25519 key pairs, a P-256 pair and a
 * damaged key file. The test then signs one message with the first key and runs a table of altered
 * messages, signatures and keys through verify(). The table separates a signature that does not
 * match from a key that cannot be used at all.
 */
#include "platform/Ed25519Signature.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Keys and signatures made by the openssl command, independently of the code under test.
class Ed25519SignatureTest : public testing::Test
{
protected:
    // Runs before each test, so the keys are new every time. A fatal failure here, for example
    // because openssl cannot be started, keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(openssl({"genpkey", "-algorithm", "ed25519", "-out", "key.pem"}));
        ASSERT_TRUE(openssl({"pkey", "-in", "key.pem", "-pubout", "-out", "key.pub"}));
        ASSERT_TRUE(openssl({"genpkey", "-algorithm", "ed25519", "-out", "other.pem"}));
        ASSERT_TRUE(openssl({"pkey", "-in", "other.pem", "-pubout", "-out", "other.pub"}));
        ASSERT_TRUE(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                             "-out", "ec.pem"}));
        ASSERT_TRUE(openssl({"pkey", "-in", "ec.pem", "-pubout", "-out", "ec.pub"}));
        write("garbage.pub", "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n");
    }

    bool openssl(const QStringList &arguments)
    {
        QProcess p;
        p.setWorkingDirectory(m_dir.path());
        p.start("openssl", arguments);
        // False on a timeout of 30 seconds, a crash or a non-zero exit code, so the callers'
        // checks catch all three.
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QByteArray sign(const QByteArray &data)
    {
        write("data", data);
        // With -rawin openssl takes the file as the message itself and not as a finished digest.
        // The private key from SetUp() signs it, so key.pub is the key that must accept the
        // result.
        EXPECT_TRUE(openssl({"pkeyutl", "-sign", "-rawin", "-inkey", "key.pem", "-in", "data",
                             "-out", "data.sig"}));
        QFile f(path("data.sig"));
        // If the file cannot be opened the result is empty, and the caller's check for 64 bytes
        // fails.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QString path(const QString &name) const { return m_dir.path() + "/" + name; }

    // Passes the length along with the pointer, so a NUL byte inside the data does not end it.
    static Ed25519Signature::Result verify(const QString &key, const QByteArray &data,
                                           const QByteArray &signature)
    {
        return Ed25519Signature::verify(key, reinterpret_cast<const unsigned char *>(data.constData()),
                                        std::size_t(data.size()), signature);
    }

    QTemporaryDir m_dir;
};

TEST_F(Ed25519SignatureTest, VerdictTable)
{
    // The length is given because the literal contains a NUL, where the text would otherwise stop
    // after 14 characters. Repeated 1000 times it makes 26000 bytes.
    const QByteArray data = QByteArray("velmar update \0 with a NUL", 26).repeated(1000);
    const QByteArray signature = sign(data);
    // Ed25519 signatures are 64 bytes long; index 63 and the cut and lengthened cases below depend
    // on it.
    ASSERT_EQ(signature.size(), 64);
    QByteArray flippedData = data;
    // Index 12345 lies well inside the message: 12345 = 474 * 26 + 21, the letter "a", which
    // becomes a backquote.
    flippedData[12345] = char(flippedData[12345] ^ 1);
    QByteArray flippedSignature = signature;
    flippedSignature[63] = char(flippedSignature[63] ^ 0x80);

    // Wrong lengths count as Invalid like wrong bits. The NoKey rows all carry the correct data
    // and signature, so the key alone decides them, and a private key file is refused although it
    // belongs to the right pair.
    const struct {
        const char *what;
        QString key;
        QByteArray data;
        QByteArray signature;
        Ed25519Signature::Result result;
    } cases[] = {
        {"signed", path("key.pub"), data, signature, Ed25519Signature::Valid},
        {"one data bit changed", path("key.pub"), flippedData, signature, Ed25519Signature::Invalid},
        {"one signature bit changed", path("key.pub"), data, flippedSignature,
         Ed25519Signature::Invalid},
        {"signature cut", path("key.pub"), data, signature.left(63), Ed25519Signature::Invalid},
        {"signature longer", path("key.pub"), data, signature + 'x', Ed25519Signature::Invalid},
        {"no signature", path("key.pub"), data, QByteArray(), Ed25519Signature::Invalid},
        {"another key", path("other.pub"), data, signature, Ed25519Signature::Invalid},
        {"no key named", QString(), data, signature, Ed25519Signature::NoKey},
        {"missing key file", path("missing.pub"), data, signature, Ed25519Signature::NoKey},
        {"a P-256 key", path("ec.pub"), data, signature, Ed25519Signature::NoKey},
        {"not a key", path("garbage.pub"), data, signature, Ed25519Signature::NoKey},
        {"a private key file", path("key.pem"), data, signature, Ed25519Signature::NoKey},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(verify(c.key, c.data, c.signature), c.result) << c.what;
        // isUsableKey() has to agree with verify(): a key is usable exactly when the verdict is
        // something other than NoKey, even if the signature is wrong.
        EXPECT_EQ(Ed25519Signature::isUsableKey(c.key), c.result != Ed25519Signature::NoKey) << c.what;
    }
}

} // namespace
