// The calling half of the message channels, the pane rule, the window
// values, the program folder and the done notice.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/channels.hpp"
#include "core/crawl_state.hpp"
#include "core/program.hpp"
#include "core/window_values.hpp"
#include "support/home.hpp"
#include "tests/process_state.hpp"

namespace cartolane {
namespace {

// Every test starts from the shared process-state fixture: a capturing
// sink, the program alive and the designed window values.
class Channels : public testkit::ProcessStateTest {};

using Lines = std::vector<std::string>;

TEST_F(Channels, SiteTextPassedAsValueIsShownLiterally) {
  const char* title = "50% off %s %d %n";
  // The site text goes in as a value, so its "%s", "%d" and "%n" reach the sink literally and are
  // never interpreted as format directives.
  show_result("%d||%s||%s", 1, "http://a/", title);
  log_message("%s", title);
  EXPECT_EQ(m_sink->result_lines(), Lines{"1||http://a/||50% off %s %d %n"});
  EXPECT_EQ(m_sink->log_lines(), Lines{"50% off %s %d %n"});
}

TEST_F(Channels, TrailingLineEndsAreDropped) {
  // Only trailing CR and LF bytes are dropped. An inner LF stays, and a message of just "\n" still
  // arrives as an empty line.
  log_message("fetching %s\n", "http://a/");
  log_message("two\r\n\r\n");
  log_message("inner\nline");
  log_message("\n");
  EXPECT_EQ(m_sink->log_lines(), (Lines{"fetching http://a/", "two", "inner\nline", ""}));
}

TEST_F(Channels, HideResultsDropsOnlyFoundPages) {
  window_values().update([](WindowSnapshot& v) { v.hide_results = true; });
  show_result("%s", "1||http://a/||t");
  log_message("still logged");
  // The status text is compared byte for byte as given, with only the %d filled in.
  set_status(0, "已经获取的页面数：%d", 1);
  EXPECT_TRUE(m_sink->result_lines().empty());
  EXPECT_EQ(m_sink->log_lines(), Lines{"still logged"});
  EXPECT_EQ(m_sink->status(0), "已经获取的页面数：1");

  // Turning hide_results off shows new results only; the hidden ones are not replayed.
  window_values().update([](WindowSnapshot& v) { v.hide_results = false; });
  show_result("%s", "shown");
  EXPECT_EQ(m_sink->result_lines(), Lines{"shown"});
}

TEST_F(Channels, AnswersAreOneRecordLineAndHiddenWithTheResults) {
  show_answer(2, "http://a/x.html", "HTTP 404\r\nbody");
  // The record joins the number, URL and body with "||", and each CR and LF in the body becomes a
  // space, giving two spaces here.
  EXPECT_EQ(m_sink->answer_lines(), Lines{"2||http://a/x.html||HTTP 404  body"});
  window_values().update([](WindowSnapshot& v) { v.hide_results = true; });
  show_answer(1, "http://a/", "200");
  EXPECT_EQ(m_sink->answer_lines().size(), 1u);
}

TEST_F(Channels, NothingReachesTheSinkOnceClosing) {
  // With alive at 0, all three channels drop their text, so the status panel keeps its empty
  // initial value.
  crawl_state().alive = 0;
  log_message("a");
  show_result("b");
  set_status(1, "c");
  EXPECT_TRUE(m_sink->log_lines().empty());
  EXPECT_TRUE(m_sink->result_lines().empty());
  EXPECT_EQ(m_sink->status(1), "");
}

TEST_F(Channels, StatusReplacesThePanelText) {
  set_status(2, "hint");
  // An empty text replaces the panel's earlier "hint" rather than being skipped.
  set_status(2, "%s", "");
  set_status(1, "线程数：%d", 4);
  EXPECT_EQ(m_sink->status(2), "");
  EXPECT_EQ(m_sink->status(1), "线程数：4");
}

TEST_F(Channels, LinesCutAtTheirBufferSize) {
  struct Case {
    int length;
    std::size_t kept;
  };
  // Log and result lines keep up to 102399 bytes whole and cut anything longer to that length, so
  // a 1024-byte line passes untouched.
  for (const Case& c : {Case{1023, 1023}, Case{1024, 1024}, Case{102399, 102399},
                        Case{102400, 102399}, Case{300000, 102399}}) {
    m_sink->clear();
    const std::string text(static_cast<std::size_t>(c.length), 'p');
    log_message("%s", text.c_str());
    show_result("%s", text.c_str());
    // This is an ASSERT so that the [0] below never indexes an empty vector.
    ASSERT_EQ(m_sink->log_lines().size(), 1u);
    EXPECT_EQ(m_sink->log_lines()[0].size(), c.kept) << c.length;
    EXPECT_EQ(m_sink->result_lines()[0].size(), c.kept) << c.length;
  }
  // Status text is cut at 1023 bytes instead.
  for (const Case& c : {Case{1023, 1023}, Case{1024, 1023}, Case{5000, 1023}}) {
    const std::string text(static_cast<std::size_t>(c.length), 's');
    set_status(0, "%s", text.c_str());
    EXPECT_EQ(m_sink->status(0).size(), c.kept) << c.length;
  }
}

TEST_F(Channels, NoSinkDropsLines) {
  // Lines logged while no sink is installed are dropped, not held back for the next sink.
  install_message_sink(nullptr);
  log_message("dropped");
  install_message_sink(m_sink);
  EXPECT_TRUE(m_sink->log_lines().empty());
}

TEST_F(Channels, LinesOfSeveralThreadsArriveWholeAndInOrder) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Long lines, so a torn hand-over would show.
      const std::string body(3000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        log_message("%d:%d:%s\n", t, i, body.c_str());
        show_result("%d:%d:%s", t, i, body.c_str());
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const Lines& lines : {m_sink->log_lines(), m_sink->result_lines()}) {
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
      int t = -1;
      int i = -1;
      int used = 0;
      // %n is not counted in sscanf's result, so 2 means both numbers were read; used is the
      // offset where the body starts.
      ASSERT_EQ(std::sscanf(line.c_str(), "%d:%d:%n", &t, &i, &used), 2) << line.substr(0, 20);
      ASSERT_GE(t, 0);
      ASSERT_LT(t, kThreads);
      // The index of each thread must rise by exactly one, which proves its lines stay in order,
      // while lines of different threads may interleave freely.
      EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++);
      EXPECT_EQ(line.substr(static_cast<std::size_t>(used)), std::string(3000, static_cast<char>('a' + t)));
    }
  }
}

