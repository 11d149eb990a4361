/*
 * Tests SiteState, the per-site store of crawl progress kept in one file under a state folder. The
 * tests cover meeting addresses and counting referrers, the levels of addresses waiting to be
 * fetched, recording fetches, and listing changes against the last completed crawl. They also
 * cover validators for conditional requests and what opening does with an unreadable file, a file
 * held by another process, or one left by a killed process. Most tests follow the call order open,
 * begin_crawl, meet_start, then meet_links or record_fetch, and finally complete_crawl.
 */
#include "store/site_state.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/language.hpp"
#include "testkit.hpp"

namespace cartolane {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

constexpr std::string_view kSite = "http://127.0.0.1:8080";
constexpr long long kDay1 = 1700000000;
// kDay2 is 86400 seconds, one day, after kDay1, so a second crawl has a later time than the first.
constexpr long long kDay2 = kDay1 + 86400;

// Expects Created by default, for a new file. Tests that reopen the same folder pass Opened. The
// state is returned even if the check failed, so callers still test it for null.
std::unique_ptr<SiteState> open_state(const TempDir& dir, StateOpening expected = StateOpening::Created) {
  SiteState::Opened opened = SiteState::open(dir.path() / "state", kSite);
  EXPECT_EQ(opened.how, expected) << opened.message;
  return std::move(opened.state);
}

std::vector<StoredLink> links(std::initializer_list<const char*> addresses) {
  std::vector<StoredLink> out;
  for (const char* a : addresses) out.push_back({a, std::string("to ") + a});
  return out;
}

// A 200 answer that is listed, whose etag is the hash in quotes after an e. Hash 9, for example,
// gives "e9" in quotes, as checked later.
FetchFacts page(std::uint64_t hash, std::vector<StoredLink> found = {}) {
  FetchFacts f;
  f.answer = 200;
  f.title = "T";
  f.content_hash = hash;
  f.etag = "\"e" + std::to_string(hash) + "\"";
  f.listed = true;
  f.links = std::move(found);
  return f;
}

// The name has no slash, so site text cannot climb out of the state folder. The scheme changes the
// name, and host and port are joined by an underscore ahead of a dash.
TEST(SiteState, FileNameKeepsSiteTextOutOfThePath) {
  const std::string name = state_file_name("http://../../etc/passwd");
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_TRUE(name.ends_with(".db"));
  EXPECT_NE(state_file_name("http://a.example"), state_file_name("https://a.example"));
  EXPECT_TRUE(state_file_name("https://www.a.example:8443").starts_with("www.a.example_8443-"));
}

// meet_links returns only addresses met for the first time, once each and in page order. a is
// referred to by s/ and by s/b, giving 2 referrers, while its first referrer and level 1 come from
// the first meeting. s/, a and b make 3 known addresses.
TEST(SiteState, MeetsEachAddressOnceCountingItsReferrers) {
  TempDir dir;
  auto state = open_state(dir);
  ASSERT_TRUE(state);
  state->begin_crawl("http://s/", CrawlBegin::New, kDay1);
  EXPECT_TRUE(state->meet_start("http://s/"));
  EXPECT_FALSE(state->meet_start("http://s/"));
  // The same link twice on one page counts that page once.
  const auto fresh = state->meet_links("http://s/", 0, links({"http://s/a", "http://s/b", "http://s/a"}));
  EXPECT_EQ(fresh, links({"http://s/a", "http://s/b"}));
  EXPECT_TRUE(state->meet_links("http://s/b", 1, links({"http://s/a", "http://s/"})).empty());
  const auto a = state->facts("http://s/a");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->level, 1);
  EXPECT_EQ(a->first_referrer, "http://s/");
  EXPECT_EQ(a->referrers, 2);
  EXPECT_TRUE(state->met("http://s/b"));
  EXPECT_FALSE(state->met("http://s/c"));
  EXPECT_EQ(state->known_count(), 3u);
}

