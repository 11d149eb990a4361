// The staged output folder on its own: written beside its place, put there
// whole or not at all; a folder the user linked elsewhere is written into
// file by file and keeps the user's files.
#include "output/staged_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "support/language.hpp"
#include "tests/process_state.hpp"
#include "tests/testkit.hpp"

namespace cartolane {
namespace {

namespace fs = std::filesystem;
using testkit::slurp;
using testkit::spit;
using testkit::TempDir;

// Every entry below root: files with their text, folders with "/", links
// with "-> target" (not followed).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // Paths are taken relative to root, so two trees compare by names alone. The map keeps its keys
  // sorted, so listing order does not matter.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
      // A link is recorded by its target and never entered, so a linked folder's contents are
      // neither listed twice nor read from outside root.
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      out[rel] = slurp(it->path());
    } else {
      out[rel + "/"] = "";
    }
  }
  return out;
}

// The fixture supplies m_dir, a temporary folder that holds both paths below, and m_sink, whose
// log lines the tests read.
class StagedFolderTest : public testkit::ProcessStateTest {
 protected:
  fs::path live() const { return m_dir.path() / "sitemap"; }
  // Staging sits beside the live folder in the same parent, so swapping one for the other stays
  // within one folder.
  fs::path staging() const { return m_dir.path() / "sitemap-staging"; }
  // Stages files (name -> text) and finishes each whole.
  void stage(StagedFolder& folder, const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files) {
      spit(folder.staged_path(name), text);
      ASSERT_TRUE(folder.finish(name, true, 0));
    }
  }
};

TEST_F(StagedFolderTest, WholeFolderIsSwappedInWithTheUsersSubFolders) {
  // sitemap7.html is not staged, so the swap removes it because the whole folder is replaced. The
  // user's images sub-folder is carried over.
  spit(live() / "sitemap1.html", "old");
  spit(live() / "sitemap7.html", "old");
  fs::create_directories(live() / "images");
  spit(live() / "images" / "logo.png", "png");
  StagedFolder folder(live(), staging());
  ASSERT_TRUE(folder.usable());
  EXPECT_FALSE(folder.linked());
  stage(folder, {{"sitemap1.html", "new"}, {"index.html", "new"}});
  EXPECT_EQ(slurp(live() / "sitemap1.html"), "old");  // nothing shows before publish
  ASSERT_TRUE(folder.publish());
  EXPECT_EQ(tree(live()), (std::map<std::string, std::string>{{"sitemap1.html", "new"},
                                                               {"index.html", "new"},
                                                               {"images/", ""},
                                                               {"images/logo.png", "png"}}));
  EXPECT_TRUE(folder.failures().empty());
}

TEST_F(StagedFolderTest, FileNotWrittenWholeKeepsThePreviousFolder) {
  spit(live() / "sitemap1.html", "old");
  const auto before = tree(live());
  StagedFolder folder(live(), staging());
  stage(folder, {{"sitemap1.html", "new"}});
  spit(folder.staged_path("sitemap2.html"), "half");
  // A file finished as not whole with ENOSPC is deleted from staging and recorded against its live
  // path. That one failure marks the whole folder as failed.
  EXPECT_FALSE(folder.finish("sitemap2.html", false, ENOSPC));
  EXPECT_FALSE(fs::exists(folder.staged_path("sitemap2.html")));
  EXPECT_TRUE(folder.failed());
  EXPECT_EQ(folder.failures(), (std::vector<FileFailure>{{(live() / "sitemap2.html").string(), ENOSPC}}));
  // publish refuses once any file has failed, and the live folder stays exactly as it was.
  EXPECT_FALSE(folder.publish());
  EXPECT_EQ(tree(live()), before);
  // The last log line names the live path and gives the ENOSPC text in the current language, which
  // here matches file_error_text's Chinese wording.
  EXPECT_EQ(m_sink->log_lines().back(), "无法创建文件：" + (live() / "sitemap2.html").string() + "（磁盘空间不足）");
}

