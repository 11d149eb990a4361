// The crawl frontier at scale, against a page generator of our own: each
// page is made from its path (/p/N.html) and answered at once, and every
// request is counted in memory shared with this process.
//
//   Dense:    5,000 densely cross-linked pages, link depth 100, 16 threads,
//             the designed pauses: fetches per distinct page (goal 1.00) and
//             wall time against the floor of the pauses.
//   BigPages: 1 MB pages, 100 threads, link depth 100, pauses off: peak
//             memory (goal under 250 MB).
//   Million:  1,000,000 pages, 16 threads, pauses off: peak memory of the
//             whole crawl and its generation run (goal under 1 GB).
//
// The generator and the crawl each run in a child process (fork), so the
// peak memory wait4 reports is the crawl's alone.
//   cmake --build build --target frontier_bench && build/bench/frontier_bench
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "crawl/crawl_controller.hpp"
#include "crawl/page_worker.hpp"
#include "page_generator.hpp"

namespace {

namespace fs = std::filesystem;
using cartolane::bench::links_of;
using cartolane::bench::page_text;
using cartolane::bench::SiteShape;

constexpr double kReadPauseS = 0.1;  // the transport's pause per read
constexpr double kGapS = cartolane::kFetchGapMs / 1000.0;
constexpr std::size_t kRequestMax = 16384;  // a request header block we read

// Shared with the generator child: request counters, one per page
// (saturating at 255), in an anonymous shared mapping made before the fork.
struct Counts {
  std::atomic<long>* total = nullptr;
  std::atomic<long>* other = nullptr;
  std::atomic<std::uint8_t>* per_page = nullptr;
};

std::optional<Counts> shared_counts(long pages) {
  const std::size_t size = 2 * sizeof(std::atomic<long>) + static_cast<std::size_t>(pages);
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return std::nullopt;
  auto* bytes = static_cast<unsigned char*>(p);
  Counts c;
  c.total = ::new (bytes) std::atomic<long>(0);
  c.other = ::new (bytes + sizeof(std::atomic<long>)) std::atomic<long>(0);
  c.per_page = ::new (bytes + 2 * sizeof(std::atomic<long>)) std::atomic<std::uint8_t>[static_cast<std::size_t>(pages)]();
  return c;
}

bool send_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void serve_connection(int fd, const SiteShape& shape, Counts counts) {
  std::string in;
  char buf[4096];
  for (;;) {
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0 || in.size() > kRequestMax) {
        ::close(fd);
        return;
      }
      in.append(buf, static_cast<std::size_t>(n));
    }
    const std::string head = in.substr(0, end);
    in.erase(0, end + 4);
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = head.find(' ', sp1 + 1);
    const std::string method = head.substr(0, sp1);
    const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    counts.total->fetch_add(1);
    long n = -1;
    if (path.starts_with("/p/") && path.ends_with(".html")) {
      n = std::strtol(path.c_str() + 3, nullptr, 10);
    } else if (path == "/") {
      n = 0;
    }
    std::string reply;
    if (n >= 0 && n < shape.pages) {
      std::uint8_t seen = counts.per_page[n].load();
      while (seen < 255 && !counts.per_page[n].compare_exchange_weak(seen, static_cast<std::uint8_t>(seen + 1))) {
      }
      const std::string body = page_text(shape, n);
      reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n";
      if (method != "HEAD") reply += body;
    } else {
      counts.other->fetch_add(1);
      reply = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
    }
    if (!send_all(fd, reply)) {
      ::close(fd);
      return;
    }
  }
}

// The generator: a child process serving shape on listener until killed.
pid_t start_generator(int listener, const SiteShape& shape, Counts counts) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread([fd, &shape, counts] { serve_connection(fd, shape, counts); }).detach();
  }
}

int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

class NullSink final : public cartolane::MessageSink {
 public:
  void log_line(std::string) override {}
  void result_line(std::string) override {}
  void status_text(int, std::string) override {}
};

struct CrawlResult {
  double wall_s = 0;
  double cpu_s = 0;
  long maxrss_kb = 0;
  int status = -1;
  long listed = 0;
};

