// A scripted HTTP peer on 127.0.0.1 for byte-exact tests of the fetch and
// the crawl. Each accepted connection reads the request (up to the blank
// line that ends its header block), records it, and plays a script: reply
// bytes in pieces with optional delays, then a close or a held connection.
//
// Thread safety: route(), enqueue(), requests() and wait_for_requests() may
// be called from any thread while the server runs. The destructor stops
// every connection and joins every thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cartolane::testkit {

using std::chrono::milliseconds;

// What the server does on one connection, after the request has been read.
struct Script {
  struct Piece {
    milliseconds delay{0};  // waited before the bytes are sent
    std::string bytes;
  };
  std::vector<Piece> pieces;
  // After the last piece: false closes the connection (FIN after the last
  // byte); true holds it until the client closes it, hold_limit passes, or
  // the server stops.
  bool hold = false;
  milliseconds hold_limit{0};  // 0: no limit
  // After the last piece: read the next request on the same connection and
  // play the script picked for it (a kept-alive connection).
  bool serve_next = false;

  // The whole reply in one piece, then close.
  static Script reply(std::string bytes);
  // Reads the request, sends nothing, holds the connection.
  static Script silent();
  // Appends one piece sent after delay.
  Script& then(std::string bytes, milliseconds delay = milliseconds{0});
  // Holds the connection after the last piece instead of closing it.
  Script& keep_open(milliseconds limit = milliseconds{0});
  // Serves the next request on this connection after the last piece.
  Script& and_next();
};

// ---- replies as nginx writes them ----

// A 200 reply with Content-Length and the usual nginx header set.
std::string nginx_ok(std::string_view body, std::string_view content_type = "text/html");
// A redirect (301, 302, 303, 307 or 308) with nginx's own small HTML body.
std::string nginx_redirect(int status, std::string_view location);
// nginx's 404 page.
std::string nginx_not_found();
// A chunked 200 reply (HTTP/1.1 chunked transfer coding, sizes in hex), one
// chunk per element of chunks.
std::string nginx_chunked(const std::vector<std::string>& chunks);

// One connection as the server saw it.
struct Received {
  std::string text;  // every byte read before the reply began
  std::string path;  // the request-line target; "" when no request line arrived
  int connection = 0;  // which accepted connection carried it, counted from 1
};

class ScriptedServer {
 public:
  // Connections with no route and no queued script play fallback (by
  // default an nginx 404 page).
  explicit ScriptedServer(Script fallback = Script::reply(nginx_not_found()));
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return m_port; }
  // "http://127.0.0.1:PORT" followed by path.
  std::string url(std::string_view path = "/") const;

  // Requests for exactly this target (query included) play script. A later
  // route for the same target replaces the earlier one.
  void route(std::string target, Script script);
  // The next connections play these scripts in turn, before any route.
  void enqueue(Script script);

  // Copies of what every finished request read held, in arrival order.
  std::vector<Received> requests() const;
  std::size_t request_count() const;
  // true when at least n requests have been read within timeout.
  bool wait_for_requests(std::size_t n, milliseconds timeout) const;

 private:
  struct Connection {
    std::thread thread;
    std::shared_ptr<bool> done;  // guarded by m_lock
  };

  void accept_loop();
  void serve(int fd, int serial, std::shared_ptr<bool> done);
  Script pick(const std::string& path);
  void reap_finished();  // joins connections that have ended; accept thread only

  int m_listen_fd = -1;
  int m_stop_read = -1;   // readable once stop is signalled; polled by every thread
  int m_stop_write = -1;
  int m_port = 0;

  mutable std::mutex m_lock;
  mutable std::condition_variable m_arrived;
  Script m_fallback;                      // guarded by m_lock
  std::map<std::string, Script> m_routes; // guarded by m_lock
  std::deque<Script> m_queue;             // guarded by m_lock
  std::vector<Received> m_received;       // guarded by m_lock
  std::list<Connection> m_connections;    // touched by the accept thread, then the destructor
  int m_accepted = 0;                     // touched by the accept thread only

  std::thread m_acceptor;
};

// ---- peers that do not answer ----

// A loopback port with nobody listening: connections to it are refused.
int refused_port();

// A loopback listener that never completes further connections: its accept
// queue (backlog 0) is filled first, so later SYNs are dropped and a
// connect stays in progress until the client gives up.
class UnansweredPeer {
 public:
  UnansweredPeer();
  ~UnansweredPeer();
  UnansweredPeer(const UnansweredPeer&) = delete;
  UnansweredPeer& operator=(const UnansweredPeer&) = delete;
  int port() const { return m_port; }
  // false when the queue could not be filled (the kernel kept accepting).
  bool ready() const { return m_ready; }

 private:
  int m_listen_fd = -1;
  std::vector<int> m_fillers;
  int m_port = 0;
  bool m_ready = false;
};

}  // namespace cartolane::testkit
