// The link stores under the worker's load: one membership test and one
// addition per found link, at 10 thousand, 100 thousand and 1 million
// stored addresses. The index keeps the cost flat; a substring scan of the
// stored text grew with it.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "store/link_store.hpp"

namespace {

using cartolane::LinkStore;

// Addresses shaped like a real site's: folders, file names, queries.
std::string address(int i) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "http://www.example.com/catalog/section%d/item-%d.html?ref=list&page=%d",
                i % 97, i, i % 13);
  return buf;
}

std::string record(int level, const std::string& url) {
  return std::to_string(level) + "||" + url + "||Product page title " + std::to_string(level);
}

// Each timed operation adds one new address, so a run of kOps keeps the
// store within 1% of its size at 1 million and within a factor 2 at 10k.
constexpr int kOps = 10000;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_VisitedContainsThenAdd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  LinkStore store(cartolane::kVisitedGrowthStep);
  for (int i = 0; i < n; ++i) cartolane::store_add(store, address(i));
  std::vector<std::string> fresh;
  fresh.reserve(kOps);
  for (int i = 0; i < kOps; ++i) fresh.push_back(address(n + i));
  std::size_t k = 0;
  for (auto _ : state) {
    const std::string& url = fresh[k++];
    const bool known = cartolane::store_contains(store, url);
    if (!known) cartolane::store_add(store, url);
    benchmark::DoNotOptimize(known);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["text_MB"] = static_cast<double>(store.capacity()) / 1e6;
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

void BM_ResultContainsThenAdd(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  LinkStore store(cartolane::kResultGrowthStep);
  for (int i = 0; i < n; ++i) cartolane::store_add(store, record(1 + i % 3, address(i)));
  std::vector<std::string> urls, records;
  urls.reserve(kOps);
  records.reserve(kOps);
  for (int i = 0; i < kOps; ++i) {
    urls.push_back(address(n + i));
    records.push_back(record(2, urls.back()));
  }
  std::size_t k = 0;
  for (auto _ : state) {
    const bool known = cartolane::store_contains(store, urls[k]);
    if (!known) cartolane::store_add(store, records[k]);
    ++k;
    benchmark::DoNotOptimize(known);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["text_MB"] = static_cast<double>(store.capacity()) / 1e6;
}

// The worker's one step: a link met again (half of the calls) or new.
void BM_ResultAddIfNew(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  LinkStore store(cartolane::kResultGrowthStep);
  for (int i = 0; i < n; ++i) cartolane::store_add(store, record(2, address(i)));
  std::vector<std::string> urls;
  urls.reserve(kOps);
  for (int i = 0; i < kOps; ++i) urls.push_back(address(i % 2 == 0 ? (i * 7919) % n : n + i));
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.add_if_new({2, urls[k], "Product page title 2"}));
    ++k;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_VisitedContainsThenAdd)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(kOps)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ResultContainsThenAdd)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(kOps)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ResultAddIfNew)->Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(kOps)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
