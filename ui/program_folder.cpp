/*
 * Decides where the program keeps its settings and its data, and prepares that folder for output.
 * choose_working_folders tries an explicit --dir, then the executable's own folder when it is
 * writable and not a bin folder, and otherwise two XDG base folders; on a first start it creates
 * those folders and builds a notice. use_working_folders passes the choice on to the program.
 * prepare_program_folder creates the output subfolders, proves each one writable with a real probe
 * file and writes the default template, returning the first problem as a message.
 */
#include "ui/program_folder.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/program.hpp"
#include "output/default_template.hpp"
#include "output/generate.hpp"
#include "output/sitemap_html.hpp"
#include "support/language.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

// These subfolders are created under the data folder, and program_folder_problem probes the same
// names.
constexpr const char* kOutputFolders[] = {"sitemap", "sitemapxml"};
// The process id is appended, so two copies starting at once use different probe names.
constexpr const char* kProbePrefix = ".cartolane-write-test-";
constexpr const char* kOwnFolder = "cartolane/";

// An empty folder means "./"; "/tmp" becomes "/tmp/", so names can simply be appended.
std::string with_slash(std::string dir) {
  if (dir.empty()) return "./";
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

// access(W_OK) says yes to root on a read-only mount: only a real file
// creation tells.
int create_probe_error(const std::string& folder) {
  const std::string probe = folder + kProbePrefix + std::to_string(::getpid());
  // With O_EXCL an existing file of that name is never opened or truncated; the call fails
  // instead.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // The errno is returned so the caller can print it with strerror; 0 means the file was made and
  // removed.
  if (fd < 0) return errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return 0;
}

// Root can write into /usr/bin, but the working files never belong there.
bool is_bin_folder(const std::string& dir) { return dir == "bin/" || dir.ends_with("/bin/"); }

std::string home_folder() {
  // HOME is used only when it is absolute; otherwise the passwd entry, then the current folder,
  // then ".".
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it sets no limit, so a 16384-byte buffer is used instead.
  if (size <= 0) size = 16384;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  return ec ? std::string(".") : here.string();
}

// A relative value is invalid under the base-directory rules and ignored.
std::string xdg_folder(const char* variable, const char* under_home) {
  const char* value = std::getenv(variable);
  // With XDG_DATA_HOME unset and the home folder /home/u, this gives
  // "/home/u/.local/share/cartolane/".
  const std::string base = value != nullptr && value[0] == '/' ? std::string(value) : home_folder() + "/" + under_home;
  return with_slash(base) + kOwnFolder;
}

}  // namespace

WorkingFolders choose_working_folders(const std::optional<std::string>& given_dir,
                                      const std::string& executable_folder) {
  // A given folder serves as both data and config folder without probing or creating it, and gives
  // no notice.
  if (given_dir) {
    const std::string dir = with_slash(*given_dir);
    return {dir, dir, {}};
  }
  const std::string own = with_slash(executable_folder);
  // A folder such as "/usr/bin/" is skipped even when the probe would succeed.
  if (!is_bin_folder(own) && create_probe_error(own) == 0) return {own, own, {}};

  WorkingFolders folders{xdg_folder("XDG_DATA_HOME", ".local/share"), xdg_folder("XDG_CONFIG_HOME", ".config"), {}};
  bool first_start = false;
  for (const std::string* folder : {&folders.config, &folders.data}) {
    // A modification time of 0 is taken to mean the folder does not exist yet, which marks a first
    // start.
    if (file_info(folder->c_str()).modified != 0) continue;
    first_start = true;
    // A folder that cannot be made is reported when it is first written to.
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
  }
  // The notice, in the current language, tells where settings, start addresses and sitemaps go and
  // how --dir changes that.
  if (first_start) {
    folders.notice = pick("Cartolane 从 ", "Cartolane runs from ") + own +
                     pick(" 运行，不在该目录中保存文件。\n设置和起始地址：",
                          ", where it keeps no files of its own.\nSettings and start addresses: ") +
                     folders.config + pick("\n模板、抓取状态和网站地图：", "\nTemplate, crawl state and sitemaps: ") +
                     folders.data +
                     pick("\n用 --dir 目录 可把它们都放到另一个目录。", "\n--dir DIR keeps them all in another folder.");
  }
  return folders;
}

// The data folder becomes the program folder, and the config folder is set separately.
void use_working_folders(const WorkingFolders& folders) {
  set_program_dir(folders.data);
  set_config_dir(folders.config);
}

void create_output_folders(const std::string& dir) {
  std::error_code ec;
  // Creation errors are ignored here because program_folder_problem probes each folder afterwards.
  if (file_info(dir.c_str()).modified == 0) std::filesystem::create_directories(dir, ec);
  for (const char* name : kOutputFolders) {
    const std::string path = dir + name;
    if (file_info(path.c_str()).modified != 0) continue;
    std::filesystem::create_directory(path, ec);
  }
}

std::string program_folder_problem(const std::string& dir) {
  // The empty entry probes dir itself; dir must end in a slash, as with_slash ensures.
  for (const char* sub : {"", "sitemap/", "sitemapxml/"}) {
    const std::string folder = dir + sub;
    if (const int err = create_probe_error(folder); err != 0) {
      return pick("无法在程序目录中写入文件：", "Cannot write files in the program folder: ") + folder + "\n" +
             std::strerror(err) +
             pick("\n\n网站地图、seeds.txt 和 config.ini 都保存在这个目录中。"
                  "请用 --dir 指定一个可以写入的目录再运行。",
                  "\n\nThe sitemap, seeds.txt and config.ini are kept in this folder. "
                  "Run again with --dir and a folder you can write to.");
    }
  }
  // An empty string means a file could be created in every folder.
  return {};
}

std::string prepare_program_folder(const std::string& dir) {
  create_output_folders(dir);
  if (std::string problem = program_folder_problem(dir); !problem.empty()) return problem;
  // A template that cannot be written is reported with the folder and the template's file name.
  if (!write_default_template_if_missing()) {
    return std::string(kCannotCreate) + dir + std::string(kTemplateFileName);
  }
  return {};
}

}  // namespace cartolane
