// The maker's home domain and home page, fixed when the program is built.
#pragma once

#include <string_view>

namespace cartolane {

inline constexpr std::string_view HOME_DOMAIN = CARTOLANE_HOME_DOMAIN;
inline constexpr std::string_view HOME_PAGE_URL = CARTOLANE_HOME_PAGE_URL;

// The program's version, from the project version in CMake: major.minor
// and the build number (the third part).
inline constexpr int kVersionMajor = CARTOLANE_VERSION_MAJOR;
inline constexpr int kVersionMinor = CARTOLANE_VERSION_MINOR;
inline constexpr int kVersionBuild = CARTOLANE_VERSION_BUILD;

}  // namespace cartolane
