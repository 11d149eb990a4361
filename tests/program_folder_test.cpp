// Where the working files go: beside the program, in the per-user folders
// of an installed program, or in the --dir folder.
#include "ui/program_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/program.hpp"
#include "core/window_values.hpp"
#include "testkit.hpp"
#include "ui/settings.hpp"

namespace cartolane {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// Restores an environment variable when the test ends.
class EnvGuard {
 public:
  // Runs before SetUp overwrites the variable, because members are built before SetUp. An unset
  // variable leaves m_saved empty, so the destructor unsets it again rather than setting it to an
  // empty value.
  explicit EnvGuard(const char* name) : m_name(name) {
    if (const char* value = std::getenv(name)) m_saved = value;
  }
  ~EnvGuard() {
    if (m_saved) ::setenv(m_name, m_saved->c_str(), 1);
    else ::unsetenv(m_name);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_saved;
};

// SetUp points the XDG config, XDG data and HOME variables into a fresh temporary folder, so the
// chosen folders are predictable. The guards are declared after m_tmp, so they are destroyed first
// and put the real environment back.
class WorkingFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (m_tmp.dir() + "cfg").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_tmp.dir() + "data").c_str(), 1);
    ::setenv("HOME", (m_tmp.dir() + "home").c_str(), 1);
  }
  void TearDown() override {
    // Write permission is given back to the read-only folder so the temporary folder can be
    // removed. The program folder is reset because one test moves it and that setting is
    // process-wide.
    if (fs::exists(m_tmp.path() / "ro")) fs::permissions(m_tmp.path() / "ro", fs::perms::owner_all);
    set_program_dir("./");
  }

  // Folders no file can be created in: /proc even for root, and a folder
  // made read-only when the test does not run as root (root writes anyway).
  std::vector<std::string> read_only_folders() {
    std::vector<std::string> folders{"/proc/"};
    // Root passes every permission check, so a read-only folder would still be writable for it. In
    // that case only /proc is used.
    if (::geteuid() != 0) {
      fs::create_directory(m_tmp.path() / "ro");
      fs::permissions(m_tmp.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
      folders.push_back(m_tmp.dir() + "ro/");
    }
    return folders;
  }

  std::string config() const { return m_tmp.dir() + "cfg/cartolane/"; }
  std::string data() const { return m_tmp.dir() + "data/cartolane/"; }

  TempDir m_tmp;
  EnvGuard m_config{"XDG_CONFIG_HOME"};
  EnvGuard m_data{"XDG_DATA_HOME"};
  EnvGuard m_home{"HOME"};
};

TEST_F(WorkingFoldersTest, ReadOnlyProgramFolderKeepsFilesInXdgFoldersAndSaysWhereOnFirstStart) {
  for (const std::string& folder : read_only_folders()) {
    SCOPED_TRACE(folder);
    // Each pass removes the XDG folders, so the first call is a real first start: it creates the
    // folders and explains where the files went. The second call finds the folders and gives an
    // empty notice.
    fs::remove_all(m_tmp.path() / "cfg");
    fs::remove_all(m_tmp.path() / "data");

    const WorkingFolders first = choose_working_folders(std::nullopt, folder);
    EXPECT_EQ(first.config, config());
    EXPECT_EQ(first.data, data());
    EXPECT_TRUE(fs::is_directory(config()));
    EXPECT_TRUE(fs::is_directory(data()));
    EXPECT_NE(first.notice.find(config()), std::string::npos) << first.notice;
    EXPECT_NE(first.notice.find(data()), std::string::npos) << first.notice;
    EXPECT_NE(first.notice.find(folder), std::string::npos) << first.notice;

    const WorkingFolders again = choose_working_folders(std::nullopt, folder);
    EXPECT_EQ(again.config, config());
    EXPECT_EQ(again.data, data());
    EXPECT_EQ(again.notice, "");
  }
}

