// The start and stop protocol as plain functions that a front end binds:
// the start, make and close presses, the one-second tick, and their texts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crawl_state.hpp"

namespace cartolane {

inline constexpr std::string_view kCaptionStart = "开始抓取";
inline constexpr std::string_view kCaptionStop = "停止抓取";
inline constexpr std::string_view kRefuseNoAddress = "请输入一个或多个网站页面URL";
inline constexpr std::string_view kRefuseHomeDomain = "请输入您自己的网站URL";
inline constexpr std::string_view kRefuseNothingFound = "没有网站URL可以生成，请先抓取";

struct StartButton {
  std::string caption;
  bool enabled = true;
};

struct PressOutcome {
  std::string refusal;                // a message for the user; empty when none
  std::optional<StartButton> button;  // the start button's new look, when it changes
  bool started = false;               // a controller was launched
};

// Start-button press. start_lines are the start-address box's lines;
// launch starts the crawl controller on its own thread and returns false
// when the thread could not be made (running is then taken back).
PressOutcome start_press(CrawlState& state, const std::vector<std::string>& start_lines,
                         const std::function<bool()>& launch);

struct TickOutcome {
  bool skipped = false;  // alive is 0: nothing to show
  std::string count_label;
  std::string panel0;  // "已经获取的页面数：%d"
  std::string panel1;  // "线程数：%d"
  std::optional<StartButton> button;  // back to "开始抓取", enabled
};
// The one-second timer tick. The start button comes back only when no
// counted worker is left and the last controller has returned.
TickOutcome timer_tick(const CrawlState& state);

// Make-button press: runs generate when something has been found since the
// last crawl start (store_present); otherwise returns the refusal.
std::string make_press(bool store_present, const std::function<void()>& generate);

// Window close: alive and running cleared and every wait of the crawl woken
// (CrawlState::request_close); then ten pauses of 50 ms, each followed by
// pump (which handles waiting window events). The program joins the crawl
// controller before main returns (join_crawl_controller).
void close_protocol(CrawlState& state, const std::function<void()>& pump);

}  // namespace cartolane
