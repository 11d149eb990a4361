// cartolane-cli: the crawl and the sitemap output from the command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/cli.hpp"
#include "core/crawl_state.hpp"

namespace {

// After a stop, workers may still be inside a fetch; closing makes their
// fetches give up. This bounds how long the process waits for them.
constexpr int kWorkerGraceMs = 2000;
constexpr int kWorkerPollMs = 20;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = cartolane::cli_main(args);

  cartolane::CrawlState& state = cartolane::crawl_state();
  if (state.active_workers.load() > 0) {
    state.alive.store(0);
    state.running.store(0);
    for (int waited = 0; waited < kWorkerGraceMs && state.active_workers.load() > 0;
         waited += kWorkerPollMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kWorkerPollMs));
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // A worker still running would meet the engine's objects while they are
  // destroyed; leave without running destructors then.
  if (state.active_workers.load() > 0) std::_Exit(status);
  return status;
}
