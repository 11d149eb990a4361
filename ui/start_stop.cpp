// The start and stop protocol.
#include "ui/start_stop.hpp"

#include <chrono>
#include <thread>

#include "support/home.hpp"
#include "support/text.hpp"

namespace cartolane {

namespace {

// close_protocol makes kClosePauses pauses of kClosePause each, so 10 × 50 ms gives the crawl
// about half a second to react to the close request, with pump run after every pause so window
// events are still handled meanwhile.
constexpr int kClosePauses = 10;
constexpr auto kClosePause = std::chrono::milliseconds(50);

constexpr int kPanelTextSize = 64;  // a panel text with one number

// Panel 0 text; timer_tick passes it the same found_count it puts in count_label, so the two
// always agree within one tick.
std::string found_panel(int found) {
  char buffer[kPanelTextSize];
  format_bounded(buffer, sizeof buffer, "已经获取的页面数：%d", found);
  return buffer;
}

std::string threads_panel(int workers) {
  char buffer[kPanelTextSize];
  format_bounded(buffer, sizeof buffer, "线程数：%d", workers);
  return buffer;
}

}  // namespace

// The checks run in a fixed order: an empty box is refused, then any line containing HOME_DOMAIN
// (case ignored) refuses the whole press, and only after both does the press act as a start or
// stop toggle.
PressOutcome start_press(CrawlState& state, const std::vector<std::string>& start_lines,
                         const std::function<bool()>& launch) {
  PressOutcome out;
  if (start_lines.empty()) {
    out.refusal = std::string(kRefuseNoAddress);
    return out;
  }
  for (const std::string& line : start_lines) {
    if (contains_nocase(line, HOME_DOMAIN)) {
      out.refusal = std::string(kRefuseHomeDomain);
      return out;
    }
  }
  // A press while running is a stop request; the button reads start again but stays disabled until
  // timer_tick finds running, workers and controller all at 0.
  if (state.running.load() == 1) {
    state.request_stop();
    out.button = StartButton{std::string(kCaptionStart), false};
    return out;
  }
  // The previous controller is still in its generation run: a start now
  // would reset the stores under it. The button stays disabled until the
  // timer sees the controller gone.
  if (state.controller_active.load() != 0) {
    out.button = StartButton{std::string(kCaptionStart), false};
    return out;
  }
  // running is set to 1 before launch is called; when launch is empty or returns false it is put
  // back to 0 and the start button stays enabled with started left false.
  state.running.store(1);
  if (launch && launch()) {
    out.button = StartButton{std::string(kCaptionStop), true};
    out.started = true;
  } else {
    state.running.store(0);
    out.button = StartButton{std::string(kCaptionStart), true};
  }
  return out;
}

TickOutcome timer_tick(const CrawlState& state) {
  TickOutcome out;
  // alive is 0 once close_protocol has run, so nothing is formatted or changed from then on.
  if (state.alive.load() == 0) {
    out.skipped = true;
    return out;
  }
  const int found = state.found_count.load();
  const int workers = state.active_workers.load();
  out.count_label = std::to_string(found);
  out.panel0 = found_panel(found);
  out.panel1 = threads_panel(workers);
  // All three counters must read 0; a stopped crawl with workers or a controller still active gets
  // its counts updated but keeps the button disabled.
  if (state.running.load() == 0 && workers == 0 && state.controller_active.load() == 0) {
    out.button = StartButton{std::string(kCaptionStart), true};
  }
  return out;
}

std::string make_press(bool store_present, const std::function<void()>& generate) {
  // An empty return means no refusal; an empty generate is skipped without a refusal.
  if (!store_present) return std::string(kRefuseNothingFound);
  if (generate) generate();
  return {};
}

void close_protocol(CrawlState& state, const std::function<void()>& pump) {
  // request_close comes first so every wait is woken before the pauses start; the function returns
  // after the pauses whether or not the crawl has finished.
  state.request_close();
  for (int i = 0; i < kClosePauses; ++i) {
    std::this_thread::sleep_for(kClosePause);
    if (pump) pump();
  }
}

}  // namespace cartolane
