// The built-in texts of the front ends: the usage text written once to the
// usage file, the publishing instructions, and the maker's credit texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cartolane {

inline constexpr const char* kUsageFileName = "网站地图生成器使用说明.txt";
inline constexpr const char* kUsageFileNameEnglish = "cartolane-usage.txt";
// The site of the instructions until a crawl names one.
inline constexpr const char* kSitePlaceholder = "http://www.your_site";

// The usage file's name and text in the current language.
const char* usage_file_name();
std::vector<std::string> usage_text_lines();
// The publishing instructions in the current language for the site at
// site_origin ("https://host:port", no trailing slash); the placeholder
// site when it is empty.
std::vector<std::string> instruction_text_lines(const std::string& site_origin);

// "scheme://host[:port]" of an http or https address, host in lower case,
// the scheme's default port left out, user information dropped; "" for
// anything else.
std::string site_origin_of(std::string_view address);
// The origin of the first sitemap listed in a sitemap index (what search
// engines will be told); "" when there is none.
std::string sitemap_index_origin(std::string_view index_xml);
// The site to publish: the index's origin, which names the address the
// site answers under; the start address's origin when the index names none,
// or names the same scheme and host without the port the site was crawled on.
std::string published_origin(const std::string& index_origin, const std::string& start_origin);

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
