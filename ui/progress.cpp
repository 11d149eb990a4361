// Progress texts shared by the window and the command line.
#include "ui/progress.hpp"

#include <cstdio>

#include "support/language.hpp"

namespace cartolane {

namespace {

// Divisors for the elapsed clock: 3725 seconds gives 3725 / 3600 = 1 hour, 3725 % 3600 / 60 = 2
// minutes and 3725 % 60 = 5 seconds, shown as 1:02:05.
constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
// Scale of level_percent: done * 100 / total.
constexpr int kWhole = 100;

// Room for one formatted status or summary line; snprintf cuts a longer line at this size instead
// of writing past the buffer.
constexpr std::size_t kLineSize = 512;

// Asked on every call, so a change of language shows in the next line formatted.
bool chinese() { return current_language() == Language::Chinese; }

}  // namespace

// Each atomic counter is loaded on its own, so while a crawl runs the ten values are not one
// moment: a counter may move between two loads.
ProgressCounts read_progress(const CrawlState& state) {
  ProgressCounts c;
  c.fetched = state.pages_fetched.load();
  c.waiting = state.pages_waiting.load();
  c.failed = state.pages_failed.load();
  c.listed = state.pages_listed.load();
  c.left_out = state.pages_left_out.load();
  c.found = state.found_count.load();
  c.level = state.current_level.load();
  c.level_total = state.level_total.load();
  c.level_done = state.level_done.load();
  c.threads = state.active_workers.load();
  return c;
}

// Negative input shows as 0:00. Below an hour the minutes are not padded, so 425 seconds gives
// 7:05; from 3600 the hours lead and minutes and seconds both take two digits.
std::string elapsed_text(long long seconds) {
  if (seconds < 0) seconds = 0;
  char buffer[64];
  if (seconds >= kSecondsPerHour) {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", seconds / kSecondsPerHour,
                  seconds % kSecondsPerHour / kSecondsPerMinute, seconds % kSecondsPerMinute);
  } else {
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", seconds / kSecondsPerMinute, seconds % kSecondsPerMinute);
  }
  return buffer;
}

int level_percent(const ProgressCounts& c) {
  if (c.level_total <= 0) return 0;
  // done is clamped to 0..level_total before the product, so the result stays 0 to 100 however the
  // counters race, and long long keeps done * 100 within range. Example: 7 done of 30 gives 700 /
  // 30 = 23.
  const long long done = c.level_done < 0 ? 0 : c.level_done > c.level_total ? c.level_total : c.level_done;
  return static_cast<int>(done * kWhole / c.level_total);
}

std::string progress_counts_text(const ProgressCounts& c) {
  char line[kLineSize];
  if (chinese()) {
    std::snprintf(line, sizeof line, "已获取 %d  等待 %d  失败 %d  已列入 %d", c.fetched, c.waiting, c.failed, c.listed);
  } else {
    std::snprintf(line, sizeof line, "fetched %d  waiting %d  failed %d  listed %d", c.fetched, c.waiting, c.failed,
                  c.listed);
  }
  return line;
}

std::string progress_level_text(const ProgressCounts& c, long long elapsed_seconds) {
  char line[kLineSize];
  // Formatted first into a named string, so its c_str stays valid through the snprintf below.
  const std::string elapsed = elapsed_text(elapsed_seconds);
  if (chinese()) {
    std::snprintf(line, sizeof line, "第%d层 %d%%  用时 %s", c.level, level_percent(c), elapsed.c_str());
  } else {
    std::snprintf(line, sizeof line, "level %d %d%%  elapsed %s", c.level, level_percent(c), elapsed.c_str());
  }
  return line;
}

std::string progress_line(const ProgressCounts& c, long long elapsed_seconds) {
  // Two spaces join the halves, as they separate the counts within each half.
  return progress_counts_text(c) + "  " + progress_level_text(c, elapsed_seconds);
}

std::string summary_line(const ProgressCounts& c, long long elapsed_seconds, int written, int files_failed) {
  char line[kLineSize];
  const std::string elapsed = elapsed_text(elapsed_seconds);
  // Nothing published is said as such, not as "0 addresses written".
  if (chinese()) {
    std::snprintf(line, sizeof line, "共获取页面 %d 个，失败 %d 个，列入网站地图 %d 个，未列入 %d 个，用时 %s，", c.fetched,
                  c.failed, c.listed, c.left_out, elapsed.c_str());
  } else {
    std::snprintf(line, sizeof line, "%d pages fetched, %d failed, %d listed, %d left out in %s; ", c.fetched, c.failed,
                  c.listed, c.left_out, elapsed.c_str());
  }
  std::string out = line;
  // written counts addresses, not files; 0 or below takes the no-sitemap wording.
  if (written > 0) {
    out += chinese() ? "写入地址 " + std::to_string(written) + " 个" : std::to_string(written) + " addresses written";
  } else {
    out += chinese() ? "未写入网站地图" : "no sitemap written";
  }
  // The failure note is added only when some file failed, after the written part.
  if (files_failed > 0) {
    out += chinese() ? "；" + std::to_string(files_failed) + " 个文件无法写入"
                     : "; " + std::to_string(files_failed) + " files could not be written";
  }
  return out;
}

}  // namespace cartolane
