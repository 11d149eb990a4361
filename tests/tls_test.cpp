// HTTPS, IPv6 and kept-alive connections, against nginx
// on the loopback with certificates this test makes.
#include "net/fetch.hpp"
#include "net/tls.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/nginx_site.hpp"
#include "tests/test_pki.hpp"
#include "tests/testkit.hpp"
#include "core/channels.hpp"

namespace cartolane {
namespace {

using testkit::CertFiles;
using testkit::CertRequest;
using testkit::NginxOptions;
using testkit::NginxSite;
using testkit::TempDir;
using testkit::TestPki;

// The largest reply body that ask() accepts.
constexpr std::size_t kOneMegabyte = 1024 * 1024;
constexpr long kDay = 86400;

// Tight limits so a test that cannot connect or read fails within seconds instead of waiting on
// the defaults. Connect allows 5 s, a read waits at most 5000 ms, and pause_ms is 0.
TransportOptions quick() {
  TransportOptions options;
  options.limits.connect_seconds = 5;
  options.limits.recv_wait_ms = 5000;
  options.limits.pause_ms = 0;
  return options;
}

// The outcome of one exchange: the error code, the message from the status and the reply, so
// assertions can print the message when they fail.
struct Got {
  FetchError error = FetchError::None;
  Response reply;
  std::string message;
};

// Sends an empty body and caps the reply at one megabyte. Calls on the same Fetcher share its
// connections, which the keep-alive test counts.
Got ask(Fetcher& fetcher, const std::string& url, Method method = Method::Get) {
  Got got;
  const FetchStatus status = fetcher.exchange(url, method, "", kOneMegabyte, got.reply);
  got.error = status.code();
  got.message = status.message();
  return got;
}

std::filesystem::path site_root() { return testkit::fixtures() / "site"; }

class Tls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = std::make_unique<TempDir>();
    s_pki = std::make_unique<TestPki>(s_dir->path());
    if (!s_pki->ok()) return;
    CertRequest good;
    good.dns_names = {"localhost"};
    good.ip_addresses = {"127.0.0.1", "::1"};
    s_certs["good"] = s_pki->issue("good", good);
    CertRequest expired = good;
    expired.valid_from_s = -10 * kDay;
    expired.valid_until_s = -kDay;
    s_certs["expired"] = s_pki->issue("expired", expired);
    CertRequest wrong;
    wrong.dns_names = {"elsewhere.localhost"};
    wrong.ip_addresses = {"127.0.0.2"};
    s_certs["wrong"] = s_pki->issue("wrong", wrong);
    CertRequest self = good;
    self.self_signed = true;
    s_certs["self"] = s_pki->issue("self", self);
  }
  // The PKI is released before the folder that holds its files.
  static void TearDownTestSuite() {
    s_pki.reset();
    s_dir.reset();
  }
  void SetUp() override {
    if (!s_pki || !s_pki->ok()) GTEST_SKIP() << "the test CA could not be made";
  }
  // Clears the remembered refusals after each test, so a refusal logged in one test is not
  // suppressed in the next.
  void TearDown() override { forget_refused_certificates(); }

  // nginx serving the fixture site over http and over https with cert.
  static std::unique_ptr<NginxSite> site(const std::string& cert, NginxOptions options = {}) {
    // at() throws for an unknown name, so a mistyped certificate name fails the test rather than
    // starting nginx without a certificate.
    options.certificate = s_certs.at(cert).cert;
    options.certificate_key = s_certs.at(cert).key;
    return std::make_unique<NginxSite>(site_root(), options);
  }
  // quick() limits plus trust in the test CA's certificate.
  static TransportOptions trusting_ca() {
    TransportOptions options = quick();
    options.ca_file = s_pki->ca_cert().string();
    return options;
  }

  static std::unique_ptr<TempDir> s_dir;
  static std::unique_ptr<TestPki> s_pki;
  static std::map<std::string, CertFiles> s_certs;
};

// Out-of-class definitions of the suite-wide statics, filled by SetUpTestSuite and emptied by
// TearDownTestSuite.
std::unique_ptr<TempDir> Tls::s_dir;
std::unique_ptr<TestPki> Tls::s_pki;
std::map<std::string, CertFiles> Tls::s_certs;

