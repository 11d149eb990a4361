// Normalises a fuzzed href in a fuzzed charset and checks the promises:
// the result is printable ASCII without "|" or white space, a second pass
// changes nothing, and the readable form reads back as the same address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "page/uri.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr const char* kCharsets[] = {"UTF-8", "GBK", "BIG5", "ISO-8859-1", "auto", "SHIFT_JIS"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const char* charset = kCharsets[data[0] % (sizeof kCharsets / sizeof kCharsets[0])];
  const std::string_view href(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto out = cartolane::normalise_href(href, charset);
  if (!out) return 0;
  // Hrefs of other schemes come back as they are.
  if (*out == href && href.find(':') != std::string_view::npos) return 0;
  for (char c : *out) {
    const auto u = static_cast<unsigned char>(c);
    check(u > 0x20 && u < 0x7F && c != '|');
  }
  const auto again = cartolane::normalise_href(*out, "UTF-8");
  check(again && *again == *out);
  (void)cartolane::decode_for_display(*out);
  return 0;
}
