/*
 * Serves scripted HTTP replies on loopback for tests: an accept thread starts one thread per
 * connection, and each thread reads a header block, records it under m_lock, picks a script and
 * plays its pieces. Scripts come first from the queue, then from the routes, then from the
 * fallback. Every wait also polls the stop pipe, so the destructor can wake all threads with one
 * byte and then join them. Helpers build fixed reply texts, and two peers never answer: a port
 * with no listener and a listener whose accept queue is kept full.
 */
#include "tests/scripted_server.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace cartolane::testkit {

namespace {

using Clock = std::chrono::steady_clock;

// How long the server waits for a request to finish arriving, and for the
// client to close after the reply (so the close never turns into a reset).
constexpr milliseconds kRequestWait{5000};
constexpr milliseconds kLingerWait{2000};

// Fixed header values, so every reply built here has the same bytes on every run and tests can
// compare them exactly.
constexpr std::string_view kServer = "nginx/1.22.1";
constexpr std::string_view kDate = "Sun, 13 Dec 2026 01:00:00 GMT";

// The message carries errno as it stands when fail runs; snprintf truncates anything past the
// 160-byte buffer.
[[noreturn]] void fail(const char* what) {
  char text[160];
  std::snprintf(text, sizeof text, "scripted server: %s failed (errno %d)", what, errno);
  throw std::runtime_error(text);
}

// Port 0 asks the kernel for any free port, which bound_port then reads back; the port is narrowed
// to 16 bits and put in network byte order.
sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  return addr;
}

int bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t size = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) fail("getsockname");
  return ntohs(addr.sin_port);
}

// A passed deadline gives 0 rather than a negative count, because poll treats a negative timeout
// as waiting forever.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

enum class Ready { Fd, Stop, Timeout };

// Waits until fd is readable or the stop pipe is; timeout_ms < 0 waits
// without limit.
Ready wait_either(int fd, int stop_fd, int timeout_ms) {
  // The deadline is fixed once, so a poll interrupted by EINTR resumes with only the time that is
  // left and the total wait never grows.
  auto deadline = Clock::now() + milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    // The stop pipe comes first so that it wins when both are ready; with fd < 0 only the pipe is
    // polled, which turns the call into a stoppable sleep.
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    int n = ::poll(fds, fd >= 0 ? 2 : 1, timeout_ms < 0 ? -1 : remaining_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    // Any poll error other than EINTR is reported as Stop, so the caller ends instead of spinning.
    if (n < 0) return Ready::Stop;
    if (n == 0) return Ready::Timeout;
    // Any event on the pipe, POLLHUP included, means stop; any event on fd alone returns Fd, and a
    // hang-up then shows up as recv returning 0.
    if (fds[0].revents != 0) return Ready::Stop;
    return Ready::Fd;
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in
    // the test process; partial sends loop until every byte is out.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Returns the text between the first two spaces of the first CRLF-ended line, e.g. "GET /a?b=1
// HTTP/1.1" gives first 3, second 10 and substr(4, 6) = "/a?b=1"; with no CRLF or fewer than two
// spaces it returns "".
std::string request_target(std::string_view text) {
  std::size_t line_end = text.find("\r\n");
  if (line_end == std::string_view::npos) return "";
  std::string_view line = text.substr(0, line_end);
  std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return "";
  std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return "";
  return std::string(line.substr(first + 1, second - first - 1));
}

std::string error_page(std::string_view title) {
  std::string body = "<html>\r\n<head><title>";
  body += title;
  body += "</title></head>\r\n<body>\r\n<center><h1>";
  body += title;
  body += "</h1></center>\r\n<hr><center>";
  body += kServer;
  body += "</center>\r\n</body>\r\n</html>\r\n";
  return body;
}

// Only the status line, Server and Date; each caller adds its own headers and the blank line.
std::string head(int status, std::string_view reason) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " ";
  text += reason;
  text += "\r\nServer: ";
  text += kServer;
  text += "\r\nDate: ";
  text += kDate;
  text += "\r\n";
  return text;
}

}  // namespace

