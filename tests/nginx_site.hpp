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

class NginxSite {
 public:
  // Serves root. server_extra is put into the server block as it is (for
  // instance "location = /old.html { return 302 /new.html; }").
  explicit NginxSite(const std::filesystem::path& root, const std::string& server_extra = "");
  // Stops the server by its pid and waits for it.
  ~NginxSite();
  NginxSite(const NginxSite&) = delete;
  NginxSite& operator=(const NginxSite&) = delete;

  // True when the server answers; error() says why not.
  bool ok() const { return m_pid > 0 && m_port > 0; }
  const std::string& error() const { return m_error; }
  int port() const { return m_port; }
  // "http://127.0.0.1:PORT" followed by path.
  std::string url(std::string_view path = "/") const;
  pid_t pid() const { return m_pid; }

 private:
  bool start_once(const std::filesystem::path& root, const std::string& server_extra);
  void stop();

  TempDir m_prefix;
  pid_t m_pid = -1;
  int m_port = 0;
  std::string m_error;
};

// A port of 127.0.0.1 that was free a moment ago; 0 when none was found.
int free_loopback_port();

}  // namespace cartolane::testkit
