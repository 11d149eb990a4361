/*
 * Builds a throwaway certificate authority on disk with OpenSSL. The constructor makes an EC P-256
 * key and a self-signed CA certificate, signs it with SHA-256 and writes both as PEM into the
 * folder. issue() makes a fresh key and leaf certificate for each request. Unless the leaf is
 * self-signed, it reads the CA key and certificate back from those files, then adds the
 * extensions, signs, and writes the pair under the given name. The helpers wrap OpenSSL objects in
 * unique_ptr deleters and turn each failed call into a std::runtime_error through check(). Every
 * certificate takes the next value of one file-wide serial counter.
 */
#include "tests/test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace cartolane::testkit {

namespace {

// These deleters let unique_ptr free OpenSSL objects and close files on every path, including when
// check() throws partway through a function.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct ExtFree {
  void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Shared serial counter: each new_cert call takes the current value and then advances it. The CA
// made first in a process gets 1 and later leaves get 2, 3 and so on, so serials stay distinct
// within one run.
long g_serial = 1;

// Every failure in this file ends here as a runtime_error whose text starts with "test PKI: ". The
// TestPki constructor catches it, while issue() lets it reach the test.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// Builds the extension from OpenSSL's config-string syntax, e.g. "critical,CA:TRUE". The context
// carries both issuer and subject because values such as "hash" and "keyid:always" are derived
// from the certificates' keys, so new_cert must already have set the public key.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

// Fills in only the fields that CA and leaf certificates share; the issuer name, extensions and
// signature are left to the caller. from_s and until_s are offsets in seconds from now: -86400 and
// 864000 give a window from one day ago to ten days ahead.
Cert new_cert(EVP_PKEY* key, const std::string& common_name, long from_s, long until_s) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The value 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), g_serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from_s);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), until_s);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  return cert;
}

// Writes the certificate first, then the key. The key is written with no cipher, so it is stored
// unencrypted. A failure on the certificate file throws before the key file is opened.
void write_pem(const std::filesystem::path& cert_path, X509* cert, const std::filesystem::path& key_path,
               EVP_PKEY* key) {
  std::unique_ptr<FILE, FileClose> c(std::fopen(cert_path.c_str(), "wb"));
  check(c != nullptr && PEM_write_X509(c.get(), cert) == 1, "writing a certificate");
  std::unique_ptr<FILE, FileClose> k(std::fopen(key_path.c_str(), "wb"));
  check(k != nullptr && PEM_write_PrivateKey(k.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing a key");
}

// Loads what write_pem wrote. A missing file and content that does not parse both throw with the
// same message.
Key read_key(const std::filesystem::path& path) {
  std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
  check(f != nullptr, "reading a key");
  Key key(PEM_read_PrivateKey(f.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "reading a key");
  return key;
}

// Same pattern as read_key: an unopenable file and unparsable content both throw "reading a
// certificate".
Cert read_cert(const std::filesystem::path& path) {
  std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
  check(f != nullptr, "reading a certificate");
  Cert cert(PEM_read_X509(f.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "reading a certificate");
  return cert;
}

}  // namespace

// Only runtime_error is caught, which covers every check() failure and leaves m_ok false. On
// success the CA is valid from a day back, so a clock slightly behind still accepts it.
TestPki::TestPki(std::filesystem::path dir) : m_dir(std::move(dir)) {
  try {
    Key key = new_key();
    Cert cert = new_cert(key.get(), "Cartolane test CA", -86400, 10 * 86400);
    // The CA is self-signed: its issuer name is copied from its own subject, and add_ext below is
    // given cert as its own issuer.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    add_ext(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The subject key identifier is what leaves issued later reference through their authority key
    // identifier.
    add_ext(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing the CA");
    // m_ca is set after signing but before writing, so ca_cert() names the paths even when writing
    // fails and m_ok stays false.
    m_ca = {m_dir / "ca.pem", m_dir / "ca.key"};
    write_pem(m_ca.cert, cert.get(), m_ca.key, key.get());
    m_ok = true;
  } catch (const std::runtime_error&) {
    m_ok = false;
  }
}

// Unlike the constructor, issue() does not catch: any failure throws to the caller. The CA is read
// back from disk on each call rather than kept in memory, so this depends on the constructor
// having written both files.
CertFiles TestPki::issue(const std::string& name, const CertRequest& request) const {
  Key key = new_key();
  Cert cert = new_cert(key.get(), request.common_name, request.valid_from_s, request.valid_until_s);
  // For a self-signed leaf nothing is read; the leaf is its own issuer and its own key signs it.
  Key ca_key = request.self_signed ? nullptr : read_key(m_ca.key);
  Cert ca_cert = request.self_signed ? nullptr : read_cert(m_ca.cert);
  X509* issuer = request.self_signed ? cert.get() : ca_cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  std::string names;
  for (const std::string& dns : request.dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : request.ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  if (!names.empty()) add_ext(cert.get(), issuer, NID_subject_alt_name, names);
  add_ext(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
  // Only a CA-issued leaf gets an authority key identifier, which is taken from the CA
  // certificate.
  if (!request.self_signed) add_ext(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert.get(), request.self_signed ? key.get() : ca_key.get(), EVP_sha256()) > 0, "signing");
  CertFiles files{m_dir / (name + ".pem"), m_dir / (name + ".key")};
  write_pem(files.cert, cert.get(), files.key, key.get());
  return files;
}

}  // namespace cartolane::testkit
