// Crawl cost against wget: a generated site of 2000 pages served by nginx
// on 127.0.0.1 over http and over https (a certificate of a CA made for the
// run) is crawled by cartolane-cli (results hidden) and by
// `wget --spider -r -l inf -nv`, once per scheme each. Each runs as a child
// process; its CPU time (user + system) and peak memory come from wait4's
// rusage. cartolane-cli trusts the run's CA through SSL_CERT_FILE, wget
// through --ca-certificate.
//
// Run after a full build (the benchmark starts build/app/cartolane-cli):
//   cmake --build build && build/bench/crawl_bench
// CARTOLANE_CLI names another cartolane-cli; nginx and wget come from PATH
// (nginx also from /usr/sbin).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_pki.hpp"

// Declared here so spawn can copy this process's environment into each child's.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The site: a root page, kSections section pages, and leaves under them, 2000
// pages in all. Every leaf links back to the root, its section and its
// neighbours, so a crawler meets far more links than pages.
constexpr int kSections = 40;
// Every section but the last has this many leaves; leaves_of gives the last one fewer, which
// brings the total to kPages.
constexpr int kLeavesPerSection = 49;
constexpr int kPages = 2000;  // 1 + 40 + 40 * 49 - 1 (the last section has 48 leaves)
// Passed to cartolane-cli as --threads and used again in main to split each level of pages into
// rounds for the wall-time floor.
constexpr int kThreads = 100;  // the largest thread budget
constexpr int kDepth = 3;      // root, sections, leaves fetched; the leaves' links recorded
// The floor of our wall time: the levels one after the other (root,
// sections, leaves), each level's pages shared by the threads; a worker's
// request costs at least one 100 ms pause of the read loop and two of its
// requests are 200 ms apart.
constexpr double kFetchGapS = 0.2;
// main adds this pause and kFetchGapS once per round of each level to get the floor.
constexpr double kReadPauseS = 0.1;

// One finished child as wait4 reports it; status stays -1 when the spawn or the wait fails, and
// the other fields then stay zero.
struct Child {
  double cpu_s = 0;   // user + system
  long maxrss_kb = 0;
  double wall_s = 0;
  int status = -1;
};

// Section kSections - 1 (39) has 48 leaves, every other one 49.
int leaves_of(int section) { return section == kSections - 1 ? kLeavesPerSection - 1 : kLeavesPerSection; }

// Makes the parent folders first, so callers can name files in folders that do not exist yet.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The root page collects one link per section while the loop writes each section's leaves and then
// its own page, so the root is written last, once all its links are known. Relative links
// (index.html, pN.html) resolve inside the leaf's own /sN/ folder.
void generate_site(const fs::path& root) {
  std::string index = "<html><head><title>Bench site</title></head><body>\n";
  for (int s = 0; s < kSections; ++s) {
    index += "<a href=\"/s" + std::to_string(s) + "/index.html\">Section " + std::to_string(s) + "</a>\n";
    std::string section = "<html><body><a href=\"/\">Home</a>\n";
    for (int p = 0; p < leaves_of(s); ++p) {
      section += "<a href=\"p" + std::to_string(p) + ".html\">Page " + std::to_string(p) + "</a>\n";
      std::string leaf = "<html><head><title>Page</title></head><body>\n<a href=\"/\">Home</a>\n"
                         "<a href=\"index.html\">Section</a>\n";
      if (p > 0) leaf += "<a href=\"p" + std::to_string(p - 1) + ".html\">Previous</a>\n";
      if (p + 1 < leaves_of(s)) leaf += "<a href=\"p" + std::to_string(p + 1) + ".html\">Next</a>\n";
      // Each leaf carries 2000 bytes of filler text, so every fetch moves a body of some size.
      leaf += "<p>" + std::string(2000, 'x') + "</p></body></html>\n";
      write_file(root / ("s" + std::to_string(s)) / ("p" + std::to_string(p) + ".html"), leaf);
    }
    write_file(root / ("s" + std::to_string(s)) / "index.html", section + "</body></html>\n");
  }
  write_file(root / "index.html", index + "</body></html>\n");
}

