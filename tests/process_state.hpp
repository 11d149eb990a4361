// The one fixture for the process-wide state the crawl shares: the crawl
// state, both link stores, the window values, the program folder, the
// message sink, the done notifier and the fetch limits. Each test starts
// from the same known state and leaves it as it found it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/channels.hpp"
#include "net/http.hpp"
#include "tests/testkit.hpp"

namespace cartolane::testkit {

class ProcessStateTest : public ::testing::Test {
 protected:
  // Alive, not running, nothing counted, no site; empty stores; the
  // designed window values; a fresh program folder with its sitemap and
  // sitemapxml folders; a capturing sink; a counting notifier; the
  // standard fetch limits. A test changes what it needs after this.
  void SetUp() override;
  // Stops a crawl that is still going and waits for it to end, then puts
  // every piece back as SetUp made it.
  void TearDown() override;

  // Quick fetch limits for servers on loopback, so a broken reply cannot
  // stall a test: a 2 s connect, recv_wait_ms for a reply, 5 ms pauses.
  static FetchLimits quick_limits(int recv_wait_ms);

  TempDir m_dir;  // the program folder
  // Cleared by a test (in its constructor) that checks who makes the
  // sitemap and sitemapxml folders.
  bool m_make_output_folders = true;
  std::shared_ptr<CapturingSink> m_sink = std::make_shared<CapturingSink>();
  std::atomic<int> m_notices{0};  // sitemap-done notices posted
};

}  // namespace cartolane::testkit
