// When each page last changed, as its server said (the Last-Modified
// header), for the sitemaps' <lastmod>. Process-wide and thread-safe: page
// workers note dates while a generation run reads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cartolane {

// Notes the Last-Modified value of the page at address. A value that is not
// an HTTP date is ignored (the page then counts as undated); a later note
// for the same address replaces the earlier one.
void note_last_modified(std::string_view address, std::string_view http_date);

// The W3C date-time of address, nullopt when its server gave none.
std::optional<std::string> page_last_modified(std::string_view address);

// Forgets every date; called when a crawl starts.
void reset_page_dates();

// An HTTP date (RFC 9110 5.6.7: IMF-fixdate, or the obsolete RFC 850 and
// asctime forms, all in GMT) as "YYYY-MM-DDThh:mm:ss+00:00"; nullopt for
// anything else, or a date that does not exist.
std::optional<std::string> w3c_from_http_date(std::string_view http_date);

}  // namespace cartolane
