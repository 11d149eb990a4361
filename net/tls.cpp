#include "net/tls.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "support/no_destroy.hpp"

namespace cartolane {

namespace {

using Clock = std::chrono::steady_clock;

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using CtxPtr = std::shared_ptr<SSL_CTX>;

struct SharedContext {
  std::mutex lock;
  CtxPtr ctx;          // guarded by lock
  std::string ca_file; // guarded by lock: what ctx was built with
  bool insecure = false;
  std::string error;   // guarded by lock: why ctx could not be built
};

SharedContext& shared_context() {
  // Detached workers may still hold connections while the process exits.
  static NoDestroy<SharedContext> shared;
  return shared.value;
}

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The context for these options, built once and shared; null with error
// set when it cannot be built (an unreadable CA file).
CtxPtr context_for(const std::string& ca_file, bool insecure, std::string* error) {
  SharedContext& shared = shared_context();
  std::lock_guard<std::mutex> hold(shared.lock);
  if (shared.ctx && shared.ca_file == ca_file && shared.insecure == insecure) return shared.ctx;
  if (!shared.ctx && !shared.error.empty() && shared.ca_file == ca_file && shared.insecure == insecure) {
    *error = shared.error;
    return nullptr;
  }
  shared.ctx.reset();
  shared.ca_file = ca_file;
  shared.insecure = insecure;
  shared.error.clear();

  CtxPtr ctx(SSL_CTX_new(TLS_client_method()), CtxFree());
  if (!ctx) {
    shared.error = "TLS set-up failed: " + openssl_error();
    *error = shared.error;
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // A server that closes without close_notify ends the stream; the framing
  // of the reply tells whether it was whole.
  SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (insecure) {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  } else {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) ERR_clear_error();
    if (!ca_file.empty() && SSL_CTX_load_verify_locations(ctx.get(), ca_file.c_str(), nullptr) != 1) {
      shared.error = "cannot read the CA file " + ca_file + ": " + openssl_error();
      *error = shared.error;
      return nullptr;
    }
  }
  shared.ctx = ctx;
  return ctx;
}

bool is_ip_literal(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

int ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

bool wait_socket(int fd, bool for_read, Clock::time_point deadline) {
  for (;;) {
    pollfd pfd{fd, static_cast<short>(for_read ? POLLIN : POLLOUT), 0};
    const int n = ::poll(&pfd, 1, ms_until(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// OpenSSL's words for a verification failure, in the form a log line
// wants; its name-check reason is spelled out.
std::string verify_reason(long result) {
  if (result == X509_V_ERR_HOSTNAME_MISMATCH) return "host name mismatch";
  if (result == X509_V_ERR_IP_ADDRESS_MISMATCH) return "IP address mismatch";
  return X509_verify_cert_error_string(result);
}

}  // namespace

struct TlsSession::Ssl {
  SSL* ssl = nullptr;
  ~Ssl() {
    if (ssl != nullptr) SSL_free(ssl);
  }
};

TlsSession::TlsSession() : m_ssl(std::make_unique<Ssl>()) {}
TlsSession::~TlsSession() = default;

FetchError TlsSession::handshake(int fd, const std::string& host, const std::string& ca_file, bool insecure,
                                 Clock::time_point deadline, std::string* message) {
  std::string error;
  const CtxPtr ctx = context_for(ca_file, insecure, &error);
  if (!ctx) {
    *message = error;
    return FetchError::Tls;
  }
  SSL* ssl = SSL_new(ctx.get());
  if (ssl == nullptr) {
    *message = "TLS set-up failed: " + openssl_error();
    return FetchError::Tls;
  }
  m_ssl->ssl = ssl;
  SSL_set_fd(ssl, fd);
  const bool literal = is_ip_literal(host);
  // RFC 6066 3: SNI carries host names only, never an address.
  if (!literal) SSL_set_tlsext_host_name(ssl, host.c_str());
  if (!insecure) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int named = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                              : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (named != 1) {
      *message = "TLS set-up failed: " + openssl_error();
      return FetchError::Tls;
    }
  }
  SSL_set_connect_state(ssl);
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_do_handshake(ssl);
    if (rc == 1) return FetchError::None;
    const int why = SSL_get_error(ssl, rc);
    if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
      if (!wait_socket(fd, why == SSL_ERROR_WANT_READ, deadline)) {
        *message = "no TLS handshake within the connect time-out";
        return FetchError::Tls;
      }
      continue;
    }
    const long verified = SSL_get_verify_result(ssl);
    if (!insecure && verified != X509_V_OK) {
      *message = verify_reason(verified);
      ERR_clear_error();
      return FetchError::Certificate;
    }
    if (why == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      *message = "the server closed the connection during the TLS handshake";
      return FetchError::Tls;
    }
    *message = "TLS handshake failed: " + openssl_error();
    return FetchError::Tls;
  }
}

long TlsSession::read(char* buffer, std::size_t room) {
  std::size_t n = 0;
  ERR_clear_error();
  const int rc = SSL_read_ex(m_ssl->ssl, buffer, room, &n);
  if (rc == 1) return static_cast<long>(n);
  switch (SSL_get_error(m_ssl->ssl, rc)) {
    case SSL_ERROR_WANT_READ:
      m_wants_read = true;
      return kWouldBlock;
    case SSL_ERROR_WANT_WRITE:
      m_wants_read = false;
      return kWouldBlock;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    default:
      ERR_clear_error();
      return kFailed;
  }
}

long TlsSession::write(std::string_view text) {
  std::size_t n = 0;
  ERR_clear_error();
  const int rc = SSL_write_ex(m_ssl->ssl, text.data(), text.size(), &n);
  if (rc == 1) return static_cast<long>(n);
  switch (SSL_get_error(m_ssl->ssl, rc)) {
    case SSL_ERROR_WANT_READ:
      m_wants_read = true;
      return kWouldBlock;
    case SSL_ERROR_WANT_WRITE:
      m_wants_read = false;
      return kWouldBlock;
    default:
      ERR_clear_error();
      return kFailed;
  }
}

bool TlsSession::pending() const { return m_ssl->ssl != nullptr && SSL_pending(m_ssl->ssl) > 0; }

}  // namespace cartolane
