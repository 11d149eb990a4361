// Option checks shared by the window and the command line.
#include "ui/options.hpp"

#include <climits>
#include <optional>

#include "crawl/scope.hpp"
#include "net/tls.hpp"
#include "support/charset.hpp"
#include "support/language.hpp"
#include "support/text.hpp"
#include "ui/settings_table.hpp"

namespace cartolane {

namespace {

bool printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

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
  SettingValues values;
  values.window = v;
  return table_problems(values);
}

}  // namespace cartolane
