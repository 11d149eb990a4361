// The link stores, typed, and the store operations by their old names.
#include "store/link_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"

namespace cartolane {
namespace {

using ::testing::ElementsAre;

// Flattens a store into owned records through one snapshot, so a test can compare the whole
// contents with one EXPECT_EQ.
std::vector<LinkRecord> records_of(const LinkStore& store) { return store.snapshot().to_records(); }

// The result store grows by kResultGrowthStep, which the tests below see as 2097152 bytes per
// step.
LinkStore make_result_store() { return LinkStore(kResultGrowthStep); }

// Installs a capturing sink for the test's life.
class LogCapture {
 public:
  // Sets crawl_state().alive to 1 and installs the capturing sink; lines() then returns what was
  // logged while it is installed, such as the store's allocation failure lines.
  LogCapture() : m_sink(std::make_shared<CapturingSink>()) {
    crawl_state().alive = 1;
    install_message_sink(m_sink);
  }
  ~LogCapture() { install_message_sink(nullptr); }
  std::vector<std::string> lines() const { return m_sink->log_lines(); }

 private:
  std::shared_ptr<CapturingSink> m_sink;
};

// Text of exactly n bytes.
std::string filler(std::size_t n, char c = 'x') { return std::string(n, c); }

// A store holds no memory until its first record: every lookup misses, including the empty
// address, the snapshot is empty and an unknown address has level -1.
TEST(LinkStore, AbsentUntilFirstAddition) {
  LinkStore store(kVisitedGrowthStep);
  EXPECT_FALSE(store.present());
  EXPECT_EQ(store.capacity(), 0u);
  EXPECT_FALSE(store_contains(store, ""));
  EXPECT_FALSE(store_contains(store, "http://h/"));
  EXPECT_TRUE(store.snapshot().empty());
  EXPECT_EQ(store.level_of("http://h/"), -1);
}

// The first record allocates exactly one growth step: 2097152 bytes for the result store, 1048576
// for the visited set. size() counts record bytes and count() counts records: two 10-byte
// addresses with empty titles give 20 and 2.
TEST(LinkStore, FirstAdditionTakesOneGrowthStepAndKeepsTypedRecords) {
  LinkStore result = make_result_store();
  store_add(result, "1||http://h/a||A");
  EXPECT_TRUE(result.present());
  EXPECT_EQ(result.capacity(), 2097152u);
  EXPECT_EQ(records_of(result), (std::vector<LinkRecord>{{1, "http://h/a", "A"}}));

  LinkStore visited(kVisitedGrowthStep);
  store_add(visited, "http://h/a");
  store_add(visited, "http://h/b");
  EXPECT_EQ(visited.capacity(), 1048576u);
  EXPECT_EQ(records_of(visited), (std::vector<LinkRecord>{{0, "http://h/a", ""}, {0, "http://h/b", ""}}));
  EXPECT_EQ(visited.size(), 20u);
  EXPECT_EQ(visited.count(), 2u);
}

// The old text entries keep their meaning through store_add: the leading
// number is the level, the title is everything behind the second "||".
TEST(LinkStore, StoreAddReadsRecordTexts) {
  LinkStore store = make_result_store();
  // A leading text that is not a number ("x") gives level 0, and a text with no "||" is all
  // address, also at level 0. The title keeps any later "||" and "%s" as plain bytes.
  store_add(store, "3||http://h/a||Title||with bars %s");
  store_add(store, "2||http://h/b");
  store_add(store, "x||http://h/c||C");
  store_add(store, "http://h/d");
  EXPECT_EQ(records_of(store), (std::vector<LinkRecord>{{3, "http://h/a", "Title||with bars %s"},
                                                        {2, "http://h/b", ""},
                                                        {0, "http://h/c", "C"},
                                                        {0, "http://h/d", ""}}));
}

TEST(LinkStore, RecordsAreStoredByteForByte) {
  LinkStore store(kVisitedGrowthStep);
  // Embedded NUL, high bytes, CR/LF and "||" go in and come out unchanged, and the NUL does not
  // end the address for lookups.
  const std::string odd = std::string("http://h/%s\xd6\xd0\xce\xc4") + '\0' + "tail";
  const std::string title = std::string("\r\n") + '\0' + "||";
  ASSERT_EQ(store.add_if_new({5, odd, title}), AddOutcome::Added);
  EXPECT_EQ(records_of(store), (std::vector<LinkRecord>{{5, odd, title}}));
  EXPECT_TRUE(store_contains(store, odd));
}

// Exact membership: the substring lookup found prefixes, pieces of other
// entries and spans across two entries, and so lost real pages.
TEST(LinkStore, VisitedMembershipIsExactNotSubstring) {
  LinkStore store(kVisitedGrowthStep);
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
      {"abhttp://h/cd", false},
      {"HTTP://h/ab", false},        // case counts
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(store_contains(store, c.lookup), c.expected) << c.lookup;
}

TEST(LinkStore, PrefixOfStoredAddressIsNewLink) {
  LinkStore store(kVisitedGrowthStep);
  ASSERT_EQ(store.add_if_new({1, "http://h/ab", {}}), AddOutcome::Added);
  EXPECT_EQ(store.add_if_new({1, "http://h/a", {}}), AddOutcome::Added);
  EXPECT_EQ(records_of(store), (std::vector<LinkRecord>{{1, "http://h/ab", ""}, {1, "http://h/a", ""}}));
}

// Result-store lookups compare only the address field. The level text, the title, or two fields
// joined together never match.
TEST(LinkStore, ResultMembershipComparesTheRecordAddress) {
  LinkStore store = make_result_store();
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
      {"http://h/abTitle with http://h/x in it", false},  // address and title side by side
  };
  for (const auto& c : cases) EXPECT_EQ(store_contains(store, c.lookup), c.expected) << c.lookup;
}

// record_address takes the whole text when there is no "||", and everything after it when there is
// one. With two or more it takes only the part between the first two, so "1||||T" gives an empty
// address.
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

// A reset on a store never used does nothing. After a reset the store is absent, with zero
// capacity, size and count, but it keeps its growth step, so the next addition allocates afresh.
TEST(LinkStore, ResetReleasesAndAbsentResetChangesNothing) {
  LinkStore store = make_result_store();
  store_reset(store);
  EXPECT_FALSE(store.present());
  store_add(store, "1||http://h/a||A");
  store_reset(store);
  EXPECT_FALSE(store.present());
  EXPECT_EQ(store.capacity(), 0u);
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.count(), 0u);
  EXPECT_FALSE(store_contains(store, "http://h/a"));
  EXPECT_EQ(store.growth_step(), kResultGrowthStep);
  store_add(store, "1||http://h/a||A");
  EXPECT_EQ(records_of(store), (std::vector<LinkRecord>{{1, "http://h/a", "A"}}));
}

