// Charset conversion to and from UTF-8 with glibc's iconv.
#include "support/charset.hpp"

#include <algorithm>

#include <iconv.h>

#include <cerrno>
#include <map>
#include <memory>

#include "support/text.hpp"

namespace cartolane {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
// Converters kept per thread; a crawl meets a handful of charsets, so past
// this many the cache is emptied rather than grown by what sites name.
constexpr std::size_t kConverterCacheMax = 32;

std::string_view trim_label(std::string_view s) {
  const auto droppable = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '"' || c == '\'';
  };
  while (!s.empty() && droppable(s.front())) s.remove_prefix(1);
  while (!s.empty() && droppable(s.back())) s.remove_suffix(1);
  return s;
}

// The iconv name for a charset setting. GB2312 and GBK pages routinely use
// characters only their supersets define, so all three read as GB18030.
std::string iconv_name(std::string_view charset) {
  charset = trim_label(charset);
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

// One descriptor per direction, charset and thread: iconv_open is costly
// and an iconv_t must not be shared between threads while it converts.
Converter& converter_for(const std::string& to, const std::string& from) {
  thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<Converter>> cache;
  if (cache.size() >= kConverterCacheMax) cache.clear();
  auto& slot = cache[{to, from}];
  if (!slot) {
    iconv_t cd = (to.empty() || from.empty()) ? reinterpret_cast<iconv_t>(-1)
                                              : iconv_open(to.c_str(), from.c_str());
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

// Runs conv over text; on an invalid or cut input sequence on_bad is called
// with the output so far and the rest of the input, and returns how many
// input bytes it consumed (at least 1).
template <typename OnBad>
std::string convert(Converter& conv, std::string_view text, OnBad on_bad) {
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
    // EILSEQ (an invalid or unmappable sequence) or EINVAL (a sequence cut
    // at the end): the caller writes what stands for it, then go on behind it.
    out.resize(used);
    const std::size_t skip = std::min(on_bad(out, std::string_view(in, in_left)), in_left);
    used = out.size();
    out.resize(out.size() + in_left * 2 + 16);
    in += skip;
    in_left -= skip;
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


// The length of the UTF-8 sequence a lead byte opens and its code point;
// 0 when text does not start with a valid sequence.
std::size_t utf8_sequence(std::string_view text, unsigned long& cp) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t n = 0;
  if (b0 < 0x80) { cp = b0; return 1; }
  if (b0 >= 0xC2 && b0 <= 0xDF) { n = 2; cp = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { n = 3; cp = b0 & 0x0F; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { n = 4; cp = b0 & 0x07; }
  else return 0;
  if (text.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// UTF-8 checked strictly (glibc's iconv lets old 5- and 6-byte forms pass):
// each byte that starts no valid sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned long cp = 0;
    const std::size_t n = utf8_sequence(text.substr(i), cp);
    if (n == 0) {
      out.append(kReplacement);
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// The length a lead byte announces; 0 for a byte that opens no sequence.
std::size_t utf8_lead_length(unsigned char b0) {
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return 2;
  if (b0 >= 0xE0 && b0 <= 0xEF) return 3;
  if (b0 >= 0xF0 && b0 <= 0xF4) return 4;
  return 0;
}

std::string to_utf8_named(std::string_view text, const std::string& name) {
  if (text.empty()) return {};
  if (name == "UTF-8") return valid_utf8(text);
  Converter& conv = converter_for("UTF-8", name);
  if (!conv.valid()) return replace_non_ascii(text);
  return valid_utf8(convert(conv, text, [](std::string& out, std::string_view) {
    out.append(kReplacement);
    return std::size_t{1};
  }));
}

bool label_chars_ok(std::string_view label) {
  if (label.empty() || label.size() > kCharsetLabelMax) return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string to_display_utf8(std::string_view text, std::string_view charset) {
  return to_utf8_named(text, iconv_name(charset));
}

std::string to_utf8(std::string_view text, std::string_view charset) {
  const std::string name = charset_from_label(charset);
  return to_utf8_named(text, name.empty() && trim_label(charset).empty() ? "UTF-8" : name);
}

std::string from_utf8(std::string_view text, std::string_view charset) {
  const std::string name = charset_from_label(charset);
  if (text.empty() || name.empty() || name == "UTF-8") return std::string(text);
  Converter& conv = converter_for(name, "UTF-8");
  if (!conv.valid()) return std::string(text);
  return convert(conv, text, [](std::string& out, std::string_view rest) {
    unsigned long cp = 0;
    const std::size_t n = utf8_sequence(rest, cp);
    if (n == 0) {
      out.push_back('?');
      return std::size_t{1};
    }
    out += "%26%23" + std::to_string(cp) + "%3B";
    return n;
  });
}

std::string charset_from_label(std::string_view label) {
  label = trim_label(label);
  if (equals_nocase(label, kCharsetAuto) || equals_nocase(label, "utf-8") || equals_nocase(label, "utf8") ||
      equals_nocase(label, "unicode-1-1-utf-8")) {
    return "UTF-8";
  }
  if (equals_nocase(label, "gb2312") || equals_nocase(label, "gbk") || equals_nocase(label, "x-gbk") ||
      equals_nocase(label, "gb18030") || equals_nocase(label, "cp936") || equals_nocase(label, "chinese")) {
    return "GB18030";
  }
  if (equals_nocase(label, "big5") || equals_nocase(label, "big5-hkscs") || equals_nocase(label, "x-x-big5")) {
    return "BIG5-HKSCS";
  }
  // Browsers read these labels as windows-1252, a superset.
  if (equals_nocase(label, "iso-8859-1") || equals_nocase(label, "latin1") ||
      equals_nocase(label, "us-ascii") || equals_nocase(label, "ascii") || equals_nocase(label, "iso8859-1")) {
    return "WINDOWS-1252";
  }
  if (!label_chars_ok(label)) return {};
  std::string name;
  for (char c : label) name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  return converter_for("UTF-8", name).valid() ? name : std::string{};
}

std::string_view bom_charset(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) return "UTF-8";
  if (body.starts_with("\xFE\xFF")) return "UTF-16BE";
  if (body.starts_with("\xFF\xFE")) return "UTF-16LE";
  return {};
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned long cp = 0;
    const std::string_view rest = text.substr(i);
    const std::size_t n = utf8_sequence(rest, cp);
    if (n > 0) {
      i += n;
      continue;
    }
    // A body cut at the page limit may end inside a character.
    const std::size_t want = utf8_lead_length(static_cast<unsigned char>(rest[0]));
    if (want <= 1 || rest.size() >= want) return false;
    for (std::size_t k = 1; k < rest.size(); ++k) {
      if ((static_cast<unsigned char>(rest[k]) & 0xC0) != 0x80) return false;
    }
    return true;
  }
  return true;
}

std::string choose_page_charset(std::string_view body, std::string_view header_charset,
                                std::string_view meta_charset, std::string_view setting) {
  if (const std::string_view bom = bom_charset(body); !bom.empty()) return std::string(bom);
  if (std::string name = charset_from_label(header_charset); !name.empty()) return name;
  if (std::string name = charset_from_label(meta_charset); !name.empty()) {
    return name.starts_with("UTF-16") ? std::string("UTF-8") : name;
  }
  // Non-ASCII bytes that are valid UTF-8 are almost never meant as anything
  // else, while a GBK or Big5 page is rarely valid UTF-8. An ASCII page keeps
  // the setting: it decides how a query's "&#N;" is sent.
  const bool ascii = std::all_of(body.begin(), body.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && is_utf8(body)) return "UTF-8";
  std::string name = charset_from_label(setting);
  return name.empty() ? std::string("UTF-8") : name;
}

}  // namespace cartolane