// One Fetcher fetches the page over https and http and compares both to the fixture file. The last
// request reaches the site by DNS name, which exercises the DNS entry of subjectAltName besides
// the IP entry.
TEST_F(Tls, CertificateOfTheGivenCaIsAcceptedAndTheSameSiteAnswersOverBothSchemes) {
  auto nginx = site("good");
  ASSERT_TRUE(nginx->ok()) << nginx->error();
  Fetcher fetcher(trusting_ca());
  Got secure = ask(fetcher, nginx->tls_url("/about.html"));
  ASSERT_EQ(secure.error, FetchError::None) << secure.message;
  EXPECT_EQ(secure.reply.status, 200);
  Got plain = ask(fetcher, nginx->url("/about.html"));
  ASSERT_EQ(plain.error, FetchError::None) << plain.message;
  EXPECT_EQ(secure.reply.body, plain.reply.body);
  EXPECT_EQ(secure.reply.body, testkit::slurp(site_root() / "about.html"));
  // By name as well as by address.
  Got named = ask(fetcher, "https://localhost:" + std::to_string(nginx->tls_port()) + "/about.html");
  ASSERT_EQ(named.error, FetchError::None) << named.message;
}

// Each refusal is a failure whose message names the reason.
TEST_F(Tls, RefusedCertificatesSayWhy) {
  struct Case {
    const char* cert;
    const char* host;  // "" for 127.0.0.1
    bool with_ca;
    const char* reason;
  } cases[] = {
      {"good", "", false, "unable to get local issuer certificate"},
      {"expired", "", true, "certificate has expired"},
      {"wrong", "", true, "IP address mismatch"},
      {"wrong", "localhost", true, "host name mismatch"},
      {"self", "", false, "self-signed certificate"},
      {"self", "", true, "self-signed certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + " " + c.host);
    // A new nginx and Fetcher for each row, so no kept connection carries over between cases.
    auto nginx = site(c.cert);
    ASSERT_TRUE(nginx->ok()) << nginx->error();
    Fetcher fetcher(c.with_ca ? trusting_ca() : quick());
    // An empty host means the address URL from nginx; otherwise the same TLS port is reached
    // through that host name.
    const std::string url = *c.host != '\0' ? "https://" + std::string(c.host) + ":" +
                                                  std::to_string(nginx->tls_port()) + "/"
                                            : nginx->tls_url("/");
    Got got = ask(fetcher, url);
    EXPECT_EQ(got.error, FetchError::Certificate);
    EXPECT_EQ(got.message, c.reason);
  }
}

// Giving the self-signed certificate itself as the CA file makes it its own trust anchor, so
// verification passes.
TEST_F(Tls, SelfSignedCertificateIsAcceptedAsItsOwnCaFile) {
  auto nginx = site("self");
  ASSERT_TRUE(nginx->ok()) << nginx->error();
  TransportOptions options = quick();
  options.ca_file = s_certs.at("self").cert.string();
  Fetcher fetcher(options);
  Got got = ask(fetcher, nginx->tls_url("/"));
  EXPECT_EQ(got.error, FetchError::None) << got.message;
  EXPECT_EQ(got.reply.status, 200);
}

// One option set is used for all three certificates that are otherwise refused, with a fresh
// Fetcher per site.
TEST_F(Tls, InsecureSkipsEveryCheck) {
  TransportOptions options = quick();
  options.insecure = true;
  for (const char* cert : {"expired", "wrong", "self"}) {
    SCOPED_TRACE(cert);
    auto nginx = site(cert);
    ASSERT_TRUE(nginx->ok()) << nginx->error();
    Fetcher fetcher(options);
    Got got = ask(fetcher, nginx->tls_url("/"));
    EXPECT_EQ(got.error, FetchError::None) << got.message;
    EXPECT_EQ(got.reply.status, 200);
  }
}

// The missing CA file shows up only when a request is made. It is reported as a Tls error naming
// the path, not as a certificate refusal.
TEST_F(Tls, UnreadableCaFileFailsWithItsName) {
  auto nginx = site("good");
  ASSERT_TRUE(nginx->ok()) << nginx->error();
  TransportOptions options = quick();
  options.ca_file = (s_dir->path() / "missing.pem").string();
  Fetcher fetcher(options);
  Got got = ask(fetcher, nginx->tls_url("/"));
  EXPECT_EQ(got.error, FetchError::Tls);
  EXPECT_NE(got.message.find("cannot read the CA file " + options.ca_file), std::string::npos) << got.message;
}

// ca_file_problem returns "" for a usable file and a reason otherwise. A leaf certificate also
// counts as usable; a PEM key, a folder, a device and an HTML page do not.
TEST_F(Tls, CaFileMustHoldAPemCertificate) {
  const std::string missing = (s_dir->path() / "missing.pem").string();
  struct Case {
    std::string path;
    const char* problem;  // "" for a usable file
  } cases[] = {
      {s_pki->ca_cert().string(), ""},
      {s_certs.at("good").cert.string(), ""},
      {s_certs.at("good").key.string(), "holds no PEM certificate"},
      {missing, "cannot be read: No such file or directory"},
      {s_dir->path().string(), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {(site_root() / "about.html").string(), "holds no PEM certificate"},
  };
  for (const Case& c : cases) EXPECT_EQ(ca_file_problem(c.path), c.problem) << c.path;
}

// Aims https at the plain http port, so the handshake meets a non-TLS peer and fails as a Tls
// error rather than a Certificate error.
TEST_F(Tls, PlainHttpServerOnTheTlsPortFailsTheHandshake) {
  auto nginx = site("good");
  ASSERT_TRUE(nginx->ok()) << nginx->error();
  Fetcher fetcher(trusting_ca());
  Got got = ask(fetcher, "https://127.0.0.1:" + std::to_string(nginx->port()) + "/");
  EXPECT_EQ(got.error, FetchError::Tls);
  EXPECT_FALSE(got.message.empty());
}

// Three refused requests to one origin produce a single log line. Only
// forget_refused_certificates, as at the start of a crawl, lets the next refusal be logged again.
TEST_F(Tls, CertificateRefusalIsLoggedOncePerOriginPerCrawl) {
  auto nginx = site("expired");
  ASSERT_TRUE(nginx->ok()) << nginx->error();
  auto sink = std::make_shared<CapturingSink>();
  // Captures messages so the log lines can be compared; the sink is uninstalled at the end.
  install_message_sink(sink);
  forget_refused_certificates();
  Fetcher fetcher(trusting_ca());
  const std::string origin = "https://127.0.0.1:" + std::to_string(nginx->tls_port());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask(fetcher, nginx->tls_url("/p" + std::to_string(i))).error,
                                        FetchError::Certificate);
  // The expected line joins the fixed prefix, the origin without a path, and the verification
  // reason.
  const std::string line = "证书未通过验证 " + origin + "：certificate has expired";
  EXPECT_EQ(sink->log_lines(), std::vector<std::string>{line});
  // A new crawl begins and hears of it again.
  forget_refused_certificates();
  EXPECT_EQ(ask(fetcher, nginx->tls_url("/")).error, FetchError::Certificate);
  EXPECT_EQ(sink->log_lines(), (std::vector<std::string>{line, line}));
  install_message_sink(nullptr);
}

// The server's log counts connections: many requests, one connection.
TEST_F(Tls, KeptConnectionsAreCountedInTheServerLog) {
  // Each scheme gets its own Fetcher. Every fifth request is a HEAD, whose reply has no body, and
  // the connection must survive that mix.
  NginxOptions options;
  options.log_connections = true;
  auto nginx = site("good", options);
  ASSERT_TRUE(nginx->ok()) << nginx->error();
  constexpr int kRequests = 20;
  for (const bool secure : {false, true}) {
    Fetcher fetcher(trusting_ca());
    for (int i = 0; i < kRequests; ++i) {
      const std::string path = i % 2 == 0 ? "/about.html" : "/contact.html";
      Got got = ask(fetcher, secure ? nginx->tls_url(path) : nginx->url(path), i % 5 == 4 ? Method::Head : Method::Get);
      ASSERT_EQ(got.error, FetchError::None) << got.message;
      ASSERT_EQ(got.reply.status, 200);
    }
    // All twenty requests of this scheme went over a single connection.
    EXPECT_EQ(fetcher.connections_opened(), 1u);
  }
  // "connection requests request-line" per request: two connections, each
  // with requests 1 to 20. nginx logs a request after its reply went out.
  for (int i = 0; i < 200 && testkit::count_of(nginx->access_log(), "\n") < 2 * kRequests; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::istringstream log(nginx->access_log());
  std::map<long, int> per_connection;
  long connection = 0;
  int requests = 0;
  std::string reused;
  std::string rest;
  // Reads the first three fields of each line and skips the rest. The request count must equal the
  // lines seen so far for that connection, so it runs 1, 2, 3 in order.
  while (log >> connection >> requests >> reused && std::getline(log, rest)) {
    ++per_connection[connection];
    EXPECT_EQ(requests, per_connection[connection]);
  }
  // Exactly two connections, one per scheme, each carrying 20 requests.
  ASSERT_EQ(per_connection.size(), 2u) << nginx->access_log();
  for (const auto& [id, count] : per_connection) EXPECT_EQ(count, kRequests) << id;
}

// A second connection to the same origin resumes the first one's session
// instead of a full handshake with the certificate checks.
TEST_F(Tls, NextConnectionResumesTheSession) {
  NginxOptions options;
  options.log_connections = true;
  auto nginx = site("good", options);
  ASSERT_TRUE(nginx->ok()) << nginx->error();
  // Three separate Fetchers, each opening its own connection, so resumption can only come from
  // session state kept beyond a single Fetcher.
  for (int i = 0; i < 3; ++i) {
    Fetcher fetcher(trusting_ca());
    Got got = ask(fetcher, nginx->tls_url("/about.html"));
    ASSERT_EQ(got.error, FetchError::None) << got.message;
  }
  // Waits up to 2 s for the three log lines.
  for (int i = 0; i < 200 && testkit::count_of(nginx->access_log(), "\n") < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::istringstream log(nginx->access_log());
  std::vector<std::string> reused;
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    std::string connection, requests, flag;
    // The third field is the reuse flag, "r" for a resumed session.
    fields >> connection >> requests >> flag;
    reused.push_back(flag);
  }
  // The CA file is the same, so the process-wide context (and its
  // sessions) may come from an earlier test: the first may resume too.
  ASSERT_EQ(reused.size(), 3u) << nginx->access_log();
  EXPECT_EQ(reused[1], "r");
  EXPECT_EQ(reused[2], "r");
}

// A reply with no length, ended by a close without close_notify (as many
// servers end one): the body read to the close is the reply, not a
// failed connection.
TEST_F(Tls, ReplyReadToACloseWithoutCloseNotify) {
  // A minimal hand-made TLS server on a loopback port. The zeroed address leaves port 0, so the
  // kernel picks one and getsockname reads it back.
  const CertFiles& files = s_certs.at("good");
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int port = ntohs(address.sin_port);
  // The server thread serves one connection: it reads until the end of the request headers,
  // answers, and closes the socket without a TLS shutdown.
  std::thread server([&] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, files.cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx, files.key.c_str(), SSL_FILETYPE_PEM);
    const int fd = ::accept(listener, nullptr, nullptr);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // With no Content-Length and no chunked encoding, the body ends only where the connection
      // closes.
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>to the close</html>";
      SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    }
    ::close(fd);  // no SSL_shutdown: no close_notify
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  });
  // The client runs on the test thread while the server thread accepts. join comes after the
  // reply, so the listener is closed only once the server is done.
  Fetcher fetcher(trusting_ca());
  const Got got = ask(fetcher, "https://127.0.0.1:" + std::to_string(port) + "/");
  server.join();
  ::close(listener);
  ASSERT_EQ(got.error, FetchError::None) << got.message;
  EXPECT_EQ(got.reply.status, 200);
  EXPECT_EQ(got.reply.body, "<html>to the close</html>");
}

