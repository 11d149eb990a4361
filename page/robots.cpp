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

// RFC 9309 2.2.1: a user-agent line names a product token, letters, "_"
// and "-". Beyond the letter, a value with more behind its token
// ("Cartolane/1.3", "FooBot (+http://...)") names that leading token.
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

enum class Key { UserAgent, Allow, Disallow, CrawlDelay, CleanParam, Sitemap, Other };

Key key_of(std::string_view key) {
  if (equals_nocase(key, "user-agent")) return Key::UserAgent;
  if (equals_nocase(key, "allow")) return Key::Allow;
  if (equals_nocase(key, "disallow")) return Key::Disallow;
  if (equals_nocase(key, "crawl-delay")) return Key::CrawlDelay;
  if (equals_nocase(key, "clean-param")) return Key::CleanParam;
  if (equals_nocase(key, "sitemap")) return Key::Sitemap;
  return Key::Other;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct Record {
  Key key = Key::Other;
  std::string_view value;
};

// One line (comment already cut) as a record: "key: value", white space
// allowed around the colon (RFC 9309 2.2). Beyond the RFC's letter, a key
// we read followed by white space and a value stands for "key: value"
// ("disallow /x", "Sitemap https://..."): a site owner's missing colon
// does not lift his rules. A lone key and unknown keys without a colon
// make no record.
std::optional<Record> record_of(std::string_view line) {
  line = trim(line);
  std::size_t word_end = 0;
  while (word_end < line.size() && !is_blank(line[word_end]) && line[word_end] != ':') ++word_end;
  std::size_t next = word_end;
  while (next < line.size() && is_blank(line[next])) ++next;
  const Key key = key_of(line.substr(0, word_end));
  if (next < line.size() && line[next] == ':') return Record{key, trim(line.substr(next + 1))};
  if (key != Key::Other && next > word_end && next < line.size()) return Record{key, line.substr(next)};
  return std::nullopt;
}

// "Clean-param: a&b /prefix": the parameters and the optional path prefix.
std::optional<RobotsCleanParam> parse_clean_param(std::string_view value) {
  std::size_t end = 0;
  while (end < value.size() && !is_blank(value[end])) ++end;
  RobotsCleanParam clean;
  std::string_view names = value.substr(0, end);
  while (!names.empty()) {
    const std::size_t amp = names.find('&');
    const std::string_view name = names.substr(0, amp);
    if (!name.empty()) clean.params.emplace_back(name);
    names = amp == std::string_view::npos ? std::string_view{} : names.substr(amp + 1);
  }
  if (clean.params.empty()) return std::nullopt;
  const std::string_view prefix = trim(value.substr(end));
  clean.path_prefix = robots_normalise(prefix.empty() ? std::string_view("/") : prefix);
  return clean;
}

// What the groups naming one agent collect while the file is read.
struct Collected {
  std::vector<RobotsRule> rules;
  std::optional<double> delay;
  std::vector<RobotsCleanParam> clean_params;
  bool any = false;
};

void add_delay(Collected& c, std::optional<double> d) {
  if (d && (!c.delay || *d > *c.delay)) c.delay = d;
}

void merge_into(Collected& to, const Collected& group) {
  to.any = true;
  to.rules.insert(to.rules.end(), group.rules.begin(), group.rules.end());
  add_delay(to, group.delay);
  to.clean_params.insert(to.clean_params.end(), group.clean_params.begin(), group.clean_params.end());
}

// RFC 9309 2.2.1: "*" names every crawler. Beyond the letter, a "*"
// followed by white space and more text ("* # all", "* bots") does too.
bool names_everyone(std::string_view value) {
  return value.starts_with('*') && (value.size() == 1 || is_blank(value[1]));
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
  // Beyond the RFC's letter: a UTF-8 byte-order mark (editors write one)
  // would otherwise turn the first key into an unknown one.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  // RFC 9309 2.2: a group is one or more user-agent lines followed by
  // rules; only allow and disallow lines are its rules, so a user-agent
  // line after one of them opens the next group. Every other record
  // (sitemap, crawl-delay, clean-param, host, unknown keys; 2.2.4) neither
  // opens nor ends a group: user-agent lines on either side of it name one
  // group, and what follows it still belongs to the group it stands in.
  Collected ours, star, group;
  bool group_ours = false, group_star = false, in_rules = false, seen_agent = false;
  const auto end_group = [&] {
    if (group_ours) merge_into(ours, group);
    if (group_star) merge_into(star, group);
    group = Collected{};
    group_ours = group_star = false;
  };

  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;

    line = line.substr(0, line.find('#'));  // RFC 9309 2.2: comments
    const std::optional<Record> record = record_of(line);
    if (!record) continue;
    const std::string_view value = record->value;

    switch (record->key) {
      case Key::UserAgent: {
        if (in_rules) {
          end_group();
          in_rules = false;
        }
        seen_agent = true;
        const std::string_view token = product_token_of(value);
        if (names_everyone(value)) {
          group_star = true;
        } else if (!token.empty() && equals_nocase(token, product_token)) {
          group_ours = true;
        }
        break;
      }
      case Key::Allow:
      case Key::Disallow: {
        if (!seen_agent) break;  // rules before any group apply to nobody
        in_rules = true;
        // RFC 9309 2.2.2: an empty rule matches nothing.
        if (value.empty()) break;
        group.rules.push_back({record->key == Key::Allow, robots_normalise(value)});
        break;
      }
      case Key::CrawlDelay:
        if (seen_agent) add_delay(group, parse_delay(value));
        break;
      case Key::CleanParam:
        if (!seen_agent) break;
        if (auto clean = parse_clean_param(value)) group.clean_params.push_back(std::move(*clean));
        break;
      case Key::Sitemap:
        // Not part of any group: read wherever it stands (2.2.4).
        if (!value.empty()) result.m_sitemaps.emplace_back(value);
        break;
      case Key::Other:
        break;
    }
  }
  end_group();

  Collected& chosen = ours.any ? ours : star;
  result.m_rules = std::move(chosen.rules);
  result.m_crawl_delay = chosen.delay;
  result.m_clean_params = std::move(chosen.clean_params);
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
