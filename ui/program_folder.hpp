// Preparing the program folder, the same for the window and the command line.
#pragma once

#include <string>

namespace cartolane {

// Creates dir and its sitemap and sitemapxml folders when missing; failures
// are left for program_folder_problem and the generation run to report.
void create_output_folders(const std::string& dir);

// "" when files can be created in dir and its output folders, else a
// message for the user that names the folder and the reason.
std::string program_folder_problem(const std::string& dir);

// What the command line does before a crawl: the folders, the check, and
// the default template when it is missing. "" when all is well, else the
// message for the user.
std::string prepare_program_folder(const std::string& dir);

}  // namespace cartolane