// Fills an absent store to len bytes with records of at most 2047 bytes.
void fill_to(LinkStore& store, std::size_t len) {
  int n = 0;
  while (store.size() < len) {
    const std::size_t left = len - store.size();
    std::size_t body = left;
    if (left > 2047 + 100) {
      body = 2047;
    } else if (left > 2047) {
      body = left - 100;  // leaves 100 for a last, shorter record
    }
    const std::string address = "http://h/" + std::to_string(n++);
    ASSERT_LE(address.size(), body);
    // The loop lands on exactly len only if each add raises size() by the address plus title
    // bytes; the assert after the loop checks that.
    store.add({1, address, filler(body - address.size())});
  }
  ASSERT_EQ(store.size(), len);
}

// Before this add the free room is 102399 bytes, one under the 102400-byte headroom. So the add
// grows capacity by one step to 4194304, and the earlier records survive the move.
TEST(LinkStore, GrowsWhenFreeRoomIsOneBelowHeadroom) {
  LinkStore store = make_result_store();
  fill_to(store, 2097152 - 102399);
  ASSERT_EQ(store.capacity(), 2097152u);
  store_add(store, "1||http://h/next||N");
  EXPECT_EQ(store.capacity(), 4194304u);
  EXPECT_TRUE(store_contains(store, "http://h/next"));
  EXPECT_TRUE(store_contains(store, "http://h/0"));
}