TEST_F(Channels, SinkReplacedWhileOthersLogStaysAlive) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    loggers.emplace_back([&] {
      while (!stop) log_message("line %d", 1);
    });
  }
  // The sanitizer builds catch a sink freed while a logger still uses it.
  for (int i = 0; i < 2000; ++i) install_message_sink(std::make_shared<CapturingSink>());
  stop = true;
  for (std::thread& th : loggers) th.join();
  // This removes whatever reached m_sink before the first replacement, so only "after" can remain.
  m_sink->clear();
  install_message_sink(m_sink);
  log_message("after");
  EXPECT_EQ(m_sink->log_lines(), Lines{"after"});
}

// ---- the pane rule ----

TEST(PaneLines, AppendPastTheLimitEmptiesThePane) {
  for (int limit : {kDebugPaneLimit, kResultPaneLimit}) {
    PaneLines pane(limit);
    // append returns false while the pane still fits.
    for (int i = 1; i <= limit; ++i) EXPECT_FALSE(pane.append(std::to_string(i)));
    EXPECT_EQ(pane.lines().size(), static_cast<std::size_t>(limit));  // at the limit: kept
    // The line that goes one past the limit is not kept; the pane is left empty.
    EXPECT_TRUE(pane.append("one past"));                               // one past: emptied
    EXPECT_TRUE(pane.lines().empty());
    EXPECT_FALSE(pane.append("next"));
    EXPECT_EQ(pane.lines(), Lines{"next"});
  }
}

