// Throwaway certificates made in the test: a CA and server certificates it
// signs, with the host names and IPs that a test needs.
#ifndef TESTS_KIT_BASE_TESTCERTS_H_
#define TESTS_KIT_BASE_TESTCERTS_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace rtc {
namespace testing {

struct TestKeyPair {
  TestKeyPair();
  ~TestKeyPair();
  TestKeyPair(const TestKeyPair&) = delete;
  TestKeyPair& operator=(const TestKeyPair&) = delete;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

class TestCa {
 public:
  explicit TestCa(const std::string& name);
  // A server certificate signed by this CA for |alt_names| in the
  // subjectAltName syntax ("DNS:xmpp.test", "IP:127.0.0.1").
  void Issue(const std::string& common_name, const std::vector<std::string>& alt_names,
             TestKeyPair* out) const;
  // Writes the CA certificate as PEM to a fresh file under the test's
  // temporary folder and returns its path.
  std::string WritePemFile() const;

 private:
  TestKeyPair ca_;
};

}  // namespace testing
}  // namespace rtc

#endif  // TESTS_KIT_BASE_TESTCERTS_H_
