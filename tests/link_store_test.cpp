#include "crawl/link_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"

namespace cartolane {
namespace {

using ::testing::ElementsAre;

TextStore make_result_store() { return TextStore(kResultGrowthStep, StoreKey::RecordAddress); }

// Installs a capturing sink for the test's life.
class LogCapture {
 public:
  LogCapture() : m_sink(std::make_shared<CapturingSink>()) {
    crawl_state().alive = 1;
    install_message_sink(m_sink);
  }
  ~LogCapture() { install_message_sink(nullptr); }
  std::vector<std::string> lines() const { return m_sink->log_lines(); }

 private:
  std::shared_ptr<CapturingSink> m_sink;
};

// An entry of exactly n bytes; with its CR LF it adds n + 2 to the text.
std::string filler(std::size_t n, char c = 'x') { return std::string(n, c); }

TEST(TextStore, AbsentUntilFirstAddition) {
  TextStore store(kVisitedGrowthStep, StoreKey::WholeEntry);
  EXPECT_FALSE(store.present());
  EXPECT_EQ(store.capacity(), 0u);
  EXPECT_FALSE(store_contains(store, ""));
  EXPECT_FALSE(store_contains(store, "http://h/"));
  EXPECT_EQ(store.copy_text(), "");
  EXPECT_EQ(store.level_of("http://h/"), -1);
}

TEST(TextStore, FirstAdditionTakesOneGrowthStepAndWritesCrLfBeforeEntry) {
  TextStore result = make_result_store();
  store_add(result, "1||http://h/a||A");
  EXPECT_TRUE(result.present());
  EXPECT_EQ(result.capacity(), 2097152u);
  EXPECT_EQ(result.copy_text(), "\r\n1||http://h/a||A");

  TextStore visited(kVisitedGrowthStep, StoreKey::WholeEntry);
  store_add(visited, "http://h/a");
  store_add(visited, "http://h/b");
  EXPECT_EQ(visited.capacity(), 1048576u);
  EXPECT_EQ(visited.copy_text(), "\r\nhttp://h/a\r\nhttp://h/b");
  EXPECT_EQ(visited.size(), 24u);
}

TEST(TextStore, EntriesAreStoredByteForByte) {
  TextStore store(kVisitedGrowthStep, StoreKey::WholeEntry);
  const std::string odd = std::string("http://h/%s\xd6\xd0\xce\xc4") + '\0' + "tail";
  store_add(store, odd);
  EXPECT_EQ(store.copy_text(), "\r\n" + odd);
  EXPECT_TRUE(store_contains(store, odd));
}

// Exact membership: the substring lookup found prefixes, pieces of other
// entries and spans across two entries, and so lost real pages.
TEST(TextStore, VisitedMembershipIsExactNotSubstring) {
  TextStore store(kVisitedGrowthStep, StoreKey::WholeEntry);
  store_add(store, "http://h/ab");
  store_add(store, "http://h/cd");
  struct Case {
    const char* lookup;
    bool expected;
  } const cases[] = {
      {"http://h/ab", true},
      {"http://h/cd", true},
      {"http://h/a", false},         // a prefix of a stored address is a new link
      {"http://h/abc", false},       // longer than any entry
      {"h/ab", false},               // inside an entry
      {"ab\r\nhttp://h/cd", false},  // across the boundary
      {"HTTP://h/ab", false},        // case counts
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(store_contains(store, c.lookup), c.expected) << c.lookup;
}

TEST(TextStore, PrefixOfStoredAddressIsNewLink) {
  TextStore store(kVisitedGrowthStep, StoreKey::WholeEntry);
  ASSERT_EQ(store.add_if_new("http://h/ab", 1, "http://h/ab"), AddOutcome::Added);
  EXPECT_EQ(store.add_if_new("http://h/a", 1, "http://h/a"), AddOutcome::Added);
  EXPECT_EQ(store.copy_text(), "\r\nhttp://h/ab\r\nhttp://h/a");
}

TEST(TextStore, ResultMembershipComparesTheRecordAddress) {
  TextStore store = make_result_store();
  store_add(store, "1||http://h/ab||Title with http://h/x in it");
  store_add(store, "2||http://h/c||");
  struct Case {
    const char* lookup;
    bool expected;
  } const cases[] = {
      {"http://h/ab", true},
      {"http://h/c", true},
      {"http://h/a", false},
      {"http://h/x", false},  // only in a title
      {"1||http://h/ab", false},
      {"http://h/ab||Title with http://h/x in it", false},
      {"Title with http://h/x in it", false},
  };
  for (const auto& c : cases) EXPECT_EQ(store_contains(store, c.lookup), c.expected) << c.lookup;
}

TEST(RecordAddress, TakesTheTextBetweenTheFirstTwoSeparators) {
  struct Case {
    const char* record;
    const char* address;
  } const cases[] = {
      {"1||http://h/a||Title", "http://h/a"},
      {"1||http://h/a||T||more", "http://h/a"},
      {"1||http://h/a", "http://h/a"},
      {"http://h/a", "http://h/a"},
      {"1||||T", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(record_address(c.record), c.address) << c.record;
}

TEST(TextStore, ResetReleasesAndAbsentResetChangesNothing) {
  TextStore store = make_result_store();
  store_reset(store);
  EXPECT_FALSE(store.present());
  store_add(store, "1||http://h/a||A");
  store_reset(store);
  EXPECT_FALSE(store.present());
  EXPECT_EQ(store.capacity(), 0u);
  EXPECT_EQ(store.size(), 0u);
  EXPECT_FALSE(store_contains(store, "http://h/a"));
  EXPECT_EQ(store.growth_step(), kResultGrowthStep);
  store_add(store, "1||http://h/a||A");
  EXPECT_EQ(store.copy_text(), "\r\n1||http://h/a||A");
}

// Fills an absent store to text length len with records of at most 2047 bytes.
void fill_to(TextStore& store, std::size_t len) {
  int n = 0;
  while (store.size() < len) {
    const std::size_t left = len - store.size();
    std::size_t body = left - 2;
    if (left > 2049 + 100) {
      body = 2047;
    } else if (left > 2049) {
      body = left - 2 - 100;  // leaves 100 for a last, shorter record
    }
    std::string record = "1||http://h/" + std::to_string(n++) + "||";
    ASSERT_LE(record.size(), body);
    record += filler(body - record.size());
    store_add(store, record);
  }
  ASSERT_EQ(store.size(), len);
}

TEST(TextStore, GrowsWhenFreeRoomIsOneBelowHeadroom) {
  TextStore store = make_result_store();
  fill_to(store, 2097152 - 102399);
  ASSERT_EQ(store.capacity(), 2097152u);
  store_add(store, "1||http://h/next||N");
  EXPECT_EQ(store.capacity(), 4194304u);
  EXPECT_TRUE(store_contains(store, "http://h/next"));
  EXPECT_TRUE(store_contains(store, "http://h/0"));
}

TEST(TextStore, DoesNotGrowWithExactlyHeadroomFree) {
  TextStore store = make_result_store();
  fill_to(store, 2097152 - 102400);
  ASSERT_EQ(store.capacity(), 2097152u);
  store_add(store, "1||http://h/next||N");
  EXPECT_EQ(store.capacity(), 2097152u);
  EXPECT_TRUE(store_contains(store, "http://h/next"));
}

TEST(TextStore, EntryLargerThanTheHeadroomStillFits) {
  TextStore store(kVisitedGrowthStep, StoreKey::WholeEntry);
  const std::string huge = filler(3 * kVisitedGrowthStep, 'h');
  store_add(store, huge);
  EXPECT_EQ(store.capacity(), 4u * kVisitedGrowthStep);
  EXPECT_TRUE(store_contains(store, huge));
}

TEST(TextStore, FailedGrowthLosesTheEntryKeepsTheRestAndLogsAfterwards) {
  LogCapture log;
  TextStore store = make_result_store();
  store.set_capacity_limit_for_tests(kResultGrowthStep);
  fill_to(store, 2097152 - 102399);
  const std::string before = store.copy_text();

  store_add(store, "1||http://h/lost||L");
  EXPECT_EQ(store.add_if_new("http://h/lost2", 1, "1||http://h/lost2||L"), AddOutcome::NoMemory);

  EXPECT_EQ(store.capacity(), 2097152u);
  EXPECT_EQ(store.copy_text(), before);
  EXPECT_FALSE(store_contains(store, "http://h/lost"));
  EXPECT_FALSE(store_contains(store, "http://h/lost2"));
  EXPECT_TRUE(store_contains(store, "http://h/0"));
  EXPECT_THAT(log.lines(), ElementsAre("分配内存失败：4194304", "分配内存失败：4194304"));

  // Later additions try again.
  store.set_capacity_limit_for_tests(UINT32_MAX);
  EXPECT_EQ(store.add_if_new("http://h/lost", 1, "1||http://h/lost||L"), AddOutcome::Added);
  EXPECT_EQ(store.capacity(), 4194304u);
}

TEST(TextStore, FailedFirstGrowthLeavesTheStoreAbsent) {
  LogCapture log;
  TextStore store(kVisitedGrowthStep, StoreKey::WholeEntry);
  store.set_capacity_limit_for_tests(0);
  store_add(store, "http://h/a");
  EXPECT_FALSE(store.present());
  EXPECT_FALSE(store_contains(store, "http://h/a"));
  EXPECT_THAT(log.lines(), ElementsAre("分配内存失败：1048576"));
}

TEST(TextStore, CapacityPastThirtyTwoBitsIsRefused) {
  LogCapture log;
  TextStore store(kVisitedGrowthStep, StoreKey::WholeEntry);
  // An entry that needs 4096 steps of 1 MB, one byte past the 32-bit range;
  // its pages are never touched, so they cost no memory.
  const std::size_t bytes = 4095u * std::size_t{kVisitedGrowthStep};
  void* pages = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages == MAP_FAILED) GTEST_SKIP() << "no address space for the probe";
  const std::string_view entry(static_cast<const char*>(pages), bytes);
  EXPECT_EQ(store.add_if_new("x", 0, entry), AddOutcome::NoMemory);
  munmap(pages, bytes);
  EXPECT_FALSE(store.present());
  EXPECT_THAT(log.lines(), ElementsAre("分配内存失败：4294967296"));
}

TEST(TextStore, ResultStoreKeepsShallowestLevel) {
  TextStore store = make_result_store();
  EXPECT_EQ(store.add_if_new("http://h/a", 3, "3||http://h/a||A"), AddOutcome::Added);
  EXPECT_EQ(store.add_if_new("http://h/b", 2, "2||http://h/b||B"), AddOutcome::Added);
  EXPECT_EQ(store.add_if_new("http://h/a", 3, "3||http://h/a||other"), AddOutcome::Present);
  EXPECT_EQ(store.add_if_new("http://h/a", 4, "4||http://h/a||other"), AddOutcome::Present);
  EXPECT_EQ(store.add_if_new("http://h/a", 1, "1||http://h/a||other"), AddOutcome::Shallower);
  EXPECT_EQ(store.level_of("http://h/a"), 1);
  EXPECT_EQ(store.level_of("http://h/b"), 2);
  EXPECT_EQ(store.level_of("http://h/c"), -1);
  // The first title stays; only the level changes.
  EXPECT_EQ(store.copy_text(), "\r\n1||http://h/a||A\r\n2||http://h/b||B");
}

TEST(TextStore, LevelLosingADigitRewritesTheRecordExactly) {
  TextStore store = make_result_store();
  store.add_if_new("http://h/a", 12, "12||http://h/a||A");
  store.add_if_new("http://h/b", 100, "100||http://h/b||B");
  store.add_if_new("http://h/c", 10, "10||http://h/c||C");
  EXPECT_EQ(store.add_if_new("http://h/a", 9, "9||http://h/a||A"), AddOutcome::Shallower);
  EXPECT_EQ(store.add_if_new("http://h/b", 5, "5||http://h/b||B"), AddOutcome::Shallower);
  EXPECT_EQ(store.size(), std::string("\r\n9||http://h/a||A\r\n5||http://h/b||B\r\n10||http://h/c||C").size());
  EXPECT_EQ(store.add_if_new("http://h/d", 1, "1||http://h/d||D"), AddOutcome::Added);
  EXPECT_EQ(store.add_if_new("http://h/c", 2, "2||http://h/c||C"), AddOutcome::Shallower);
  const std::string expected = "\r\n9||http://h/a||A\r\n5||http://h/b||B\r\n2||http://h/c||C\r\n1||http://h/d||D";
  EXPECT_EQ(store.copy_text(), expected);
  EXPECT_EQ(store.size(), expected.size());
  // Lookups and further lowering still work after the text was compacted.
  EXPECT_EQ(store.add_if_new("http://h/a", 0, "0||http://h/a||A"), AddOutcome::Shallower);
  EXPECT_TRUE(store_contains(store, "http://h/d"));
  EXPECT_EQ(store.copy_text(), "\r\n0||http://h/a||A\r\n5||http://h/b||B\r\n2||http://h/c||C\r\n1||http://h/d||D");
}

TEST(TextStore, ManyShrinkingLevelsStayExactAcrossCompactionAndGrowth) {
  TextStore store = make_result_store();
  // 40000 one-byte shrinks pass the sweep threshold once and leave gaps
  // behind; the additions after them grow the store over those gaps.
  constexpr int kCount = 80000;
  constexpr int kLater = 20000;
  std::string expected;
  for (int i = 0; i < kCount; ++i) {
    const std::string url = "http://h/" + std::to_string(i);
    store.add_if_new(url, 10, "10||" + url + "||t");
  }
  for (int i = 0; i < kCount; ++i) {
    const std::string url = "http://h/" + std::to_string(i);
    if (i % 2 == 0) {
      ASSERT_EQ(store.add_if_new(url, 9, "9||" + url + "||t"), AddOutcome::Shallower);
    }
    expected += "\r\n" + std::string(i % 2 == 0 ? "9" : "10") + "||" + url + "||t";
  }
  EXPECT_EQ(store.size(), expected.size());
  const std::string title(60, 'T');
  for (int i = 0; i < kLater; ++i) {
    const std::string record = "1||http://h/later" + std::to_string(i) + "||" + title;
    store_add(store, record);
    expected += "\r\n" + record;
  }
  EXPECT_EQ(store.capacity(), 2u * kResultGrowthStep);
  EXPECT_EQ(store.size(), expected.size());
  EXPECT_EQ(store.copy_text(), expected);
  EXPECT_EQ(store.level_of("http://h/79998"), 9);
  EXPECT_EQ(store.level_of("http://h/79999"), 10);
  EXPECT_TRUE(store_contains(store, "http://h/later19999"));
}

TEST(TextStore, VisitedSetLowersLevelSoTheLinkIsHandedOnAgain) {
  TextStore store(kVisitedGrowthStep, StoreKey::WholeEntry);
  EXPECT_EQ(store.add_if_new("http://h/a", 3, "http://h/a"), AddOutcome::Added);
  EXPECT_EQ(store.add_if_new("http://h/a", 3, "http://h/a"), AddOutcome::Present);
  EXPECT_EQ(store.add_if_new("http://h/a", 2, "http://h/a"), AddOutcome::Shallower);
  EXPECT_EQ(store.add_if_new("http://h/a", 2, "http://h/a"), AddOutcome::Present);
  EXPECT_EQ(store.add_if_new("http://h/a", -1, "http://h/a"), AddOutcome::Present);
  EXPECT_EQ(store.level_of("http://h/a"), 2);
  EXPECT_EQ(store.copy_text(), "\r\nhttp://h/a");
}

TEST(TextStore, PlainAddOfAKnownKeyKeepsTheFirstIndexed) {
  TextStore store = make_result_store();
  store_add(store, "2||http://h/a||first");
  store_add(store, "1||http://h/a||second");
  EXPECT_EQ(store.level_of("http://h/a"), 2);
  EXPECT_EQ(store.copy_text(), "\r\n2||http://h/a||first\r\n1||http://h/a||second");
}

TEST(TextStore, ProcessWideStoresHaveTheirStepsAndKeys) {
  store_reset(result_store());
  store_reset(visited_set());
  EXPECT_EQ(result_store().growth_step(), kResultGrowthStep);
  EXPECT_EQ(visited_set().growth_step(), kVisitedGrowthStep);
  store_add(result_store(), "1||http://h/a||A");
  store_add(visited_set(), "http://h/a");
  EXPECT_TRUE(store_contains(result_store(), "http://h/a"));
  EXPECT_TRUE(store_contains(visited_set(), "http://h/a"));
  EXPECT_FALSE(store_contains(visited_set(), "http://h/"));
  store_reset(result_store());
  store_reset(visited_set());
}

TEST(TextStore, ConcurrentAdditionsRecordEachAddressOnce) {
  TextStore result = make_result_store();
  TextStore visited(kVisitedGrowthStep, StoreKey::WholeEntry);
  constexpr int kThreads = 8;
  constexpr int kAddresses = 2000;
  std::atomic<int> added{0};
  std::atomic<int> handed_on{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAddresses; ++i) {
        const int n = (i * 7 + t * 13) % kAddresses;  // each thread its own order
        const std::string url = "http://h/" + std::to_string(n);
        const int level = 1 + t % 3;  // threads 0, 3 and 6 bring level 1
        if (result.add_if_new(url, level, std::to_string(level) + "||" + url + "||t") == AddOutcome::Added) ++added;
        if (visited.add_if_new(url, level, url) == AddOutcome::Added) ++handed_on;
        (void)result.contains(url);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(added.load(), kAddresses);
  EXPECT_EQ(handed_on.load(), kAddresses);
  const std::string text = result.copy_text();
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, static_cast<std::size_t>(kAddresses));
  for (int n = 0; n < kAddresses; ++n) {
    const std::string url = "http://h/" + std::to_string(n);
    EXPECT_EQ(result.level_of(url), 1) << url;
    EXPECT_EQ(visited.level_of(url), 1) << url;
    EXPECT_NE(text.find("\r\n1||" + url + "||t"), std::string::npos) << url;
  }
}

}  // namespace
}  // namespace cartolane
