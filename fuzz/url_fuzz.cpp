// parse_url, split_url and resolve_link on fuzzed addresses. The input is the page,
// a line feed, and the href; the first byte picks the output capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "page/url.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t out_size = (data[0] & 0x80) != 0 ? cartolane::kResolveSize : data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = input.find('\n');
  const std::string_view page = input.substr(0, cut);
  const std::string_view href = cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);

  std::string host = "untouched", path = "untouched";
  int port = -1;
  if (cartolane::parse_url(page, &host, &port, &path) == 1) {
    check(host.size() <= cartolane::kHostMax);
    check(!path.empty() && path.size() <= cartolane::kUrlMax);
  } else {
    check(host == "untouched" && path == "untouched" && port == cartolane::kDefaultPort);
  }

  std::string out = "untouched";
  if (cartolane::resolve_link(page, href, out, out_size) == 0) {
    check(out == "untouched");
    return 0;
  }
  check(out_size > 0 && out.size() <= out_size - 1);
  const std::string_view scheme = std::string_view(out).starts_with("https") ? "https://" : "http://";
  check(scheme.substr(0, out.size()) == std::string_view(out).substr(0, scheme.size()));
  check(out.find('#') == std::string::npos);
  if (out.size() < out_size - 1 && out.size() < cartolane::kUrlMax) {
    // A result that was not cut is its own resolution, and an http or
    // https address that splits.
    check(out.size() > scheme.size() && out.find('/', scheme.size()) != std::string::npos);
    check(cartolane::split_url(out).has_value());
    std::string again;
    check(cartolane::resolve_link(out, "", again, cartolane::kResolveSize) == 1);
    check(again == out);
    check(cartolane::parse_url(out, nullptr, nullptr, nullptr) == 1);
  }
  return 0;
}
