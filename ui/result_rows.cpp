// Reading records and decoding addresses for the found-pages table.
#include "ui/result_rows.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "page/uri.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

constexpr std::string_view kSeparator = "||";

// The length of the UTF-8 sequence that starts with lead; 0 when lead
// cannot start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool valid_sequence(const unsigned char* b, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    if ((b[i] & 0xC0) != 0x80) return false;
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (n == 3 && b[0] == 0xE0 && b[1] < 0xA0) return false;
  if (n == 3 && b[0] == 0xED && b[1] >= 0xA0) return false;
  if (n == 4 && b[0] == 0xF0 && b[1] < 0x90) return false;
  if (n == 4 && b[0] == 0xF4 && b[1] >= 0x90) return false;
  return true;
}

// ASCII that an escape keeps: decoding it could change what the address
// means or how it reads (controls, space, delimiters, the escape sign).
bool keep_escaped(unsigned char c) {
  return c < 0x21 || c == 0x7F || std::strchr("%/?#[]@!$&'()*+,;=:\"<>\\^`{|}", c) != nullptr;
}

}  // namespace

std::optional<ResultRow> read_result_line(std::string_view line) {
  const std::size_t first = line.find(kSeparator);
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view level_text = line.substr(0, first);
  ResultRow row;
  const auto [end, ec] = std::from_chars(level_text.data(), level_text.data() + level_text.size(), row.level);
  if (ec != std::errc() || end != level_text.data() + level_text.size()) return std::nullopt;
  std::string_view rest = line.substr(first + kSeparator.size());
  const std::size_t second = rest.find(kSeparator);
  row.address = std::string(rest.substr(0, second));
  if (second != std::string_view::npos) row.title = std::string(rest.substr(second + kSeparator.size()));
  if (row.address.empty()) return std::nullopt;
  return row;
}

namespace {

std::string decode_escapes_for_display(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  std::size_t i = 0;
  while (i < address.size()) {
    if (percent_escape_at(address, i) < 0) {
      out.push_back(address[i]);
      ++i;
      continue;
    }
    // Gather one character's worth of escapes and decode it only when the
    // bytes are a whole, valid UTF-8 character.
    const auto byte_at = [&](std::size_t at) { return percent_escape_at(address, at); };
    unsigned char bytes[4];
    bytes[0] = static_cast<unsigned char>(byte_at(i));
    const std::size_t n = sequence_length(bytes[0]);
    bool ok = n > 0;
    for (std::size_t k = 1; ok && k < n; ++k) {
      const int b = byte_at(i + 3 * k);
      ok = b >= 0;
      if (ok) bytes[k] = static_cast<unsigned char>(b);
    }
    ok = ok && valid_sequence(bytes, n) && !(n == 1 && keep_escaped(bytes[0]));
    // C1 controls (U+0080..U+009F) stay escaped too.
    ok = ok && !(n == 2 && bytes[0] == 0xC2 && bytes[1] < 0xA0);
    if (!ok) {
      out.append(address.substr(i, 3));
      i += 3;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes), n);
    i += 3 * n;
  }
  return out;
}

}  // namespace

std::string decode_address_for_display(std::string_view address) {
  // The host of an international name is shown in its own letters; the
  // rest is decoded character by character.
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return decode_escapes_for_display(address);
  const std::size_t authority_end = std::min(address.find_first_of("/?#", scheme_end + 3), address.size());
  return decode_for_display(address.substr(0, authority_end)) +
         decode_escapes_for_display(address.substr(authority_end));
}

}  // namespace cartolane
