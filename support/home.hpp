// The maker's home domain and home page, fixed when the program is built.
#pragma once

#include <string_view>

namespace cartolane {

inline constexpr std::string_view HOME_DOMAIN = CARTOLANE_HOME_DOMAIN;
inline constexpr std::string_view HOME_PAGE_URL = CARTOLANE_HOME_PAGE_URL;

}  // namespace cartolane