// A program in a bin folder counts as installed even though the folder is writable, so its files
// go to the XDG folders.
TEST_F(WorkingFoldersTest, WritableBinFolderCountsAsInstalled) {
  fs::create_directories(m_tmp.path() / "usr/bin");
  const WorkingFolders folders = choose_working_folders(std::nullopt, m_tmp.dir() + "usr/bin");
  EXPECT_EQ(folders.config, config());
  EXPECT_EQ(folders.data, data());
}

TEST_F(WorkingFoldersTest, WritableProgramFolderKeepsEveryFileBesideTheProgram) {
  fs::create_directories(m_tmp.path() / "app");
  const WorkingFolders folders = choose_working_folders(std::nullopt, m_tmp.dir() + "app");
  EXPECT_EQ(folders.data, m_tmp.dir() + "app/");
  EXPECT_EQ(folders.config, m_tmp.dir() + "app/");
  EXPECT_EQ(folders.notice, "");
  EXPECT_FALSE(fs::exists(m_tmp.path() / "cfg"));
  EXPECT_FALSE(fs::exists(m_tmp.path() / "data"));
  // choose_working_folders tests whether it can write by creating a file, and that file must be
  // gone afterwards.
  EXPECT_TRUE(fs::is_empty(m_tmp.path() / "app")) << "the write probe was left behind";
}

TEST_F(WorkingFoldersTest, DirOptionWinsOverEveryOtherChoice) {
  fs::create_directories(m_tmp.path() / "usr/bin");
  // Both a read-only folder and an installed bin folder give way to the --dir value, which comes
  // back with a trailing slash.
  for (const std::string& folder : {std::string("/proc/"), m_tmp.dir() + "usr/bin/"}) {
    const WorkingFolders folders = choose_working_folders(m_tmp.dir() + "chosen", folder);
    EXPECT_EQ(folders.data, m_tmp.dir() + "chosen/");
    EXPECT_EQ(folders.config, m_tmp.dir() + "chosen/");
    EXPECT_EQ(folders.notice, "");
  }
  EXPECT_FALSE(fs::exists(m_tmp.path() / "cfg"));
  EXPECT_FALSE(fs::exists(m_tmp.path() / "data"));
}

TEST_F(WorkingFoldersTest, UnsetEmptyOrRelativeXdgValuesFallBackToHome) {
  const std::string home = m_tmp.dir() + "home/";
  // Unset, empty and relative values are all rejected, and each falls back to HOME/.config and
  // HOME/.local/share.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/path"}) {
    SCOPED_TRACE(value == nullptr ? "unset" : value);
    if (value == nullptr) {
      ::unsetenv("XDG_CONFIG_HOME");
      ::unsetenv("XDG_DATA_HOME");
    } else {
      ::setenv("XDG_CONFIG_HOME", value, 1);
      ::setenv("XDG_DATA_HOME", value, 1);
    }
    const WorkingFolders folders = choose_working_folders(std::nullopt, "/proc/");
    EXPECT_EQ(folders.config, home + ".config/cartolane/");
    EXPECT_EQ(folders.data, home + ".local/share/cartolane/");
  }
}

TEST_F(WorkingFoldersTest, SettingsGoToTheConfigFolderAndSitemapsToTheDataFolder) {
  // /proc/ forces the XDG choice, which gives separate config and data folders, so the test can
  // tell where each file lands.
  const WorkingFolders folders = choose_working_folders(std::nullopt, "/proc/");
  use_working_folders(folders);
  EXPECT_EQ(program_dir(), data());
  EXPECT_EQ(config_dir(), config());

  ASSERT_TRUE(save_settings(window_values()));
  EXPECT_TRUE(fs::exists(config() + "config.ini"));
  EXPECT_FALSE(fs::exists(data() + "config.ini"));

  EXPECT_EQ(prepare_program_folder(program_dir()), "");
  EXPECT_TRUE(fs::is_directory(data() + "sitemap"));
  EXPECT_TRUE(fs::is_directory(data() + "sitemapxml"));
  EXPECT_FALSE(fs::exists(config() + "sitemap"));

  // Moving the program folder again brings the settings along.
  set_program_dir(m_tmp.dir() + "other");
  EXPECT_EQ(config_dir(), m_tmp.dir() + "other/");
}

}  // namespace
}  // namespace cartolane