// One host is one site whatever the scheme: the redirect from http to
// https of the same host is followed and its page returned.
TEST_F(Tls, HttpToHttpsRedirectOfTheSameHost) {
  NginxOptions options;
  // The http server answers with a 301 to the same host and path on the TLS port.
  options.server_extra = "if ($scheme = http) { return 301 https://$host:@TLS_PORT@$request_uri; }";
  auto nginx = site("good", options);
  ASSERT_TRUE(nginx->ok()) << nginx->error();
  Fetcher fetcher(trusting_ca());
  Got moved = ask(fetcher, nginx->url("/about.html"));
  ASSERT_EQ(moved.error, FetchError::None) << moved.message;
  // Fetcher returns the 301 as it is, without following it.
  EXPECT_EQ(moved.reply.status, 301);
  EXPECT_EQ(moved.reply.location, nginx->tls_url("/about.html"));

  std::string page;
  TransportOptions transport = trusting_ca();
  transport.limits = quick().limits;
  FetchError why = FetchError::None;
  // http_get follows the redirect across schemes and returns the full response, status line and
  // headers included. That is why the page starts with the 200 status line and ends with the
  // fixture body. n > 0 means success; otherwise why holds the error.
  const int n = http_get(nginx->url("/about.html"), page, kPageBufferLen, "", 0, transport, &why);
  ASSERT_GT(n, 0) << static_cast<int>(why);
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(page.ends_with(testkit::slurp(site_root() / "about.html")));
}

