/*
 * Reads HTTP date headers into PageDate values, writes them as W3C text, and keeps one
 * process-wide map from page address to the date its server gave. parse_http_date trims the text
 * and tries three fixed layouts in turn (IMF-fixdate, RFC 850, asctime). Each layout drives a
 * Reader cursor that gives up at the first mismatch, and exists() then checks the calendar.
 * note_last_modified parses before it takes the map's mutex, so only map work happens under the
 * lock. page_date, page_last_modified and reset_page_dates use the same mutex.
 */
#include "store/page_dates.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "support/no_destroy.hpp"
#include "support/thread_safety.hpp"

namespace cartolane {

namespace {

// one_of returns the index of the word it matched, and the callers add 1, so "Jan" reads as month
// 1; the order of the words is the month numbering.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The weekday is only matched, never compared with the date, so a wrong weekday still parses.
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
// RFC 9110 5.6.7: a two-digit year more than 50 years in the future means
// the most recent past year with those digits.
constexpr int kTwoDigitYearWindow = 50;
// The year must lie in this range for exists(); a year of zero is refused.
constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;

// Addresses are the keys; at most one date is kept per address.
struct Store {
  Mutex lock;
  std::unordered_map<std::string, PageDate> dates GUARDED_BY(lock);
};

// A function-local static, made on first call, so every thread shares one instance.
Store& store() {
  static NoDestroy<Store> instance;
  return instance.value;
}

// A small reader over the date text; every step fails the whole parse.
class Reader {
 public:
  explicit Reader(std::string_view s) : m_s(s) {}
  // substr clamps at the end of the text, so a word that runs past the end fails; on failure the
  // cursor stays where it was.
  bool literal(std::string_view word) {
    if (m_s.substr(m_at, word.size()) != word) return false;
    m_at += word.size();
    return true;
  }
  // Tries the words in order and returns the index of the first one present at the cursor, which
  // is then past it; -1 when none is.
  template <std::size_t N>
  int one_of(const std::array<std::string_view, N>& words) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(words[i])) return static_cast<int>(i);
    }
    return -1;
  }
  // Exactly n digits; -1 otherwise.
  int digits(int n) {
    // A failure can leave the cursor part way through, which is harmless because every caller then
    // abandons the parse. n is at most 4, so the value stays within 9999.
    int value = 0;
    for (int i = 0; i < n; ++i) {
      if (m_at >= m_s.size() || m_s[m_at] < '0' || m_s[m_at] > '9') return -1;
      value = value * 10 + (m_s[m_at++] - '0');
    }
    return value;
  }
  // Trailing characters make a layout fail, because every layout ends with this test.
  bool done() const { return m_at == m_s.size(); }

 private:
  std::string_view m_s;
  std::size_t m_at = 0;
};

struct Parts {
  // -1 marks a field not read; each layout sets all six fields before it returns Parts.
  int year = -1, month = -1, day = -1, hour = -1, minute = -1, second = -1;
};