// Binds loopback with port 0 so the kernel picks a free port, reads it back with getsockname and
// closes the socket; returns 0 when either call fails.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// True when a TCP connect to the loopback port succeeds; used to poll until nginx listens.
bool answers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Runs a program with stdin from /dev/null and stdout and stderr in the given files, created or
// truncated. The extra variables come first in the environment, before the inherited ones. A name
// containing '/' is run as a path, any other is looked up in PATH. Returns the pid, or -1 when the
// spawn fails.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& out,
            const fs::path& err, const std::vector<std::string>& extra_env = {}) {
  // argv and envp hold pointers into these strings, so they must live until posix_spawn has
  // returned.
  std::vector<std::string> env_text(extra_env);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = program.find('/') != std::string::npos
                     ? posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data())
                     : posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Wall time runs from before the spawn to the end of wait4, so it includes starting the process.
Child run_child(const std::string& program, const std::vector<std::string>& args,
                const fs::path& out, const fs::path& err, const std::vector<std::string>& extra_env = {}) {
  Child child;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = spawn(program, args, out, err, extra_env);
  if (pid < 0) return child;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return child;
  child.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Seconds and microseconds are summed separately: user 1 s + 500000 us and system 0 s + 700000
  // us give 1 + 1.2 = 2.2 s.
  child.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  child.maxrss_kb = usage.ru_maxrss;
  // A child killed by a signal is reported as 128 plus its number, the way shells do: SIGKILL (9)
  // gives 137.
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return child;
}

// nginx as our child on a free loopback port, stopped by its pid.
class Nginx {
 public:
  // With master_process off and daemon off, the spawned pid is the server itself, so stop() can
  // end it with one SIGTERM and wait. Temp, pid and log paths all sit under prefix. The loop polls
  // both ports up to 500 times at 10 ms, about 5 s; if they never answer, stop() sets the pid to
  // -1 and ok() turns false.
  Nginx(const fs::path& prefix, const fs::path& root, const cartolane::testkit::CertFiles& cert) {
    m_port = free_port();
    m_tls_port = free_port();
    const std::string p = prefix.string();
    std::string conf = "master_process off;\nworker_processes 1;\n";
    if (::geteuid() == 0) conf += "user root;\n";
    conf += "pid " + p + "/nginx.pid;\nerror_log " + p + "/error.log warn;\n";
    conf += "events { worker_connections 2048; }\nhttp {\n  access_log off;\n";
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf += "  " + std::string(t) + "_temp_path " + p + "/" + t + ";\n";
    }
    conf += "  types { text/html html; }\n  default_type application/octet-stream;\n";
    conf += "  server {\n    listen 127.0.0.1:" + std::to_string(m_port) + ";\n";
    conf += "    listen 127.0.0.1:" + std::to_string(m_tls_port) + " ssl;\n";
    conf += "    ssl_certificate " + cert.cert.string() + ";\n    ssl_certificate_key " + cert.key.string() + ";\n";
    conf += "    root " + root.string() + ";\n    index index.html;\n  }\n}\n";
    write_file(prefix / "nginx.conf", conf);
    // /usr/sbin/nginx when it is executable, else nginx found through PATH.
    const std::string exe = ::access("/usr/sbin/nginx", X_OK) == 0 ? "/usr/sbin/nginx" : "nginx";
    m_pid = spawn(exe, {"-p", p + "/", "-c", p + "/nginx.conf", "-e", p + "/error.log", "-g", "daemon off;"},
                  prefix / "nginx.out", prefix / "nginx.err");
    for (int i = 0; i < 500 && m_pid > 0; ++i) {
      if (answers(m_port) && answers(m_tls_port)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
  }
  ~Nginx() { stop(); }
  bool ok() const { return m_pid > 0; }
  int port() const { return m_port; }
  int tls_port() const { return m_tls_port; }

 private:
  // Does nothing once the pid is -1, so the constructor's failure path and the destructor can both
  // call it.
  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  pid_t m_pid = -1;
  int m_port = 0;
  int m_tls_port = 0;
};

// CARTOLANE_CLI wins; otherwise the path is taken from this executable two folders up, so
// build/bench/crawl_bench gives build/app/cartolane-cli.
std::string cli_path() {
  if (const char* env = std::getenv("CARTOLANE_CLI")) return env;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "app" / "cartolane-cli").string();
}

