#include "page/robots.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "support/text.hpp"

namespace cartolane {

namespace {

// RFC 3986 2.3.
bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}


std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// RFC 9309 2.2.1: the product token is the leading run of letters, "_" and
// "-" of a user-agent value ("Cartolane/1.3" names "Cartolane").
std::string_view product_token_of(std::string_view value) {
  std::size_t n = 0;
  while (n < value.size()) {
    const char c = value[n];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-')) break;
    ++n;
  }
  return value.substr(0, n);
}

std::optional<double> parse_delay(std::string_view value) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc{} || end == value.data() || !std::isfinite(seconds) || seconds < 0) {
    return std::nullopt;
  }
  return std::min(seconds, kCrawlDelayMaxSeconds);
}

enum class Key { UserAgent, Allow, Disallow, CrawlDelay, Sitemap, Other };

Key key_of(std::string_view key) {
  if (equals_nocase(key, "user-agent")) return Key::UserAgent;
  if (equals_nocase(key, "allow")) return Key::Allow;
  if (equals_nocase(key, "disallow")) return Key::Disallow;
  if (equals_nocase(key, "crawl-delay")) return Key::CrawlDelay;
  if (equals_nocase(key, "sitemap")) return Key::Sitemap;
  return Key::Other;
}

// What one group collects while the file is read.
struct Collected {
  std::vector<RobotsRule> rules;
  std::optional<double> delay;
  bool any = false;
};

void add_delay(Collected& c, std::optional<double> d) {
  if (d && (!c.delay || *d > *c.delay)) c.delay = d;
}

}  // namespace

std::string robots_normalise(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (const int escaped = percent_escape_at(path, i); escaped >= 0) {
      const auto decoded = static_cast<unsigned char>(escaped);
      if (is_unreserved(decoded)) {
        out.push_back(static_cast<char>(decoded));
      } else {
        append_percent_escape(out, decoded);
      }
      i += 2;
    } else if (c <= 0x20 || c >= 0x7F) {
      append_percent_escape(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool robots_pattern_matches(std::string_view pattern, std::string_view path) {
  // RFC 9309 2.2.3: "$" at the end anchors the pattern at the path's end.
  const bool anchored = !pattern.empty() && pattern.back() == '$';
  if (anchored) pattern.remove_suffix(1);
  // Pieces between the "*"s; leftmost placement of each piece is enough
  // for patterns whose only wildcard is "*".
  std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) {
    return anchored ? path == pattern : path.starts_with(pattern);
  }
  const std::string_view first = pattern.substr(0, star);
  if (!path.starts_with(first)) return false;
  std::size_t pos = first.size();
  std::string_view rest = pattern.substr(star + 1);
  for (;;) {
    star = rest.find('*');
    const std::string_view piece = rest.substr(0, star);
    if (star == std::string_view::npos) {
      // The last piece: anywhere behind pos, or at the very end when anchored.
      if (!anchored) return path.find(piece, pos) != std::string_view::npos;
      return path.size() >= pos + piece.size() && path.ends_with(piece);
    }
    const std::size_t at = path.find(piece, pos);
    if (at == std::string_view::npos) return false;
    pos = at + piece.size();
    rest = rest.substr(star + 1);
  }
}

RobotsRules RobotsRules::disallow_all() {
  RobotsRules r;
  r.m_rules.push_back({false, "/"});
  return r;
}

RobotsRules RobotsRules::parse(std::string_view text, std::string_view product_token) {
  RobotsRules result;
  if (text.size() > kRobotsMaxBytes) {
    result.m_cut = true;
    text = text.substr(0, kRobotsMaxBytes);
    const std::size_t last_end = text.find_last_of("\r\n");
    text = last_end == std::string_view::npos ? std::string_view{} : text.substr(0, last_end + 1);
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 byte-order mark

  Collected ours, star;
  // The group being read: whether it names us or "*", and whether its
  // user-agent lines are over (a user-agent line after a rule opens a new group).
  bool in_ours = false, in_star = false, in_rules = false, seen_agent = false;

  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;

    line = line.substr(0, line.find('#'));  // RFC 9309 2.2: comments
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const Key key = key_of(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));

    switch (key) {
      case Key::UserAgent: {
        if (in_rules || !seen_agent) {
          in_ours = in_star = false;
          in_rules = false;
        }
        seen_agent = true;
        const std::string_view token = product_token_of(value);
        if (value.starts_with('*')) {
          in_star = true;
          star.any = true;
        } else if (!token.empty() && equals_nocase(token, product_token)) {
          in_ours = true;
          ours.any = true;
        }
        break;
      }
      case Key::Allow:
      case Key::Disallow: {
        if (!seen_agent) break;  // rules before any group apply to nobody
        in_rules = true;
        // RFC 9309 2.2.2: an empty rule matches nothing.
        if (value.empty()) break;
        RobotsRule rule{key == Key::Allow, robots_normalise(value)};
        if (in_ours) ours.rules.push_back(rule);
        if (in_star) star.rules.push_back(std::move(rule));
        break;
      }
      case Key::CrawlDelay: {
        if (!seen_agent) break;
        in_rules = true;
        const auto delay = parse_delay(value);
        if (in_ours) add_delay(ours, delay);
        if (in_star) add_delay(star, delay);
        break;
      }
      case Key::Sitemap:
        // Not part of any group (RFC 9309 2.2.4); it does not end one either.
        if (!value.empty()) result.m_sitemaps.emplace_back(value);
        break;
      case Key::Other:
        // Unknown keys (Host, Clean-param, ...) are rules of the group as
        // far as ending its user-agent lines goes.
        if (seen_agent) in_rules = true;
        break;
    }
  }

  Collected& chosen = ours.any ? ours : star;
  result.m_rules = std::move(chosen.rules);
  result.m_crawl_delay = chosen.delay;
  return result;
}

bool RobotsRules::allowed(std::string_view path) const {
  if (m_rules.empty()) return true;
  const std::string normal = robots_normalise(path.empty() ? std::string_view("/") : path);
  // RFC 9309 2.2.2: the robots.txt file itself is always allowed.
  if (normal == "/robots.txt") return true;
  std::size_t best = 0;
  bool matched = false, verdict = true;
  for (const RobotsRule& rule : m_rules) {
    if (!robots_pattern_matches(rule.pattern, normal)) continue;
    const std::size_t length = rule.pattern.size();
    if (!matched || length > best || (length == best && rule.allow)) {
      verdict = rule.allow || (matched && length == best && verdict);
      best = length;
      matched = true;
    }
  }
  return verdict;
}

std::string robots_path_of(std::string_view url) {
  std::size_t start = 0;
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    start = url.find_first_of("/?#", scheme + 3);
    if (start == std::string_view::npos) return "/";
  }
  std::string_view rest = url.substr(start);
  rest = rest.substr(0, rest.find('#'));
  if (rest.empty() || rest.front() != '/') return "/" + std::string(rest);
  return std::string(rest);
}

}  // namespace cartolane
