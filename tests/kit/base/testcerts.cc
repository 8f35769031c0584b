/*
 * Builds short-lived P-256 certificates in memory: a self-signed CA and the server certificates it
 * signs. MakeCert fills in the common fields, and its callers add the extensions and sign last,
 * because the signature covers everything set before it. Issue stores the new certificate in a key
 * pair that already has its key, and that pair's destructor frees both.
 */
#include "kit/base/testcerts.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace rtc {
namespace testing {

namespace {

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // OpenSSL works out values such as "hash" and "keyid:always" from the certificates given here,
  // so their keys must be set already.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
  ASSERT_NE(nullptr, ext) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for |key| named |cn|, signed by |issuer_key| (self-signed
// when |issuer| is null).
X509* MakeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key) {
  static std::atomic<long> serial{1};
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  // This name belongs to the certificate, so entries added to it need no set call and it is not
  // freed.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

}  // namespace

TestKeyPair::TestKeyPair() : key(EVP_EC_gen("P-256")) {}

TestKeyPair::~TestKeyPair() {
  X509_free(cert);
  EVP_PKEY_free(key);
}

TestCa::TestCa(const std::string& name) {
  ca_.cert = MakeCert(ca_.key, name, nullptr, ca_.key);
  AddExtension(ca_.cert, ca_.cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca_.cert, ca_.cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must exist before Issue runs, since "keyid:always" copies this identifier from the CA.
  AddExtension(ca_.cert, ca_.cert, NID_subject_key_identifier, "hash");
  X509_sign(ca_.cert, ca_.key, EVP_sha256());
}

void TestCa::Issue(const std::string& common_name, const std::vector<std::string>& alt_names,
                   TestKeyPair* out) const {
  out->cert = MakeCert(out->key, common_name, ca_.cert, ca_.key);
  AddExtension(out->cert, ca_.cert, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(out->cert, ca_.cert, NID_ext_key_usage, "serverAuth");
  AddExtension(out->cert, ca_.cert, NID_authority_key_identifier, "keyid:always");
  std::string sans;
  for (const std::string& n : alt_names) sans += (sans.empty() ? "" : ",") + n;
  if (!sans.empty()) AddExtension(out->cert, ca_.cert, NID_subject_alt_name, sans);
  X509_sign(out->cert, ca_.key, EVP_sha256());
}

std::string TestCa::WritePemFile() const {
  static std::atomic<int> counter{0};
  // The process id keeps parallel test runs apart, the counter the files of one run.
  std::string path = ::testing::TempDir() + "velmar-test-ca-" + std::to_string(getpid()) +
                     "-" + std::to_string(counter++) + ".pem";
  FILE* f = fopen(path.c_str(), "w");
  EXPECT_NE(nullptr, f) << path;
  if (f) {
    PEM_write_X509(f, ca_.cert);
    fclose(f);
  }
  return path;
}

}  // namespace testing
}  // namespace rtc
