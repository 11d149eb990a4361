#include "tests/nginx_site.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace cartolane::testkit {

namespace {

constexpr int kStartAttempts = 3;     // a free port can be taken between probe and bind
constexpr int kAnswerWaitMs = 10000;  // nginx starts in milliseconds; sanitizers slow us
constexpr int kStopWaitMs = 5000;

// Readiness probe: true when a TCP connect to the loopback address of the chosen family succeeds
// on port. The socket is closed whatever the result.
bool answers(int port, bool ipv6) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (ipv6) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<std::uint16_t>(port));
    addr.sin6_addr = in6addr_loopback;
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ::close(fd);
  return ok;
}

std::string config_text(const std::filesystem::path& prefix, const std::filesystem::path& root,
                        int port, int tls_port, const NginxOptions& options) {
  const std::string p = prefix.string();
  std::string conf;
  // One process that is our child: stopping it by its pid stops everything.
  conf += "master_process off;\n";
  conf += "worker_processes 1;\n";
  if (::geteuid() == 0) conf += "user root;\n";
  // The pid file, the error log and every temp path named here lie under the prefix.
  conf += "pid " + p + "/nginx.pid;\n";
  conf += "error_log " + p + "/error.log warn;\n";
  conf += "events { worker_connections 512; }\n";
  conf += "http {\n";
  // With log_connections each request logs its connection number and that connection's request
  // count, so a test can tell whether requests shared a connection.
  if (options.log_connections) {
    conf += "  log_format connections '$connection $connection_requests $request';\n";
    conf += "  access_log " + p + "/access.log connections;\n";
  } else {
    conf += "  access_log off;\n";
  }
  conf += "  client_body_temp_path " + p + "/body;\n";
  conf += "  proxy_temp_path " + p + "/proxy;\n";
  conf += "  fastcgi_temp_path " + p + "/fastcgi;\n";
  conf += "  uwsgi_temp_path " + p + "/uwsgi;\n";
  conf += "  scgi_temp_path " + p + "/scgi;\n";
  // Only html, htm and txt get named types; any other file is served as application/octet-stream.
  conf += "  types { text/html html htm; text/plain txt; }\n";
  conf += "  default_type application/octet-stream;\n";
  conf += "  server {\n";
  conf += "    listen " + options.listen_address + ":" + std::to_string(port) + ";\n";
  // A tls_port of 0 means start_once found no certificate and key pair, so no ssl listener is
  // written.
  if (tls_port != 0) {
    conf += "    listen " + options.listen_address + ":" + std::to_string(tls_port) + " ssl;\n";
    conf += "    ssl_certificate " + options.certificate.string() + ";\n";
    conf += "    ssl_certificate_key " + options.certificate_key.string() + ";\n";
    conf += "    ssl_protocols TLSv1.2 TLSv1.3;\n";
  }
  conf += "    server_name localhost;\n";
  conf += "    root " + std::filesystem::absolute(root).string() + ";\n";
  conf += "    index index.html;\n";
  std::string extra = options.server_extra;
  constexpr std::string_view kTlsPortMark = "@TLS_PORT@";
  for (std::size_t at = extra.find(kTlsPortMark); at != std::string::npos; at = extra.find(kTlsPortMark, at)) {
    extra.replace(at, kTlsPortMark.size(), std::to_string(tls_port));
  }
  conf += "    " + extra + "\n";
  conf += "  }\n";
  conf += "}\n";
  return conf;
}

}  // namespace

// Binding port 0 lets the kernel pick a free port, which getsockname reads back. The socket is
// closed before returning, so another process can take the port before nginx binds it, which is
// why starting is retried. Returns 0 when socket, bind or getsockname fails.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Binding ::1 with port 0 succeeds only where the machine has that address configured.
bool has_ipv6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The lambda builds NginxOptions with only server_extra set, every other field at its default, and
// delegates to the options constructor.
NginxSite::NginxSite(const std::filesystem::path& root, const std::string& server_extra)
    : NginxSite(root, [&] {
        NginxOptions options;
        options.server_extra = server_extra;
        return options;
      }()) {}

NginxSite::NginxSite(const std::filesystem::path& root, const NginxOptions& options) : m_options(options) {
  // ok() turns true only when start_once has set both m_pid and m_port, so the loop stops at the
  // first success. After three failures, error() holds the last reason.
  for (int attempt = 0; attempt < kStartAttempts && !ok(); ++attempt) {
    start_once(root);
  }
}

