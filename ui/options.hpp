// Checks of the option values that both front ends apply before a crawl:
// a value out of range is refused with a message, never replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/window_values.hpp"

namespace cartolane {

inline constexpr int kMinThreads = 1;
inline constexpr int kMaxThreads = 100;        // the window's spin range; more only loads the site
inline constexpr int kMinDepth = 1;
inline constexpr int kMaxDepth = 100;          // the window's spin range
inline constexpr int kMinUrlsPerPage = 1;
inline constexpr int kMaxUrlsPerPage = 50000;  // a sitemap file holds at most 50,000 addresses
inline constexpr int kMaxPagesLimit = 10000000;  // ten times the largest crawl we plan memory for
inline constexpr int kMinTimeoutSeconds = 1;
inline constexpr int kMaxTimeoutSeconds = 3600;  // an hour for one reply is already a dead server
inline constexpr std::size_t kMaxUserAgent = 255;  // servers cut or refuse longer header values
inline constexpr std::size_t kMaxPattern = 1022;   // a pattern longer than this is a pasted page, not a rule


// The whole number in text (optional sign, decimal digits, nothing else);
// nullopt when it is not one or does not fit an int.
std::optional<int> read_decimal(std::string_view text);

// True when iconv can convert from the named character set ("auto" is
// accepted: it means UTF-8 unless a page says otherwise).
bool charset_known(std::string_view charset);

// Every problem with the values, one message each in the current language;
// empty when all are acceptable. Start addresses are not checked here.
std::vector<std::string> option_problems(const WindowSnapshot& values);

}  // namespace cartolane
