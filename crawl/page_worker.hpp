// One page of the crawl: fetch it, record its in-site links, hand the ones
// below the link depth on to a new counted worker or crawl them inline.
#pragma once

#include <string>
#include <string_view>

#include "net/http.hpp"

namespace cartolane {

inline constexpr std::string_view kDefaultAnchorText = "链接";
inline constexpr int kHandOnPauseMs = 200;

// Runs a task text (a counted task lowers active_workers once at its end).
void page_worker(std::string task);

// Raises active_workers and starts a counted worker on a detached thread;
// false (and the rise taken back) when the thread cannot be made.
bool start_counted_worker(std::string task);

// Is host inside the crawled site? Exact host (case aside), or with
// sub-domains allowed the base domain itself or any name ending in
// "." + base domain; an empty base domain matches nothing.
bool host_in_site(std::string_view host, std::string_view site_host, std::string_view base_domain,
                  bool allow_subdomains);

// Lets go of the page buffers kept for reuse between pages (the controller
// calls it when its crawl has ended; buffers in use are not touched).
void release_page_buffers();

// Tests only: the fetch limits every worker uses (the designed ones by default).
void set_worker_fetch_limits(const FetchLimits& limits);
FetchLimits worker_fetch_limits();

}  // namespace cartolane