TEST_F(Tls, SiteOverIpv6Loopback) {
  // Skipped where ::1 is not available.
  if (!testkit::has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
  NginxOptions options;
  options.listen_address = "[::1]";
  options.server_extra = "location = /old.html { return 302 /about.html; }";
  auto nginx = site("good", options);
  ASSERT_TRUE(nginx->ok()) << nginx->error();
  // The http URL must carry the address as a bracketed literal.
  ASSERT_TRUE(nginx->url().starts_with("http://[::1]:"));
  Fetcher fetcher(trusting_ca());
  // Both schemes over IPv6. The "good" certificate lists ::1, so the https fetch verifies.
  for (const std::string& url : {nginx->url("/about.html"), nginx->tls_url("/about.html")}) {
    SCOPED_TRACE(url);
    Got got = ask(fetcher, url);
    ASSERT_EQ(got.error, FetchError::None) << got.message;
    EXPECT_EQ(got.reply.body, testkit::slurp(site_root() / "about.html"));
  }
  // nginx writes the redirect from our Host header: the literal comes back
  // bracketed, with its port.
  Got moved = ask(fetcher, nginx->url("/old.html"));
  ASSERT_EQ(moved.error, FetchError::None) << moved.message;
  EXPECT_EQ(moved.reply.location, nginx->url("/about.html"));
}

}  // namespace
}  // namespace cartolane
