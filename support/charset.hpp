// Display conversion: page text keeps the site's own bytes everywhere it is
// stored or written; only what a person reads is converted to UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace cartolane {

// text in the named character set converted to UTF-8 for display. An
// unknown charset or an invalid byte gives U+FFFD in its place.
std::string to_display_utf8(std::string_view text, std::string_view charset);

}  // namespace cartolane
