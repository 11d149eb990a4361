// The start and stop protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/home.hpp"
#include "support/text.hpp"
#include "ui/start_stop.hpp"

namespace cartolane {
namespace {

// One ordinary address, not on the home domain, that passes every check.
const std::vector<std::string> kSite = {"http://www.site.example/"};

TEST(StartPress, EmptyListIsRefused) {
  CrawlState state;
  int launches = 0;
  // The launcher counts its calls and returns true through the comma operator, so launches shows
  // whether a start got through.
  const PressOutcome out = start_press(state, {}, [&] { return ++launches, true; });
  EXPECT_EQ(out.refusal, "请输入一个或多个网站页面URL");
  EXPECT_FALSE(out.button);
  EXPECT_FALSE(out.started);
  EXPECT_EQ(state.running.load(), 0);
  EXPECT_EQ(launches, 0);
}

TEST(StartPress, HomeDomainInCapitalsOnLineTwoIsRefused) {
  CrawlState state;
  int launches = 0;
  const std::vector<std::string> lines = {"http://www.site.example/",
                                          "http://WWW." + lower_ascii(HOME_DOMAIN) + "/x"};
  // The whole second line is upper-cased, so the home-domain check must ignore case and look past
  // the first line.
  std::string capitals = lines[1];
  // Only ASCII a to z are raised; every other byte is kept.
  for (char& c : capitals) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  const PressOutcome out =
      start_press(state, {lines[0], capitals}, [&] { return ++launches, true; });
  EXPECT_EQ(out.refusal, "请输入您自己的网站URL");
  EXPECT_FALSE(out.button);
  EXPECT_EQ(state.running.load(), 0);
  EXPECT_EQ(launches, 0);
}

TEST(StartPress, RefusalsComeFirstAlsoOnAStopPress) {
  CrawlState state;
  // running 1 makes the next press a stop, yet both refusals are still given and running stays 1.
  state.running = 1;
  EXPECT_EQ(start_press(state, {}, [] { return true; }).refusal, kRefuseNoAddress);
  EXPECT_EQ(start_press(state, {std::string(HOME_DOMAIN)}, [] { return true; }).refusal,
            kRefuseHomeDomain);
  EXPECT_EQ(state.running.load(), 1);
}

TEST(StartPress, StartThenStop) {
  CrawlState state;
  int launches = 0;
  PressOutcome out = start_press(state, kSite, [&] {
    EXPECT_EQ(state.running.load(), 1);  // running is set before the controller starts
    return ++launches, true;
  });
  EXPECT_TRUE(out.refusal.empty());
  EXPECT_TRUE(out.started);
  ASSERT_TRUE(out.button);
  EXPECT_EQ(out.button->caption, "停止抓取");
  EXPECT_TRUE(out.button->enabled);
  EXPECT_EQ(state.running.load(), 1);
  EXPECT_EQ(launches, 1);

  // This second press, with running 1, is a stop. running goes to 0 and the launcher is not
  // called. The button shows the start caption but stays disabled until a timer tick finds
  // everything idle.
  out = start_press(state, kSite, [&] { return ++launches, true; });
  EXPECT_FALSE(out.started);
  ASSERT_TRUE(out.button);
  EXPECT_EQ(out.button->caption, "开始抓取");
  EXPECT_FALSE(out.button->enabled);  // a stop press disables the button
  EXPECT_EQ(state.running.load(), 0);
  EXPECT_EQ(launches, 1);
}

TEST(StartPress, FailedLaunchTakesRunningBack) {
  CrawlState state;
  // A failed launch clears running again and gives back an enabled start button.
  const PressOutcome out = start_press(state, kSite, [] { return false; });
  EXPECT_FALSE(out.started);
  EXPECT_EQ(state.running.load(), 0);
  ASSERT_TRUE(out.button);
  EXPECT_EQ(out.button->caption, "开始抓取");
  EXPECT_TRUE(out.button->enabled);
}

TEST(StartPress, NoStartWhileThePreviousControllerIsGenerating) {
  // After a stop the previous controller may still be writing the sitemap;
  // a start now would reset the stores under it.
  CrawlState state;
  // With controller_active 1 the start is turned away without a refusal text. Nothing launches,
  // running stays 0 and the button is disabled.
  state.controller_active = 1;
  int launches = 0;
  const PressOutcome out = start_press(state, kSite, [&] { return ++launches, true; });
  EXPECT_FALSE(out.started);
  EXPECT_EQ(launches, 0);
  EXPECT_EQ(state.running.load(), 0);
  ASSERT_TRUE(out.button);
  EXPECT_FALSE(out.button->enabled);
}

TEST(TimerTick, ShowsCountersAndSkipsWhenClosing) {
  CrawlState state;
  state.found_count = 42;
  state.active_workers = 3;
  state.running = 1;
  // The tick copies found_count and active_workers into the labels, and while running it gives no
  // button.
  TickOutcome tick = timer_tick(state);
  EXPECT_FALSE(tick.skipped);
  EXPECT_EQ(tick.count_label, "42");
  EXPECT_EQ(tick.panel0, "已经获取的页面数：42");
  EXPECT_EQ(tick.panel1, "线程数：3");
  EXPECT_FALSE(tick.button);

  // alive 0 means the window is closing: the tick is skipped and no label is filled.
  state.alive = 0;
  tick = timer_tick(state);
  EXPECT_TRUE(tick.skipped);
  EXPECT_TRUE(tick.panel0.empty());
  EXPECT_FALSE(tick.button);
}

TEST(TimerTick, ButtonReturnsOnlyWithNoWorkerAndNoController) {
  struct Case {
    int running;
    int workers;
    int controller;
    bool button;
  };
  const Case cases[] = {
      {1, 0, 1, false},  // generating
      {1, 2, 1, false},  // crawling
      {0, 2, 1, false},  // stopping, workers left
      {0, 0, 1, false},  // stopped, the controller still writes the sitemap
      {0, 1, 0, false},
      {0, 0, 0, true},   // idle
  };
  // Each case sets the three counters, and only the all-zero case gets a button back, enabled with
  // the start caption.
  for (const Case& c : cases) {
    CrawlState state;
    state.running = c.running;
    state.active_workers = c.workers;
    state.controller_active = c.controller;
    const TickOutcome tick = timer_tick(state);
    EXPECT_EQ(tick.button.has_value(), c.button) << c.running << c.workers << c.controller;
    if (tick.button) {
      EXPECT_EQ(tick.button->caption, "开始抓取");
      EXPECT_TRUE(tick.button->enabled);
    }
  }
}

TEST(MakePress, RunsGenerationOnlyWhenSomethingWasFound) {
  int runs = 0;
  // With nothing found the press returns a refusal and generation never runs. Otherwise generation
  // runs once and the text is empty.
  EXPECT_EQ(make_press(false, [&] { ++runs; }), "没有网站URL可以生成，请先抓取");
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(make_press(true, [&] { ++runs; }), "");
  EXPECT_EQ(runs, 1);
}

TEST(CloseProtocol, ClearsAliveThenRunningThenPumpsTenTimes) {
  CrawlState state;
  state.running = 1;
  int pumps = 0;
  std::atomic<bool> saw_alive_before_running{false};
  // A watcher sees alive cleared no later than running.
  std::atomic<bool> watching{true};
  // The watcher reads running before alive. Seeing running 0 while alive is still 1 would mean
  // running was cleared first.
  std::thread watcher([&] {
    while (watching) {
      const int running = state.running.load();
      const int alive = state.alive.load();
      if (running == 0 && alive == 1) saw_alive_before_running = true;
    }
  });
  const auto begin = std::chrono::steady_clock::now();
  close_protocol(state, [&] {
    // Every pump runs only after both flags are already cleared.
    EXPECT_EQ(state.alive.load(), 0);
    EXPECT_EQ(state.running.load(), 0);
    ++pumps;
  });
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  watching = false;
  watcher.join();
  // Exactly ten pumps ran, and the watcher never saw the flags cleared in the wrong order.
  EXPECT_EQ(pumps, 10);
  EXPECT_FALSE(saw_alive_before_running);
  EXPECT_GE(elapsed, std::chrono::milliseconds(500));  // ten pauses of 50 ms
}

}  // namespace
}  // namespace cartolane
