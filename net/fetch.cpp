#include "net/fetch.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/crawl_state.hpp"
#include "net/poll.hpp"
#include "net/tls.hpp"
#include "page/uri.hpp"
#include "page/url.hpp"
#include "support/home.hpp"
#include "support/no_destroy.hpp"
#include "support/text.hpp"
#include "core/channels.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

namespace {

// Bytes asked of one receive: a whole TLS record, and a small page at once.
// Every worker holds one, so it stays small.
constexpr std::size_t kReceiveChunk = 16 * 1024;

Mutex g_refused_lock;
// Origins whose certificate was refused and logged since the crawl began;
// each is logged once per crawl.
NoDestroy<std::set<std::string>> g_refused_origins GUARDED_BY(g_refused_lock);

void note_certificate_failure(const UrlParts& parts, const std::string& reason) {
  const std::string origin = origin_text(parts);
  {
    MutexLock hold(g_refused_lock);
    if (!g_refused_origins.value.insert(origin).second) return;
  }
  log_message("证书未通过验证 %s：%s\n", origin.c_str(), reason.c_str());
}

bool alive() { return crawl_state().alive.load() != 0; }

// Text that would end a request line or header early (request splitting).
bool breaks_lines(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

Clock::time_point after_seconds(int seconds) {
  return after_ms(seconds <= 0 ? 0 : seconds >= INT_MAX / 1000 ? INT_MAX : seconds * 1000);
}

// Raised by a stop or the close (CrawlState::request_stop, request_close);
// every wait of an exchange watches it.
int wakeup_fd() { return crawl_state().wakeup_fd(); }

FetchStatus stopped() {
  return FetchStatus(FetchError::Closing, alive() ? "the crawl was stopped" : "the program is closing");
}

// The outcome of one exchange attempt on one connection.
struct Attempt {
  FetchStatus status;
  bool retry = false;  // nothing came back on a kept connection: open a new one
};

}  // namespace

// ---- process-wide options ----

void forget_refused_certificates() {
  MutexLock hold(g_refused_lock);
  g_refused_origins.value.clear();
}

const std::string& default_user_agent() {
  static const std::string text = "Cartolane/" + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) +
                                  "." + std::to_string(kVersionBuild) + " (+" + std::string(HOME_PAGE_URL) + ")";
  return text;
}

std::string request_text(std::string_view method, std::string_view path, std::string_view host,
                         std::string_view referer, std::string_view user_agent) {
  if (user_agent.empty()) user_agent = default_user_agent();
  std::string text;
  text.reserve(256 + path.size() + host.size() + referer.size() + user_agent.size());
  text += method;
  text += ' ';
  text += path.empty() ? std::string_view("/") : path;
  text += " HTTP/1.1\r\nHost: ";
  text += host;
  text += "\r\nUser-Agent: ";
  text += user_agent;
  text += "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nAccept-Encoding: gzip, deflate\r\n";
  if (!referer.empty()) {
    text += "Referer: ";
    text += referer;
    text += "\r\n";
  }
  text += "Connection: Keep-Alive\r\n\r\n";
  return text;
}

// ---- one connection ----

// A connected socket, with TLS over it for https. Non-blocking throughout:
// every wait is a poll with the time left.
class Connection {
 public:
  Connection(Socket sock, std::string origin) : m_sock(std::move(sock)), m_origin(std::move(origin)) {}

  const std::string& origin() const { return m_origin; }
  int fd() const { return m_sock.fd(); }
  bool tls() const { return static_cast<bool>(m_tls); }

  // TLS handshake and certificate checks for host.
  FetchStatus start_tls(const std::string& host, const TransportOptions& options, Clock::time_point deadline) {
    m_tls = std::make_unique<TlsSession>();
    return m_tls->handshake(m_sock.fd(), host, m_origin, options.ca_file, options.insecure, deadline, wakeup_fd());
  }

  // The whole text, or why not: Send, or Closing when a stop ended the wait.
  FetchStatus send_all(std::string_view text, Clock::time_point deadline) {
    const FetchStatus unsent(FetchError::Send, "the request could not be sent");
    while (!text.empty()) {
      const long n = m_tls ? m_tls->write(text) : plain_send(text);
      if (n > 0) {
        text.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n != kWouldBlock) return unsent;
      const short event = m_tls && m_tls->wants_read() ? POLLIN : POLLOUT;
      const PollOutcome ready = poll_until(m_sock.fd(), event, deadline, wakeup_fd());
      if (ready.waited == Waited::Woken) return stopped();
      if (ready.waited != Waited::Ready) return unsent;
    }
    return {};
  }

