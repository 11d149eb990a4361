// The crawl's link records ("depth||address||title") and the one splitter
// every reader of a record uses. No shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "page/url.hpp"

namespace cartolane {

// A record holds a whole address and a whole title (255 characters); the
// capacity counts the terminator.
inline constexpr std::size_t kRecordSize = 2 * (kUrlMax + 1) + 2;  // a LinkRecord: at most 4099 bytes
static_assert(kRecordSize == 4100);

// Between the fields of a record; never inside an address (it is encoded).
inline constexpr std::string_view kRecordSeparator = "||";

// "%d||%s||%s" of depth, url and title, cut to 4099 bytes. Nothing escaped.
std::string make_link_record(int depth, std::string_view url, std::string_view title);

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