NginxSite::~NginxSite() { stop(); }

// listen_address is used as written, so "[::1]" gives a bracketed IPv6 host in the URL.
std::string NginxSite::url(std::string_view path) const {
  return "http://" + m_options.listen_address + ":" + std::to_string(m_port) + std::string(path);
}

std::string NginxSite::tls_url(std::string_view path) const {
  return "https://" + m_options.listen_address + ":" + std::to_string(m_tls_port) + std::string(path);
}

std::string NginxSite::access_log() const { return slurp(m_prefix.path() / "access.log"); }

bool NginxSite::start_once(const std::filesystem::path& root) {
  // A port free on 127.0.0.1 is as good as any on ::1 for a test.
  const int port = free_loopback_port();
  // TLS is served only when both the certificate and the key are given.
  const bool tls = !m_options.certificate.empty() && !m_options.certificate_key.empty();
  // This second probe can return the same port as the first, since the first probe's socket is
  // already closed. That case is refused below and left to the next attempt.
  const int tls_port = tls ? free_loopback_port() : 0;
  // The bracket form of listen_address decides which address family answers() probes.
  const bool ipv6 = m_options.listen_address.starts_with("[");
  if (port == 0 || (tls && (tls_port == 0 || tls_port == port))) {
    m_error = "no free port";
    return false;
  }
  const std::filesystem::path conf = m_prefix.path() / "nginx.conf";
  const std::filesystem::path out = m_prefix.path() / "nginx.out";
  spit(conf, config_text(m_prefix.path(), root, port, tls_port, m_options));

  // -p sets the prefix, -c the generated config, and -e the error log used before the config is
  // read. -g "daemon off;" keeps nginx in the foreground, so the spawned pid is the server itself.
  const std::string prefix_arg = m_prefix.dir();
  const std::string conf_arg = conf.string();
  const std::string log_arg = (m_prefix.path() / "error.log").string();
  std::vector<std::string> args = {"nginx", "-p", prefix_arg, "-c", conf_arg,
                                   "-e", log_arg, "-g", "daemon off;"};
  // argv points into the strings held by args, so args must stay alive until posix_spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child reads /dev/null, and its stdout and stderr both go to nginx.out, whose text goes
  // into m_error when the start fails.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // Debian puts nginx in /usr/sbin, which a plain user's PATH may lack.
  const char* const candidates[] = {"/usr/sbin/nginx", "/usr/bin/nginx"};
  // rc stays ENOENT when neither fixed path is executable, or when spawning the one found reports
  // ENOENT. Either way, the PATH search through posix_spawnp is tried next.
  int rc = ENOENT;
  for (const char* path : candidates) {
    if (::access(path, X_OK) != 0) continue;
    rc = posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ);
    break;
  }
  if (rc == ENOENT) rc = posix_spawnp(&pid, "nginx", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    m_error = "cannot start nginx: " + std::string(std::strerror(rc));
    return false;
  }

  // Polls every 20 ms for up to kAnswerWaitMs. A child that can already be reaped has quit, and
  // its output and error log become m_error. Success needs the plain port and, with TLS, the TLS
  // port to accept connections.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      m_error = "nginx ended at start: " + slurp(out) + slurp(m_prefix.path() / "error.log");
      return false;
    }
    if (answers(port, ipv6) && (!tls || answers(tls_port, ipv6))) {
      m_pid = pid;
      m_port = port;
      m_tls_port = tls_port;
      m_error.clear();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The child was killed and reaped just before this, so a failed attempt leaves no process behind
  // for the next one.
  m_error = "nginx did not answer: " + slurp(out) + slurp(m_prefix.path() / "error.log");
  return false;
}

void NginxSite::stop() {
  // m_pid is -1 both before a successful start and after a stop, so a second call, or the
  // destructor of a site that never started, does nothing.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  // After SIGTERM, stop() polls every 10 ms for up to kStopWaitMs. A child still running then gets
  // SIGKILL and a blocking waitpid.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
      m_pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(m_pid, SIGKILL);
  ::waitpid(m_pid, nullptr, 0);
  m_pid = -1;
}

}  // namespace cartolane::testkit
