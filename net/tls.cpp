#include "net/tls.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <map>
#include <mutex>

#include "net/poll.hpp"
#include "support/no_destroy.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

namespace {

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using CtxPtr = std::shared_ptr<SSL_CTX>;

struct SessionFree {
  void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

// The last session each origin gave, for resuming: a resumed handshake
// skips the certificate work, which costs more than everything else of a
// page. One cache per context, so that a session made under other checks
// (insecure, another CA file) is never resumed.
struct SessionCache {
  Mutex lock;
  std::map<std::string, SessionPtr> sessions GUARDED_BY(lock);
};

struct SharedContext {
  Mutex lock;
  CtxPtr ctx GUARDED_BY(lock);
  std::shared_ptr<SessionCache> sessions GUARDED_BY(lock);  // ctx's sessions
  std::string ca_file GUARDED_BY(lock);  // what ctx was built with
  bool insecure = false;
  std::string error GUARDED_BY(lock);  // why ctx could not be built
};

// At most this many origins keep a session; a crawl talks to one or two.
constexpr std::size_t kSessionOrigins = 64;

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

// What a connection's SSL carries for the new-session callback.
struct SessionTarget {
  std::shared_ptr<SessionCache> cache;
  std::string key;
};

int on_new_session(SSL* ssl, SSL_SESSION* session) {
  auto* target = static_cast<SessionTarget*>(SSL_get_ex_data(ssl, 0));
  if (target == nullptr || !target->cache || SSL_SESSION_is_resumable(session) != 1) return 0;
  MutexLock hold(target->cache->lock);
  auto& sessions = target->cache->sessions;
  if (sessions.size() >= kSessionOrigins && sessions.find(target->key) == sessions.end()) sessions.clear();
  sessions[target->key].reset(session);
  return 1;  // the cache owns it now
}

// The context for these options, built once and shared, with its session
// cache; null with error set when it cannot be built (an unreadable CA
// file).
CtxPtr context_for(const std::string& ca_file, bool insecure, std::string* error,
                   std::shared_ptr<SessionCache>* sessions) {
  SharedContext& shared = shared_context();
  MutexLock hold(shared.lock);
  if (shared.ctx && shared.ca_file == ca_file && shared.insecure == insecure) {
    *sessions = shared.sessions;
    return shared.ctx;
  }
  if (!shared.ctx && !shared.error.empty() && shared.ca_file == ca_file && shared.insecure == insecure) {
    *error = shared.error;
    return nullptr;
  }
  shared.ctx.reset();
  shared.sessions.reset();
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
  // Idle kept connections give their buffers back.
  SSL_CTX_set_mode(ctx.get(),
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  // A record's header and body (and what follows) in one receive.
  SSL_CTX_set_read_ahead(ctx.get(), 1);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx.get(), on_new_session);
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
  shared.sessions = std::make_shared<SessionCache>();
  *sessions = shared.sessions;
  return ctx;
}

// The socket under a session, written with MSG_NOSIGNAL: OpenSSL's own
// socket BIO writes with write(), and a server that has closed a kept
// connection would raise SIGPIPE and end the program.
int bio_write(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
  const ssize_t n = handle_eintr([&] { return ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL); });
  if (n < 0 && errno == EAGAIN) BIO_set_retry_write(bio);  // EWOULDBLOCK is EAGAIN on Linux
  return static_cast<int>(n);
}

int bio_read(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
  const ssize_t n = handle_eintr([&] { return ::recv(fd, data, static_cast<std::size_t>(size), 0); });
  if (n < 0 && errno == EAGAIN) BIO_set_retry_read(bio);
  if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return static_cast<int>(n);
}

// OpenSSL asks BIO_eof after a read of 0: only then is a close without
// close_notify an end of stream (SSL_OP_IGNORE_UNEXPECTED_EOF) rather than
// an error, so a reply read to the close over TLS stays readable.
long bio_ctrl(BIO* bio, int command, long, void*) {
  if (command == BIO_CTRL_FLUSH) return 1;
  if (command == BIO_CTRL_EOF) return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
  return 0;
}

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Made once; lives as long as the process.
const BIO_METHOD* socket_method() {
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "cartolane socket");
    if (m == nullptr) return static_cast<BIO_METHOD*>(nullptr);
    BIO_meth_set_write(m, bio_write);
    BIO_meth_set_read(m, bio_read);
    BIO_meth_set_ctrl(m, bio_ctrl);
    BIO_meth_set_create(m, bio_create);
    return m;
  }();
  return method;
}