  // Bytes read into buffer (> 0), 0 at the end of the stream, kWouldBlock
  // when nothing is there now, or kFailed.
  long read_some(char* buffer, std::size_t room) {
    if (m_tls) return m_tls->read(buffer, room);
    const ssize_t n = handle_eintr([&] { return ::recv(m_sock.fd(), buffer, room, 0); });
    if (n >= 0) return static_cast<long>(n);
    return errno == EAGAIN ? kWouldBlock : kFailed;  // EWOULDBLOCK is EAGAIN on Linux
  }

  // Bytes already read from the socket and waiting inside TLS.
  bool has_buffered() const { return m_tls && m_tls->pending(); }

  // A kept connection that is readable before a request was sent has been
  // closed by the server (or holds bytes nobody asked for): unfit.
  bool fit_for_reuse() const {
    if (has_buffered()) return false;
    return poll_until(m_sock.fd(), POLLIN, Clock::now()).waited == Waited::TimedOut;
  }

 private:
  long plain_send(std::string_view text) {
    const ssize_t n = handle_eintr([&] { return ::send(m_sock.fd(), text.data(), text.size(), MSG_NOSIGNAL); });
    if (n >= 0) return static_cast<long>(n);
    return errno == EAGAIN ? kWouldBlock : kFailed;  // EWOULDBLOCK is EAGAIN on Linux
  }

  Socket m_sock;
  std::string m_origin;
  std::unique_ptr<TlsSession> m_tls;  // destroyed before the socket closes
};

// ---- the fetcher ----

struct Fetcher::Impl {
  TransportOptions options;
  std::optional<Connection> kept;
  std::vector<char> chunk = std::vector<char>(kReceiveChunk);
  std::size_t opened = 0;

  FetchStatus exchange(std::string_view url, Method method, std::string_view referer, std::size_t max_body,
                       Response& out);
  Attempt attempt(Connection& conn, const std::string& request, Method method, std::size_t max_body,
                  Response& out, bool reused, Clock::time_point deadline);
  FetchStatus open(const UrlParts& parts, const std::string& origin);
};

FetchStatus Fetcher::Impl::open(const UrlParts& parts, const std::string& origin) {
  kept.reset();
  // The handshake counts against the connect time-out.
  const Clock::time_point deadline = after_seconds(options.limits.connect_seconds);
  Socket sock;
  const FetchStatus connected = connect_any(parts.host, parts.port, deadline, wakeup_fd(), sock);
  if (!connected.ok()) return connected;
  ++opened;
  Connection conn(std::move(sock), origin);
  if (parts.scheme == "https") {
    const FetchStatus secured = conn.start_tls(parts.host, options, deadline);
    if (secured.code() == FetchError::Certificate) note_certificate_failure(parts, secured.message());
    if (!secured.ok()) return secured;
  }
  kept.emplace(std::move(conn));
  return {};
}

