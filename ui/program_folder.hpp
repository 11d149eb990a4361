// Preparing the program folder before the window is built.
#pragma once

#include <string>

namespace cartolane {

// Creates the sitemap and sitemapxml folders in dir when missing; failures
// are left for the writability check and the generation run to report.
void create_output_folders(const std::string& dir);

// "" when files can be created in dir, else a message for the user that
// names the folder and the reason.
std::string program_folder_problem(const std::string& dir);

}  // namespace cartolane