TEST_F(StagedFolderTest, LinkedFolderIsWrittenInPlaceAndKeepsEverythingButOldRunFiles) {
  TempDir web;
  spit(web.path() / "robots.txt", "user");
  spit(web.path() / "sitemap3.html", "old run");
  spit(web.path() / "sitemap1.html", "old run");
  spit(web.path() / "sitemap-notes.html", "user");
  // A leftover temporary copy like this one is removed by publish. So is sitemap3.html, a name the
  // run writes but does not stage this time. robots.txt and sitemap-notes.html are not such names
  // and stay.
  spit(web.path() / ".cartolane-new-sitemap2.html", "left by a killed run");
  fs::create_directories(web.path() / "sub");
  spit(web.path() / "sub" / "sitemap5.html", "user");  // in a sub-folder: never touched
  fs::remove_all(live());
  // The live path becomes a link to a folder outside it, which makes the folder count as linked.
  fs::create_directory_symlink(web.path(), live());

  StagedFolder folder(live(), staging());
  ASSERT_TRUE(folder.usable());
  ASSERT_TRUE(folder.linked());
  stage(folder, {{"sitemap1.html", "new"}, {"index.html", "new"}});
  ASSERT_TRUE(folder.publish());
  // The link itself stays a link; only entries inside its target change.
  EXPECT_TRUE(fs::is_symlink(live()));
  EXPECT_EQ(tree(web.path()), (std::map<std::string, std::string>{{"robots.txt", "user"},
                                                                   {"sitemap1.html", "new"},
                                                                   {"index.html", "new"},
                                                                   {"sitemap-notes.html", "user"},
                                                                   {"sub/", ""},
                                                                   {"sub/sitemap5.html", "user"}}));
}

