// Preparing the program folder, the same for the window and the command line.
#pragma once

#include <optional>
#include <string>

namespace cartolane {

// Where the working files of a run live, each folder with a trailing "/".
struct WorkingFolders {
  std::string data;    // the program folder: template, crawl state, usage text, sitemaps
  std::string config;  // config.ini and seeds.txt
  std::string notice;  // said on the first start in the per-user folders, else ""
};

// --dir when given (both kinds of file there). Else the executable's
// folder, when files can be created in it and it is not a bin folder that
// it shares with other programs. Else, as an installed program,
// $XDG_CONFIG_HOME/cartolane/ and $XDG_DATA_HOME/cartolane/ (by default
// ~/.config and ~/.local/share), made when missing; the notice names them
// when they were made now.
WorkingFolders choose_working_folders(const std::optional<std::string>& given_dir,
                                      const std::string& executable_folder);

// Makes folders the program folder and the settings folder.
void use_working_folders(const WorkingFolders& folders);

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