// ---- scripts ----

Script Script::reply(std::string bytes) {
  Script script;
  // One piece with no delay; hold stays false, so the connection closes after it.
  script.pieces.push_back({milliseconds{0}, std::move(bytes)});
  return script;
}

Script Script::silent() {
  Script script;
  // No pieces, and a hold_limit of 0 means no limit: serve holds until the client closes or the
  // server stops.
  script.hold = true;
  return script;
}

Script& Script::then(std::string bytes, milliseconds delay) {
  pieces.push_back({delay, std::move(bytes)});
  return *this;
}

Script& Script::and_next() {
  serve_next = true;
  return *this;
}

Script& Script::keep_open(milliseconds limit) {
  hold = true;
  hold_limit = limit;
  return *this;
}

// ---- replies ----

std::string nginx_ok(std::string_view body, std::string_view content_type) {
  // Content-Length and the ETag suffix are both the body's byte count, so two bodies of equal
  // length get the same ETag.
  std::string text = head(200, "OK");
  text += "Content-Type: ";
  text += content_type;
  text += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Last-Modified: Fri, 11 Dec 2026 08:14:02 GMT\r\n";
  text += "Connection: keep-alive\r\n";
  text += "ETag: \"6575c2aa-" + std::to_string(body.size()) + "\"\r\n";
  text += "Accept-Ranges: bytes\r\n\r\n";
  text += body;
  return text;
}

std::string nginx_redirect(int status, std::string_view location) {
  // Any status not listed, 308 included, gets the last reason phrase.
  std::string_view reason = status == 301   ? "Moved Permanently"
                            : status == 302 ? "Moved Temporarily"
                            : status == 303 ? "See Other"
                            : status == 307 ? "Temporary Redirect"
                                            : "Permanent Redirect";
  // nginx titles its page with the standard phrase, which for 302 is "Found".
  std::string title = std::to_string(status) + " " +
                      std::string(status == 302 ? std::string_view("Found") : reason);
  // The body is built before the headers so that Content-Length can be its size.
  std::string body = error_page(title);
  std::string text = head(status, reason);
  text += "Content-Type: text/html\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Connection: keep-alive\r\n";
  text += "Location: ";
  text += location;
  text += "\r\n\r\n";
  text += body;
  return text;
}

std::string nginx_not_found() {
  std::string body = error_page("404 Not Found");
  std::string text = head(404, "Not Found");
  text += "Content-Type: text/html\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Connection: keep-alive\r\n\r\n";
  text += body;
  return text;
}

// Each chunk becomes a hex size line, the data and a CRLF (26 bytes give "1a\r\n"), then a
// zero-size chunk and an empty trailer end the body. An empty element also writes a zero size
// line, which a reader takes as the end.
std::string nginx_chunked(const std::vector<std::string>& chunks) {
  std::string text = head(200, "OK");
  text += "Content-Type: text/html; charset=utf-8\r\n";
  text += "Transfer-Encoding: chunked\r\n";
  text += "Connection: keep-alive\r\n\r\n";
  for (const std::string& chunk : chunks) {
    // 24 bytes hold the 16 hex digits of a 64-bit size, the CRLF and the terminator.
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    text += size;
    text += chunk;
    text += "\r\n";
  }
  text += "0\r\n\r\n";
  return text;
}

// ---- the server ----

