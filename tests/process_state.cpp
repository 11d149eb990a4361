/*
 * Implements the shared-state fixture. SetUp and TearDown run the same reset, so each test starts
 * from the designed values, and so does the next one. No site, store contents or installed
 * callbacks carry over between tests.
 */
#include "tests/process_state.hpp"

#include <filesystem>

#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "core/window_values.hpp"
#include "crawl/crawl_controller.hpp"
#include "crawl/page_worker.hpp"
#include "net/fetch.hpp"
#include "store/link_store.hpp"

namespace cartolane::testkit {

namespace {

void reset_shared_state() {
  reset_crawl_state();
  crawl_state().clear_site_host();
  store_reset(result_store());
  store_reset(visited_set());
  window_values().set(designed_snapshot());
  set_page_source_factory(nullptr);
  forget_refused_certificates();
}

}  // namespace

void ProcessStateTest::SetUp() {
  reset_shared_state();
  if (m_make_output_folders) {
    std::filesystem::create_directories(m_dir.path() / "sitemap");
    std::filesystem::create_directories(m_dir.path() / "sitemapxml");
  }
  set_program_dir(m_dir.dir());
  install_message_sink(m_sink);
  install_done_notifier([this] { m_notices.fetch_add(1); });
}

void ProcessStateTest::TearDown() {
  // Stopping first lets a running crawl reach idle. Only then is the controller joined and the
  // shared state reset, so nothing is reset while workers still use it.
  crawl_state().request_stop();
  EXPECT_TRUE(wait_until_idle());
  join_crawl_controller();
  install_message_sink(nullptr);
  install_done_notifier(nullptr);
  reset_shared_state();
}

FetchLimits ProcessStateTest::quick_limits(int recv_wait_ms) {
  FetchLimits limits;
  limits.connect_seconds = 2;
  limits.recv_wait_ms = recv_wait_ms;
  limits.pause_ms = 5;
  return limits;
}

}  // namespace cartolane::testkit