Attempt Fetcher::Impl::attempt(Connection& conn, const std::string& request, Method method, std::size_t max_body,
                               Response& out, bool reused, Clock::time_point deadline) {
  Attempt result;
  auto fail = [&](FetchError error, std::string message) {
    result.status = FetchStatus(error, std::move(message));
    return result;
  };
  const int deadline_s = options.deadline_seconds;
  const auto late = [&] { return fail(FetchError::Deadline, "no complete reply within " + std::to_string(deadline_s) + " s"); };
  if (FetchStatus sent = conn.send_all(request, deadline); !sent.ok()) {
    if (reused && sent.code() == FetchError::Send) result.retry = true;
    result.status = std::move(sent);
    return result;
  }

  ReplyParser parser(method, max_body, out);
  const int wait_ms = std::max(0, options.limits.recv_wait_ms);
  for (;;) {
    if (!conn.has_buffered()) {
      if (ms_until(deadline) <= 0) return late();
      const PollOutcome ready = poll_until(conn.fd(), POLLIN, std::min(deadline, after_ms(wait_ms)), wakeup_fd());
      if (ready.waited == Waited::Woken) {
        result.status = stopped();
        return result;
      }
      if (ready.waited != Waited::Ready) {
        if (ms_until(deadline) <= 0) return late();
        const std::string silent = "no data for " + (wait_ms % 1000 == 0 ? std::to_string(wait_ms / 1000) + " s"
                                                                          : std::to_string(wait_ms) + " ms");
        return fail(parser.consumed() == 0 ? FetchError::NoReply : FetchError::Receive, silent);
      }
    }
    if (options.limits.pause_ms > 0 && !sleep_until(after_ms(options.limits.pause_ms), wakeup_fd())) {
      result.status = stopped();
      return result;
    }
    if (!alive()) return fail(FetchError::Closing, "the program is closing");

    // Everything that is there now, in one go: the pause above has let it
    // gather, and the per-read throttle counts waits, not receive calls.
    for (;;) {
      const long n = conn.read_some(chunk.data(), chunk.size());
      ReplyState state = ReplyState::More;
      if (n > 0) {
        state = parser.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
      } else if (n == 0 || n == kFailed) {
        const bool nothing = parser.consumed() == 0;
        if (nothing && reused) result.retry = true;
        if (n == kFailed) {
          const std::string why = conn.tls() ? "the TLS connection failed" : std::string("the connection failed: ") + std::strerror(errno);
          return fail(nothing ? FetchError::NoReply : FetchError::Receive, why);
        }
        state = parser.finish();
        if (state == ReplyState::Failed) {
          return fail(nothing ? FetchError::NoReply : FetchError::Receive, parser.error());
        }
      } else {
        break;  // nothing more now
      }
      if (state == ReplyState::Failed) return fail(FetchError::BadReply, parser.error());
      if (state == ReplyState::Done) {
        if (!parser.reusable()) kept.reset();
        return result;
      }
      if (ms_until(deadline) <= 0) return late();
    }
  }
}

FetchStatus Fetcher::Impl::exchange(std::string_view url, Method method, std::string_view referer,
                                    std::size_t max_body, Response& out) {
  clear_response(out);  // nothing of an earlier answer stays; the body's buffer does
  const std::optional<UrlParts> parts = split_url(url);
  if (!parts) return FetchStatus(FetchError::BadAddress, "not an http or https address");
  if (breaks_lines(parts->path) || breaks_lines(referer)) {
    return FetchStatus(FetchError::BadAddress, "a line break in the address or referer");
  }
  const std::string origin = origin_text(*parts);
  const std::string request = request_text(method == Method::Head ? "HEAD" : "GET", parts->path,
                                           authority_text(*parts), referer, options.user_agent);

  // One retry, and only for a kept connection that gave nothing back: the
  // server may close an idle connection at any moment (RFC 9112 9.3.1).
  for (int round = 0; round < 2; ++round) {
    bool reused = kept && kept->origin() == origin && kept->fit_for_reuse();
    if (!reused) {
      FetchStatus opened_now = open(*parts, origin);
      if (!opened_now.ok()) {
        kept.reset();
        return opened_now;
      }
    }
    if (!alive()) {
      kept.reset();
      return FetchStatus(FetchError::Closing, "the program is closing");
    }
    const Clock::time_point deadline = after_seconds(options.deadline_seconds);
    Attempt result = attempt(*kept, request, method, max_body, out, reused, deadline);
    if (result.status.ok()) {
      if (!out.location.empty()) {
        // Raw bytes in a Location are read as UTF-8, as browsers read them;
        // the address is kept whole, for the caller to judge its length.
        std::string absolute;
        const std::optional<std::string> uri = normalise_href(out.location, "UTF-8");
        if (uri && resolve_link(url, *uri, absolute, kUncut) == 1 && split_url(absolute)) {
          out.location = std::move(absolute);
        } else {
          out.bad_location = std::move(out.location);
          out.location.clear();
        }
      }
      return {};
    }
    kept.reset();
    if (!result.retry || round == 1) return std::move(result.status);
  }
  return FetchStatus(FetchError::NoReply, "no reply");  // not reached
}

Fetcher::Fetcher(TransportOptions options) : m_impl(std::make_unique<Impl>()) {
  m_impl->options = std::move(options);
}
Fetcher::~Fetcher() = default;
Fetcher::Fetcher(Fetcher&&) noexcept = default;
Fetcher& Fetcher::operator=(Fetcher&&) noexcept = default;

FetchStatus Fetcher::exchange(std::string_view url, Method method, std::string_view referer, std::size_t max_body,
                              Response& out) {
  return m_impl->exchange(url, method, referer, max_body, out);
}

void Fetcher::close() { m_impl->kept.reset(); }

std::size_t Fetcher::connections_opened() const { return m_impl->opened; }

}  // namespace cartolane
