/*
 * Decides which addresses belong to the crawl: a host and port test against the site's origin,
 * then the user's include and exclude patterns. Each pattern is compiled once. It is either a glob
 * checked by glob_matches against the whole address or its path and query, or an RE2 expression
 * that must match the whole address. Scope holds the origin, the sub-domain flag and both lists;
 * admit tests the site before the patterns. origin_of derives the host, base domain and port class
 * from parsed parts.
 */
#include "crawl/scope.hpp"

#include <re2/re2.h>

#include "page/url.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

constexpr std::string_view kRegexPrefix = "re:";
constexpr std::string_view kSchemeMark = "://";
constexpr std::string_view kWww = "www.";

// The path and query of a whole address: everything from the first "/"
// after the host; an address with no path has "/".
std::string path_and_query(std::string_view url) {
  const std::size_t mark = url.find(kSchemeMark);
  if (mark == std::string_view::npos) return std::string(url);
  const std::string_view rest = url.substr(mark + kSchemeMark.size());
  const std::size_t end_of_host = rest.find_first_of("/?#");
  if (end_of_host == std::string_view::npos) return "/";
  std::string path(rest.substr(end_of_host));
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

}  // namespace

// Example: http on port 8080 has class 8080, apart from the class shared by both default ports.
int port_class(const UrlParts& parts) {
  if (parts.scheme == "http" && parts.port == kDefaultPort) return kDefaultPortClass;
  if (parts.scheme == "https" && parts.port == kDefaultTlsPort) return kDefaultPortClass;
  return parts.port;
}

bool host_in_site(std::string_view host, std::string_view site_host, std::string_view base_domain,
                  bool allow_subdomains) {
  if (host.empty()) return false;
  // With sub-domains allowed, site_host is not used at all and base_domain decides.
  if (!allow_subdomains) return equals_nocase(host, site_host);
  if (base_domain.empty()) return false;
  if (equals_nocase(host, base_domain)) return true;
  if (host.size() <= base_domain.size()) return false;
  // Example with base "example.com": "a.example.com" has its dot at index 1 and matches;
  // "badexample.com" has 'd' there and does not.
  const std::size_t dot = host.size() - base_domain.size() - 1;
  return host[dot] == '.' && equals_nocase(host.substr(dot + 1), base_domain);
}