TEST(PaneLines, ClearKeepsTheLimit) {
  // After clear, the limit of 2 still holds, so two fresh lines both fit.
  PaneLines pane(2);
  pane.append("a");
  pane.clear();
  pane.append("b");
  pane.append("c");
  EXPECT_EQ(pane.lines(), (Lines{"b", "c"}));
  EXPECT_EQ(pane.limit(), 2);
}

// ---- window values ----

TEST(WindowValues, DesignedValues) {
  const WindowValues values;
  EXPECT_EQ(values.start_lines(), designed_start_lines());
  // HOME_DOMAIN is used as given; the test only checks the two designed start lines built from it.
  const Lines expected = {"http://www." + std::string(HOME_DOMAIN) + "/",
                          "http://www." + std::string(HOME_DOMAIN) + "/sitemap-generator/"};
  EXPECT_EQ(designed_start_lines(), expected);
  EXPECT_EQ(values.start_line_count(), 2);
  EXPECT_EQ(values.thread_text(), "2");
  EXPECT_EQ(values.link_depth_text(), "2");
  EXPECT_FALSE(values.allow_subdomains());
  EXPECT_EQ(values.charset(), "GB2312");
  EXPECT_EQ(values.urls_per_page_text(), "10000");
  for (int level = 1; level <= 3; ++level) {
    EXPECT_EQ(values.frequency_index(level), 2);
    EXPECT_EQ(values.frequency(level), "daily");
  }
  EXPECT_TRUE(values.compress());
  EXPECT_FALSE(values.hide_results());
}