// Runs one crawl in a child process and reports its resources.
CrawlResult crawl_in_child(const std::string& start, int threads, bool designed_pauses, const fs::path& dir) {
  CrawlResult result;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return result;
  const auto begun = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    using namespace cartolane;
    fs::create_directories(dir / "sitemap");
    fs::create_directories(dir / "sitemapxml");
    set_program_dir(dir.string() + "/");
    install_message_sink(std::make_shared<NullSink>());
    install_done_notifier([] {});
    CrawlOptions options;
    if (!designed_pauses) {
      options.fetch_gap_ms = 0;
      options.transport.limits.pause_ms = 0;
    }
    options.start_lines = {start};
    options.thread_count = threads;
    options.link_depth = 100;
    options.hide_results = true;
    options.output.compress = false;
    crawl_state().running.store(1);
    crawl_controller(std::move(options));
    const long listed = crawl_state().pages_listed.load();
    if (::write(pipe_fds[1], &listed, sizeof listed) != static_cast<ssize_t>(sizeof listed)) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return result;
  if (::read(pipe_fds[0], &result.listed, sizeof result.listed) != static_cast<ssize_t>(sizeof result.listed)) {
    result.listed = -1;
  }
  ::close(pipe_fds[0]);
  result.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  result.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.maxrss_kb = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Level sizes of the site from page 0, as the crawl should find them.
std::vector<long> level_sizes(const SiteShape& s) {
  std::vector<int> level(static_cast<std::size_t>(s.pages), -1);
  std::queue<long> todo;
  level[0] = 0;
  todo.push(0);
  std::vector<long> sizes;
  while (!todo.empty()) {
    const long n = todo.front();
    todo.pop();
    const auto l = static_cast<std::size_t>(level[static_cast<std::size_t>(n)]);
    if (sizes.size() <= l) sizes.resize(l + 1);
    ++sizes[l];
    for (long to : links_of(s, n)) {
      if (level[static_cast<std::size_t>(to)] < 0) {
        level[static_cast<std::size_t>(to)] = level[static_cast<std::size_t>(n)] + 1;
        todo.push(to);
      }
    }
  }
  return sizes;
}

void run_case(benchmark::State& state, const SiteShape& shape, int threads, bool designed_pauses) {
  int port = 0;
  const int listener = listen_loopback(port);
  if (listener < 0) return state.SkipWithError("cannot listen on 127.0.0.1");
  const std::optional<Counts> shared = shared_counts(shape.pages);
  if (!shared) return state.SkipWithError("no shared memory");
  const Counts counts = *shared;
  const pid_t server = start_generator(listener, shape, counts);
  ::close(listener);
  char pattern[] = "/tmp/cartolane-frontier-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return state.SkipWithError("no temp folder");
  const fs::path dir = pattern;

  for (auto _ : state) {
    const CrawlResult r =
        crawl_in_child("http://127.0.0.1:" + std::to_string(port) + "/p/0.html", threads, designed_pauses, dir);
    state.SetIterationTime(r.wall_s);
    long distinct = 0;
    for (long n = 0; n < shape.pages; ++n) distinct += counts.per_page[n].load() > 0 ? 1 : 0;
    const long requests = counts.total->load();
    state.counters["pages"] = static_cast<double>(shape.pages);
    state.counters["listed"] = static_cast<double>(r.listed);
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["fetches_per_page"] = distinct > 0 ? static_cast<double>(requests) / static_cast<double>(distinct) : 0;
    state.counters["peak_MB"] = static_cast<double>(r.maxrss_kb) / 1024.0;
    state.counters["cpu_s"] = r.cpu_s;
    state.counters["wall_s"] = r.wall_s;
    if (designed_pauses) {
      // Each worker's requests are at least one read pause long and two of
      // them are a gap apart; a level's pages share the threads, and a
      // level starts when the one before has ended.
      double floor_s = 0;
      for (long size : level_sizes(shape)) {
        const long rounds = (size + threads - 1) / threads;
        floor_s += static_cast<double>(rounds) * (kReadPauseS + kGapS);
      }
      state.counters["floor_s"] = floor_s;
    }
    if (r.status != 0) state.SkipWithError("the crawl child failed");
  }
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void BM_Dense5000(benchmark::State& state) {
  run_case(state, SiteShape{.pages = 5000, .links = 16, .tree = false, .body_bytes = 4096}, 16, true);
}

void BM_BigPages(benchmark::State& state) {
  // Wide levels of 1 MB pages so that all 100 workers hold a page at once.
  run_case(state, SiteShape{.pages = 3000, .links = 4, .tree = true, .body_bytes = 1 << 20}, 100, false);
}

void BM_Million(benchmark::State& state) {
  run_case(state, SiteShape{.pages = 1000000, .links = 10, .tree = true, .body_bytes = 0}, 16, false);
}

BENCHMARK(BM_Dense5000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_BigPages)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Million)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
