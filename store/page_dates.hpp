// What the crawl learnt about each page beside its record: when it last
// changed, as its server said (the Last-Modified header), for the sitemaps'
// <lastmod>. Process-wide and thread-safe: page workers note dates while a
// generation run reads them.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace cartolane {

// A moment in UTC, to the second; dates compare in time order.
struct PageDate {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  auto operator<=>(const PageDate&) const = default;
};

// An HTTP date (RFC 9110 5.6.7: IMF-fixdate, or the obsolete RFC 850 and
// asctime forms, all in GMT); nullopt for anything else, or a date that
// does not exist. A leap second reads as second 59.
std::optional<PageDate> parse_http_date(std::string_view http_date);

// "YYYY-MM-DDThh:mm:ss+00:00", as the sitemap protocol writes a W3C date.
std::string w3c_text(const PageDate& date);

// The UTC date of a time.
PageDate utc_page_date(long long unix_seconds);

// Notes the Last-Modified value of the page at address. A value that is not
// an HTTP date is ignored (the page then counts as undated); a later note
// for the same address replaces the earlier one.
void note_last_modified(std::string_view address, std::string_view http_date);

// The date of address, nullopt when its server gave none.
std::optional<PageDate> page_date(std::string_view address);
// The same as W3C text.
std::optional<std::string> page_last_modified(std::string_view address);

// Forgets every date; called when a crawl starts.
void reset_page_dates();

// parse_http_date, then w3c_text.
std::optional<std::string> w3c_from_http_date(std::string_view http_date);

}  // namespace cartolane
