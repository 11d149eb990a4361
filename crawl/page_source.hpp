// Where the crawl's requests go: one source per worker thread, holding that
// worker's kept-alive connection. The crawl uses the network fetch; tests
// put a site of their own in its place.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/fetch.hpp"

namespace cartolane {

class PageSource {
 public:
  virtual ~PageSource() = default;
  // One request, one answer, no redirect followed (Fetcher::exchange).
  virtual FetchStatus exchange(std::string_view url, Method method, std::string_view referer,
                               std::size_t max_body, Response& out) = 0;
};

using PageSourceFactory = std::function<std::unique_ptr<PageSource>(const TransportOptions&)>;

// A source on the network, for one worker.
std::unique_ptr<PageSource> make_network_source(const TransportOptions& options);

// The factory the next crawls use; an empty one puts the network back.
void set_page_source_factory(PageSourceFactory factory);
std::unique_ptr<PageSource> make_page_source(const TransportOptions& options);

}  // namespace cartolane