// Counts lines containing needle anywhere; a file that cannot be opened counts 0.
long count_lines_with(const fs::path& file, const std::string& needle) {
  std::ifstream in(file);
  std::string line;
  long n = 0;
  while (std::getline(in, line)) n += line.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

// A non-empty error makes every benchmark skip.
struct Setup {
  fs::path work;
  std::optional<Nginx> nginx;
  std::string url;      // http
  std::string tls_url;  // https
  fs::path ca_file;
  std::string error;
};

// A function-local static, so the site, the CA and nginx are made once on the first call and
// shared by all four benchmark runs and by main's cleanup afterwards.
Setup& setup() {
  static Setup s = [] {
    Setup out;
    char pattern[] = "/tmp/cartolane-crawl-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      out.error = "cannot make a temp folder";
      return out;
    }
    out.work = pattern;
    generate_site(out.work / "site");
    fs::create_directories(out.work / "nginx");
    fs::create_directories(out.work / "pki");
    cartolane::testkit::TestPki pki(out.work / "pki");
    if (!pki.ok()) {
      out.error = "cannot make the run's CA";
      return out;
    }
    cartolane::testkit::CertRequest request;
    request.ip_addresses = {"127.0.0.1"};
    const cartolane::testkit::CertFiles cert = pki.issue("site", request);
    out.ca_file = pki.ca_cert();
    out.nginx.emplace(out.work / "nginx", out.work / "site", cert);
    if (!out.nginx->ok()) out.error = "nginx did not start (see " + (out.work / "nginx").string() + ")";
    out.url = "http://127.0.0.1:" + std::to_string(out.nginx->port()) + "/";
    out.tls_url = "https://127.0.0.1:" + std::to_string(out.nginx->tls_port()) + "/";
    return out;
  }();
  return s;
}

// A scheme indexes kSchemeNames, g_ours and g_wget, and arrives as the benchmark's Arg.
enum Scheme { kHttp = 0, kHttps = 1 };
constexpr const char* kSchemeNames[] = {"http", "https"};
// The last run of each tool per scheme, kept for main's comparison; empty when that benchmark
// skipped.
std::optional<Child> g_ours[2];
std::optional<Child> g_wget[2];

// With UseManualTime, SetIterationTime makes the child's wall time the reported time. For example
// 3 s of CPU over 2000 pages gives 1.5 cpu_ms_per_page.
void report(benchmark::State& state, const Child& child) {
  state.SetIterationTime(child.wall_s);
  state.counters["pages"] = kPages;
  state.counters["cpu_ms_per_page"] = child.cpu_s * 1000.0 / kPages;
  state.counters["peak_MB"] = static_cast<double>(child.maxrss_kb) / 1024.0;
  state.counters["wall_s"] = child.wall_s;
}

// The program folder is removed before each run, so the crawl starts with no saved crawl state and
// no earlier sitemap. --lang zh keeps the log prefixes counted below fixed, and results go to the
// .out file while the log lines go to .err.
void BM_CartolaneCli(benchmark::State& state) {
  Setup& s = setup();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const auto scheme = static_cast<Scheme>(state.range(0));
  state.SetLabel(kSchemeNames[scheme]);
  const std::string cli = cli_path();
  if (::access(cli.c_str(), X_OK) != 0) {
    return state.SkipWithError(("no " + cli + ": build cartolane-cli or set CARTOLANE_CLI").c_str());
  }
  for (auto _ : state) {
    const fs::path dir = s.work / "program";
    fs::remove_all(dir);
    const std::string out = std::string("cli-") + kSchemeNames[scheme];
    // Only the start URL of the chosen scheme is given; SSL_CERT_FILE makes the child trust the
    // run's CA.
    const Child child = run_child(cli,
                                  {"--dir", dir.string(), "--hide-results", "--lang", "zh", "--threads",
                                   std::to_string(kThreads), "--depth", std::to_string(kDepth),
                                   "--no-compress", scheme == kHttps ? s.tls_url : s.url},
                                  s.work / (out + ".out"), s.work / (out + ".err"),
                                  {"SSL_CERT_FILE=" + s.ca_file.string()});
    if (child.status != 0) return state.SkipWithError(("cartolane-cli failed: see " + out + ".err").c_str());
    report(state, child);
    // Every request of a page: fetched for its links, or checked on the last level.
    state.counters["fetches"] = static_cast<double>(count_lines_with(s.work / (out + ".err"), "正在获取 ") +
                                                    count_lines_with(s.work / (out + ".err"), "正在检查 "));
    g_ours[scheme] = child;
  }
}

