// Character sets: every text a record keeps is UTF-8 from the moment the
// record is made; a page's own bytes are converted with iconv. Every
// function here is safe from any thread (iconv descriptors are per thread).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace cartolane {

// The charset setting that means "UTF-8 unless the page names its own".
inline constexpr std::string_view kCharsetAuto = "auto";
// The charsets the window offers for the setting; any other label
// charset_from_label knows may be typed.
inline constexpr std::array<std::string_view, 7> kCharsetChoices = {"GB2312", "GBK",        "GB18030", "Big5",
                                                                    "UTF-8",  "ISO-8859-1", kCharsetAuto};
// A charset label longer than this names nothing we know.
inline constexpr std::size_t kCharsetLabelMax = 40;

// text in the named character set converted to UTF-8 for display. An
// unknown charset or an invalid byte gives U+FFFD in its place.
std::string to_display_utf8(std::string_view text, std::string_view charset);

// text in the named character set (a label as charset_from_label takes it;
// "auto" and "" read as UTF-8) converted to UTF-8. Never returns invalid
// UTF-8: an invalid or cut sequence becomes U+FFFD, and with an unknown
// charset every byte beyond ASCII does.
std::string to_utf8(std::string_view text, std::string_view charset);

// UTF-8 text converted to the named character set, for a query. A
// character the charset cannot hold is written "%26%23N%3B" ("&#N;" escaped,
// N its decimal code point), as browsers put it into a query: a bare "#"
// would end the query there. Invalid UTF-8 input gives "?" per bad byte. An
// unknown charset gives the text unchanged (UTF-8).
std::string from_utf8(std::string_view text, std::string_view charset);

// The charset a label names, by the labels browsers accept (any case,
// white space and quotes around it ignored), in the form iconv takes:
// "GB18030" for gb2312/gbk/x-gbk/gb18030, "UTF-8" for utf8/utf-8 and "auto",
// "BIG5-HKSCS" for big5, "WINDOWS-1252" for iso-8859-1/latin1/us-ascii, and
// any other label iconv knows upper-cased. "" when the label is unknown.
std::string charset_from_label(std::string_view label);

// The charset a byte-order mark at the start of body names: "UTF-8",
// "UTF-16BE", "UTF-16LE", or "" when there is none.
std::string_view bom_charset(std::string_view body);

// Is text strict UTF-8 (no overlong forms, surrogates or bytes past
// U+10FFFF)? A sequence cut short by the end of text does not count
// against it: bodies are read up to a cut.
bool is_utf8(std::string_view text);

// A page's charset as browsers choose it: a byte-order mark, else the
// Content-Type header's charset, else the page's own <meta> charset (a
// UTF-16 label there reads as UTF-8, since a page read as ASCII cannot be
// UTF-16), else UTF-8 when the body holds non-ASCII bytes that are all
// valid UTF-8, else the setting ("auto"
// or an unknown setting: UTF-8). Labels that name no known charset are
// passed over. Returns an iconv name.
std::string choose_page_charset(std::string_view body, std::string_view header_charset,
                                std::string_view meta_charset, std::string_view setting);

}  // namespace cartolane
