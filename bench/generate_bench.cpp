// A generation run of one million records (k = 10000: 100 pages, 20
// sitemap files), plain and compressed, beside `gzip -6` compressing the
// same XML text. Goal: the compressed run within 1.5x of gzip alone.
// And runs of one address per page at 5,000 and 50,000 records: the bytes
// written must grow linearly with the records (each pager lists at most 21
// numbers).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "output/generate.hpp"
#include "store/link_store.hpp"

// Passed to posix_spawnp so that gzip runs with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace cartolane;

constexpr int kRecords = 1000000;

// Made once by prepare and set as the program folder, so each generation writes into its sitemap
// and sitemapxml subfolders, which the benchmarks measure with bytes_in.
fs::path g_dir;
int g_records = 0;  // records in the store
double g_compressed_seconds = 0;
double g_gzip_seconds = 0;

// Sets up the folder, host and sink on the first call only, then refills the result store only
// when the record count changes. The 1,000,000-record benchmarks therefore share one fill, while
// each count of BM_GenerateOnePerPage refills it.
void prepare(int records) {
  if (g_dir.empty()) {
    char templ[] = "/tmp/cartolane-bench-XXXXXX";
    g_dir = ::mkdtemp(templ);
    fs::create_directory(g_dir / "sitemap");
    fs::create_directory(g_dir / "sitemapxml");
    set_program_dir(g_dir.string() + "/");
    crawl_state().set_site_host("www.example.com");
    install_message_sink(nullptr);
  }
  if (g_records == records) return;
  g_records = records;
  // Cleared first so that a refill at a new count does not add to the records of the last one.
  result_store().reset();
  char record[256];
  for (int i = 0; i < records; ++i) {
    // About 70 bytes of address and 20 of title.
    std::snprintf(record, sizeof record,
                  "%d||http://www.example.com/category%02d/subcategory%03d/article-%07d.html||Article title %07d",
                  i % 4, i % 97, i % 997, i, i);
    store_add(result_store(), record);
  }
}

void prepare_once() { prepare(kRecords); }

OutputOptions g_output;

// Starts from default options each call, so a per_page of 1 from one benchmark never carries into
// another. With the default 10,000 and 1,000,000 records, generation makes 100 pages.
void set_compress(bool compress, int per_page = 10000) {
  g_output = OutputOptions{};
  g_output.charset = "UTF-8";
  g_output.urls_per_page = per_page;
  g_output.compress = compress;
}

// Sums only the regular files directly in dir; subfolders are not entered.
std::uintmax_t bytes_in(const fs::path& dir) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// Times only generate_sitemaps. Bytes are summed over all iterations, so MB_written divides by the
// iteration count to give one run's output, while MB_written_per_s reports the total as a rate
// over the manual times.
void run_generation(benchmark::State& state, bool compress) {
  prepare_once();
  set_compress(compress);
  double seconds = 0;
  std::uintmax_t written = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    generate_sitemaps(g_output);
    const auto end = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(s);
    seconds += s;
    written += bytes_in(g_dir / "sitemap") + bytes_in(g_dir / "sitemapxml");
  }
  const double per_run = seconds / static_cast<double>(state.iterations());
  // Only the compressed per-run time is kept, for the ratio main prints.
  if (compress) g_compressed_seconds = per_run;
  state.counters["records_per_s"] =
      benchmark::Counter(static_cast<double>(kRecords) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["MB_written_per_s"] =
      benchmark::Counter(static_cast<double>(written) / 1e6, benchmark::Counter::kIsRate);
  state.counters["MB_written"] = static_cast<double>(written) / 1e6 / static_cast<double>(state.iterations());
  state.counters["pages"] = last_generation_report().pages;
}

void BM_GeneratePlain(benchmark::State& state) { run_generation(state, false); }
void BM_GenerateCompressed(benchmark::State& state) { run_generation(state, true); }

// The XML text of the compressed run, gzip stream by stream, as one file.
fs::path xml_text_of_compressed_run() {
  // Regenerates the compressed output so the text matches what BM_GenerateCompressed compressed.
  // It then appends the decompressed sitemap1.xml.gz, sitemap2.xml.gz and so on, stopping at the
  // first number with no file.
  prepare_once();
  set_compress(true);
  generate_sitemaps(g_output);
  const fs::path out = g_dir / "all.xml";
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  char buf[1 << 16];
  for (int n = 1; fs::exists(g_dir / "sitemapxml" / ("sitemap" + std::to_string(n) + ".xml.gz")); ++n) {
    const fs::path gz = g_dir / "sitemapxml" / ("sitemap" + std::to_string(n) + ".xml.gz");
    gzFile f = gzopen(gz.c_str(), "rb");
    // A file gzopen cannot open is skipped, and the next number is still tried.
    if (f == nullptr) continue;
    for (int got; (got = gzread(f, buf, sizeof buf)) > 0;) file.write(buf, got);
    gzclose(f);
  }
  return out;
}

void BM_Gzip6Alone(benchmark::State& state) {
  const fs::path text = xml_text_of_compressed_run();
  // Kept in named strings because argv needs writable char pointers.
  std::string prog = "gzip", level = "-6", to_stdout = "-c", path = text.string();
  char* argv[] = {prog.data(), level.data(), to_stdout.data(), path.data(), nullptr};
  double seconds = 0;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // gzip's compressed output goes to /dev/null. The timing starts before the spawn, so it
    // includes process start-up.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = 0;
    // On failure the loop ends early and g_gzip_seconds stays 0, so main prints no ratio.
    if (posix_spawnp(&pid, "gzip", &actions, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid) {
      state.SkipWithError("gzip could not be run");
      posix_spawn_file_actions_destroy(&actions);
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    state.SetIterationTime(s);
    seconds += s;
  }
  g_gzip_seconds = seconds / static_cast<double>(state.iterations());
  state.counters["MB_in"] = static_cast<double>(fs::file_size(text)) / 1e6;
  state.counters["MB_in_per_s"] =
      benchmark::Counter(static_cast<double>(fs::file_size(text)) / 1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One address per page: every record its own HTML page.
void BM_GenerateOnePerPage(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  prepare(records);
  set_compress(false, 1);
  std::uintmax_t written = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    generate_sitemaps(g_output);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Assigned rather than summed, which holds one run's bytes because of Iterations(1).
    written = bytes_in(g_dir / "sitemap") + bytes_in(g_dir / "sitemapxml");
  }
  state.counters["MB_written"] = static_cast<double>(written) / 1e6;
  // Should stay about flat from 5,000 to 50,000 records if the output grows linearly.
  state.counters["bytes_per_record"] = static_cast<double>(written) / records;
  state.counters["pages"] = last_generation_report().pages;
}

// Registration order is run order: the one-per-page runs fill the store at 5,000 and 50,000, then
// BM_GeneratePlain refills it to 1,000,000 for the three runs after it.
BENCHMARK(BM_GenerateOnePerPage)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_GeneratePlain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_GenerateCompressed)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Gzip6Alone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

// A main of its own so that the ratio is printed and the temporary folder removed once all
// benchmarks have run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both times are set only if both benchmarks ran and gzip could be spawned; a filter that skips
  // either leaves a time at 0.
  if (g_compressed_seconds > 0 && g_gzip_seconds > 0) {
    std::printf("compressed run / gzip -6 alone: %.3f s / %.3f s = %.2fx (goal: at most 1.5x)\n",
                g_compressed_seconds, g_gzip_seconds, g_compressed_seconds / g_gzip_seconds);
  }
  // Empties the store before its folder is deleted.
  result_store().reset();
  if (!g_dir.empty()) {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  }
  return 0;
}
