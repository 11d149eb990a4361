// Scans a fuzzed page head and its header lines and checks what every
// function promises. The first byte picks the charset a title is read in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "page/head_scan.hpp"

namespace {

// Aborting makes libFuzzer record the input as a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

// Space, tab, LF, FF and CR are the five characters counted here. Vertical tab is not among them.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Whether text is valid UTF-8; counts its code points.
bool valid_utf8(std::string_view text, std::size_t& chars) {
  chars = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // n is the sequence length taken from the lead byte. Continuation bytes, 0xC0, 0xC1 and 0xF5
    // to 0xFF all give 0 and are rejected. Starting two-byte leads at 0xC2 already excludes
    // two-byte overlong forms.
    std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    // 0x7F >> n keeps the lead byte's payload bits: 0x1F for n = 2, 0x0F for 3 and 0x07 for 4.
    unsigned long cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects overlong three- and four-byte forms, code points beyond U+10FFFF and UTF-16
    // surrogates.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n;
    ++chars;
  }
  return true;
}

constexpr const char* kCharsets[] = {"UTF-8", "GBK", "BIG5", "ISO-8859-1", "auto", "SHIFT_JIS", "no-such"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The index is data[0] % 7. Example: a first byte of 9 gives "GBK".
  const char* charset = kCharsets[data[0] % (sizeof kCharsets / sizeof kCharsets[0])];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const cartolane::HeadFacts f = cartolane::scan_head(text);
  check(f.title_raw.size() <= cartolane::kTitleRawMax);
  check(f.has_title || f.title_raw.empty());
  for (const std::string* href : {&f.base_href, &f.canonical}) {
    for (char c : *href) check(!is_space(c) && c != '\0');
  }
  std::size_t chars = 0;
  const std::string title = cartolane::make_title(f.title_raw, charset);
  check(valid_utf8(title, chars) && chars <= cartolane::kTitleMaxChars);
  check(title.empty() || (!is_space(title.front()) && !is_space(title.back())));
  // make_title is also run on the whole input, not only the scanned title, and must still give
  // bounded valid UTF-8. chars is reset inside valid_utf8, so reusing it is harmless.
  const std::string whole = cartolane::make_title(text, charset);
  check(valid_utf8(whole, chars) && chars <= cartolane::kTitleMaxChars);

  (void)cartolane::parse_x_robots_tag(text);
  for (char c : cartolane::canonical_from_link_header(text)) check(!is_space(c));
  check(cartolane::charset_from_content_type(text).size() <= text.size());
  return 0;
}