bool glob_matches(std::string_view glob, std::string_view text) {
  std::size_t star = glob.find('*');
  if (star == std::string_view::npos) return glob == text;
  // The part before the first star is a prefix, the part after the last a
  // suffix; the runs between are placed leftmost in turn, which loses no
  // match because a star absorbs whatever lies between them.
  const std::string_view head = glob.substr(0, star);
  const std::size_t last_star = glob.rfind('*');
  const std::string_view tail = glob.substr(last_star + 1);
  // This keeps head and tail from sharing characters: "ab*ba" must not match "aba", which starts
  // with "ab" and ends with "ba".
  if (text.size() < head.size() + tail.size()) return false;
  if (!text.starts_with(head) || !text.ends_with(tail)) return false;
  std::string_view middle = text.substr(head.size(), text.size() - head.size() - tail.size());
  // rest runs up to and including the last star, so its final piece ends the loop; empty pieces
  // from adjacent stars are skipped, and a single star leaves rest empty.
  std::string_view rest = glob.substr(star + 1, last_star - star);
  while (!rest.empty()) {
    const std::size_t next = rest.find('*');
    const std::string_view piece = rest.substr(0, next);
    if (!piece.empty()) {
      const std::size_t at = middle.find(piece);
      if (at == std::string_view::npos) return false;
      middle.remove_prefix(at + piece.size());
    }
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return true;
}

std::optional<AddressPattern> AddressPattern::compile(std::string_view text, std::string* why) {
  AddressPattern pattern;
  pattern.m_written = std::string(text);
  pattern.m_text = pattern.m_written;
  // The "re:" test comes first, so "re:/x" is an expression, not a path pattern.
  if (text.starts_with(kRegexPrefix)) {
    const std::string_view expression = text.substr(kRegexPrefix.size());
    re2::RE2::Options options;
    options.set_log_errors(false);  // the fault is said once, by the caller
    auto regex = std::make_shared<const re2::RE2>(re2::StringPiece(expression.data(), expression.size()), options);
    if (!regex->ok()) {
      if (why != nullptr) *why = regex->error();
      return std::nullopt;
    }
    pattern.m_regex = std::move(regex);
  } else if (text.starts_with('/')) {
    // A path pattern names a folder or a prefix: "/library/" means
    // everything under it, as a user reads it.
    pattern.m_path_only = true;
    if (!text.ends_with('*')) pattern.m_text += '*';
  }
  return pattern;
}

bool AddressPattern::matches(std::string_view url) const {
  if (m_path_only) return glob_matches(m_text, path_and_query(url));
  if (!m_regex) return glob_matches(m_text, url);
  // FullMatch anchors both ends, so an expression must cover the scheme and host as well.
  return re2::RE2::FullMatch(re2::StringPiece(url.data(), url.size()), *m_regex);
}

std::optional<AddressPatterns> compile_patterns(const std::vector<std::string>& include,
                                               const std::vector<std::string>& exclude, std::string* why) {
  AddressPatterns out;
  const auto add = [&](const std::vector<std::string>& texts, std::vector<AddressPattern>& into) {
    for (const std::string& text : texts) {
      if (text.empty()) continue;
      std::string fault;
      std::optional<AddressPattern> pattern = AddressPattern::compile(text, &fault);
      if (!pattern) {
        // Includes are compiled before excludes, and the first faulty pattern stops both lists.
        if (why != nullptr) *why = text + ": " + fault;
        return false;
      }
      into.push_back(std::move(*pattern));
    }
    return true;
  };
  if (!add(include, out.include) || !add(exclude, out.exclude)) return std::nullopt;
  return out;
}

bool Scope::set_patterns(const std::vector<std::string>& include, const std::vector<std::string>& exclude,
                         std::string* why) {
  std::optional<AddressPatterns> compiled = compile_patterns(include, exclude, why);
  // A failed compile still installs empty lists, dropping earlier patterns, so every address then
  // passes allowed_by_patterns.
  set_patterns(compiled ? std::move(*compiled) : AddressPatterns{});
  return compiled.has_value();
}

void Scope::set_patterns(AddressPatterns patterns) {
  m_include = std::move(patterns.include);
  m_exclude = std::move(patterns.exclude);
}

bool Scope::in_site(const UrlParts& parts) const {
  return host_in_site(parts.host, m_origin.host, m_origin.base_domain, m_allow_subdomains) &&
         port_class(parts) == m_origin.port_class;
}

bool Scope::allowed_by_patterns(std::string_view url) const {
  for (const AddressPattern& p : m_exclude) {
    if (p.matches(url)) return false;
  }
  if (m_include.empty()) return true;
  for (const AddressPattern& p : m_include) {
    if (p.matches(url)) return true;
  }
  return false;
}

std::string_view Scope::skipped_by(std::string_view url) const {
  for (const AddressPattern& p : m_exclude) {
    // The view points into the pattern's stored text and lasts only while the patterns are not
    // replaced.
    if (p.matches(url)) return p.text();
  }
  return {};
}

Admission Scope::admit(std::string_view url, const UrlParts& parts) const {
  // Site comes first, so another host is OutOfSite even when an exclude also matches it.
  if (!in_site(parts)) return Admission::OutOfSite;
  if (!allowed_by_patterns(url)) return Admission::Skipped;
  return Admission::Admit;
}

SiteOrigin origin_of(const UrlParts& parts) {
  SiteOrigin origin;
  origin.host = lower_ascii(parts.host);
  const std::string_view folded = origin.host;
  origin.base_domain = std::string(folded.starts_with(kWww) ? folded.substr(kWww.size()) : folded);
  origin.port_class = port_class(parts);
  return origin;
}

}  // namespace cartolane