// waiting takes a level, a sequence number to start after, and a limit. Closing after c is fetched
// leaves a and b waiting at level 1 and d at level 2. They must come back in the order met, c, a,
// b, and not sorted.
TEST(SiteState, WaitingLevelsComeBackInTheOrderMetAfterAReopen) {
  TempDir dir;
  {
    auto state = open_state(dir);
    state->begin_crawl("http://s/", CrawlBegin::New, kDay1);
    state->meet_start("http://s/");
    const auto level0 = state->waiting(0, 0, 10);
    ASSERT_EQ(level0.size(), 1u);
    EXPECT_EQ(state->record_fetch("http://s/", 0, page(7, links({"http://s/c", "http://s/a", "http://s/b"})), kDay1),
              links({"http://s/c", "http://s/a", "http://s/b"}));
    state->set_level(1);
    EXPECT_FALSE(state->has_waiting(0));
    const auto first = state->waiting(1, 0, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].address, "http://s/c");
    state->record_fetch("http://s/c", 1, page(8, links({"http://s/d"})), kDay1);
  }  // closed mid-level, as a stop leaves it
  // The reopened file already exists, so Opened is expected, and the unfinished start names the
  // crawl to resume.
  auto state = open_state(dir, StateOpening::Opened);
  ASSERT_EQ(state->unfinished_starts(), std::optional<std::string>("http://s/"));
  ASSERT_TRUE(state->begin_crawl("http://s/", CrawlBegin::Resume, kDay1));
  EXPECT_EQ(state->level(), 1);
  EXPECT_TRUE(state->fetched("http://s/c"));
  EXPECT_FALSE(state->fetched("http://s/a"));
  // What the fetched page found waits in the next level; the rest of this one is handed out.
  EXPECT_EQ(state->waiting(2, 0, 10).size(), 1u);
  const auto rest = state->waiting(1, 0, 10);
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].address, "http://s/a");
  EXPECT_EQ(rest[0].title, "to http://s/a");
  EXPECT_EQ(rest[1].address, "http://s/b");
  // Passing the first entry's seq returns only the entries after it, which lets callers page
  // through a level.
  EXPECT_EQ(state->waiting(1, rest[0].seq, 10).size(), 1u);
  EXPECT_EQ(state->stored_links("http://s/"), links({"http://s/c", "http://s/a", "http://s/b"}));
}

// Each crawl meets every page as a link of the start, records it at level 1 and returns
// complete_crawl's changes. The second crawl shows same unchanged by hash, edit changed from 2 to
// 20, fail now a failing 404, drop absent, hide no longer listed because of robots, and new added.
// Changes come in the order the addresses were first met.
TEST(SiteState, ChangesAgainstThePreviousCompletedCrawl) {
  TempDir dir;
  auto state = open_state(dir);
  const auto crawl = [&](long long when, const std::vector<std::pair<const char*, FetchFacts>>& pages) {
    state->begin_crawl("http://s/", CrawlBegin::New, when);
    state->meet_start("http://s/");
    std::vector<StoredLink> all;
    for (const auto& [address, facts] : pages) all.push_back({address, ""});
    state->meet_links("http://s/", 0, all);
    for (const auto& [address, facts] : pages) state->record_fetch(address, 1, facts, when);
    return state->complete_crawl(when);
  };
  FetchFacts gone = page(0);
  gone.answer = 404;
  gone.listed = false;
  gone.cause = "HTTP error";
  gone.failing = true;
  FetchFacts robots = page(5);
  robots.listed = false;
  robots.cause = "robots";

  EXPECT_TRUE(crawl(kDay1, {{"http://s/same", page(1)}, {"http://s/edit", page(2)}, {"http://s/fail", page(3)},
                            {"http://s/drop", page(4)}, {"http://s/hide", page(5)}})
                  .empty());  // nothing to compare the first crawl with
  EXPECT_EQ(state->facts("http://s/edit")->last_changed, kDay1);

  const std::vector<Change> changes = crawl(kDay2, {{"http://s/same", page(1)}, {"http://s/edit", page(20)},
                                                    {"http://s/fail", gone}, {"http://s/hide", robots},
                                                    {"http://s/new", page(6)}});
  const std::vector<Change> expected = {{ChangeKind::Changed, "http://s/edit"},
                                        {ChangeKind::Failing, "http://s/fail"},
                                        {ChangeKind::Removed, "http://s/drop"},
                                        {ChangeKind::Removed, "http://s/hide"},
                                        {ChangeKind::Added, "http://s/new"}};
  EXPECT_EQ(changes, expected);
  EXPECT_EQ(state->last_changes(), expected);
  // Only same, edit and new are listed after the second crawl. last_changed moves only for edit,
  // whose hash differed.
  EXPECT_EQ(state->listed_by_last_completed(), 3);  // same, edit, new
  EXPECT_EQ(state->facts("http://s/edit")->last_changed, kDay2);
  EXPECT_EQ(state->facts("http://s/same")->last_changed, kDay1);
}

// The server's Last-Modified date sets the first last_changed in place of the fetch time kDay2.
// 784111777 is that date in seconds.
TEST(SiteState, LastChangedStartsAtTheServersDateWhenItGaveOne) {
  TempDir dir;
  auto state = open_state(dir);
  state->begin_crawl("http://s/", CrawlBegin::New, kDay2);
  state->meet_start("http://s/");
  FetchFacts f = page(9);
  f.last_modified = "Sun, 06 Nov 1994 08:49:37 GMT";
  state->record_fetch("http://s/", 0, f, kDay2);
  EXPECT_EQ(state->facts("http://s/")->last_changed, 784111777);
}

