// The built-in texts of the front ends: the usage text written once to the
// usage file, the publishing instructions, and the maker's credit texts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cartolane {

inline constexpr const char* kUsageFileName = "网站地图生成器使用说明.txt";
inline constexpr std::size_t kUsageLineCount = 49;
inline constexpr std::size_t kInstructionLineCount = 56;
// The host placeholder of the instructions, replaced by the crawled host.
inline constexpr const char* kSitePlaceholder = "your_site";

// The usage text, 49 lines.
const std::vector<std::string>& usage_text_lines();
// The publishing instructions, 56 lines, with "your_site" as placeholder host.
const std::vector<std::string>& instruction_text_lines();

// The versioned caption shown once the window is up.
std::string versioned_caption();

// The maker's brand: HOME_DOMAIN in capitals.
std::string maker_brand();
// The maker's home address: scheme and host of HOME_PAGE_URL.
std::string home_address();
// This product's page on HOME_DOMAIN.
std::string product_page_address();
// The logo's tooltip, its hint line and the credit line of the texts.
std::string logo_tooltip();
std::string logo_hint();
std::string maker_credit_line();

}  // namespace cartolane
