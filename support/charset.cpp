// Display conversion to UTF-8 with glibc's iconv.
#include "support/charset.hpp"

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>

#include "support/text.hpp"

namespace cartolane {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The iconv name for a charset setting. GB2312 and GBK pages routinely use
// characters only their supersets define, so all three read as GB18030.
std::string iconv_name(std::string_view charset) {
  while (!charset.empty() && (charset.front() == ' ' || charset.front() == '\t')) charset.remove_prefix(1);
  while (!charset.empty() && (charset.back() == ' ' || charset.back() == '\t')) charset.remove_suffix(1);
  if (equals_nocase(charset, "GB2312") || equals_nocase(charset, "GBK") ||
      equals_nocase(charset, "GB18030")) {
    return "GB18030";
  }
  if (equals_nocase(charset, "UTF-8") || equals_nocase(charset, "UTF8")) return "UTF-8";
  if (equals_nocase(charset, "BIG5")) return "BIG5";
  if (equals_nocase(charset, "ISO-8859-1")) return "ISO-8859-1";
  return std::string(charset);
}

struct Converter {
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  Converter() = default;
  explicit Converter(iconv_t c) : cd(c) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (valid()) iconv_close(cd);
  }
  bool valid() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// One descriptor per charset and thread: iconv_open is costly and an
// iconv_t must not be shared between threads while it converts.
Converter& converter_for(const std::string& name) {
  thread_local std::map<std::string, std::unique_ptr<Converter>> cache;
  auto& slot = cache[name];
  if (!slot) {
    iconv_t cd = name.empty() ? reinterpret_cast<iconv_t>(-1) : iconv_open("UTF-8", name.c_str());
    slot = std::make_unique<Converter>(cd);
  }
  return *slot;
}

// Without a converter ASCII still reads; every other byte is unreadable.
std::string replace_non_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
    } else {
      out.append(kReplacement);
    }
  }
  return out;
}

}  // namespace

std::string to_display_utf8(std::string_view text, std::string_view charset) {
  if (text.empty()) return {};
  Converter& conv = converter_for(iconv_name(charset));
  if (!conv.valid()) return replace_non_ascii(text);

  iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
  std::string out;
  out.resize(text.size() * 2 + 16);
  char* in = const_cast<char*>(text.data());  // iconv's signature; the input is not written
  std::size_t in_left = text.size();
  std::size_t used = 0;
  while (in_left > 0) {
    char* dst = out.data() + used;
    std::size_t out_left = out.size() - used;
    const std::size_t rc = iconv(conv.cd, &in, &in_left, &dst, &out_left);
    used = out.size() - out_left;
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ (an invalid sequence) or EINVAL (a sequence cut at the end):
    // one replacement character for the first byte, then go on behind it.
    out.resize(used);
    out.append(kReplacement);
    out.resize(out.size() + in_left * 2 + 16);
    used += kReplacement.size();
    ++in;
    --in_left;
    iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush a stateful encoding's pending output.
  for (;;) {
    char* dst = out.data() + used;
    std::size_t out_left = out.size() - used;
    const std::size_t rc = iconv(conv.cd, nullptr, nullptr, &dst, &out_left);
    used = out.size() - out_left;
    if (rc != static_cast<std::size_t>(-1) || errno != E2BIG) break;
    out.resize(out.size() * 2 + 16);
  }
  out.resize(used);
  return out;
}

}  // namespace cartolane
