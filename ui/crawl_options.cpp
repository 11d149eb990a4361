/*
 * Turns a WindowSnapshot of typed texts and flags into the typed option structs the crawl engine
 * takes. crawl_options_from compiles the include and exclude patterns first and gives up with
 * nullopt when that fails. Otherwise it copies or reads the remaining fields and fills the nested
 * parts with output_options_from and transport_options_from, which other callers can also use on
 * their own.
 */
#include "ui/crawl_options.hpp"

#include <algorithm>
#include <climits>

#include "crawl/crawl_controller.hpp"
#include "output/generate.hpp"
#include "support/text.hpp"

namespace cartolane {

TransportOptions transport_options_from(const WindowSnapshot& values) {
  TransportOptions options;
  options.ca_file = values.ca_file;
  options.insecure = values.insecure;
  options.user_agent = values.user_agent;
  // Spaces and tabs are trimmed from both ends first, so " 30 " reads as 30.
  std::string_view timeout = values.timeout_seconds;
  while (!timeout.empty() && (timeout.front() == ' ' || timeout.front() == '\t')) timeout.remove_prefix(1);
  while (!timeout.empty() && (timeout.back() == ' ' || timeout.back() == '\t')) timeout.remove_suffix(1);
  // Only a run of plain digits is read: "-5", "3.5" or an empty field leave the default deadline
  // in place.
  if (!timeout.empty() && std::all_of(timeout.begin(), timeout.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const long seconds = read_leading_number(timeout);
    // Zero keeps the default, and large values are capped at INT_MAX / 1000, which is 2147483 with
    // a 32-bit int.
    if (seconds > 0) options.deadline_seconds = static_cast<int>(std::min<long>(seconds, INT_MAX / 1000));
  }
  return options;
}

OutputOptions output_options_from(const WindowSnapshot& values) {
  OutputOptions options;
  options.charset = values.charset;
  for (std::size_t i = 0; i < 3; ++i) options.freq[i] = std::string(frequency_text(values.freq_index[i]));
  options.urls_per_page = urls_per_page(values.urls_per_page);
  options.compress = values.compress;
  // The lastmod text is compared without case, and any value other than run or none, including an
  // empty one, selects Server.
  if (equals_nocase(values.lastmod, "run")) {
    options.lastmod = LastmodMode::Run;
  } else if (equals_nocase(values.lastmod, "none")) {
    options.lastmod = LastmodMode::None;
  } else {
    options.lastmod = LastmodMode::Server;
  }
  return options;
}

std::optional<CrawlOptions> crawl_options_from(const WindowSnapshot& values, std::string* why) {
  std::optional<AddressPatterns> patterns = compile_patterns(values.include_patterns, values.exclude_patterns, why);
  // why has already been filled by compile_patterns, so the caller can show it.
  if (!patterns) return std::nullopt;
  CrawlOptions options;
  options.start_lines = values.start_lines;
  options.thread_count = read_thread_count(values.threads);
  options.link_depth = read_link_depth(values.link_depth);
  options.allow_subdomains = values.allow_subdomains;
  options.verify = values.verify;
  const long max_pages = read_leading_number(values.max_pages);
  // A negative or unreadable maximum becomes 0.
  options.max_pages = max_pages > 0 ? max_pages : 0;
  options.hide_results = values.hide_results;
  options.charset = values.charset;
  // Only the exact, case-sensitive text "link" picks link titles.
  options.titles = values.titles == "link" ? TitleSource::Link : TitleSource::Page;
  options.ignore_robots = values.ignore_robots;
  options.patterns = std::move(*patterns);
  options.transport = transport_options_from(values);
  options.output = output_options_from(values);
  // Resume takes precedence over fresh when both are set; with neither, the state is kept.
  options.state_use = values.resume ? StateUse::Resume : values.fresh ? StateUse::Fresh : StateUse::Keep;
  options.write_partial = values.write_partial;
  return options;
}

}  // namespace cartolane