// With exactly 102400 bytes free the add fits in place, and capacity stays 2097152.
TEST(LinkStore, DoesNotGrowWithExactlyHeadroomFree) {
  LinkStore store = make_result_store();
  fill_to(store, 2097152 - 102400);
  ASSERT_EQ(store.capacity(), 2097152u);
  store_add(store, "1||http://h/next||N");
  EXPECT_EQ(store.capacity(), 2097152u);
  EXPECT_TRUE(store_contains(store, "http://h/next"));
}

TEST(LinkStore, RecordLargerThanTheHeadroomStillFits) {
  // A 3-step record makes the first allocation exactly 3 steps, leaving no free room. The next
  // small add is then below the headroom and grows the store by one more step, to 4 steps.
  LinkStore store(kVisitedGrowthStep);
  const std::string huge = filler(3 * kVisitedGrowthStep, 'h');
  store_add(store, huge);
  EXPECT_EQ(store.capacity(), 3u * kVisitedGrowthStep);
  EXPECT_TRUE(store_contains(store, huge));
  store_add(store, "http://h/a");
  EXPECT_EQ(store.capacity(), 4u * kVisitedGrowthStep);
}

TEST(LinkStore, FailedGrowthLosesTheRecordKeepsTheRestAndLogsAfterwards) {
  // Limiting capacity to one step makes the growth to 4194304 fail. Each failed add, through
  // store_add or add_if_new, drops only its own record, gives NoMemory where it returns an
  // outcome, and logs one line naming the size it asked for.
  LogCapture log;
  LinkStore store = make_result_store();
  store.set_capacity_limit_for_tests(kResultGrowthStep);
  fill_to(store, 2097152 - 102399);
  const std::vector<LinkRecord> before = records_of(store);

  store_add(store, "1||http://h/lost||L");
  EXPECT_EQ(store.add_if_new({1, "http://h/lost2", "L"}), AddOutcome::NoMemory);

  EXPECT_EQ(store.capacity(), 2097152u);
  EXPECT_EQ(records_of(store), before);
  EXPECT_FALSE(store_contains(store, "http://h/lost"));
  EXPECT_FALSE(store_contains(store, "http://h/lost2"));
  EXPECT_TRUE(store_contains(store, "http://h/0"));
  EXPECT_THAT(log.lines(), ElementsAre("分配内存失败：4194304", "分配内存失败：4194304"));

  // Later additions try again.
  store.set_capacity_limit_for_tests(UINT32_MAX);
  // Once the limit is raised, the next add tries the growth again and succeeds.
  EXPECT_EQ(store.add_if_new({1, "http://h/lost", "L"}), AddOutcome::Added);
  EXPECT_EQ(store.capacity(), 4194304u);
}

TEST(LinkStore, FailedFirstGrowthLeavesTheStoreAbsent) {
  LogCapture log;
  LinkStore store(kVisitedGrowthStep);
  // A limit of 0 refuses even the first step, so the store stays absent and the log names 1048576.
  store.set_capacity_limit_for_tests(0);
  store_add(store, "http://h/a");
  EXPECT_FALSE(store.present());
  EXPECT_FALSE(store_contains(store, "http://h/a"));
  EXPECT_THAT(log.lines(), ElementsAre("分配内存失败：1048576"));
}

TEST(LinkStore, CapacityPastThirtyTwoBitsIsRefused) {
  LogCapture log;
  LinkStore store(kVisitedGrowthStep);
  // A record that needs 4096 steps of 1 MB, one byte past the 32-bit range;
  // its pages are never touched, so they cost no memory.
  const std::size_t bytes = 4095u * std::size_t{kVisitedGrowthStep} - 1;
  // A read-only anonymous mapping with MAP_NORESERVE supplies a title this large without
  // committing memory.
  void* pages = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (pages == MAP_FAILED) GTEST_SKIP() << "no address space for the probe";
  const std::string_view title(static_cast<const char*>(pages), bytes);
  // Worked number: "xy" plus 4095 * 1048576 - 1 title bytes is 4095 MB plus 1 byte. That rounds up
  // to 4096 steps, 4294967296 bytes, one past UINT32_MAX, so the store refuses the record and
  // stays absent.
  EXPECT_EQ(store.add_if_new({0, "xy", title}), AddOutcome::NoMemory);
  munmap(pages, bytes);
  EXPECT_FALSE(store.present());
  EXPECT_THAT(log.lines(), ElementsAre("分配内存失败：4294967296"));
}

