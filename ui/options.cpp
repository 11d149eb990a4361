// Option checks shared by the window and the command line.
#include "ui/options.hpp"

#include <climits>
#include <cstdio>
#include <optional>

#include "crawl/scope.hpp"
#include "net/tls.hpp"
#include "support/charset.hpp"
#include "support/language.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

// The message and the refused value; control bytes in the value are shown
// as \xNN so that the message stays one readable line.
std::string with_value(const char* text, std::string_view value) {
  std::string shown;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown.push_back(c);
    }
  }
  return std::string(text) + " '" + shown + "'";
}

void check_range(std::vector<std::string>& problems, std::string_view value, int min, int max,
                 const char* chinese, const char* english) {
  const auto n = read_decimal(value);
  if (n && *n >= min && *n <= max) return;
  problems.push_back(with_value(pick(chinese, english), value) + " (" + std::to_string(min) + " - " +
                     std::to_string(max) + ")");
}

template <std::size_t N>
bool one_of(std::string_view value, const std::string_view (&choices)[N]) {
  for (std::string_view c : choices) {
    if (value == c) return true;
  }
  return false;
}

bool printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

bool one_line(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

std::optional<int> read_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(negative ? -value : value);
}

// Known as the crawl reads it, so every label a page may use is accepted.
bool charset_known(std::string_view charset) {
  return printable_ascii(charset) && !charset_from_label(charset).empty();
}

std::vector<std::string> option_problems(const WindowSnapshot& v) {
  std::vector<std::string> problems;
  check_range(problems, v.threads, kMinThreads, kMaxThreads, "线程数不在范围内：", "threads out of range:");
  check_range(problems, v.link_depth, kMinDepth, kMaxDepth, "链接深度不在范围内：", "link depth out of range:");
  check_range(problems, v.urls_per_page, kMinUrlsPerPage, kMaxUrlsPerPage, "每页链接数不在范围内：",
              "addresses per page out of range:");
  check_range(problems, v.max_pages, 0, kMaxPagesLimit, "最多页面数不在范围内：", "maximum pages out of range:");
  check_range(problems, v.timeout_seconds, kMinTimeoutSeconds, kMaxTimeoutSeconds, "超时秒数不在范围内：",
              "time-out out of range:");
  if (!charset_known(v.charset)) {
    problems.push_back(with_value(pick("未知的网站编码：", "unknown character set:"), v.charset));
  }
  if (v.user_agent.size() > kMaxUserAgent || !printable_ascii(v.user_agent)) {
    problems.push_back(with_value(
        pick("User-Agent 只能是不超过255个可打印ASCII字符：", "the User-Agent must be at most 255 printable ASCII characters:"),
        v.user_agent));
  }
  if (!v.ca_file.empty()) {
    const std::string why = ca_file_problem(v.ca_file);
    if (!why.empty()) {
      problems.push_back(with_value(pick("CA证书文件不可用：", "CA file cannot be used:"), v.ca_file) + " (" + why + ")");
    }
  }
  if (!one_of(v.titles, kTitleChoices)) {
    problems.push_back(with_value(pick("标题来源只能是 page 或 link：", "titles must be page or link:"), v.titles));
  }
  if (!one_of(v.lastmod, kLastmodChoices)) {
    problems.push_back(
        with_value(pick("lastmod 只能是 server、run 或 none：", "lastmod must be server, run or none:"), v.lastmod));
  }
  if (!v.language.empty() && !language_from_name(v.language)) {
    problems.push_back(with_value(pick("语言只能是 zh 或 en：", "language must be zh or en:"), v.language));
  }
  for (const auto* list : {&v.include_patterns, &v.exclude_patterns}) {
    for (const std::string& pattern : *list) {
      std::string fault;
      if (pattern.empty() || pattern.size() > kMaxPattern || !one_line(pattern)) {
        problems.push_back(with_value(pick("无效的地址模式：", "invalid address pattern:"), pattern));
      } else if (!AddressPattern::compile(pattern, &fault)) {
        problems.push_back(with_value(pick("无效的地址模式：", "invalid address pattern:"), pattern) + " (" + fault + ")");
      }
    }
  }
  return problems;
}

}  // namespace cartolane
