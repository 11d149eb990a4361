// The frontier: compact levels, each finished before the next begins.
#include "crawl/frontier.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cartolane {
namespace {

// Passed to take as the keep-going check: it never calls the crawl off, so take returns false only
// once the frontier is done or stopped.
bool always() { return true; }

TEST(LevelText, KeepsEntriesInOrderWhateverBytesTheyHold) {
  LevelText text;
  // Six bytes given with an explicit length, so the embedded NUL does not end the string; with the
  // CR LF and the 0xFF byte, they must come back from pop byte for byte.
  const std::string odd("a\0b\r\n\xff", 6);
  text.push("http://h/1", "one");
  text.push(odd, "");
  // An empty address beside a 300-byte title: fields of zero length and fields too long for one
  // length byte must both round-trip, in push order.
  text.push("", std::string(300, 'x'));
  EXPECT_EQ(text.count(), 3u);
  std::string address;
  std::string title;
  ASSERT_TRUE(text.pop(address, title));
  EXPECT_EQ(address, "http://h/1");
  EXPECT_EQ(title, "one");
  ASSERT_TRUE(text.pop(address, title));
  EXPECT_EQ(address, odd);
  EXPECT_EQ(title, "");
  ASSERT_TRUE(text.pop(address, title));
  EXPECT_EQ(address, "");
  EXPECT_EQ(title, std::string(300, 'x'));
  // The three entries are gone: pop now returns false and left() reports nothing remaining.
  EXPECT_FALSE(text.pop(address, title));
  EXPECT_EQ(text.left(), 0u);
}

TEST(LevelText, HoldsAnAddressInLittleMoreThanItsText) {
  LevelText text;
  // Addresses run from 19 bytes (page0) to 21 bytes (page999), so the bound is 1000 × (21 + 4) =
  // 25,000 bytes.
  for (int i = 0; i < 1000; ++i) text.push("http://h/page" + std::to_string(i) + ".html", "");
  // Two length bytes per field beside the text itself.
  EXPECT_LE(text.bytes(), 1000u * (std::string("http://h/page999.html").size() + 4));
}

TEST(LevelText, AFieldLongerThanItsLengthCanSayIsCut) {
  LevelText text;
  // The address is kFieldMax + 10 bytes long and is stored cut to kFieldMax; the title after it
  // must still read back intact, so the cut must not shift the next field.
  text.push(std::string(LevelText::kFieldMax + 10, 'a'), "t");
  std::string address;
  std::string title;
  ASSERT_TRUE(text.pop(address, title));
  EXPECT_EQ(address.size(), LevelText::kFieldMax);
  EXPECT_EQ(title, "t");
}

TEST(Frontier, NextLevelWaitsUntilEveryPageOfThisOneIsFinished) {
  // With a last level of 3, push still accepts only the level right after the one being taken, as
  // the refused level-2 push below shows.
  Frontier frontier(3);
  ASSERT_TRUE(frontier.push(0, "http://h/", ""));
  // Ends the start addresses; while feeding is open, level 0 stays open and a taker waits instead
  // of moving on (see LevelZeroLastsWhileStartAddressesAreFed).
  frontier.end_feeding();
  FrontierEntry a;
  ASSERT_TRUE(frontier.take(a, always));
  EXPECT_EQ(a.level, 0);
  EXPECT_TRUE(frontier.push(1, "http://h/a", "A"));
  EXPECT_FALSE(frontier.push(2, "http://h/b", "B"));  // two levels ahead: refused
  EXPECT_EQ(frontier.waiting(), 1u);

  // While the level-0 page is not finished, nobody gets the level-1 page.
  std::atomic<bool> got{false};
  FrontierEntry b;
  // The taker blocks: the one level-0 page is taken but not finished, and 150 ms gives it time to
  // return if it wrongly could.
  std::thread taker([&] { got = frontier.take(b, always); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(got.load());
  // Finishing the only level-0 page completes that level, which opens level 1 and wakes the
  // blocked taker.
  frontier.finish();
  taker.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(b.address, "http://h/a");
  EXPECT_EQ(b.title, "A");
  EXPECT_EQ(b.level, 1);
  // With the level-1 page finished, no page is out and no later level holds entries, so take
  // returns false at once.
  frontier.finish();
  FrontierEntry c;
  EXPECT_FALSE(frontier.take(c, always));  // nothing more: done
  EXPECT_TRUE(frontier.done());
}

TEST(Frontier, NoLevelBeyondTheLastIsAccepted) {
  // A last level of 1: level 1 is accepted, and level 2 is refused even while level 1 is being
  // taken.
  Frontier frontier(1);
  ASSERT_TRUE(frontier.push(0, "http://h/", ""));
  frontier.end_feeding();
  FrontierEntry e;
  ASSERT_TRUE(frontier.take(e, always));
  ASSERT_TRUE(frontier.push(1, "http://h/a", ""));
  frontier.finish();
  ASSERT_TRUE(frontier.take(e, always));
  EXPECT_FALSE(frontier.push(2, "http://h/b", ""));
  frontier.finish();
  EXPECT_FALSE(frontier.take(e, always));
}

TEST(Frontier, LevelZeroLastsWhileStartAddressesAreFed) {
  Frontier frontier(2);
  ASSERT_TRUE(frontier.push(0, "http://h/1", ""));
  FrontierEntry e;
  ASSERT_TRUE(frontier.take(e, always));
  // The only fed page is finished, but level 0 stays open because end_feeding has not been called.
  frontier.finish();
  // Still feeding: a taker waits instead of ending the crawl.
  std::atomic<bool> got{false};
  std::thread taker([&] { got = frontier.take(e, always); });
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_FALSE(frontier.done());
  // A second start address reaches the waiting taker at level 0.
  ASSERT_TRUE(frontier.push(0, "http://h/2", ""));
  taker.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(e.address, "http://h/2");
  EXPECT_EQ(e.level, 0);
  frontier.finish();
  // Only after end_feeding, with no page out, does take report that the crawl is over.
  frontier.end_feeding();
  EXPECT_FALSE(frontier.take(e, always));
}

TEST(Frontier, StopWakesEveryTaker) {
  Frontier frontier(5);
  std::vector<std::thread> takers;
  std::atomic<int> returned{0};
  for (int i = 0; i < 4; ++i) {
    takers.emplace_back([&] {
      FrontierEntry e;
      if (!frontier.take(e, always)) ++returned;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // All four takers are blocked on an empty frontier; stop must wake each of them with false, and
  // from then on even a level-0 push is refused.
  frontier.stop();
  for (std::thread& t : takers) t.join();
  EXPECT_EQ(returned.load(), 4);
  EXPECT_FALSE(frontier.push(0, "http://h/", ""));
}

TEST(Frontier, TakerStopsWhenTheCrawlIsCalledOff) {
  Frontier frontier(5);
  FrontierEntry e;
  // The check answers false, so take gives up at once and leaves the frontier stopped.
  EXPECT_FALSE(frontier.take(e, [] { return false; }));
  EXPECT_TRUE(frontier.stopped());
}

TEST(Frontier, ManyThreadsSeeEveryEntryOnceAndLevelsInOrder) {
  // Each page of level l < 6 adds two pages of level l + 1.
  Frontier frontier(6);
  // A binary tree of depth 6: level l holds 2^l pages, 127 pages in all.
  ASSERT_TRUE(frontier.push(0, "0", ""));
  frontier.end_feeding();
  std::mutex lock;
  std::vector<int> levels;
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&] {
      FrontierEntry e;
      while (frontier.take(e, always)) {
        {
          std::lock_guard<std::mutex> hold(lock);
          levels.push_back(e.level);
        }
        if (e.level < 6) {
          frontier.push(e.level + 1, e.address + "a", "");
          frontier.push(e.level + 1, e.address + "b", "");
        }
        // Both children are pushed before this page is finished, so they are in the next level
        // before this page's level can count as complete.
        frontier.finish();
      }
    });
  }
  for (std::thread& t : workers) t.join();
  ASSERT_EQ(levels.size(), 127u);  // 2^7 - 1
  // Each level is recorded right after take and before finish, and no level-(l + 1) page is handed
  // out until every level-l page is finished, so the record is in level order.
  EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));
}

}  // namespace
}  // namespace cartolane