// -l inf removes wget's depth limit, --spider only checks pages, and -nv prints one line per
// request, which the " URL:" count below relies on.
void BM_WgetSpider(benchmark::State& state) {
  Setup& s = setup();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const auto scheme = static_cast<Scheme>(state.range(0));
  state.SetLabel(kSchemeNames[scheme]);
  for (auto _ : state) {
    const fs::path dir = s.work / "wget";
    fs::remove_all(dir);
    const std::string out = std::string("wget-") + kSchemeNames[scheme];
    const Child child = run_child("wget",
                                  {"--spider", "-r", "-l", "inf", "-nv", "--no-proxy",
                                   "--ca-certificate=" + s.ca_file.string(), "-P", dir.string(),
                                   scheme == kHttps ? s.tls_url : s.url},
                                  s.work / (out + ".out"), s.work / (out + ".err"));
    // wget exits 8 when any request answered with an error status (robots.txt).
    if (child.status != 0 && child.status != 8) return state.SkipWithError(("wget failed: see " + out + ".err").c_str());
    report(state, child);
    state.counters["fetches"] = static_cast<double>(count_lines_with(s.work / (out + ".err"), " URL:"));
    g_wget[scheme] = child;
  }
}

// One iteration per scheme: each iteration is a full crawl of the site, timed by the child's own
// wall time.
BENCHMARK(BM_CartolaneCli)->Arg(kHttp)->Arg(kHttps)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_WgetSpider)->Arg(kHttp)->Arg(kHttps)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

// The comparison runs only after every benchmark has finished, and skips a scheme when either run
// is missing or wget used no measurable CPU, which keeps the ratio from dividing by zero.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (const Scheme scheme : {kHttp, kHttps}) {
    const auto& ours_run = g_ours[scheme];
    const auto& wget_run = g_wget[scheme];
    if (!ours_run || !wget_run || wget_run->cpu_s <= 0) continue;
    const double ours = ours_run->cpu_s * 1000.0 / kPages;
    const double theirs = wget_run->cpu_s * 1000.0 / kPages;
    std::printf("\n[%s] CPU per page (user + system): cartolane-cli %.3f ms, wget %.3f ms, ratio %.2f (goal <= 0.50)\n",
                kSchemeNames[scheme], ours, theirs, ours / theirs);
    std::printf("[%s] Peak memory: cartolane-cli %.1f MB, wget %.1f MB\n", kSchemeNames[scheme],
                static_cast<double>(ours_run->maxrss_kb) / 1024.0, static_cast<double>(wget_run->maxrss_kb) / 1024.0);
    double floor_s = 0;
    // The levels hold 1, 40 and 1959 pages; with 100 threads that is 1, 1 and 20 rounds, so the
    // floor is 22 rounds of 0.3 s, 6.6 s.
    for (const int level_pages : {1, kSections, kPages - 1 - kSections}) {
      const int rounds = (level_pages + kThreads - 1) / kThreads;
      floor_s += rounds * (kReadPauseS + kFetchGapS);
    }
    std::printf("[%s] Wall time: cartolane-cli %.1f s, floor of its pauses %.1f s (beyond the pauses: %.1f s); wget %.1f s\n",
                kSchemeNames[scheme], ours_run->wall_s, floor_s, ours_run->wall_s - floor_s, wget_run->wall_s);
  }
  // CARTOLANE_BENCH_KEEP=1 keeps the site and the logs for a closer look.
  if (!setup().work.empty() && std::getenv("CARTOLANE_BENCH_KEEP") == nullptr) {
    // nginx is stopped before its folder is removed from under it.
    setup().nginx.reset();
    std::error_code ec;
    fs::remove_all(setup().work, ec);
  }
  return 0;
}
