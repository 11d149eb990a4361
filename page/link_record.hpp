// The crawl's link records ("depth||address||title") and task texts, and the
// one splitter every reader of a record uses. No shared state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "page/url.hpp"

namespace cartolane {

// Capacities (terminator included) that the crawl's texts are cut to.
inline constexpr std::size_t kRecordSize = 2 * (kUrlMax + 1) + 2;  // a LinkRecord: at most 4099 bytes
inline constexpr std::size_t kTaskTextSize = 10240;  // a start task: at most 10239 bytes
inline constexpr std::size_t kTaskCopySize = kRecordSize - 1;  // a worker reads at most 4098 bytes
inline constexpr std::size_t kAddressSize = kUrlMax + 1;  // an address: at most 2048 bytes
inline constexpr int kInlineLevelOffset = 100;  // task level >= 100: run inline, uncounted
// A record holds a whole address and a whole title (255 characters).
static_assert(kRecordSize == 4100 && kTaskCopySize == 4099 && kAddressSize == 2049);

// Between the fields of a record; never inside an address (it is encoded).
inline constexpr std::string_view kRecordSeparator = "||";

// "%d||%s||%s" of depth, url and title, cut to 4099 bytes. Nothing escaped.
std::string make_link_record(int depth, std::string_view url, std::string_view title);
// "0||" and the address, cut to 10239 bytes.
std::string make_start_task(std::string_view address);
// A child task run inline on the current thread: the record with level + 100.
std::string make_inline_task(int level, std::string_view url, std::string_view title);

struct TaskText {
  int level = 0;         // the real level (an inline task has had 100 taken off)
  bool is_inline = false;
  std::string address;   // at most 2048 bytes
};
// Reads a task text; nullopt when it holds no lower-case "http://" (such a
// task is dropped before anything is counted, fetched or shown).
std::optional<TaskText> read_task_text(std::string_view task);

// The fields of a record, views into it. With no separator the whole text
// is the address (level empty); with one, the title is empty. The title is
// the rest after the second separator, separators included.
struct RecordFields {
  std::string_view level;    // the text before the first separator
  std::string_view address;
  std::string_view title;
  bool has_level = false;    // a first separator was there
};
RecordFields split_record(std::string_view record);

}  // namespace cartolane
