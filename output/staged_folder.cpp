#include "output/staged_folder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "core/channels.hpp"
#include "output/generate.hpp"
#include "support/language.hpp"

namespace cartolane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kXmlFolder = "sitemapxml";
constexpr std::string_view kHtmlFolder = "sitemap";
constexpr std::string_view kOldFolderPrefix = "old-";
// A new file is written under this name beside its place in a linked
// folder, then renamed over it.
constexpr std::string_view kNewFilePrefix = ".cartolane-new-";
// A linked folder's new copy waits under this name beside it, in its
// parent, for the swap.
constexpr std::string_view kNewFolderSuffix = ".cartolane-new";

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// Moves the user's sub-folders (and links to folders) of from into to,
// where the name is free there.
// A link to a folder is a sub-folder too: it may point into a folder moved
// just before it, so a second pass looks again.
void adopt_subfolders(const fs::path& from, const fs::path& to) {
  constexpr int kPasses = 2;
  for (int pass = 0; pass < kPasses; ++pass) {
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec)) folders.push_back(it->path());
    }
    for (const fs::path& folder : folders) {
      const fs::path target = to / folder.filename();
      std::error_code exists_ec;
      if (fs::exists(fs::symlink_status(target, exists_ec))) continue;
      std::error_code move_ec;
      fs::rename(folder, target, move_ec);
    }
  }
}

// Removes an old or stale output folder of the run's own: its files, then
// the folder if that left it empty. Sub-folders are the user's and are
// never removed; a link is removed as a link.
void remove_output_folder(const fs::path& folder) {
  std::error_code ec;
  if (is_link(folder)) {
    fs::remove(folder, ec);
    return;
  }
  clear_folder(folder.string());
  fs::remove(folder, ec);  // fails, harmlessly, while anything is left
}

// A folder holds nothing but files of this program's names (no link, no
// sub-folder, no file of the user's), and it carries nothing a new folder
// would lose: its owner and group are ours and it has no extended
// attributes (ACLs, security labels).
bool only_ours(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_gid != ::getegid() || ::listxattr(folder.c_str(), nullptr, 0) != 0) {
    return false;
  }
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!is_program_file_name(it->path().filename().string()) || !it->is_regular_file(type_ec) ||
        it->is_symlink(type_ec)) {
      return false;
    }
  }
  return !ec;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Index files last, so that a linked folder never names a sitemap file
// that is not there yet.
bool publish_order(const std::string& a, const std::string& b) {
  const bool a_index = a.rfind("index.", 0) == 0;
  const bool b_index = b.rfind("index.", 0) == 0;
  if (a_index != b_index) return b_index;
  return a < b;
}

}  // namespace

std::string file_error_text(int error) {
  switch (error) {
    case 0: return {};
    case ENOSPC: return pick("磁盘空间不足", "no space left on the device");
    case EDQUOT: return pick("超出磁盘配额", "disk quota exceeded");
    case EFBIG: return pick("文件超过允许的大小", "file too large");
    case EACCES:
    case EPERM: return pick("没有写入权限", "permission denied");
    case EROFS: return pick("文件系统只读", "read-only file system");
    case EISDIR: return pick("同名的文件夹已存在", "a folder of that name is there");
    case ENOENT:
    case ENOTDIR: return pick("文件夹不存在", "the folder is missing");
    case ENAMETOOLONG: return pick("路径过长", "path too long");
    case EIO: return pick("输入输出错误", "input/output error");
    default: return std::strerror(error);
  }
}

void log_cannot_create(const std::string& path, int error) {
  if (error == 0) {
    log_message("无法创建文件：%s", path.c_str());
  } else {
    log_message("无法创建文件：%s（%s）", path.c_str(), file_error_text(error).c_str());
  }
}

bool is_program_file_name(std::string_view name) {
  if (name == "index.xml" || name == "index.html") return true;
  constexpr std::string_view kStem = "sitemap";
  if (name.substr(0, kStem.size()) != kStem) return false;
  name.remove_prefix(kStem.size());
  for (std::string_view suffix : {".xml.gz", ".xml", ".html"}) {
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
      return all_digits(name.substr(0, name.size() - suffix.size()));
    }
  }
  return false;
}

void clear_staging(const fs::path& staging, const fs::path& dir) {
  std::error_code ec;
  if (is_link(staging) || !fs::is_directory(fs::symlink_status(staging, ec))) return;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    std::string name = entry.filename().string();
    if (name.rfind(kOldFolderPrefix, 0) == 0) name.erase(0, kOldFolderPrefix.size());
    const fs::path live = dir / name;
    std::error_code type_ec;
    if (!is_link(entry) && (name == kXmlFolder || name == kHtmlFolder) && !is_link(live) &&
        fs::is_directory(live, type_ec)) {
      adopt_subfolders(entry, live);
    }
    remove_output_folder(entry);
  }
  fs::remove(staging, ec);
}

std::optional<fs::path> open_staging(const fs::path& dir) {
  const fs::path staging = dir / kStagingFolder;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(staging, ec);
  if (fs::is_symlink(st) || (fs::exists(st) && !fs::is_directory(st))) {
    log_message("暂存文件夹 %s 是符号链接或不是文件夹，未作改动；网站地图未写入，上一次的网站地图保持不变。",
                staging.string().c_str());
    return std::nullopt;
  }
  clear_staging(staging, dir);
  return staging;
}

StagedFolder::StagedFolder(fs::path live, const fs::path& staging)
    : m_live(std::move(live)), m_staging(staging), m_staged(staging / m_live.filename()) {
  std::error_code ec;
  const fs::file_status st = fs::status(m_live, ec);
  m_linked = is_link(m_live) && fs::is_directory(st);
  // Something else standing where the folder belongs stays as it is; so
  // does a link that leads nowhere.
  m_usable = fs::is_directory(st) || (!fs::exists(st) && !is_link(m_live));
  if (m_usable) fs::create_directories(m_staged, ec);
}

