// The crawl state on disk at scale, fed by the page generator of the
// frontier benchmark (the same tree of pages, ten children a page, made
// from their numbers in process, so that only the state, the link scan and
// the content hash are measured, not the loopback).
//
// Each page is taken from the state's waiting level, made, its links read
// with the crawl's link scanner, its content hashed; its facts and links
// are recorded and its links met, as a crawl's worker does.
//
//   Million:         1,000,000 pages: pages per second and peak memory
//                    (goals: the state's cost leaves the crawl at least
//                    21,350 pages/s; peak under 300 MB).
//   MillionRecrawl:  the same site again after a completed crawl, 1% of the
//                    pages changed: the rest answer "not modified" from their
//                    validators and their stored links are followed (goal:
//                    under half the first crawl's wall time).
//   TenMillion:      10,000,000 pages: peak memory (goal under 1 GB), wall
//                    time and the state's size on disk.
//
// Each crawl runs in a child process (fork), so wait4's peak memory is its own.
//   cmake --build build --target state_bench && build/bench/state_bench --benchmark_filter=Million
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "page/content_hash.hpp"
#include "page/link_extract.hpp"
#include "page_generator.hpp"
#include "store/site_state.hpp"

namespace {

namespace fs = std::filesystem;
using cartolane::bench::page_text;
using cartolane::bench::SiteShape;

constexpr std::string_view kOrigin = "http://127.0.0.1:8";
constexpr std::size_t kBatch = 4096;
constexpr int kThreads = 4;

struct Outcome {
  long pages = 0;
  long not_modified = 0;
};

struct CrawlResult {
  double wall_s = 0;
  double cpu_s = 0;
  long maxrss_kb = 0;
  int status = -1;
  Outcome outcome;
};

// changed_every: 0 for the first crawl; else every that many pages have a
// new edition (and a new ETag) since it.
Outcome crawl(const fs::path& dir, const SiteShape& shape, long changed_every) {
  using namespace cartolane;
  SiteState::Opened opened = SiteState::open(dir / "state", kOrigin);
  if (!opened.state) ::_exit(3);
  SiteState& state = *opened.state;
  const long long now = std::time(nullptr);
  const std::string start = std::string(kOrigin) + "/p/0.html";
  state.begin_crawl(start, CrawlBegin::New, now);
  state.meet_start(start);
  std::atomic<long> pages{0};
  std::atomic<long> not_modified{0};

  const auto process = [&](const WaitingEntry& entry) {
    const std::size_t slash = entry.address.rfind('/');
    const long n = std::strtol(entry.address.c_str() + slash + 1, nullptr, 10);
    const int edition = changed_every > 0 && n % changed_every == 0 ? 2 : 1;
    const std::string etag = "\"v" + std::to_string(edition) + "-" + std::to_string(n) + "\"";
    pages.fetch_add(1);
    if (const std::optional<Validators> v = state.validators(entry.address); v && v->etag == etag) {
      not_modified.fetch_add(1);
      state.record_not_modified(entry.address, entry.level, 1, now);
      return;
    }
    const std::string html = page_text(shape, n, edition);
    std::vector<StoredLink> links;
    LinkScanner scanner(html);
    std::string text;
    std::string href;
    std::size_t at = 0;
    while ((at = scanner.next(at, text, href)) != kNoMoreLinks) links.push_back({std::string(kOrigin) + href, text});
    FetchFacts facts;
    facts.answer = 200;
    facts.final_address = entry.address;
    facts.title = "P" + std::to_string(n);
    facts.content_hash = content_hash(html);
    facts.etag = etag;
    facts.size = static_cast<long long>(html.size());
    facts.answer_ms = 1;
    facts.listed = true;
    facts.links = std::move(links);
    state.record_fetch(entry.address, entry.level, facts, now);
  };

  for (int level = 0;; ++level) {
    state.set_level(level);
    std::int64_t after = 0;
    for (;;) {
      const std::vector<WaitingEntry> batch = state.waiting(level, after, kBatch);
      if (batch.empty()) break;
      after = batch.back().seq;
      std::atomic<std::size_t> next{0};
      std::vector<std::jthread> workers;
      for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&] {
          for (std::size_t i = next.fetch_add(1); i < batch.size(); i = next.fetch_add(1)) process(batch[i]);
        });
      }
    }
    if (!state.has_waiting(level + 1)) break;
  }
  state.complete_crawl(now);
  return {pages.load(), not_modified.load()};
}

CrawlResult crawl_in_child(const fs::path& dir, const SiteShape& shape, long changed_every) {
  CrawlResult result;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return result;
  const auto begun = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const Outcome outcome = crawl(dir, shape, changed_every);
    if (::write(pipe_fds[1], &outcome, sizeof outcome) != static_cast<ssize_t>(sizeof outcome)) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return result;
  if (::read(pipe_fds[0], &result.outcome, sizeof result.outcome) != static_cast<ssize_t>(sizeof result.outcome)) {
    result.outcome = {};
  }
  ::close(pipe_fds[0]);
  result.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  result.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.maxrss_kb = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::uintmax_t folder_bytes(const fs::path& dir) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec)) total += entry.file_size(ec);
  }
  return total;
}

void report(benchmark::State& state, const std::string& prefix, const CrawlResult& r) {
  state.counters[prefix + "pages"] = static_cast<double>(r.outcome.pages);
  state.counters[prefix + "pages_per_s"] = r.wall_s > 0 ? static_cast<double>(r.outcome.pages) / r.wall_s : 0;
  state.counters[prefix + "peak_MB"] = static_cast<double>(r.maxrss_kb) / 1024.0;
  state.counters[prefix + "wall_s"] = r.wall_s;
  state.counters[prefix + "cpu_s"] = r.cpu_s;
  if (r.status != 0) state.SkipWithError("the crawl child failed");
}

void run_case(benchmark::State& state, long pages, bool recrawl) {
  const SiteShape shape{.pages = pages, .links = 10, .tree = true, .body_bytes = 0};
  for (auto _ : state) {
    char pattern[] = "/tmp/cartolane-state-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return state.SkipWithError("no temp folder");
    const fs::path dir = pattern;
    const CrawlResult first = crawl_in_child(dir, shape, 0);
    state.SetIterationTime(first.wall_s);
    report(state, "", first);
    state.counters["state_MB"] = static_cast<double>(folder_bytes(dir / "state")) / (1024.0 * 1024.0);
    if (recrawl) {
      const CrawlResult again = crawl_in_child(dir, shape, 100);
      report(state, "re_", again);
      state.counters["re_not_modified"] = static_cast<double>(again.outcome.not_modified);
      state.counters["re_wall_share"] = first.wall_s > 0 ? again.wall_s / first.wall_s : 0;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

void BM_Million(benchmark::State& state) { run_case(state, 1000000, false); }
void BM_MillionRecrawl(benchmark::State& state) { run_case(state, 1000000, true); }
void BM_TenMillion(benchmark::State& state) { run_case(state, 10000000, false); }
// A short run of the re-crawl, for a profiler.
void BM_HundredThousandRecrawl(benchmark::State& state) { run_case(state, 100000, true); }

BENCHMARK(BM_Million)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MillionRecrawl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TenMillion)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_HundredThousandRecrawl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