// A linked folder that holds only an earlier run's files loses nothing by
// a swap: it is swapped whole beside itself, keeps its mode, and readers
// never see a mix of two runs.
TEST_F(StagedFolderTest, LinkedFolderOfOnlyOurFilesIsSwappedWholeInItsParent) {
  TempDir web;
  const fs::path target = web.path() / "maps";
  fs::create_directories(target);
  spit(target / "sitemap1.html", "old");
  spit(target / "sitemap4.html", "old");
  // Mode 0750 differs from the usual default, so the check after the swap shows whether the mode
  // was carried over.
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  struct stat before {}, staging_side {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
  ASSERT_EQ(::stat(m_dir.path().c_str(), &staging_side), 0);
  // Extended attributes on the folder, or a different device from the staging side, would make the
  // swap path untestable here, so the test skips.
  if (::listxattr(target.c_str(), nullptr, 0) != 0 || before.st_dev != staging_side.st_dev) {
    GTEST_SKIP() << "a labelled folder, or one on another file system, is never swapped";
  }
  fs::remove_all(live());
  fs::create_directory_symlink(target, live());

  StagedFolder folder(live(), staging());
  stage(folder, {{"sitemap1.html", "new"}, {"index.html", "new"}});
  ASSERT_TRUE(folder.publish());
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  // A different inode shows that the target was replaced by a new folder rather than rewritten.
  EXPECT_NE(after.st_ino, before.st_ino);  // a new folder in its place
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(tree(web.path()), (std::map<std::string, std::string>{
                                  {"maps/", ""}, {"maps/sitemap1.html", "new"}, {"maps/index.html", "new"}}));
  EXPECT_TRUE(fs::is_symlink(live()));

  // A file of the user's in it: written in place, the folder stays itself.
  spit(target / "robots.txt", "user");
  // robots.txt is not a name the run writes, so this second run must write in place.
  StagedFolder again(live(), staging());
  stage(again, {{"sitemap1.html", "newer"}});
  ASSERT_TRUE(again.publish());
  struct stat in_place {};
  ASSERT_EQ(::stat(target.c_str(), &in_place), 0);
  // The same inode means the folder was written in place. index.html from the first run is gone
  // because it was not staged this time, while robots.txt stays.
  EXPECT_EQ(in_place.st_ino, after.st_ino);
  EXPECT_EQ(tree(web.path()), (std::map<std::string, std::string>{
                                  {"maps/", ""}, {"maps/sitemap1.html", "newer"}, {"maps/robots.txt", "user"}}));
}

// In place, a file that cannot be replaced leaves the ones before it new
// and the rest as they were; the run is told that the folder changed.
TEST_F(StagedFolderTest, LinkedFolderThatFailsPartWayTellsWhatChanged) {
  TempDir web;
  spit(web.path() / "sitemap1.html", "old");
  spit(web.path() / "sitemap2.html", "old");
  // A folder at the temporary-copy name of sitemap2.html blocks its copy. sitemap1.html comes
  // first in sorted order, so it is already new while sitemap2.html stays old.
  fs::create_directories(web.path() / ".cartolane-new-sitemap2.html");  // where its copy would go
  fs::remove_all(live());
  fs::create_directory_symlink(web.path(), live());
  StagedFolder folder(live(), staging());
  stage(folder, {{"sitemap1.html", "new"}, {"sitemap2.html", "new"}});
  EXPECT_FALSE(folder.publish());
  // changed() reports that the live folder was altered even though publish failed.
  EXPECT_TRUE(folder.changed());
  EXPECT_EQ(slurp(web.path() / "sitemap1.html"), "new");
  EXPECT_EQ(slurp(web.path() / "sitemap2.html"), "old");
  ASSERT_EQ(folder.failures().size(), 1u);
  EXPECT_EQ(folder.failures()[0].path, (live() / "sitemap2.html").string());
  // Only a nonzero error is required, not a particular one.
  EXPECT_NE(folder.failures()[0].error, 0);
}

TEST_F(StagedFolderTest, NameHeldByAFolderIsAFailureAndNothingMoves) {
  TempDir web;
  fs::create_directories(web.path() / "index.html");
  spit(web.path() / "sitemap1.html", "old");
  fs::remove_all(live());
  fs::create_directory_symlink(web.path(), live());
  const auto before = tree(web.path());
  StagedFolder folder(live(), staging());
  stage(folder, {{"sitemap1.html", "new"}, {"index.html", "new"}});
  // The clash with the folder named index.html is found before any file moves, so even
  // sitemap1.html stays old. The single failure is EISDIR on the live path.
  EXPECT_FALSE(folder.publish());
  EXPECT_EQ(tree(web.path()), before);
  EXPECT_EQ(folder.failures(), (std::vector<FileFailure>{{(live() / "index.html").string(), EISDIR}}));
}

TEST_F(StagedFolderTest, StagingThatIsALinkOrAFileIsRefusedAndLeftAlone) {
  TempDir elsewhere;
  spit(elsewhere.path() / "keep.txt", "user");
  fs::create_directory_symlink(elsewhere.path(), staging());
  // A staging path that is a link is refused; neither the link nor the folder it points to is
  // touched, and a log line starting with the staging path is written.
  EXPECT_FALSE(open_staging(m_dir.path()).has_value());
  EXPECT_TRUE(fs::is_symlink(staging()));
  EXPECT_EQ(slurp(elsewhere.path() / "keep.txt"), "user");
  // rfind from position 0 matches only at the start, so this checks that the line begins with that
  // prefix.
  EXPECT_EQ(m_sink->log_lines().back().rfind("暂存文件夹 " + staging().string(), 0), 0u);

  fs::remove(staging());
  spit(staging(), "a file");
  // A plain file at the staging path is refused too, and its text is kept.
  EXPECT_FALSE(open_staging(m_dir.path()).has_value());
  EXPECT_EQ(slurp(staging()), "a file");

  fs::remove(staging());
  fs::create_directories(staging() / "sitemap");
  spit(staging() / "sitemap" / "sitemap1.html", "left by a stopped run");
  fs::create_directory_symlink(elsewhere.path(), staging() / "sitemapxml");
  // A real staging folder left by a stopped run is accepted and its path returned. It is then
  // cleared without following the link inside it, so elsewhere keeps keep.txt.
  EXPECT_EQ(open_staging(m_dir.path()), staging());
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_EQ(tree(elsewhere.path()), (std::map<std::string, std::string>{{"keep.txt", "user"}}));
}

TEST(ProgramFileName, OnlyTheNamesTheRunWrites) {
  struct Case {
    const char* name;
    bool ours;
  } const cases[] = {
      {"sitemap1.xml", true},     {"sitemap12.xml.gz", true}, {"sitemap3.html", true},
      {"index.xml", true},        {"index.html", true},       {"sitemap.xml", false},
      {"sitemap1.xml.bak", false}, {"sitemapx.html", false},   {"sitemap1.htm", false},
      {"index.htm", false},       {"robots.txt", false},      {"Sitemap1.xml", false},
      {"sitemap1.gz", false},     {"", false},
  };
  // Only sitemap followed by digits, or index, with .xml, .xml.gz or .html in lower case, count as
  // the run's names. sitemap.xml without digits, .htm, .bak, a capital S and a plain .gz do not.
  for (const Case& c : cases) EXPECT_EQ(is_program_file_name(c.name), c.ours) << c.name;
}

TEST(FileErrorText, NamesTheReasonInTheChosenLanguage) {
  // The language is saved here and set back at the end, so later tests see the language they
  // started with.
  const Language saved = current_language();
  set_current_language(Language::English);
  EXPECT_EQ(file_error_text(ENOSPC), "no space left on the device");
  EXPECT_EQ(file_error_text(EACCES), "permission denied");
  // Error 0 gives empty text. EBADF, for which no wording is expected here, still gives non-empty
  // text.
  EXPECT_EQ(file_error_text(0), "");
  EXPECT_FALSE(file_error_text(EBADF).empty());
  set_current_language(Language::Chinese);
  EXPECT_EQ(file_error_text(ENOSPC), "磁盘空间不足");
  EXPECT_EQ(file_error_text(EROFS), "文件系统只读");
  set_current_language(saved);
}

}  // namespace
}  // namespace cartolane