std::string StagedFolder::staged_path(std::string_view name) const { return (m_staged / name).string(); }

std::string StagedFolder::live_path(std::string_view name) const { return (m_live / name).string(); }

void StagedFolder::note_failure(std::string path, int error) {
  log_cannot_create(path, error);
  m_failures.push_back({std::move(path), error});
}

void StagedFolder::fail(std::string_view name, int error) {
  std::error_code ec;
  fs::remove(m_staged / name, ec);
  if (m_usable) m_failed = true;
  note_failure(live_path(name), error);
}

bool StagedFolder::finish(std::string_view name, bool whole, int error) {
  if (!whole) fail(name, error);
  return whole;
}

// A file of the run whose name a sub-folder of the live folder already
// holds cannot be published there: reported like a file that could not be
// created, and the folder keeps its previous files.
bool StagedFolder::check_name_clashes() {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(m_staged, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::error_code type_ec;
    if (fs::is_directory(m_live / name, type_ec)) {
      m_failed = true;
      note_failure(live_path(name), EISDIR);
    }
  }
  return !m_failed;
}

// Puts the staged folder in the place of the live one. Where the kernel
// can swap two folders in one step, the live path is never missing;
// elsewhere the old folder is moved aside first. The previous folder's
// sub-folders move into the new one; its files go.
bool StagedFolder::swap_in() {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(m_live, ec))) {
    fs::rename(m_staged, m_live, ec);
    return !ec;
  }
  fs::path old = m_staged;
  if (::renameat2(AT_FDCWD, m_staged.c_str(), AT_FDCWD, m_live.c_str(), RENAME_EXCHANGE) != 0) {
    old = m_staging / (std::string(kOldFolderPrefix) + m_live.filename().string());
    fs::rename(m_live, old, ec);
    if (ec) return false;
    fs::rename(m_staged, m_live, ec);
    if (ec) {
      std::error_code back;
      fs::rename(old, m_live, back);
      return false;
    }
  }
  adopt_subfolders(old, m_live);
  remove_output_folder(old);
  return true;
}

// The link's target swapped whole with the staged folder, in the target's
// own parent, so that readers of the target never see a mix of two runs.
// Only when that loses nothing: the target holds only this program's files
// and nothing a new folder would not carry, and the parent takes the
// staged folder by a rename (the same file system). false, with the
// target and the staged files as they were, otherwise.
bool StagedFolder::swap_target() {
  std::error_code ec;
  const fs::path target = fs::canonical(m_live, ec);
  if (ec || !target.has_parent_path() || target == target.root_path() || !only_ours(target)) return false;
  const fs::path next = target.parent_path() / ("." + target.filename().string() + std::string(kNewFolderSuffix));
  // What a killed run left there is ours when it holds only our files.
  if (fs::exists(fs::symlink_status(next, ec))) {
    if (!only_ours(next)) return false;
    remove_output_folder(next);
    if (fs::exists(fs::symlink_status(next, ec))) return false;
  }
  fs::rename(m_staged, next, ec);
  if (ec) return false;  // another file system
  fs::permissions(next, fs::status(target, ec).permissions(), ec);
  if (ec || ::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    std::error_code back;
    fs::rename(next, m_staged, back);
    return false;
  }
  // next now holds the previous run's files, and only those.
  remove_output_folder(next);
  return true;
}

// The link's target is the user's folder (a web root, say): it is never
// swapped away, and only the files this program writes are replaced or
// removed there. A file is copied beside its place and renamed over it,
// so each file is whole at every moment, on any file system.
bool StagedFolder::write_in_place() {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(m_staged, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return false;
  std::sort(names.begin(), names.end(), publish_order);
  bool whole = true;
  for (const std::string& name : names) {
    const fs::path next = m_live / (std::string(kNewFilePrefix) + name);
    std::error_code copy_ec;
    fs::copy_file(m_staged / name, next, fs::copy_options::overwrite_existing, copy_ec);
    if (!copy_ec) fs::rename(next, m_live / name, copy_ec);
    if (!copy_ec) m_changed = true;
    if (copy_ec) {
      std::error_code remove_ec;
      fs::remove(next, remove_ec);
      whole = false;
      note_failure(live_path(name), copy_ec.value());
    }
  }
  if (!whole) return false;
  // What the previous run wrote and this one did not (a sitemap9.xml of a
  // larger site, a .gz of a compressed run) goes; nothing else does.
  const std::set<std::string> written(names.begin(), names.end());
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(m_live, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    // A new file a killed run left beside its place is ours too.
    const bool left_new = name.starts_with(kNewFilePrefix) && is_program_file_name(name.substr(kNewFilePrefix.size()));
    if (((is_program_file_name(name) && !written.contains(name)) || left_new) && it->is_regular_file(type_ec) &&
        !it->is_symlink(type_ec)) {
      stale.push_back(it->path());
    }
  }
  for (const fs::path& file : stale) {
    std::error_code remove_ec;
    fs::remove(file, remove_ec);
  }
  remove_output_folder(m_staged);
  return true;
}

bool StagedFolder::publish() {
  if (!m_usable || m_failed || !check_name_clashes()) return false;
  const bool done = m_linked ? swap_target() || write_in_place() : swap_in();
  if (done) m_changed = true;
  if (!done) {
    m_failed = true;
    // A folder that could not be swapped in is a failure of its own.
    if (!m_linked) m_failures.push_back({m_live.string(), 0});
  }
  return done;
}

}  // namespace cartolane
