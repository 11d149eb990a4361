// libFuzzer target for the line walker and the other text utilities: each
// result is checked against a plain reference written over std::string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/charset.hpp"
#include "support/text.hpp"

namespace {

using cartolane::fold_ascii;

void check(bool ok) {
  if (!ok) std::abort();
}

// The first line of text, as next_line stores it, and where the next begins.
std::string reference_line(const std::string& text, std::size_t from, int size, std::size_t* next,
                           bool* last) {
  // Models the line rules: keep at most size - 1 bytes, cut at the last CR within them, and start
  // the next line after any run of CR and LF. Example: "ab\r\n\r\ncd" from 0 gives "ab" with next
  // at 6, the 'c'.
  const std::size_t lf = text.find('\n', from);
  // The caller passes size 1 to 64, so cap is at least 0. With size 1 every line comes back empty.
  const std::size_t cap = static_cast<std::size_t>(size - 1);
  if (lf == std::string::npos) {
    *last = true;
    return text.substr(from, cap);
  }
  *last = false;
  std::string line = text.substr(from, std::min(lf - from, cap));
  const std::size_t cr = line.rfind('\r');
  // rfind cuts at the last CR inside the kept bytes, not only at a trailing one. Example: "a\rb\n"
  // gives "a".
  if (cr != std::string::npos) line.resize(cr);
  std::size_t n = lf + 1;
  while (n < text.size() && (text[n] == '\r' || text[n] == '\n')) ++n;
  *next = n;
  return line;
}

void fuzz_next_line(const std::string& text, int size) {
  // The buffer is one byte larger than size and filled with 0x7f, so a changed byte at index size
  // shows a write past the limit.
  std::vector<char> out(static_cast<std::size_t>(size) + 1, '\x7f');
  const char* p = text.c_str();
  std::size_t from = 0;
  for (;;) {
    std::size_t next = 0;
    bool last = false;
    const std::string expected =
        from < text.size() ? reference_line(text, from, size, &next, &last) : std::string();
    // At or past the end of the text, the expected line is empty and the call must return null.
    if (from >= text.size()) last = true;
    const char* q = cartolane::next_line(p, out.data(), size);
    check(out[static_cast<std::size_t>(size)] == '\x7f');  // never writes past size
    check(std::string(out.data()) == expected);
    if (last) {
      check(q == nullptr);
      break;
    }
    check(q == text.c_str() + next);
    check(q > p);  // always moves forward
    p = q;
    from = next;
  }
}

// A plain scan that compares each position byte by byte through fold_ascii. An empty needle
// matches at from whenever from is at most the hay's size.
std::size_t reference_find(const std::string& hay, const std::string& needle, std::size_t from) {
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) {
      same = fold_ascii(hay[i + k]) == fold_ascii(needle[k]);
    }
    if (same) return i;
  }
  return std::string::npos;
}

void fuzz_find_and_extract(const std::string& hay, const std::string& a, const std::string& b) {
  const char* p = cartolane::find_nocase(hay.c_str(), a.c_str());
  // For an empty hay the C-string search is expected to return null, even for an empty needle. The
  // view form, checked next, must give 0 there, as reference_find does.
  const std::size_t expected = hay.empty() ? std::string::npos : reference_find(hay, a, 0);
  check(p == nullptr ? expected == std::string::npos
                     : static_cast<std::size_t>(p - hay.c_str()) == expected);
  check(cartolane::find_nocase(std::string_view(hay), std::string_view(a)) ==
        reference_find(hay, a, 0));

  const char* got = cartolane::extract_between(hay.c_str(), a.c_str(), b.c_str());
  std::string want;
  if (!hay.empty() && expected != std::string::npos) {
    const std::size_t start = expected + a.size();
    const std::size_t end = start < hay.size() ? reference_find(hay, b, start) : std::string::npos;
    // The expected text is capped at 10239 bytes. The search for b starts right after a's match,
    // and nothing is expected when a ends at the hay's end.
    if (end != std::string::npos) want = hay.substr(start, std::min<std::size_t>(end - start, 10239));
  }
  check(want == got);

  const int r = cartolane::compare_nocase(a.c_str(), b.c_str());
  const std::string la = cartolane::lower_ascii(a);
  const std::string lb = cartolane::lower_ascii(b);
  // compare_nocase is checked only by its sign, against strcmp on lower-cased copies.
  check((r < 0) == (std::strcmp(la.c_str(), lb.c_str()) < 0));
  check((r == 0) == (la == lb));
}

void fuzz_replace(const std::string& text, const std::string& find, const std::string& with) {
  // An empty find string is skipped.
  if (find.empty()) return;
  std::string grown = text;
  const int count = cartolane::replace_all(grown, find, with);
  // The buffer is sized for the longer of the original and the replaced text, plus the NUL, so the
  // in-place C-string replace has room.
  std::vector<char> buffer(std::max(grown.size(), text.size()) + 1, '\0');
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  check(cartolane::replace_all(buffer.data(), find.c_str(), with.c_str()) == count);
  check(grown == buffer.data());
  // Reference: the occurrences in the original text, left to right, each
  // found behind the previous one.
  int occurrences = 0;
  // Each search resumes after the previous match, so overlapping matches are not counted. Example:
  // "aaa" with "aa" counts 1.
  for (std::size_t at = text.find(find); at != std::string::npos;
       at = text.find(find, at + find.size())) {
    ++occurrences;
  }
  check(count == occurrences);
}

void fuzz_number_and_charset(const std::string& data) {
  (void)cartolane::read_leading_number(data);
  for (const char* charset : {"GB2312", "UTF-8", "Big5"}) {
    (void)cartolane::to_display_utf8(data, charset);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the line buffer's size (1 to 64); the rest is text.
  const int line_size = 1 + data[0] % 64;
  const std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  // raw keeps the NULs for the split below, while the line walker sees only the text before the
  // first NUL.
  const std::string text(raw.c_str());  // a C string ends at its first NUL
  fuzz_next_line(text, line_size);

  // Three NUL-separated pieces for the searches and the replacement.
  std::vector<std::string> parts;
  std::size_t from = 0;
  // "x\0y" gives "x" and "y", and resize then adds an empty third piece. Text after a third NUL is
  // never read.
  while (parts.size() < 3) {
    const std::size_t nul = raw.find('\0', from);
    parts.push_back(raw.substr(from, nul == std::string::npos ? std::string::npos : nul - from));
    if (nul == std::string::npos) break;
    from = nul + 1;
  }
  parts.resize(3);
  fuzz_find_and_extract(parts[0], parts[1], parts[2]);
  fuzz_replace(parts[0], parts[1], parts[2]);
  // Only crash-freedom is tested here, because both results are discarded.
  fuzz_number_and_charset(raw);
  return 0;
}
