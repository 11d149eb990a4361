// What a page says, as one number: the fingerprint of its text with the
// markup, scripts, styles and comments taken out and every run of white
// space made one space, so that a changed nonce, class or ad slot is no
// change and a changed sentence is. Linear in the page, whatever it holds.
#pragma once

#include <cstdint>
#include <string_view>

namespace cartolane {

// Never 0 (0 stands for "no hash" in the crawl state).
std::uint64_t content_hash(std::string_view html);

}  // namespace cartolane
