// The sitemap rollover on its own: a new file where the current one would
// pass a cap, the caps taken at the limit and one past it.
#include "output/sitemap_rollover.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "output/staged_folder.hpp"
#include "tests/process_state.hpp"
#include "tests/testkit.hpp"

namespace cartolane {
namespace {

namespace fs = std::filesystem;
using testkit::count_of;
using testkit::slurp;

class SitemapRolloverTest : public testkit::ProcessStateTest {
 protected:
  fs::path live() const { return m_dir.path() / "sitemapxml"; }
  fs::path staging() const { return m_dir.path() / "sitemap-staging"; }
  static std::string address(int i) { return "http://www.example.com/page" + std::to_string(100 + i); }

  // Writes n entries of equal size with caps; the <url> count of each file.
  std::vector<std::size_t> write(int n, SitemapCaps caps, int* listed = nullptr) {
    fs::remove_all(staging());
    StagedFolder folder(live(), staging());
    int added = 0;
    {
      SitemapRollover xml(folder, kSitemapEncoding, 0, caps);
      for (int i = 0; i < n; ++i) added += xml.add(address(i), "2024-01-01", "daily", 0.5f) ? 1 : 0;
      xml.finish();
    }
    if (listed != nullptr) *listed = added;
    std::vector<std::size_t> urls;
    for (int i = 1; fs::exists(folder.staged_path("sitemap" + std::to_string(i) + ".xml")); ++i) {
      urls.push_back(count_of(slurp(folder.staged_path("sitemap" + std::to_string(i) + ".xml")), "<url>"));
    }
    return urls;
  }
  std::uintmax_t size_of_file_with(int n) {
    write(n, {});
    return fs::file_size(staging() / "sitemapxml" / "sitemap1.xml");
  }
};

TEST_F(SitemapRolloverTest, AddressCapBeginsANewFile) {
  EXPECT_EQ(write(5, {2, kSitemapMaxBytes, kIndexMaxSitemaps}), (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(write(4, {2, kSitemapMaxBytes, kIndexMaxSitemaps}), (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(write(3, {}), (std::vector<std::size_t>{3}));
}

TEST_F(SitemapRolloverTest, ByteCapCountsTheWholeFileAtTheLimitAndOnePast) {
  const std::uintmax_t two = size_of_file_with(2);  // header, two entries, closing tag
  EXPECT_EQ(write(5, {kSitemapMaxUrls, two, kIndexMaxSitemaps}), (std::vector<std::size_t>{2, 2, 1}));
  EXPECT_EQ(write(5, {kSitemapMaxUrls, two - 1, kIndexMaxSitemaps}), (std::vector<std::size_t>{1, 1, 1, 1, 1}));
}

TEST_F(SitemapRolloverTest, FullIndexStopsListingAndSaysSoOnce) {
  int listed = 0;
  EXPECT_EQ(write(5, {1, kSitemapMaxBytes, 2}, &listed), (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(listed, 2);
  int said = 0;
  for (const std::string& line : m_sink->log_lines()) said += line == "网站地图索引已满（2个文件），其余网址未列入。";
  EXPECT_EQ(said, 1);
}

// A file that cannot be created is reported; the next file is numbered
// and filled as if it had been there.
TEST_F(SitemapRolloverTest, FileThatCannotBeCreatedIsReportedAndTheRestGoOn) {
  StagedFolder folder(live(), staging());
  fs::create_directories(folder.staged_path("sitemap2.xml"));
  {
    SitemapRollover xml(folder, kSitemapEncoding, 0, {2, kSitemapMaxBytes, kIndexMaxSitemaps});
    for (int i = 0; i < 6; ++i) xml.add(address(i), "", nullptr, 0.5f);
    EXPECT_EQ(xml.files(), 3);
  }
  EXPECT_TRUE(folder.failed());
  EXPECT_EQ(folder.failures(), (std::vector<FileFailure>{{(live() / "sitemap2.xml").string(), EISDIR}}));
  EXPECT_EQ(count_of(slurp(folder.staged_path("sitemap3.xml")), "<url>"), 2u);
  EXPECT_NE(slurp(folder.staged_path("sitemap3.xml")).find(address(4)), std::string::npos);
}

}  // namespace
}  // namespace cartolane