// Validators come only from a completed crawl. A 304 through record_not_modified reuses the stored
// links, marks the page fetched and meets x again, and a crawl where nothing differed completes
// with no changes. Beginning with CrawlBegin::Fresh offers no validators at all.
TEST(SiteState, ValidatorsOnlyFromACompletedCrawlAndNotWhenFresh) {
  TempDir dir;
  auto state = open_state(dir);
  state->begin_crawl("http://s/", CrawlBegin::New, kDay1);
  state->meet_start("http://s/");
  FetchFacts f = page(9, links({"http://s/x"}));
  f.last_modified = "Sun, 06 Nov 1994 08:49:37 GMT";
  state->record_fetch("http://s/", 0, f, kDay1);
  EXPECT_FALSE(state->validators("http://s/"));  // the crawl that fetched it has not completed
  state->complete_crawl(kDay1);

  state->begin_crawl("http://s/", CrawlBegin::New, kDay2);
  state->meet_start("http://s/");
  const auto v = state->validators("http://s/");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->etag, "\"e9\"");
  EXPECT_EQ(v->last_modified, "Sun, 06 Nov 1994 08:49:37 GMT");
  // A 304 keeps the page as it was, links and listing included.
  EXPECT_EQ(state->record_not_modified("http://s/", 0, 3, kDay2), links({"http://s/x"}));
  EXPECT_TRUE(state->fetched("http://s/"));
  EXPECT_TRUE(state->met("http://s/x"));
  EXPECT_EQ(state->facts("http://s/")->answer_ms, 3);
  EXPECT_TRUE(state->complete_crawl(kDay2).empty());

  state->begin_crawl("http://s/", CrawlBegin::Fresh, kDay2);
  EXPECT_FALSE(state->validators("http://s/"));
}

TEST(SiteState, TextsWithAgreeingFingerprintsStayApart) {
  // Many addresses in a small table collide on their slots; every one is
  // still told apart by its stored text.
  TempDir dir;
  auto state = open_state(dir);
  state->begin_crawl("http://s/", CrawlBegin::New, kDay1);
  std::vector<StoredLink> many;
  for (int i = 0; i < 5000; ++i) many.push_back({"http://s/p" + std::to_string(i), ""});
  // All 5000 addresses are new on the first page. None are new on the second, which only raises
  // each referrer count to 2.
  EXPECT_EQ(state->meet_links("http://s/", 0, many).size(), many.size());
  EXPECT_TRUE(state->meet_links("http://s/q", 0, many).empty());
  EXPECT_EQ(state->known_count(), many.size());
  EXPECT_EQ(state->facts("http://s/p4999")->referrers, 2);
}

// ---- files that cannot be read ----

fs::path state_file(const TempDir& dir) { return dir.path() / "state" / state_file_name(kSite); }

// Commits one crawl with 2000 titled addresses, so the file holds committed data for each spoil
// function to cut or overwrite.
void make_state_with_one_crawl(const TempDir& dir) {
  auto state = open_state(dir);
  state->begin_crawl("http://s/", CrawlBegin::New, kDay1);
  std::vector<StoredLink> many;
  for (int i = 0; i < 2000; ++i) many.push_back({"http://s/p" + std::to_string(i), "title"});
  state->meet_links("http://s/", 0, many);
  state->complete_crawl(kDay1);
}