// Exactly two digits for each field; their ranges are checked later by exists().
bool read_time(Reader& r, Parts& p) {
  p.hour = r.digits(2);
  if (p.hour < 0 || !r.literal(":")) return false;
  p.minute = r.digits(2);
  if (p.minute < 0 || !r.literal(":")) return false;
  p.second = r.digits(2);
  return p.second >= 0;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Parts> imf_fixdate(std::string_view s) {
  Reader r(s);
  Parts p;
  if (r.one_of(kDays) < 0 || !r.literal(", ")) return std::nullopt;
  p.day = r.digits(2);
  if (p.day < 0 || !r.literal(" ")) return std::nullopt;
  // A missed month gives -1 + 1 = 0, which the test below catches.
  p.month = r.one_of(kMonths) + 1;
  if (p.month < 1 || !r.literal(" ")) return std::nullopt;
  p.year = r.digits(4);
  if (p.year < 0 || !r.literal(" ") || !read_time(r, p) || !r.literal(" GMT") || !r.done()) return std::nullopt;
  return p;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<Parts> rfc850_date(std::string_view s) {
  Reader r(s);
  Parts p;
  if (r.one_of(kLongDays) < 0 || !r.literal(", ")) return std::nullopt;
  p.day = r.digits(2);
  if (p.day < 0 || !r.literal("-")) return std::nullopt;
  p.month = r.one_of(kMonths) + 1;
  if (p.month < 1 || !r.literal("-")) return std::nullopt;
  // The two-digit year is turned into a full year only after the whole text has matched.
  const int yy = r.digits(2);
  if (yy < 0 || !r.literal(" ") || !read_time(r, p) || !r.literal(" GMT") || !r.done()) return std::nullopt;
  std::tm now{};
  const std::time_t t = std::time(nullptr);
  gmtime_r(&t, &now);
  const int this_year = now.tm_year + 1900;
  // yy first takes this century; if that lands more than 50 years ahead, it goes back one century.
  // With this year ending in 30, yy 94 lands 64 years ahead and drops a century, while yy 70 lands
  // 40 years ahead and stays.
  p.year = this_year - this_year % 100 + yy;
  if (p.year > this_year + kTwoDigitYearWindow) p.year -= 100;
  return p;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<Parts> asctime_date(std::string_view s) {
  Reader r(s);
  Parts p;
  if (r.one_of(kDays) < 0 || !r.literal(" ")) return std::nullopt;
  p.month = r.one_of(kMonths) + 1;
  if (p.month < 1 || !r.literal(" ")) return std::nullopt;
  // A one-digit day is padded with a space, as in "Nov  6", so a second space means one digit
  // follows.
  if (r.literal(" ")) {
    p.day = r.digits(1);
  } else {
    p.day = r.digits(2);
  }
  if (p.day < 0 || !r.literal(" ") || !read_time(r, p) || !r.literal(" ")) return std::nullopt;
  p.year = r.digits(4);
  if (p.year < 0 || !r.done()) return std::nullopt;
  return p;
}

// The Gregorian rule: every fourth year, except centuries not divisible by 400.
bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool exists(const Parts& p) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (p.year < kFirstYear || p.year > kLastYear || p.month < 1 || p.month > 12) return false;
  // February gets 29 days in leap years; every other month takes its length from the table.
  const int days = kDaysIn[p.month - 1] + (p.month == 2 && leap(p.year) ? 1 : 0);
  // A leap second (60) is allowed in the header; W3C dates stop at 59.
  return p.day >= 1 && p.day <= days && p.hour <= 23 && p.minute <= 59 && p.second <= 60;
}

// Trailing CR and LF are dropped too, so a header value that still carries its line ending parses.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<PageDate> parse_http_date(std::string_view http_date) {
  const std::string_view s = trim(http_date);
  std::optional<Parts> p = imf_fixdate(s);
  if (!p) p = rfc850_date(s);
  if (!p) p = asctime_date(s);
  if (!p || !exists(*p)) return std::nullopt;
  // A leap second is clamped to 59, so every stored date has a second in 0..59.
  return PageDate{p->year, p->month, p->day, p->hour, p->minute, p->second > 59 ? 59 : p->second};
}

std::string w3c_text(const PageDate& d) {
  char buf[64];
  // The +00:00 offset is fixed because every PageDate is in UTC; 64 bytes are enough for any field
  // values in range.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", d.year, d.month, d.day, d.hour, d.minute,
                d.second);
  return buf;
}

PageDate utc_page_date(long long unix_seconds) {
  const auto when = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  // If the time cannot be converted, the result is the zero PageDate.
  if (gmtime_r(&when, &parts) == nullptr) return {};
  return PageDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

std::optional<std::string> w3c_from_http_date(std::string_view http_date) {
  const std::optional<PageDate> date = parse_http_date(http_date);
  if (!date) return std::nullopt;
  return w3c_text(*date);
}

void note_last_modified(std::string_view address, std::string_view http_date) {
  // Parsing happens before the lock is taken; a value that does not parse leaves any earlier date
  // of the address in place.
  const std::optional<PageDate> date = parse_http_date(http_date);
  if (!date) return;
  Store& s = store();
  MutexLock hold(s.lock);
  // insert_or_assign: a later note for the same address replaces the earlier date.
  s.dates.insert_or_assign(std::string(address), *date);
}

std::optional<PageDate> page_date(std::string_view address) {
  Store& s = store();
  MutexLock hold(s.lock);
  const auto it = s.dates.find(std::string(address));
  if (it == s.dates.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> page_last_modified(std::string_view address) {
  const std::optional<PageDate> date = page_date(address);
  if (!date) return std::nullopt;
  return w3c_text(*date);
}

void reset_page_dates() {
  Store& s = store();
  MutexLock hold(s.lock);
  s.dates.clear();
}

}  // namespace cartolane
