// What the crawl may touch: the site as an origin (host and port), the
// sub-domain rule, and the user's include and exclude patterns. One Scope is
// made per crawl before the first worker starts and only read afterwards, so
// every worker may judge addresses with it at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/url.hpp"

namespace re2 {
class RE2;
}

namespace cartolane {


// The site's port class: http on 80 and https on 443 are one site; any
// other port is a site of its own.
inline constexpr int kDefaultPortClass = 0;
int port_class(const UrlParts& parts);

// Is host inside the crawled site? Exact host (case aside), or with
// sub-domains allowed the base domain itself or any name ending in
// "." + base domain; an empty base domain matches nothing.
bool host_in_site(std::string_view host, std::string_view site_host, std::string_view base_domain,
                  bool allow_subdomains);

// A user's include or exclude pattern, in one of three forms:
//  - "/path": a glob over the path and query ("/library/" or "/a/*.pdf"),
//    with an implicit `*` at the end;
//  - anything else not starting "re:" (normally "http://..." or
//    "https://..."): a glob over the whole address;
//  - "re:...": a regular expression in RE2's syntax that must match the
//    whole address.
// In a glob `*` stands for any run of characters; everything else is itself. RE2 matches
// in time linear in the address, so a pattern cannot hang the crawl on an
// address a site made up.
class AddressPattern {
 public:
  // nullopt with why set to RE2's own words when a "re:" pattern does not
  // compile. The one place patterns are compiled: front ends check theirs
  // with it at start.
  static std::optional<AddressPattern> compile(std::string_view text, std::string* why);
  bool matches(std::string_view url) const;
  // As the user wrote it.
  const std::string& text() const { return m_written; }

 private:
  std::string m_written;
  std::string m_text;  // the glob actually matched
  bool m_path_only = false;
  std::vector<std::string> m_pieces;  // glob: the literal runs between the stars
  std::shared_ptr<const re2::RE2> m_regex;  // "re:" patterns; shared by copies, never changed (RE2 is thread-safe)
};

// Matches text against a glob whose only wildcard is `*`, without recursion;
// each literal run is placed at its leftmost possible position.
bool glob_matches(std::string_view glob, std::string_view text);

// The user's include and exclude patterns, compiled.
struct AddressPatterns {
  std::vector<AddressPattern> include;  // empty: every address
  std::vector<AddressPattern> exclude;
};
// Compiles every non-empty text; nullopt with why naming the pattern and
// its fault when one cannot be used.
std::optional<AddressPatterns> compile_patterns(const std::vector<std::string>& include,
                                               const std::vector<std::string>& exclude, std::string* why);

enum class Admission {
  Admit,      // in the site and allowed by the patterns: may be requested and listed
  OutOfSite,  // another host or port: passed over without a word
  Skipped,    // excluded, or outside every include: neither requested nor listed
};

struct SiteOrigin {
  std::string host;          // the site host, lower case
  std::string base_domain;   // the host without a leading "www."
  int port_class = kDefaultPortClass;
};

class Scope {
 public:
  Scope() = default;
  // Compiles the patterns; false with why naming the pattern and its fault
  // when one cannot be used.
  bool set_patterns(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                    std::string* why);
  void set_patterns(AddressPatterns patterns);
  void set_allow_subdomains(bool allow) { m_allow_subdomains = allow; }
  // Taken from the first start address that names a host; until then
  // nothing is in the site.
  void set_origin(SiteOrigin origin) { m_origin = std::move(origin); }
  const SiteOrigin& origin() const { return m_origin; }

  // Judges one candidate address before it enters the frontier or is
  // requested (a link, a redirect target, a start address); url is the
  // whole address, as it is listed.
  Admission admit(std::string_view url, const UrlParts& parts) const;

  bool in_site(const UrlParts& parts) const;
  bool allowed_by_patterns(std::string_view url) const;
  // For an address the patterns leave out: the exclude that matched it, as
  // written, or "" when it lies outside every include.
  std::string_view skipped_by(std::string_view url) const;

 private:
  SiteOrigin m_origin;
  bool m_allow_subdomains = false;
  std::vector<AddressPattern> m_include;
  std::vector<AddressPattern> m_exclude;
};

// The origin an address gives the site: lower-case host, the base domain
// without "www.", the port class.
SiteOrigin origin_of(const UrlParts& parts);

}  // namespace cartolane
