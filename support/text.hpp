// Bounded text helpers over NUL-terminated 8-bit strings.
//
// A size argument is always the capacity of the destination in bytes,
// terminator included; text that does not fit is cut and always terminated.
// Case folding touches only the ASCII letters A to Z; bytes compare as
// unsigned values. Thread safety: no shared state, except that the results
// of lower_copy, extract_between and file_info live in a buffer per thread,
// valid until the next call of the same function on the same thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__GNUC__)
#define CARTOLANE_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define CARTOLANE_PRINTF(fmt, first)
#endif

namespace cartolane {

inline constexpr int kLowerCopySize = 1024;
inline constexpr int kExtractSize = 10240;

// Copies at most size - 1 bytes and a NUL; returns the full source length
// (0 and nothing written for a null argument or a negative size).
int copy_bounded(char* dst, const char* src, int size);

// printf into dst, at most size - 1 bytes of text; dst[size - 1] is NUL.
void format_bounded(char* dst, int size, const char* format, ...) CARTOLANE_PRINTF(3, 4);

int compare_nocase(const char* a, const char* b);
int compare_nocase_n(const char* a, const char* b, int n);

// First position of needle in haystack ignoring ASCII case, or null.
const char* find_nocase(const char* haystack, const char* needle);
char* find_nocase(char* haystack, const char* needle);

// Folded copy of s, at most 1023 bytes, in a per-thread buffer.
const char* lower_copy(const char* s);

// The bytes between the first start marker and the first end marker behind
// it (both found ignoring case), at most 10239 of them, in a per-thread
// buffer; "" when a marker is missing or an argument is null.
const char* extract_between(const char* text, const char* start, const char* end);

// In-place replacement of every occurrence of find (exact bytes); text a
// replacement inserted is never searched again. The caller guarantees room.
int replace_all(char* text, const char* find, const char* replacement);

// The same on a growing string: no capacity to guarantee.
int replace_all(std::string& text, std::string_view find, std::string_view replacement);

struct FileInfo {
  std::int32_t size = 0;
  std::uint32_t modified = 0;  // seconds since 1970; 0 means "does not exist"
  std::uint32_t mode = 0;
};

// Status of a path; every field 0 when it cannot be examined.
const FileInfo& file_info(const char* path);

// Reads at most size bytes of a file in binary mode; no terminator added.
// Returns the bytes stored, 0 when the file cannot be opened.
int read_file(const char* path, char* buffer, int size);

// Stores the first line of text in out (at most size - 1 bytes, cut at its
// last CR) and returns the start of the next non-empty line, or null when
// this was the last line.
const char* next_line(const char* text, char* out, int size);

// ---- helpers on std::string_view used across the engine ----

// ASCII white space as HTML and URLs know it: tab, LF, FF, CR, space.
inline constexpr bool is_ascii_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
// White space as isspace() knows it in the C locale: the above and VT.
inline constexpr bool is_c_space(char c) noexcept { return is_ascii_space(c) || c == '\v'; }

// A "%s" value ends at its first NUL byte.
inline std::string_view as_c_text(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

inline constexpr char fold_ascii(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Position of needle in haystack ignoring ASCII case, or npos.
std::size_t find_nocase(std::string_view haystack, std::string_view needle, std::size_t from = 0);
bool contains_nocase(std::string_view haystack, std::string_view needle);
bool equals_nocase(std::string_view a, std::string_view b);
bool starts_with_nocase(std::string_view text, std::string_view prefix);
std::string lower_ascii(std::string_view s);

// The decimal number at the start of text as the C library's atol reads it:
// leading white space and a sign allowed, reading stops at the first other
// character, no digits gives 0. Saturates instead of overflowing.
long read_leading_number(std::string_view text);

// The value of a hexadecimal digit; -1 for any other character.
int hex_digit_value(char c);
inline bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

// Appends byte as "%XY", with upper-case digits as RFC 3986 prefers.
void append_percent_escape(std::string& out, unsigned char byte);
// The byte that a "%XY" escape at s[at] stands for; -1 when none starts there.
int percent_escape_at(std::string_view s, std::size_t at);

// The digits of a numeric character reference that start at from, just
// behind "&#": "x" or "X" and hexadecimal digits, or decimal digits, then
// an optional ";". Returns the position behind the reference with
// code_point set (values past U+10FFFF stop growing there), or from itself
// when no digit follows (the "&#" is then no reference).
std::size_t read_numeric_reference(std::string_view s, std::size_t from, unsigned long& code_point);

// Appends a code point as UTF-8, as HTML reads a numeric reference: NUL,
// surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, unsigned long code_point);

// text cut to at most max bytes.
inline std::string_view cut(std::string_view text, std::size_t max) {
  return text.size() > max ? text.substr(0, max) : text;
}

}  // namespace cartolane
