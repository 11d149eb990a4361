/*
 * Decodes HTML character references in one pass. decode_references copies the text up to each "&".
 * After "&#" it reads a numeric reference through read_numeric_reference; otherwise it matches the
 * letters and digits after the "&" against lookup, longest prefix first. Each decoded code point
 * goes to the caller's writer. lookup searches the Latin-1 name array, where a name's index gives
 * its code point from U+00A0, and then the table of other names. Only constant tables are shared
 * between calls.
 */
#include "page/char_refs.hpp"

#include <array>

namespace cartolane {

namespace {

// ASCII only, so the bytes of a UTF-8 sequence never extend a name.
bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Latin-1's references, U+00A0 onwards in order; browsers also read them
// without the ";".
constexpr std::array<std::string_view, 96> kLatin1Names = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
    "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
    "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
    "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// One table entry, and also lookup's result. A cp of 0 means no match; no entry maps to 0.
struct NamedChar {
  std::string_view name;
  unsigned long cp;
  bool legacy;  // also read without the ";"
};

constexpr NamedChar kOtherNames[] = {
    {"amp", '&', true},        {"lt", '<', true},         {"gt", '>', true},         {"quot", '"', true},
    {"apos", '\'', false},     {"AMP", '&', true},        {"LT", '<', true},         {"GT", '>', true},
    {"QUOT", '"', true},       {"ndash", 0x2013, false},  {"mdash", 0x2014, false},  {"lsquo", 0x2018, false},
    {"rsquo", 0x2019, false},  {"sbquo", 0x201A, false},  {"ldquo", 0x201C, false},  {"rdquo", 0x201D, false},
    {"bdquo", 0x201E, false},  {"dagger", 0x2020, false}, {"Dagger", 0x2021, false}, {"bull", 0x2022, false},
    {"hellip", 0x2026, false}, {"permil", 0x2030, false}, {"prime", 0x2032, false},  {"lsaquo", 0x2039, false},
    {"rsaquo", 0x203A, false}, {"euro", 0x20AC, false},   {"trade", 0x2122, false},  {"larr", 0x2190, false},
    {"uarr", 0x2191, false},   {"rarr", 0x2192, false},   {"darr", 0x2193, false},   {"harr", 0x2194, false},
    {"ensp", 0x2002, false},   {"emsp", 0x2003, false},   {"thinsp", 0x2009, false}, {"zwnj", 0x200C, false},
    {"zwj", 0x200D, false},    {"OElig", 0x152, false},   {"oelig", 0x153, false},   {"Scaron", 0x160, false},
    {"scaron", 0x161, false},  {"Yuml", 0x178, false},    {"circ", 0x2C6, false},    {"tilde", 0x2DC, false},
};

// No name of the table is longer than six letters: looking at eight finds
// the longest one that starts at an "&".
constexpr std::size_t kLongestName = 8;

// The character a name stands for, or 0 when the table has none.
NamedChar lookup(std::string_view name) {
  for (std::size_t k = 0; k < kLatin1Names.size(); ++k) {
    // The name's position gives its code point: "copy" at index 9 is 0xA0 + 9 = U+00A9. Every
    // Latin-1 name is legacy.
    if (kLatin1Names[k] == name) return {name, 0xA0 + k, true};
  }
  for (const NamedChar& n : kOtherNames) {
    if (n.name == name) return n;
  }
  return {name, 0, false};
}

}  // namespace

std::string decode_references(std::string_view s, ReferenceContext context, CodePointWriter write) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, amp - i));
    // i now points just past the "&". Each path below either consumes a whole reference or writes
    // the "&" alone, so the loop always advances.
    i = amp + 1;
    if (i < s.size() && s[i] == '#') {
      unsigned long cp = 0;
      const std::size_t end = read_numeric_reference(s, i + 1, cp);
      if (end == i + 1) {  // "&#" or "&#x" without digits: as written
        out.push_back('&');
        continue;
      }
      write(out, cp);
      i = end;
      continue;
    }
    std::size_t name_end = i;
    while (name_end < s.size() && name_end - i < kLongestName && is_alnum(s[name_end])) ++name_end;
    bool decoded = false;
    for (std::size_t len = name_end - i; len > 0 && !decoded; --len) {
      const NamedChar named = lookup(s.substr(i, len));
      // A name that is not in the tables: try one letter shorter.
      if (named.cp == 0) continue;
      const std::size_t after = i + len;
      if (after < s.size() && s[after] == ';') {
        write(out, named.cp);
        i = after + 1;
        decoded = true;
      } else if (named.legacy) {
        // HTML: in an attribute value a legacy name followed by "=" or a
        // letter or digit is no reference.
        if (context == ReferenceContext::Attribute && after < s.size() && (s[after] == '=' || is_alnum(s[after]))) {
          // break also abandons every shorter prefix, so "a=1&copy2" in an attribute keeps its
          // "&copy" as written. A non-legacy name without ";" matches neither branch and falls
          // through to shorter prefixes.
          break;
        }
        write(out, named.cp);
        i = after;
        decoded = true;
      }
    }
    // Only the "&" is written. i stays just past it, so the name's letters are copied as plain
    // text on the next pass.
    if (!decoded) out.push_back('&');
  }
  return out;
}

}  // namespace cartolane
