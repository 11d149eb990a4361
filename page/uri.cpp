#include "page/uri.hpp"

#include <idn2.h>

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
// would let the record separator "||" into a record.
bool must_escape(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`':
    case '{': case '|': case '}': case '[': case ']':
      return true;
    default:
      return false;
  }
}

// Percent-encodes bytes; escapes present stay (hex upper-cased), a "%"
// that starts none becomes %25.
void append_escaped(std::string& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '%') {
      if (const int escaped = percent_escape_at(bytes, i); escaped >= 0) {
        append_percent_escape(out, static_cast<unsigned char>(escaped));
        i += 2;
      } else {
        out.append("%25");
      }
    } else if (must_escape(c)) {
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

// RFC 1123 host names, IPv4 literals and bracketed IPv6 literals.
bool valid_ascii_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!is_hex_digit(c) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : host) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> host_to_ascii(std::string_view host) {
  std::string h = host.find('%') == std::string_view::npos ? std::string(host) : percent_decode(host);
  if (h.find('\0') != std::string::npos) return std::nullopt;  // no host name holds one
  bool ascii = true;
  for (char c : h) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    h = lower_ascii(h);
    if (!valid_ascii_host(h)) return std::nullopt;
    return h;
  }
  char* out = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(h.c_str()),
                                reinterpret_cast<std::uint8_t**>(&out), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  IdnString owned(out);
  if (rc != IDN2_OK || !owned) return std::nullopt;
  std::string result = lower_ascii(owned.get());
  if (!valid_ascii_host(result)) return std::nullopt;
  return result;
}

std::optional<std::string> normalise_href(std::string_view raw, std::string_view charset) {
  // Read in the page's charset first: a GBK trail byte may be "\" or "|".
  const std::string href = to_utf8(raw, charset);
  std::string_view rest = href;
  std::string out;
  out.reserve(href.size() + href.size() / 2);

  const std::size_t first = rest.find_first_of(":/?#\\");
  if (first != std::string_view::npos && rest[first] == ':' && is_scheme(rest.substr(0, first))) {
    const std::string_view scheme = rest.substr(0, first);
    if (!equals_nocase(scheme, "http") && !equals_nocase(scheme, "https")) return std::string(raw);
    out.append(scheme);
    out.push_back(':');
    rest.remove_prefix(first + 1);
  }
  const auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.find_first_of("/?#\\"), rest.size());
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    out.append("//");
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      append_escaped(out, authority.substr(0, at));
      out.push_back('@');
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
    append_escaped(out, from_utf8(before_fragment.substr(q + 1), charset));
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
