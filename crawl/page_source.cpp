/*
 * Decides, per worker, what answers the crawl's requests. If a process-wide factory has been
 * installed under a lock, it builds the source; otherwise a NetworkSource passes each exchange to
 * its own Fetcher.
 */
#include "crawl/page_source.hpp"

#include <mutex>
#include <utility>

#include "support/thread_safety.hpp"

namespace cartolane {

namespace {

class NetworkSource final : public PageSource {
 public:
  explicit NetworkSource(const TransportOptions& options) : m_fetcher(options) {}
  FetchStatus exchange(std::string_view url, Method method, std::string_view referer, std::size_t max_body,
                       Response& out) override {
    return m_fetcher.exchange(url, method, referer, max_body, out);
  }

 private:
  Fetcher m_fetcher;
};

Mutex g_factory_lock;
PageSourceFactory g_factory GUARDED_BY(g_factory_lock);

}  // namespace

std::unique_ptr<PageSource> make_network_source(const TransportOptions& options) {
  return std::make_unique<NetworkSource>(options);
}

void set_page_source_factory(PageSourceFactory factory) {
  MutexLock hold(g_factory_lock);
  g_factory = std::move(factory);
}

std::unique_ptr<PageSource> make_page_source(const TransportOptions& options) {
  PageSourceFactory factory;
  {
    MutexLock hold(g_factory_lock);
    factory = g_factory;
  }
  // The factory is copied under the lock and called outside it, so building a source never holds
  // g_factory_lock; a factory set meanwhile affects only later sources.
  return factory ? factory(options) : make_network_source(options);
}

}  // namespace cartolane
