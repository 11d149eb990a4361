#include "page/uri.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "support/charset.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {


bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using IdnString = std::unique_ptr<char, FreeDeleter>;

bool is_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return false;
  for (char c : s) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Bytes an address never holds raw: RFC 3986 allows none of them, and "|"
// would let the record separator "||" into a record. The URL Standard
// leaves "\^|[]" raw in a path; we write them escaped, so a path never
// holds what RFC 3986 forbids there.
bool must_escape_in_path(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`':
    case '{': case '|': case '}': case '[': case ']':
      return true;
    default:
      return false;
  }
}

// The URL Standard's special-query set ("'" included, "[" and "]" left raw,
// as in "a[]=1"), plus the bytes we always escape ("\^`{|}").
bool must_escape_in_query(unsigned char c) {
  if (c == '[' || c == ']') return false;
  return c == '\'' || must_escape_in_path(c);
}

enum class Part { Path, Query };

// Percent-encodes bytes; escapes present stay (hex upper-cased, where a
// browser keeps their case), a "%" that starts none becomes %25 (a browser
// sends it raw, which no server reads alike).
void append_escaped(std::string& out, std::string_view bytes, Part part = Part::Path) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '%') {
      if (const int escaped = percent_escape_at(bytes, i); escaped >= 0) {
        append_percent_escape(out, static_cast<unsigned char>(escaped));
        i += 2;
      } else {
        out.append("%25");
      }
    } else if (part == Part::Path ? must_escape_in_path(c) : must_escape_in_query(c)) {
      append_percent_escape(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (const int escaped = percent_escape_at(s, i); escaped >= 0) {
      out.push_back(static_cast<char>(escaped));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The host names we fetch: letters, digits, "-", "_" and ".". The URL
// Standard also lets !$&'()*+,;=`{}~ and '"' stand in a domain; no name
// server knows such a name, and a host cannot be percent-escaped as every
// other part of an address is, so we refuse them.
bool valid_domain(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_'; });
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// URL Standard "ends in a number": the last label (a final "." aside) is
// all digits, or "0x" and hex digits.
bool ends_in_number(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  if (std::all_of(last.begin(), last.end(), is_digit)) return true;
  return (last.starts_with("0x") || last.starts_with("0X")) &&
         std::all_of(last.begin() + 2, last.end(), [](char c) { return hex_value(c) >= 0; });
}

// One part of an IPv4 address: decimal, octal behind "0", hex behind "0x".
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  constexpr std::uint64_t kBeyond = std::uint64_t{1} << 33;  // past every valid value; no overflow
  std::uint64_t value = 0;
  for (char c : part) {
    const int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d), kBeyond);
  }
  return value;
}

// URL Standard IPv4 parser: one to four parts ("127.1", "0x7f.1",
// "2130706433"), written as four decimals; none when a part is no number
// or out of range.
std::optional<std::string> parse_ipv4(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::uint64_t numbers[4] = {};
  std::size_t count = 0;
  while (true) {
    if (count == 4) return std::nullopt;
    const std::size_t dot = host.find('.');
    const auto n = ipv4_number(host.substr(0, dot));
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// URL Standard IPv6 parser (the text between the brackets) and serialiser:
// lower-case hex without leading zeros, the first longest run of two or
// more zero pieces written "::", an IPv4 tail written as two pieces.
std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<unsigned, 8> address{};
  std::size_t piece = 0, p = 0;
  int compress = -1;
  const std::size_t n = in.size();
  if (p < n && in[p] == ':') {
    if (p + 1 >= n || in[p + 1] != ':') return std::nullopt;
    p += 2;
    compress = static_cast<int>(++piece);
  }
  while (p < n) {
    if (piece == 8) return std::nullopt;
    if (in[p] == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = static_cast<int>(++piece);
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && p < n && hex_value(in[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (p < n && in[p] == '.') {
      if (length == 0 || piece > 6) return std::nullopt;
      p -= length;
      int seen = 0;
      while (p < n) {
        if (seen > 0) {
          if (in[p] != '.' || seen >= 4) return std::nullopt;
          ++p;
        }
        if (p >= n || !is_digit(in[p])) return std::nullopt;
        int part = -1;
        while (p < n && is_digit(in[p])) {
          if (part == 0) return std::nullopt;  // no leading zeros
          part = (part < 0 ? 0 : part * 10) + (in[p] - '0');
          if (part > 255) return std::nullopt;
          ++p;
        }
        address[piece] = address[piece] * 0x100 + static_cast<unsigned>(part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (p < n && in[p] == ':') {
      if (++p >= n) return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    address[piece++] = value;
  }
  if (compress != -1) {
    std::size_t swaps = piece - static_cast<std::size_t>(compress);
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[static_cast<std::size_t>(compress) + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // The first longest run of zero pieces, when it is longer than one.
  std::size_t best = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      out.append(i == 0 ? "::" : ":");
      i += best_length - 1;
      continue;
    }
    std::string digits;
    unsigned v = address[i];
    do {
      digits.insert(digits.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out.append(digits);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Deviation characters (U+00DF, U+03C2, ZWNJ, ZWJ): the only ones that
// transitional and non-transitional processing map apart.
bool has_deviation(std::string_view utf8) {
  return utf8.find("\xC3\x9F") != std::string_view::npos || utf8.find("\xCF\x82") != std::string_view::npos ||
         utf8.find("\xE2\x80\x8C") != std::string_view::npos || utf8.find("\xE2\x80\x8D") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> host_to_ascii(std::string_view host) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']') || host.size() < 2) return std::nullopt;
    return parse_ipv6(host.substr(1, host.size() - 2));  // zone identifiers ("%25eth0") refused
  }
  std::string h = host.find('%') == std::string_view::npos ? std::string(host) : percent_decode(host);
  if (h.find('\0') != std::string::npos) return std::nullopt;  // no host name holds one
  bool ascii = true;
  for (char c : h) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    h = lower_ascii(h);
  } else {
    // Browsers map hosts by UTS 46 (non-transitional). libidn2's lookup
    // adds IDNA2008's ban on symbols ("☃", which browsers accept); its
    // transitional mode lacks it and maps alike but for the deviations.
    char* out = nullptr;
    const auto* in = reinterpret_cast<const std::uint8_t*>(h.c_str());
    int rc = idn2_lookup_u8(in, reinterpret_cast<std::uint8_t**>(&out), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    IdnString owned(out);
    if (rc == IDN2_DISALLOWED && !has_deviation(h)) {
      out = nullptr;
      rc = idn2_lookup_u8(in, reinterpret_cast<std::uint8_t**>(&out), IDN2_TRANSITIONAL | IDN2_NFC_INPUT);
      owned.reset(out);
    }
    if (rc != IDN2_OK || !owned) return std::nullopt;
    h = lower_ascii(owned.get());
  }
  if (!valid_domain(h)) return std::nullopt;
  // A host whose last label is a number is an IPv4 address or nothing:
  // "0x7f.1" is 127.0.0.1, "1.2.3.08" and "foo.0x4" are refused.
  if (ends_in_number(h)) return parse_ipv4(h);
  return h;
}

std::optional<std::string> normalise_href(std::string_view raw, std::string_view charset) {
  // Read in the page's charset first: a GBK trail byte may be "\" or "|".
  std::string href = to_utf8(raw, charset);
  // URL Standard: C0 controls and spaces at both ends are dropped, tabs
  // and line breaks anywhere removed.
  std::erase_if(href, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  std::string_view rest = href;
  while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= 0x20) rest.remove_prefix(1);
  while (!rest.empty() && static_cast<unsigned char>(rest.back()) <= 0x20) rest.remove_suffix(1);
  std::string out;
  out.reserve(href.size() + href.size() / 2);

  const auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  const std::size_t first = rest.find_first_of(":/?#\\");
  if (first != std::string_view::npos && rest[first] == ':' && is_scheme(rest.substr(0, first))) {
    const std::string_view scheme = rest.substr(0, first);
    if (!equals_nocase(scheme, "http") && !equals_nocase(scheme, "https")) return std::string(raw);
    out.append(scheme);
    out.push_back(':');
    rest.remove_prefix(first + 1);
    // "http:x" and "http:/x" stay as they are: relative on a page of the
    // same scheme, a host otherwise (resolve_link knows the page).
  }
  // Special schemes read "\" as "/" and pass over any further slashes.
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find_first_of("/?#\\"), rest.size());
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    out.append("//");
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view info = authority.substr(0, at);
      // Empty user information is no user information ("http://@h/").
      if (!info.empty() && info != ":") {
        append_escaped(out, info);
        out.push_back('@');
      }
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon);
      for (char c : port.substr(1)) {
        if (!is_digit(c)) return std::nullopt;
      }
    }
    const auto ascii_host = host_to_ascii(host);
    if (!ascii_host) return std::nullopt;
    out.append(*ascii_host);
    out.append(port);
  }

  const std::size_t hash = rest.find('#');
  const std::string_view before_fragment = rest.substr(0, hash);
  const std::size_t q = before_fragment.find('?');
  std::string path(before_fragment.substr(0, q));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  append_escaped(out, path);
  if (q != std::string_view::npos) {
    out.push_back('?');
    append_escaped(out, from_utf8(before_fragment.substr(q + 1), charset), Part::Query);
  }
  if (hash != std::string_view::npos) {
    out.push_back('#');
    append_escaped(out, rest.substr(hash + 1));
  }
  return out;
}

std::string decode_for_display(std::string_view address) {
  std::string out;
  std::string_view rest = address;
  if (const std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
    const std::size_t host_start = sep + 3;
    const std::size_t end = std::min(rest.find_first_of("/?#", host_start), rest.size());
    std::string_view authority = rest.substr(host_start, end - host_start);
    out.append(rest.substr(0, host_start));
    if (find_nocase(authority, "xn--") != std::string_view::npos) {
      std::string_view host = authority, port;
      const std::size_t at = host.rfind('@');
      if (at != std::string_view::npos) host.remove_prefix(at + 1);
      const std::size_t colon = host.rfind(':');
      if (colon != std::string_view::npos) {
        port = host.substr(colon);
        host = host.substr(0, colon);
      }
      char* unicode = nullptr;
      const int rc = idn2_to_unicode_8z8z(std::string(host).c_str(), &unicode, 0);
      IdnString owned(unicode);
      out.append(authority.substr(0, at == std::string_view::npos ? 0 : at + 1));
      out.append(rc == IDN2_OK && owned ? std::string_view(owned.get()) : host);
      out.append(port);
    } else {
      out.append(authority);
    }
    rest.remove_prefix(end);
  }
  // Escapes of bytes beyond ASCII decoded; those of ASCII kept.
  std::string decoded;
  decoded.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (const int escaped = percent_escape_at(rest, i); escaped >= 0x80) {
      decoded.push_back(static_cast<char>(escaped));
      i += 2;
    } else {
      decoded.push_back(rest[i]);
    }
  }
  if (to_utf8(decoded, "UTF-8") == decoded) {
    out.append(decoded);
  } else {
    out.append(rest);
  }
  return out;
}

}  // namespace cartolane
