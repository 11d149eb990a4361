// Bounded text helpers over NUL-terminated 8-bit strings.
#include "support/text.hpp"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace cartolane {

namespace {

// Folds case first, then widens to unsigned char, so bytes above 0x7F compare as 128 to 255 and
// sort after ASCII instead of as negative values.
inline unsigned char fold_byte(char c) { return static_cast<unsigned char>(fold_ascii(c)); }

// Returned by extract_between when there is nothing to extract: a constant,
// never the per-thread buffer.
constexpr const char* kEmpty = "";

}  // namespace

// Returns the full source length, not the bytes written, so a result of size or more tells the
// caller the copy was cut. For example, src "hello" with size 4 stores "hel" and returns 5.
int copy_bounded(char* dst, const char* src, int size) {
  if (dst == nullptr || src == nullptr || size < 0) return 0;
  const std::size_t length = std::strlen(src);
  // A size of 0 leaves no room even for the terminator: nothing is written.
  if (size > 0) {
    // size is at least 1 here, so size - 1 cannot go negative; n is the smaller of the source
    // length and the room left before the terminator.
    const std::size_t n = length < static_cast<std::size_t>(size - 1) ? length : static_cast<std::size_t>(size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
  }
  // A source longer than INT_MAX saturates, because the int result could not hold its length.
  return length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

void format_bounded(char* dst, int size, const char* format, ...) {
  if (dst == nullptr || format == nullptr || size <= 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(dst, static_cast<std::size_t>(size), format, args);
  va_end(args);
  // This also covers a negative result from vsnprintf, so dst is terminated whatever the
  // formatting did.
  dst[size - 1] = '\0';
}

// A null side compares as the empty string. The loop also stops when b ends first, since its NUL
// folds to 0 and differs from the nonzero *a. For example, "Abc" against "abd" gives 'c' - 'd' =
// -1.
int compare_nocase(const char* a, const char* b) {
  if (a == nullptr) a = kEmpty;
  if (b == nullptr) b = kEmpty;
  while (*a != '\0' && fold_byte(*a) == fold_byte(*b)) {
    ++a;
    ++b;
  }
  return static_cast<int>(fold_byte(*a)) - static_cast<int>(fold_byte(*b));
}

// n <= 0 counts as equal. A side that ends early returns its 0 against the other byte, so "ab"
// against "abc" with n 3 gives 0 - 'c', which is negative.
int compare_nocase_n(const char* a, const char* b, int n) {
  if (n <= 0) return 0;
  if (a == nullptr) a = kEmpty;
  if (b == nullptr) b = kEmpty;
  for (int i = 0; i < n; ++i) {
    const int fa = fold_byte(a[i]);
    const int fb = fold_byte(b[i]);
    if (fa != fb) return fa - fb;
    if (fa == 0) return 0;  // both ended here
  }
  return 0;
}

// An empty needle matches at the start only when haystack has text; an empty haystack then gives
// null.
const char* find_nocase(const char* haystack, const char* needle) {
  if (haystack == nullptr || needle == nullptr) return nullptr;
  const std::size_t length = std::strlen(needle);
  if (length == 0) return *haystack != '\0' ? haystack : nullptr;
  // The length is clamped because compare_nocase_n takes an int count.
  const int n = length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
  const unsigned char first = fold_byte(needle[0]);
  for (const char* p = haystack; *p != '\0'; ++p) {
    // The first-byte test skips most positions cheaply. The full compare cannot read past the
    // haystack, because its NUL differs from any remaining needle byte and ends the compare.
    if (fold_byte(*p) == first && compare_nocase_n(p, needle, n) == 0) return p;
  }
  return nullptr;
}

char* find_nocase(char* haystack, const char* needle) {
  // The result points into the caller's own writable haystack, so casting the const away gives
  // back the access the caller already had.
  return const_cast<char*>(find_nocase(static_cast<const char*>(haystack), needle));
}

const char* lower_copy(const char* s) {
  thread_local char buffer[kLowerCopySize];
  // Zeroing the whole buffer supplies the terminator wherever the copy stops. A null s therefore
  // returns the empty per-thread buffer, not kEmpty.
  std::memset(buffer, 0, sizeof buffer);
  if (s == nullptr) return buffer;
  // At most kLowerCopySize - 1 = 1023 bytes are folded; longer input is cut silently.
  for (int i = 0; i < kLowerCopySize - 1 && s[i] != '\0'; ++i) buffer[i] = fold_ascii(s[i]);
  return buffer;
}

const char* extract_between(const char* text, const char* start, const char* end) {
  if (text == nullptr || start == nullptr || end == nullptr) return kEmpty;
  // The end marker is searched only behind the start marker. For example, "<a>xy</A>" with markers
  // "<a>" and "</a>" yields "xy".
  const char* from = find_nocase(text, start);
  if (from == nullptr) return kEmpty;
  from += std::strlen(start);
  const char* to = find_nocase(from, end);
  // A missing marker returns kEmpty and leaves the per-thread buffer holding the previous result.
  if (to == nullptr) return kEmpty;
  thread_local char buffer[kExtractSize];
  // memcpy copies no terminator; the zeroed buffer provides it.
  std::memset(buffer, 0, sizeof buffer);
  std::size_t n = static_cast<std::size_t>(to - from);
  // The result is cut to kExtractSize - 1 = 10239 bytes.
  if (n > static_cast<std::size_t>(kExtractSize - 1)) n = kExtractSize - 1;
  std::memcpy(buffer, from, n);
  return buffer;
}

int replace_all(char* text, const char* find, const char* replacement) {
  // An empty find is refused, because strstr would match it at every position without ever
  // advancing.
  if (text == nullptr || find == nullptr || replacement == nullptr || *find == '\0') return 0;
  const std::size_t find_length = std::strlen(find);
  const std::size_t replacement_length = std::strlen(replacement);
  int count = 0;
  char* p = text;
  while ((p = std::strstr(p, find)) != nullptr) {
    char* rest = p + find_length;
    // The rest, terminator included, moves to sit right behind the replacement.
    std::memmove(p + replacement_length, rest, std::strlen(rest) + 1);
    std::memcpy(p, replacement, replacement_length);
    // Resuming behind the inserted bytes keeps a replacement that contains find from matching
    // again.
    p += replacement_length;
    ++count;
  }
  return count;
}

int replace_all(std::string& text, std::string_view find, std::string_view replacement) {
  if (find.empty()) return 0;
  std::string out;
  int count = 0;
  std::size_t from = 0;
  for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, from)) {
    // Text without a match is never copied or reassigned; the reserve happens only on the first
    // hit.
    if (count == 0) out.reserve(text.size());
    out.append(text, from, at - from);
    out.append(replacement);
    // from marks the end of the last match, so the next search and the next slice both begin
    // behind it.
    from = at + find.size();
    ++count;
  }
  if (count == 0) return 0;
  out.append(text, from, std::string::npos);
  text = std::move(out);
  return count;
}

const char* next_line(const char* text, char* out, int size) {
  // out is emptied first, so every early return leaves a defined, empty string.
  if (out != nullptr && size > 0) out[0] = '\0';
  if (text == nullptr || *text == '\0') return nullptr;
  const char* lf = std::strchr(text, '\n');
  if (lf == nullptr) {
    // Without an LF the whole rest is the last line; only the LF branch below trims at a CR.
    copy_bounded(out, text, size);
    return nullptr;
  }
  if (out != nullptr && size > 0) {
    std::size_t n = static_cast<std::size_t>(lf - text);
    if (n > static_cast<std::size_t>(size - 1)) n = static_cast<std::size_t>(size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
    // The backward scan cuts at the last CR anywhere in the copied part, not just a trailing one:
    // "ab\rcd" becomes "ab".
    while (n > 0) {
      if (out[--n] == '\r') {
        out[n] = '\0';  // cut at the last CR
        break;
      }
    }
  }
  // Skipping every CR and LF behind the line end drops blank lines. For "a\n\n" the result points
  // at the terminator rather than null; the next call then returns null with out empty.
  const char* next = lf + 1;
  while (*next == '\r' || *next == '\n') ++next;
  return next;
}

// ---- string_view helpers ----

std::size_t find_nocase(std::string_view haystack, std::string_view needle, std::size_t from) {
  // A from equal to the size is allowed, so an empty needle is found at the very end.
  if (from > haystack.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  // This guard also keeps last from underflowing and ensures last is at least from.
  if (needle.size() > haystack.size() - from) return std::string_view::npos;
  const char first = fold_ascii(needle[0]);
  const std::size_t last = haystack.size() - needle.size();
  for (std::size_t i = from; i <= last; ++i) {
    if (fold_ascii(haystack[i]) != first) continue;
    // k starts at 1 because the first byte has already matched.
    std::size_t k = 1;
    while (k < needle.size() && fold_ascii(haystack[i + k]) == fold_ascii(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool contains_nocase(std::string_view haystack, std::string_view needle) {
  return find_nocase(haystack, needle, 0) != std::string_view::npos;
}

bool equals_nocase(std::string_view a, std::string_view b) {
  // Strings of different lengths are never equal, even when one is a prefix of the other.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  // The size test runs first, so substr never sees a prefix longer than the text.
  return text.size() >= prefix.size() && equals_nocase(text.substr(0, prefix.size()), prefix);
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = fold_ascii(c);
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_percent_escape(std::string& out, unsigned char byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back('%');
  // The high nibble picks the first digit: 0x2F gives "%2F".
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0xF]);
}

int percent_escape_at(std::string_view s, std::size_t at) {
  // Two bytes must follow the '%', so "%4" at the end of the text is no escape, while "%41" gives
  // 4 * 16 + 1 = 65.
  if (at + 2 >= s.size() || s[at] != '%') return -1;
  const int high = hex_digit_value(s[at + 1]);
  const int low = hex_digit_value(s[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

namespace {
constexpr unsigned long kMaxCodePoint = 0x10FFFF;
constexpr unsigned long kReplacementCodePoint = 0xFFFD;
}  // namespace

std::size_t read_numeric_reference(std::string_view s, std::size_t from, unsigned long& code_point) {
  std::size_t j = from;
  const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
  if (hex) ++j;
  const std::size_t digits_start = j;
  unsigned long cp = 0;
  for (; j < s.size(); ++j) {
    const int d = hex ? hex_digit_value(s[j]) : (s[j] >= '0' && s[j] <= '9' ? s[j] - '0' : -1);
    if (d < 0) break;
    // Saturating at kMaxCodePoint + 1 keeps a long digit run from overflowing, and the value still
    // lies past the maximum, so append_utf8 turns it into U+FFFD.
    cp = std::min(cp * (hex ? 16 : 10) + static_cast<unsigned long>(d), kMaxCodePoint + 1);
  }
  // A lone "x" with no hex digit also returns from itself, not from + 1, and code_point is left
  // unchanged.
  if (j == digits_start) return from;
  if (j < s.size() && s[j] == ';') ++j;
  code_point = cp;
  return j;
}

void append_utf8(std::string& out, unsigned long cp) {
  // For example, 0xE9 takes the two-byte branch below: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
  if (cp == 0 || cp > kMaxCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCodePoint;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

long read_leading_number(std::string_view text) {
  std::size_t i = 0;
  // The white space of isspace in the C locale.
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  // At most one sign is read; "+-5" stops at the '-' and gives 0.
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate towards the sign's side so LONG_MIN itself is reachable.
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (negative) {
      // Integer division truncates toward zero, which for a negative quotient rounds up, so this
      // test is exact. The input "-9223372036854775808" on a 64-bit long reaches LONG_MIN without
      // tripping it.
      if (value < (LONG_MIN + digit) / 10) return LONG_MIN;
      value = value * 10 - digit;
    } else {
      // Saturating returns at once and ignores any digits that remain.
      if (value > (LONG_MAX - digit) / 10) return LONG_MAX;
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace cartolane
