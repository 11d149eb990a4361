// Character references ("&amp;", "&#38;", "&#x26;", "&eacute;"): one
// decoder for the two places a page holds them, attribute values and text.
// No shared state: safe from every worker thread at once.
#pragma once

#include <string>
#include <string_view>

#include "support/text.hpp"

namespace cartolane {

// Where the text stands, for the one rule HTML reads differently there.
enum class ReferenceContext { Attribute, Text };

// How a decoded character is written into the result.
using CodePointWriter = void (*)(std::string& out, unsigned long code_point);

// Decodes the references of s in one pass (linear in s): numeric ones (NUL,
// surrogates and values past U+10FFFF are U+FFFD), and the named ones of
// our table: &amp; &lt; &gt; &quot; &apos;, Latin-1's, and the
// punctuation, arrows and spaces titles use; the longest known name wins
// ("&notin" is "&not" + "in"). Any other "&" stays as written. A legacy
// name (Latin-1's, amp, lt, gt, quot; the last four also in capitals)
// counts without its ";", except in an attribute value when "=" or a
// letter or digit follows it, so "?a=1&lt=2" keeps its parameter. Each
// decoded character goes through write; the text between is copied.
std::string decode_references(std::string_view s, ReferenceContext context,
                              CodePointWriter write = append_utf8);

}  // namespace cartolane