// The frontier hands each address on once, at its shortest distance: a
// record already there is never lowered or replaced.
TEST(LinkStore, FirstRecordOfAnAddressStays) {
  // add_if_new reports Present for any address already held, whatever level or title the new
  // record carries, and level_of keeps returning the first record's level.
  LinkStore store = make_result_store();
  EXPECT_EQ(store.add_if_new({3, "http://h/a", "A"}), AddOutcome::Added);
  EXPECT_EQ(store.add_if_new({2, "http://h/b", "B"}), AddOutcome::Added);
  EXPECT_EQ(store.add_if_new({3, "http://h/a", "other"}), AddOutcome::Present);
  EXPECT_EQ(store.add_if_new({1, "http://h/a", "other"}), AddOutcome::Present);
  EXPECT_EQ(store.level_of("http://h/a"), 3);
  EXPECT_EQ(store.level_of("http://h/b"), 2);
  EXPECT_EQ(store.level_of("http://h/c"), -1);
  EXPECT_EQ(records_of(store), (std::vector<LinkRecord>{{3, "http://h/a", "A"}, {2, "http://h/b", "B"}}));
}

TEST(LinkStore, PlainAddOfAKnownAddressKeepsTheFirstIndexed) {
  LinkStore store = make_result_store();
  // store_add does not check membership, so both records are kept, and level_of answers with the
  // first one indexed.
  store_add(store, "2||http://h/a||first");
  store_add(store, "1||http://h/a||second");
  EXPECT_EQ(store.level_of("http://h/a"), 2);
  EXPECT_EQ(records_of(store), (std::vector<LinkRecord>{{2, "http://h/a", "first"}, {1, "http://h/a", "second"}}));
}

TEST(LinkStore, ProcessWideStoresHaveTheirSteps) {
  // Both process-wide stores are reset at the start and at the end, so this test neither sees nor
  // leaves records from other tests.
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

TEST(LinkStore, SnapshotIsACopyTakenInOneStep) {
  LinkStore store = make_result_store();
  store_add(store, "1||http://h/a||A");
  // The snapshot owns its records: a later add and a reset of the store still leave it one record
  // with its address and title.
  const LinkSnapshot snap = store.snapshot();
  store_add(store, "1||http://h/b||B");
  store_reset(store);
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap[0].address, "http://h/a");
  EXPECT_EQ(snap[0].title, "A");
}

TEST(LinkStore, ConcurrentAdditionsRecordEachAddressOnce) {
  LinkStore result = make_result_store();
  LinkStore visited(kVisitedGrowthStep);
  constexpr int kThreads = 8;
  constexpr int kAddresses = 2000;
  std::atomic<int> added{0};
  std::atomic<int> handed_on{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAddresses; ++i) {
        // Worked number: 7 and 2000 share no factor, so i -> (7i + 13t) mod 2000 visits every n
        // from 0 to 1999 exactly once per thread, each thread from its own offset. All 8 threads
        // therefore race on every address.
        const int n = (i * 7 + t * 13) % kAddresses;  // each thread its own order
        const std::string url = "http://h/" + std::to_string(n);
        // Exactly one thread wins each address in each store, so both counters must end at 2000.
        if (result.add_if_new({t, url, "t"}) == AddOutcome::Added) ++added;
        if (visited.add_if_new({t, url, {}}) == AddOutcome::Added) ++handed_on;
        (void)result.contains(url);
        // Lookups and, every 500th pass, a snapshot run while other threads are still adding and
        // growing the store.
        if (i % 500 == 0) (void)result.snapshot();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(added.load(), kAddresses);
  EXPECT_EQ(handed_on.load(), kAddresses);
  const LinkSnapshot snap = result.snapshot();
  ASSERT_EQ(snap.size(), static_cast<std::size_t>(kAddresses));
  std::set<std::string> seen;
  for (const LinkRecordView r : snap) {
    // The index and the stored record agree: level_of gives the level, that is the winning
    // thread's number, of the one record kept.
    EXPECT_EQ(result.level_of(r.address), r.level);
    EXPECT_EQ(r.title, "t");
    seen.insert(std::string(r.address));
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kAddresses));
}

}  // namespace
}  // namespace cartolane