ScriptedServer::ScriptedServer(Script fallback) : m_fallback(std::move(fallback)) {
  // The stop pipe is made first because every thread polls it; each failure path closes whatever
  // is already open before throwing.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail("pipe2");
  m_stop_read = pipe_fds[0];
  m_stop_write = pipe_fds[1];
  m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen_fd < 0) {
    ::close(m_stop_read);
    ::close(m_stop_write);
    fail("socket");
  }
  int on = 1;
  ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr = loopback(0);
  if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_listen_fd, SOMAXCONN) != 0) {
    ::close(m_listen_fd);
    ::close(m_stop_read);
    ::close(m_stop_write);
    fail("bind/listen");
  }
  // The port is read before the accept thread starts, and the thread is started last, so every
  // member it uses is already set.
  m_port = bound_port(m_listen_fd);
  m_acceptor = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
  // The byte is never read, so the pipe stays readable and every current and future poll sees the
  // stop.
  char byte = 's';
  while (::write(m_stop_write, &byte, 1) < 0 && errno == EINTR) {
  }
  // The acceptor is joined first, so m_connections no longer changes while the connection threads
  // are joined; the descriptors close only after every thread that polls them has ended.
  m_acceptor.join();
  for (Connection& connection : m_connections) connection.thread.join();
  ::close(m_listen_fd);
  ::close(m_stop_read);
  ::close(m_stop_write);
}