TEST(WindowValues, FrequencyTexts) {
  const char* names[] = {"always", "hourly", "daily", "weekly", "monthly", "yearly", "never"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(frequency_text(i), names[i]);
  EXPECT_EQ(frequency_text(-1), "");
  EXPECT_EQ(frequency_text(7), "");

  WindowValues values;
  values.update([](WindowSnapshot& v) { v.freq_index = {-1, 6, 9}; });
  // freq_index holds levels 1 to 3, so levels 0 and 4 read as -1, like an index that names no
  // frequency, and index 9 maps to "".
  EXPECT_EQ(values.frequency_index(1), -1);  // nothing chosen: -1 and ""
  EXPECT_EQ(values.frequency(1), "");
  EXPECT_EQ(values.frequency(2), "never");
  EXPECT_EQ(values.frequency(3), "");
  EXPECT_EQ(values.frequency_index(0), -1);
  EXPECT_EQ(values.frequency_index(4), -1);
}

TEST(WindowValues, LinesAddedLaterAreSeenAndPastTheEndIsEmpty) {
  WindowValues values;
  values.update([](WindowSnapshot& v) { v.start_lines = {"http://a/"}; });
  EXPECT_EQ(values.start_line_count(), 1);
  values.update([](WindowSnapshot& v) { v.start_lines.push_back("http://b/"); });
  EXPECT_EQ(values.start_line_count(), 2);
  EXPECT_EQ(values.start_line(1), "http://b/");
  // An index past either end of the lines reads as "" rather than failing.
  EXPECT_EQ(values.start_line(2), "");
  EXPECT_EQ(values.start_line(-1), "");
}

TEST(WindowValues, ReadsFromManyThreadsWhileTheWindowUpdates) {
  WindowValues values;
  const std::string long_a(500, 'a');
  const std::string long_b(300, 'b');
  // Each update installs one whole state: two copies of long_a, or one of long_b.
  values.update([&](WindowSnapshot& v) {
    v.charset = long_b;
    v.start_lines = {long_b};
  });
  std::atomic<bool> stop{false};
  std::thread window([&] {
    for (int i = 0; i < 5000; ++i) {
      values.update([&](WindowSnapshot& v) {
        const bool even = i % 2 == 0;
        v.charset = even ? long_a : long_b;
        v.start_lines = even ? Lines{long_a, long_a} : Lines{long_b};
        v.hide_results = even;
        v.freq_index = {i % 7, i % 7, i % 7};
      });
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> torn{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        const std::string charset = values.charset();
        // Every value a reader sees must come from a single update; a mix of two updates counts as
        // torn.
        if (charset != long_a && charset != long_b) ++torn;
        const WindowSnapshot snap = values.snapshot();
        for (const std::string& line : snap.start_lines) {
          if (snap.start_lines.size() == 2 && line != long_a) ++torn;
          if (snap.start_lines.size() == 1 && line != long_b) ++torn;
        }
        (void)values.start_line(1);
        (void)values.hide_results();
        // Every written index, i % 7, names a frequency, so an empty answer could only come from a
        // torn read.
        if (values.frequency(1).empty()) ++torn;
      }
    });
  }
  window.join();
  for (std::thread& th : readers) th.join();
  EXPECT_EQ(torn.load(), 0);
}

// ---- program folder and the done notice ----

TEST(ProgramDir, TrailingSlashAddedWhenMissing) {
  // The folder is process-wide, so it is saved and restored to keep other tests unaffected.
  const std::string saved = program_dir();
  set_program_dir("/tmp/x");
  EXPECT_EQ(program_dir(), "/tmp/x/");
  set_program_dir("/tmp/y/");
  EXPECT_EQ(program_dir(), "/tmp/y/");
  // An empty folder becomes "./".
  set_program_dir("");
  EXPECT_EQ(program_dir(), "./");
  set_program_dir(saved);
}

TEST(ProgramDir, ExecutableDirHoldsThisTest) {
  const std::string dir = executable_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(dir.front(), '/');
  // The shell's test -x checks that this test binary sits in the reported folder.
  EXPECT_EQ(std::system(("test -x '" + dir + "channels_test'").c_str()), 0);
}

TEST(DoneNotice, CallsTheInstalledNotifier) {
  // Posting with no notifier installed does nothing; installing nullptr later removes the notifier
  // again.
  post_sitemap_done();  // none installed: nothing happens
  int calls = 0;
  install_done_notifier([&] { ++calls; });
  post_sitemap_done();
  post_sitemap_done();
  EXPECT_EQ(calls, 2);
  install_done_notifier(nullptr);
  post_sitemap_done();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(kWmSitemapDone, 32968u);
  EXPECT_EQ(kSitemapDoneWParam, 116);
}

TEST(DoneNotice, SafeWhileAnotherThreadInstalls) {
  std::atomic<int> calls{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&] {
      while (!stop) post_sitemap_done();
    });
  }
  for (int i = 0; i < 2000; ++i) {
    // Owned by the notifier and freed when it is replaced: a poster still
    // running the old one must keep it alive.
    auto counter = std::make_shared<std::atomic<int>>(0);
    // Each notifier owns its counter, and replacing the notifier frees it while the three posters
    // keep calling.
    install_done_notifier([counter, &calls] {
      ++*counter;
      ++calls;
    });
  }
  stop = true;
  for (std::thread& th : posters) th.join();
  int last = 0;
  install_done_notifier([&] { ++last; });
  // Once the posters stop, only the last notifier installed runs, and it runs exactly once.
  post_sitemap_done();
  install_done_notifier(nullptr);
  EXPECT_EQ(last, 1);
}

TEST(DoneNotice, NotifierMayInstallAnother) {
  int second = 0;
  // The install made inside a call takes effect at the next post, so the outer notifier runs once
  // and the inner one once.
  install_done_notifier([&] { install_done_notifier([&] { ++second; }); });
  post_sitemap_done();
  post_sitemap_done();
  EXPECT_EQ(second, 1);
  install_done_notifier(nullptr);
}

}  // namespace
}  // namespace cartolane
