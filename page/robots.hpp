// robots.txt (RFC 9309): parsing a file and judging paths against the
// group that applies to us. Pure text functions; a parsed RobotsRules is
// immutable, so any number of threads may read one at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cartolane {

// RFC 9309 2.5: a crawler must parse at least 500 KiB; we parse no more.
inline constexpr std::size_t kRobotsMaxBytes = 500 * 1024;
// The token a robots.txt group names to address us (our User-Agent's first word).
inline constexpr std::string_view kRobotsProductToken = "Cartolane";
// A Crawl-delay above this is taken as this: at one page a minute a site of
// any size still finishes within the run, and a typo ("86400") cannot stall it.
inline constexpr double kCrawlDelayMaxSeconds = 60.0;

struct RobotsRule {
  bool allow = false;
  std::string pattern;  // normalised: percent-encoding as compared, "*" and a final "$" kept
};

// A "Clean-param: a&b /prefix" record: query parameters that do not change
// the page under the path prefix ("/" when the record names none).
struct RobotsCleanParam {
  std::vector<std::string> params;
  std::string path_prefix;  // normalised as rule patterns are

  bool operator==(const RobotsCleanParam&) const = default;
};

class RobotsRules {
 public:
  // No rules: everything allowed (also what a 4xx answer means, RFC 9309 2.3.1.3).
  RobotsRules() = default;

  // Parses at most kRobotsMaxBytes of text (a line cut by that limit is
  // dropped whole, so a cut rule never widens or narrows what it says) and
  // keeps the rules of the groups naming product_token (any case, merged
  // when several do), else of the "*" groups.
  static RobotsRules parse(std::string_view text,
                           std::string_view product_token = kRobotsProductToken);

  // Nothing allowed: what an unreachable robots.txt means (RFC 9309 2.3.1.4).
  static RobotsRules disallow_all();

  // Whether path (the path and query of an address, starting with "/";
  // "" reads as "/") may be fetched: the longest matching rule decides,
  // Allow on a tie, no matching rule allows.
  bool allowed(std::string_view path) const;

  // The Crawl-delay of the chosen group in seconds (the largest when merged
  // groups name several), at most kCrawlDelayMaxSeconds; none when unset.
  std::optional<double> crawl_delay() const { return m_crawl_delay; }
  // The Clean-param records of the chosen groups, in file order.
  const std::vector<RobotsCleanParam>& clean_params() const { return m_clean_params; }
  // Every "Sitemap:" line of the file, whatever group it stands in.
  const std::vector<std::string>& sitemaps() const { return m_sitemaps; }
  const std::vector<RobotsRule>& rules() const { return m_rules; }
  // The file was longer than kRobotsMaxBytes and its tail was not read.
  bool cut() const { return m_cut; }

 private:
  std::vector<RobotsRule> m_rules;
  std::optional<double> m_crawl_delay;
  std::vector<RobotsCleanParam> m_clean_params;
  std::vector<std::string> m_sitemaps;
  bool m_cut = false;
};

// The path and query of an absolute address in the form robots.txt rules
// are matched against ("/" when it has none; the fragment dropped).
std::string robots_path_of(std::string_view url);

// RFC 9309 2.2.2: percent-encoding made comparable: octets outside printable
// ASCII are escaped, escapes of unreserved characters are decoded, the hex
// of the others upper-cased.
std::string robots_normalise(std::string_view path);

// Whether a normalised pattern ("*" any run of octets, a final "$" the end)
// matches the start of a normalised path. Linear in path size times the
// number of "*" pieces.
bool robots_pattern_matches(std::string_view pattern, std::string_view path);

}  // namespace cartolane
