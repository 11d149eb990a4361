// cartolane-cli: the crawl and the sitemap output from the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "core/crawl_state.hpp"
#include "crawl/crawl_controller.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = cartolane::cli_main(args);

  // A run that was closed may leave its controller and workers inside a
  // fetch: the close wakes every wait, and they are joined before the
  // engine's objects and OpenSSL are torn down.
  cartolane::CrawlState& state = cartolane::crawl_state();
  if (state.controller_active.load() != 0) state.request_close();
  cartolane::join_crawl_controller();
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