// Each spoil damages the file in a different way. Opening must then report MovedAside with a
// message naming the reason, and return an empty state with no completed crawl.
TEST(SiteState, UnreadableFileIsMovedAsideAndAFreshStateMade) {
  struct Case {
    const char* name;
    void (*spoil)(const fs::path&);
    const char* why;
  };
  const Case cases[] = {
      {"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }, "truncated"},
      {"garbage", [](const fs::path& f) { testkit::spit(f, std::string(8192, 'x')); }, "not a state file"},
      {"empty", [](const fs::path& f) { testkit::spit(f, ""); }, "truncated"},
      {"newer",
       [](const fs::path& f) {
         std::string bytes = testkit::slurp(f);
         bytes[60 + 3] = 99;  // user_version, big-endian at offset 60
         testkit::spit(f, bytes);
       },
       "newer"},
      {"corrupt page",
       [](const fs::path& f) {
         std::string bytes = testkit::slurp(f);
         // Overwrites from offset 4104 up to 16384 or the end of the file, leaving the leading
         // 4096 bytes as they were.
         for (std::size_t i = 4096 + 8; i < bytes.size() && i < 4096 * 4; ++i) bytes[i] = '\x5a';
         testkit::spit(f, bytes);
       },
       "corrupt"},
  };
  // The reasons are matched as English words, so the message language is fixed.
  set_current_language(Language::English);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_state_with_one_crawl(dir);
    const fs::path file = state_file(dir);
    ASSERT_TRUE(fs::exists(file));
    // No non-empty -wal file may remain, so every committed byte sits in the main file that the
    // spoil edits.
    ASSERT_FALSE(fs::exists(file.string() + "-wal") && fs::file_size(file.string() + "-wal") > 0);
    c.spoil(file);
    // Kept so the moved-aside copy can be compared with the damaged bytes.
    const std::string spoilt = testkit::slurp(file);

    SiteState::Opened opened = SiteState::open(dir.path() / "state", kSite);
    ASSERT_EQ(opened.how, StateOpening::MovedAside) << opened.message;
    ASSERT_TRUE(opened.state);
    EXPECT_NE(opened.message.find(c.why), std::string::npos) << opened.message;
    EXPECT_EQ(opened.state->known_count(), 0u);
    EXPECT_FALSE(opened.state->has_completed_crawl());
    // Nothing lost: the unreadable file is kept, byte for byte, under the name the message gives.
    int asides = 0;
    for (const auto& entry : fs::directory_iterator(dir.path() / "state")) {
      // Counts only files whose name carries .unreadable-, and skips any -wal companion, so
      // exactly one moved-aside state file is expected.
      if (entry.path().filename().string().find(".unreadable-") == std::string::npos) continue;
      if (entry.path().string().ends_with("-wal")) continue;
      ++asides;
      EXPECT_NE(opened.message.find(entry.path().string()), std::string::npos);
      EXPECT_EQ(testkit::slurp(entry.path()), spoilt);
    }
    EXPECT_EQ(asides, 1);
  }
}

// The child opens the state and holds it, reports through the ready pipe whether the open worked,
// then waits on the finish pipe. While it holds the state, the parent's open must come back Locked
// with no state and name the child's pid and process name.
TEST(SiteState, SecondProcessIsRefusedWithTheHoldersPid) {
  set_current_language(Language::English);
  TempDir dir;
  int ready[2];
  int finish[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(finish), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SiteState::Opened opened = SiteState::open(dir.path() / "state", kSite);
    const char ok = opened.state ? '1' : '0';
    // Exit codes 2 and 3 mark a pipe failure, so the WEXITSTATUS check of 0 also proves both pipe
    // steps worked.
    if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
    char go = 0;
    if (::read(finish[0], &go, 1) != 1) ::_exit(3);
    // The state is released before exiting, and the reopen afterwards then expects a plain Opened.
    opened.state.reset();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  {
    SiteState::Opened opened = SiteState::open(dir.path() / "state", kSite);
    EXPECT_EQ(opened.how, StateOpening::Locked);
    EXPECT_FALSE(opened.state);
    EXPECT_NE(opened.message.find(std::to_string(child) + " (site_state_test)"), std::string::npos)
        << opened.message;
  }
  ASSERT_EQ(::write(finish[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The holder gone, the state opens again, as it was.
  SiteState::Opened again = SiteState::open(dir.path() / "state", kSite);
  EXPECT_EQ(again.how, StateOpening::Opened) << again.message;
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}

// The child flushes after the first links and then dies from SIGKILL without closing anything.
// Reopening must give Opened, with what was flushed present and the later uncommitted link gone.
TEST(SiteState, KilledHolderLeavesAStateThatOpensWithWhatWasCommitted) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SiteState::Opened opened = SiteState::open(dir.path() / "state", kSite);
    if (!opened.state) ::_exit(2);
    opened.state->begin_crawl("http://s/", CrawlBegin::New, kDay1);
    opened.state->meet_start("http://s/");
    opened.state->meet_links("http://s/", 0, links({"http://s/a"}));
    opened.state->flush();
    opened.state->meet_links("http://s/a", 1, links({"http://s/uncommitted"}));
    ::kill(::getpid(), SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto state = open_state(dir, StateOpening::Opened);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->unfinished_starts(), std::optional<std::string>("http://s/"));
  ASSERT_TRUE(state->begin_crawl("http://s/", CrawlBegin::Resume, kDay1));
  EXPECT_TRUE(state->met("http://s/a"));
  EXPECT_FALSE(state->met("http://s/uncommitted"));
}

}  // namespace
}  // namespace cartolane