bool is_ip_literal(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// OpenSSL's words for a verification failure, in the form a log line
// wants; its name-check reason is spelled out.
std::string verify_reason(long result) {
  if (result == X509_V_ERR_HOSTNAME_MISMATCH) return "host name mismatch";
  if (result == X509_V_ERR_IP_ADDRESS_MISMATCH) return "IP address mismatch";
  return X509_verify_cert_error_string(result);
}

// The one reading of SSL_get_error for this program: what a read, write or
// handshake step that did not complete means for its caller.
enum class SslStep {
  WantRead,   // wait until the socket is readable, then call again
  WantWrite,  // wait until it is writable
  Closed,     // the peer ended the stream in order
  Dropped,    // the socket failed or closed with nothing in OpenSSL's queue
  Failed,     // OpenSSL's queue says why
};

SslStep map_ssl_error(SSL* ssl, int rc) {
  switch (SSL_get_error(ssl, rc)) {
    case SSL_ERROR_WANT_READ:
      return SslStep::WantRead;
    case SSL_ERROR_WANT_WRITE:
      return SslStep::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return SslStep::Closed;
    case SSL_ERROR_SYSCALL:
      return ERR_peek_error() == 0 ? SslStep::Dropped : SslStep::Failed;
    default:
      return SslStep::Failed;
  }
}

// A read's or write's result for a step that did not complete: kWouldBlock
// (wants_read says on what), 0 at the end of the stream, or kFailed (the
// session is then no longer clean).
long io_result(SslStep step, bool& wants_read, bool& clean) {
  switch (step) {
    case SslStep::WantRead:
      wants_read = true;
      return kWouldBlock;
    case SslStep::WantWrite:
      wants_read = false;
      return kWouldBlock;
    case SslStep::Closed:
      return 0;
    case SslStep::Dropped:
    case SslStep::Failed:
      break;
  }
  ERR_clear_error();
  clean = false;
  return kFailed;
}

}  // namespace

struct TlsSession::Ssl {
  SSL* ssl = nullptr;
  SessionTarget target;  // outlives ssl's callbacks: freed after it
  bool clean = false;    // no failure since the handshake
  ~Ssl() {
    if (ssl == nullptr) return;
    // A connection closed without close_notify counts as broken, and its
    // session would never be resumed. One try; nothing waits for it.
    if (clean) SSL_shutdown(ssl);
    ERR_clear_error();
    SSL_free(ssl);
  }
};

std::string ca_file_problem(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (info.st_size > kCaFileMax) return "larger than " + std::to_string(kCaFileMax / (1024 * 1024)) + " MB";
  struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
  };
  const std::unique_ptr<BIO, BioFree> file(BIO_new_file(path.c_str(), "r"));
  if (!file) {
    ERR_clear_error();
    return std::string("cannot be read: ") + std::strerror(errno);
  }
  // What SSL_CTX_load_verify_locations reads: certificates and CRLs; a
  // key or anything else is passed over.
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(file.get(), nullptr, nullptr, nullptr);
  ERR_clear_error();
  int certificates = 0;
  if (infos != nullptr) {
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      if (sk_X509_INFO_value(infos, i)->x509 != nullptr) ++certificates;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
  }
  return certificates > 0 ? std::string() : "holds no PEM certificate";
}

TlsSession::TlsSession() : m_ssl(std::make_unique<Ssl>()) {}
TlsSession::~TlsSession() = default;