std::string ScriptedServer::url(std::string_view path) const {
  // The path is appended with no separator, so it should begin with '/'.
  return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void ScriptedServer::route(std::string target, Script script) {
  std::lock_guard lock(m_lock);
  // Assigning through operator[] replaces any earlier script for the same target.
  m_routes[std::move(target)] = std::move(script);
}

void ScriptedServer::enqueue(Script script) {
  std::lock_guard lock(m_lock);
  m_queue.push_back(std::move(script));
}

std::vector<Received> ScriptedServer::requests() const {
  std::lock_guard lock(m_lock);
  return m_received;
}

std::size_t ScriptedServer::request_count() const {
  std::lock_guard lock(m_lock);
  return m_received.size();
}

bool ScriptedServer::wait_for_requests(std::size_t n, milliseconds timeout) const {
  std::unique_lock lock(m_lock);
  // The predicate is tested before waiting, so requests that have already arrived return true at
  // once; serve notifies after each record.
  return m_arrived.wait_for(lock, timeout, [&] { return m_received.size() >= n; });
}

// Each request read takes one queued script, later requests on a kept connection included; routes
// and the fallback are copied, so they serve any number of requests.
Script ScriptedServer::pick(const std::string& path) {
  std::lock_guard lock(m_lock);
  if (!m_queue.empty()) {
    Script script = std::move(m_queue.front());
    m_queue.pop_front();
    return script;
  }
  auto it = m_routes.find(path);
  return it != m_routes.end() ? it->second : m_fallback;
}

// done is read under m_lock because serve sets it under the same lock; joining finished threads
// keeps the list from growing over many connections.
void ScriptedServer::reap_finished() {
  for (auto it = m_connections.begin(); it != m_connections.end();) {
    bool done;
    {
      std::lock_guard lock(m_lock);
      done = *it->done;
    }
    if (done) {
      it->thread.join();
      it = m_connections.erase(it);
    } else {
      ++it;
    }
  }
}

void ScriptedServer::accept_loop() {
  for (;;) {
    // Returns on stop or on a poll error; a failed accept only retries.
    if (wait_either(m_listen_fd, m_stop_read, -1) != Ready::Fd) return;
    int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    reap_finished();
    auto done = std::make_shared<bool>(false);
    // Serials start at 1 and count only successful accepts.
    const int serial = ++m_accepted;
    // The flag is shared by the thread and its list entry, so reap_finished can see when the
    // thread has ended.
    m_connections.push_back({std::thread([this, fd, serial, done] { serve(fd, serial, done); }), done});
  }
}

void ScriptedServer::serve(int fd, int serial, std::shared_ptr<bool> done) {
  bool sent = false;
  Script script;
  for (bool first = true;; first = false) {
    std::string text;
    bool stopped = false;
    // Each request on a connection gets its own deadline.
    auto deadline = Clock::now() + kRequestWait;
    // Reading stops at the first recv that completes the header block; any bytes in that recv
    // after the blank line stay in this request's text.
    while (text.find("\r\n\r\n") == std::string::npos) {
      Ready ready = wait_either(fd, m_stop_read, remaining_ms(deadline));
      if (ready == Ready::Stop) stopped = true;
      // A timeout, a stop, or the client closing leaves text partial or empty; the first request
      // is still recorded, with path "".
      if (ready != Ready::Fd) break;
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(chunk, static_cast<std::size_t>(n));
    }
    // A kept connection that the client closed carried no further request.
    if (!first && text.empty()) {
      sent = false;
      break;
    }
    std::string path = request_target(text);
    {
      std::lock_guard lock(m_lock);
      m_received.push_back({text, path, serial});
    }
    // Notified after the lock is released, so woken waiters do not block on m_lock.
    m_arrived.notify_all();

    script = pick(path);
    // Once stop was seen nothing is sent, and the closing step below is skipped.
    sent = !stopped;
    for (const Script::Piece& piece : script.pieces) {
      if (!sent) break;
      // A delay waits on the stop pipe alone; a timeout means the delay has passed, and a stop
      // ends the script.
      if (piece.delay.count() > 0 &&
          wait_either(-1, m_stop_read, static_cast<int>(piece.delay.count())) == Ready::Stop) {
        sent = false;
        break;
      }
      sent = send_all(fd, piece.bytes);
    }
    // The connection is kept only when every piece went out and the script asks for the next
    // request; script keeps the last played script for the closing step.
    if (!sent || !script.serve_next) break;
  }

  if (sent) {
    // Either hold, or close our side and wait for the client's close so
    // that our close never resets a connection the client still reads.
    int limit = script.hold ? static_cast<int>(script.hold_limit.count()) : 0;
    if (!script.hold) ::shutdown(fd, SHUT_WR);
    auto until = Clock::now() + (script.hold ? milliseconds(limit) : kLingerWait);
    bool no_limit = script.hold && limit == 0;
    // Input is discarded; the loop ends on end of stream, an error, a stop or the time limit.
    for (;;) {
      Ready ready = wait_either(fd, m_stop_read, no_limit ? -1 : remaining_ms(until));
      if (ready != Ready::Fd) break;
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
  }
  ::close(fd);
  // Set under the lock, and only after the socket is closed.
  std::lock_guard lock(m_lock);
  *done = true;
}

// ---- peers that do not answer ----

int refused_port() {
  // The port is bound to learn a free number and then closed without listen, so a connect to it
  // finds no listener.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  sockaddr_in addr = loopback(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    fail("bind");
  }
  int port = bound_port(fd);
  ::close(fd);
  return port;
}

UnansweredPeer::UnansweredPeer() {
  // Backlog 0 gives the smallest accept queue, and accept is never called.
  m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen_fd < 0) fail("socket");
  sockaddr_in addr = loopback(0);
  if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_listen_fd, 0) != 0) {
    ::close(m_listen_fd);
    fail("bind/listen");
  }
  m_port = bound_port(m_listen_fd);
  // Connect until one connection stays in progress: from then on the full
  // accept queue makes the kernel drop every SYN to this port.
  for (int i = 0; i < 16 && !m_ready; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    m_fillers.push_back(fd);
    sockaddr_in peer = loopback(m_port);
    // A connect that completes at once was queued, so another socket is tried.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) continue;
    if (errno != EINPROGRESS) break;
    pollfd pfd{fd, POLLOUT, 0};
    // No writability within 200 ms means the handshake is stuck, which is the wanted state; a
    // socket that connects in time leads to another try.
    if (::poll(&pfd, 1, 200) == 0) m_ready = true;
  }
}

UnansweredPeer::~UnansweredPeer() {
  for (int fd : m_fillers) ::close(fd);
  ::close(m_listen_fd);
}

}  // namespace cartolane::testkit
