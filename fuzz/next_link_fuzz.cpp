// Walks a fuzzed page with next_link and checks what every call promises.
// The first two bytes pick the text and href capacities.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "page/link_extract.hpp"
#include "support/text.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::size_t pick_size(std::uint8_t b) {
  return (b & 0x80) != 0 ? cartolane::kAnchorTextSize : b % 40;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t text_size = pick_size(data[0]);
  const std::size_t href_size = pick_size(data[1]);
  const std::string_view html(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string text, href;
  std::size_t pos = 0;
  while (true) {
    const std::size_t next = cartolane::next_link(html, pos, text, href, text_size, href_size);
    if (next == cartolane::kNoMoreLinks) {
      check(text.empty() && href.empty());
      break;
    }
    // Strictly forward, right behind an "<a" in any case.
    check(next > pos && next >= 2 && next <= html.size());
    check(html[next - 2] == '<' && (html[next - 1] | 0x20) == 'a');
    check(text.size() <= (text_size == 0 ? 0 : text_size - 1));
    check(href.size() <= (href_size == 0 ? 0 : href_size - 1));
    check(text.find('\0') == std::string::npos && href.find('\0') == std::string::npos);
    for (char c : href) check(!cartolane::is_ascii_space(c));
    pos = next;
  }
  return 0;
}