FetchStatus TlsSession::handshake(int fd, const std::string& host, const std::string& origin,
                                  const std::string& ca_file, bool insecure, Clock::time_point deadline,
                                  int wake_fd) {
  std::string error;
  std::shared_ptr<SessionCache> sessions;
  const CtxPtr ctx = context_for(ca_file, insecure, &error, &sessions);
  if (!ctx) return FetchStatus(FetchError::Tls, error);
  SSL* ssl = SSL_new(ctx.get());
  if (ssl == nullptr) return FetchStatus(FetchError::Tls, "TLS set-up failed: " + openssl_error());
  m_ssl->ssl = ssl;
  const BIO_METHOD* method = socket_method();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return FetchStatus(FetchError::Tls, "TLS set-up failed: " + openssl_error());
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  SSL_set_bio(ssl, bio, bio);  // the session owns it
  m_ssl->target = {sessions, origin};
  SSL_set_ex_data(ssl, 0, &m_ssl->target);
  {
    MutexLock hold(sessions->lock);
    const auto found = sessions->sessions.find(origin);
    if (found != sessions->sessions.end()) SSL_set_session(ssl, found->second.get());
  }
  const bool literal = is_ip_literal(host);
  // RFC 6066 3: SNI carries host names only, never an address.
  // (SSL_set_tlsext_host_name spelled out: the macro casts in the old style.)
  if (!literal) SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str()));
  if (!insecure) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int named = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                              : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (named != 1) return FetchStatus(FetchError::Tls, "TLS set-up failed: " + openssl_error());
  }
  SSL_set_connect_state(ssl);
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_do_handshake(ssl);
    if (rc == 1) {
      m_ssl->clean = true;
      return {};
    }
    const SslStep step = map_ssl_error(ssl, rc);
    if (step == SslStep::WantRead || step == SslStep::WantWrite) {
      const PollOutcome ready =
          poll_until(fd, step == SslStep::WantRead ? POLLIN : POLLOUT, deadline, wake_fd);
      if (ready.waited == Waited::Woken) return FetchStatus(FetchError::Closing, "the crawl was stopped");
      if (ready.waited != Waited::Ready) {
        return FetchStatus(FetchError::Tls, "no TLS handshake within the connect time-out");
      }
      continue;
    }
    const long verified = SSL_get_verify_result(ssl);
    if (!insecure && verified != X509_V_OK) {
      ERR_clear_error();
      return FetchStatus(FetchError::Certificate, verify_reason(verified));
    }
    if (step == SslStep::Dropped) {
      return FetchStatus(FetchError::Tls, "the server closed the connection during the TLS handshake");
    }
    return FetchStatus(FetchError::Tls, "TLS handshake failed: " + openssl_error());
  }
}

long TlsSession::read(char* buffer, std::size_t room) {
  std::size_t n = 0;
  ERR_clear_error();
  const int rc = SSL_read_ex(m_ssl->ssl, buffer, room, &n);
  if (rc == 1) return static_cast<long>(n);
  return io_result(map_ssl_error(m_ssl->ssl, rc), m_wants_read, m_ssl->clean);
}

long TlsSession::write(std::string_view text) {
  std::size_t n = 0;
  ERR_clear_error();
  const int rc = SSL_write_ex(m_ssl->ssl, text.data(), text.size(), &n);
  if (rc == 1) return static_cast<long>(n);
  // A write meets no orderly end: the peer's close_notify is a broken write.
  const SslStep step = map_ssl_error(m_ssl->ssl, rc);
  return io_result(step == SslStep::Closed ? SslStep::Failed : step, m_wants_read, m_ssl->clean);
}

bool TlsSession::resumed() const { return m_ssl->ssl != nullptr && SSL_session_reused(m_ssl->ssl) == 1; }

bool TlsSession::pending() const { return m_ssl->ssl != nullptr && SSL_pending(m_ssl->ssl) > 0; }

}  // namespace cartolane
