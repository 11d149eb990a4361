// The crawl state.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/crawl_state.hpp"
#include "support/text.hpp"

namespace cartolane {
namespace {

TEST(CrawlState, InitialValues) {
  CrawlState state;
  EXPECT_EQ(state.alive.load(), 1);
  EXPECT_EQ(state.running.load(), 0);
  EXPECT_EQ(state.active_workers.load(), 0);
  EXPECT_EQ(state.found_count.load(), 0);
  EXPECT_EQ(state.controller_active.load(), 0);
  EXPECT_EQ(state.site_host(), "");
  EXPECT_EQ(&crawl_state(), &crawl_state());
}

TEST(CrawlState, SiteTextsCutAt255) {
  CrawlState state;
  state.set_site_host(std::string(255, 'h'));
  EXPECT_EQ(state.site_host().size(), 255u);
  state.set_site_host(std::string(256, 'h'));
  EXPECT_EQ(state.site_host().size(), 255u);
  state.clear_site_host();
  EXPECT_EQ(state.site_host(), "");
}

TEST(CrawlState, ReadersNeverSeeAHalfWrittenHost) {
  CrawlState state;
  const std::string a(200, 'a');
  const std::string b(100, 'b');
  state.set_site_host(a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      if (i % 2 == 0) state.set_site_host(a);
      else state.set_site_host(b);
    }
    stop = true;
  });
  int reads = 0;
  while (!stop || reads < 100) {
    const std::string host = state.site_host();
    ASSERT_TRUE(host == a || host == b);
    ++reads;
  }
  writer.join();
}

}  // namespace
}  // namespace cartolane
