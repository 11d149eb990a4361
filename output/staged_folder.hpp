// An output folder of the generation run, written beside its published
// place and put there only when every file of it is whole, so that a stop,
// a crash or a full disk leaves the previous sitemap as it was.
//
// Not thread-safe: a folder belongs to the thread of one generation run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cartolane {

// Beside "sitemap" and "sitemapxml" in the program folder.
inline constexpr std::string_view kStagingFolder = "sitemap-staging";

// Why a file could not be written, in the chosen language ("no space left
// on the device" for ENOSPC); "" for 0, a failure nobody told the reason of.
std::string file_error_text(int error);

// A file that could not be created or written whole, or a folder that
// could not be put in place; error is its errno, 0 when none was told.
struct FileFailure {
  std::string path;
  int error = 0;
  bool operator==(const FileFailure&) const = default;
};

// Logs the line of a file that could not be created or written whole: its
// path, and the reason when there is one.
void log_cannot_create(const std::string& path, int error);

// The staging folder of the program folder dir, cleared of what a stopped
// run left. nullopt, with a log line, when it is a symbolic link or
// something else than a folder: it is left alone, and nothing is published.
std::optional<std::filesystem::path> open_staging(const std::filesystem::path& dir);

// Removes what a run left in staging: the user's sub-folders go back into
// their live folder, the rest goes. A link is removed as a link, never
// followed.
void clear_staging(const std::filesystem::path& staging, const std::filesystem::path& dir);

// Whether a file name is one this program writes into an output folder
// (sitemapN.xml, sitemapN.xml.gz, sitemapN.html, index.xml, index.html):
// the only files it ever removes from a folder a link points to.
bool is_program_file_name(std::string_view name);

class StagedFolder {
 public:
  // live: where the folder is published; its files are written into
  // staging/<live's name> first.
  StagedFolder(std::filesystem::path live, const std::filesystem::path& staging);

  // live is a folder, a link to one, or missing (then it is made).
  // Anything else standing there stays as it is and takes no files.
  bool usable() const { return m_usable; }
  // live is a symbolic link to a folder: the user meant its target, which
  // is written in place file by file (publish).
  bool linked() const { return m_linked; }

  std::string staged_path(std::string_view name) const;
  std::string live_path(std::string_view name) const;
  const std::filesystem::path& live() const { return m_live; }

  // A file of the run could not be created or written whole: it is
  // removed from the staging folder, logged, and the folder keeps its
  // previous files.
  void fail(std::string_view name, int error);
  // A file of the run is closed; whole tells whether every write, the
  // flush and the close succeeded. Returns whole.
  bool finish(std::string_view name, bool whole, int error);
  bool failed() const { return m_failed; }
  // Files that failed, and folders that could not be put in place.
  const std::vector<FileFailure>& failures() const { return m_failures; }

  // Puts the staged files where live is; false (nothing changed, or for a
  // linked folder as little as one file) when it could not. A folder is
  // swapped in whole, the previous one's sub-folders moved into it and its
  // files removed. A linked folder's target is swapped whole in its own
  // parent only when it holds nothing but the previous run's files, is
  // ours and on the staging folder's file system; else it keeps everything
  // but the files of the previous run: each new file is written beside its
  // place and renamed over it, then program files this run did not write go.
  bool publish();
  // Some file of the live folder was replaced by publish, even one that
  // failed part way (a linked folder written in place).
  bool changed() const { return m_changed; }

 private:
  void note_failure(std::string path, int error);
  bool check_name_clashes();
  bool swap_in();
  bool swap_target();
  bool write_in_place();

  std::filesystem::path m_live;
  std::filesystem::path m_staging;
  std::filesystem::path m_staged;
  bool m_usable = true;
  bool m_linked = false;
  bool m_failed = false;
  bool m_changed = false;
  std::vector<FileFailure> m_failures;
};

}  // namespace cartolane
