// A real web server for crawl tests: nginx from the system, run as a child
// process on a free port of 127.0.0.1 with a generated configuration, its
// pid file, logs and temp files under a folder of its own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/testkit.hpp"

namespace cartolane::testkit {

struct NginxOptions {
  // Put into the server block as it is (for instance
  // "location = /old.html { return 302 /new.html; }"), with "@TLS_PORT@"
  // replaced by tls_port().
  std::string server_extra;
  // The loopback address listened on: "127.0.0.1" or "[::1]".
  std::string listen_address = "127.0.0.1";
  // Both set: the same server also speaks TLS on tls_port().
  std::filesystem::path certificate;
  std::filesystem::path certificate_key;
  // Logs "$connection $connection_requests $request" per request to
  // access_log().
  bool log_connections = false;
};

class NginxSite {
 public:
  // Serves root on 127.0.0.1 over plain http.
  explicit NginxSite(const std::filesystem::path& root, const std::string& server_extra = "");
  NginxSite(const std::filesystem::path& root, const NginxOptions& options);
  // Stops the server by its pid and waits for it.
  ~NginxSite();
  NginxSite(const NginxSite&) = delete;
  NginxSite& operator=(const NginxSite&) = delete;

  // True when the server answers; error() says why not.
  bool ok() const { return m_pid > 0 && m_port > 0; }
  const std::string& error() const { return m_error; }
  int port() const { return m_port; }
  int tls_port() const { return m_tls_port; }
  // "http://127.0.0.1:PORT" (or the listened address) followed by path.
  std::string url(std::string_view path = "/") const;
  // "https://127.0.0.1:TLS_PORT" followed by path.
  std::string tls_url(std::string_view path = "/") const;
  pid_t pid() const { return m_pid; }
  // The access log so far (with log_connections).
  std::string access_log() const;

 private:
  bool start_once(const std::filesystem::path& root);
  void stop();

  TempDir m_prefix;
  NginxOptions m_options;
  pid_t m_pid = -1;
  int m_port = 0;
  int m_tls_port = 0;
  std::string m_error;
};

// A port of 127.0.0.1 that was free a moment ago; 0 when none was found.
int free_loopback_port();
// true when a socket can be bound to ::1 (the machine has IPv6 loopback).
bool has_ipv6_loopback();

}  // namespace cartolane::testkit
