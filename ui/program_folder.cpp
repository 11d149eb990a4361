#include "ui/program_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "output/default_template.hpp"
#include "output/generate.hpp"
#include "output/sitemap_html.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

constexpr const char* kOutputFolders[] = {"sitemap", "sitemapxml"};
constexpr const char* kProbePrefix = ".cartolane-write-test-";

}  // namespace

void create_output_folders(const std::string& dir) {
  std::error_code ec;
  if (file_info(dir.c_str()).modified == 0) std::filesystem::create_directories(dir, ec);
  for (const char* name : kOutputFolders) {
    const std::string path = dir + name;
    if (file_info(path.c_str()).modified != 0) continue;
    std::filesystem::create_directory(path, ec);
  }
}

std::string program_folder_problem(const std::string& dir) {
  // access(W_OK) says yes to root on a read-only mount: only a real file
  // creation tells.
  for (const char* sub : {"", "sitemap/", "sitemapxml/"}) {
    const std::string folder = dir + sub;
    const std::string probe = folder + kProbePrefix + std::to_string(::getpid());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int err = errno;
      return "无法在程序目录中写入文件：" + folder + "\n" + std::strerror(err) +
             "\n\n网站地图、seeds.txt 和 config.ini 都保存在这个目录中。"
             "请用 --dir 指定一个可以写入的目录再运行。";
    }
    ::close(fd);
    ::unlink(probe.c_str());
  }
  return {};
}

std::string prepare_program_folder(const std::string& dir) {
  create_output_folders(dir);
  if (std::string problem = program_folder_problem(dir); !problem.empty()) return problem;
  if (!write_default_template_if_missing()) {
    return std::string(kCannotCreate) + dir + std::string(kTemplateFileName);
  }
  return {};
}

}  // namespace cartolane
