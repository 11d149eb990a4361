// The built-in texts of the front ends: the usage text written once to the
// usage file, and the publishing instructions.
#pragma once

#include <string>
#include <vector>

namespace cartolane {

inline constexpr const char* kUsageFileName = "网站地图生成器使用说明.txt";

// The usage text, 49 lines.
const std::vector<std::string>& usage_text_lines();
// The publishing instructions, 56 lines, with "your_site" as placeholder host.
const std::vector<std::string>& instruction_text_lines();

// The versioned caption shown once the window is up.
std::string versioned_caption();

}  // namespace cartolane
