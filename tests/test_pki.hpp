// Certificates for TLS tests, made with OpenSSL's library into a folder of
// the test's: a private CA and server certificates signed by it (or
// self-signed), with chosen names, addresses and validity. P-256 keys, so
// a whole set costs milliseconds.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cartolane::testkit {

struct CertFiles {
  std::filesystem::path cert;  // PEM
  std::filesystem::path key;   // PEM, unencrypted
};

struct CertRequest {
  std::string common_name = "test server";
  std::vector<std::string> dns_names;    // subjectAltName DNS entries
  std::vector<std::string> ip_addresses; // subjectAltName IP entries ("127.0.0.1", "::1")
  long valid_from_s = -3600;             // notBefore, seconds from now
  long valid_until_s = 86400;            // notAfter, seconds from now
  bool self_signed = false;              // not issued by the CA
};

class TestPki {
 public:
  // Makes the CA's key and certificate in dir. ok() tells whether it worked.
  explicit TestPki(std::filesystem::path dir);
  bool ok() const { return m_ok; }
  const std::filesystem::path& ca_cert() const { return m_ca.cert; }
  // A server certificate named name (file names only) as asked.
  CertFiles issue(const std::string& name, const CertRequest& request) const;

 private:
  std::filesystem::path m_dir;
  CertFiles m_ca;
  bool m_ok = false;
};

}  // namespace cartolane::testkit
