// The crawl's link records and task texts.
#include "page/link_record.hpp"

#include <algorithm>
#include <climits>

#include "support/text.hpp"

namespace cartolane {

std::string make_link_record(int depth, std::string_view url, std::string_view title) {
  std::string record = std::to_string(depth);
  record.reserve(kRecordSize);
  record.append(kRecordSeparator);
  record.append(as_c_text(url));
  record.append(kRecordSeparator);
  record.append(as_c_text(title));
  if (record.size() > kRecordSize - 1) record.resize(kRecordSize - 1);
  return record;
}

std::string make_start_task(std::string_view address) {
  std::string task = "0||";
  task.append(as_c_text(address));
  if (task.size() > kTaskTextSize - 1) task.resize(kTaskTextSize - 1);
  return task;
}

std::string make_inline_task(int level, std::string_view url, std::string_view title) {
  return make_link_record(level + kInlineLevelOffset, url, title);
}

std::optional<TaskText> read_task_text(std::string_view task) {
  const std::string_view copy = cut(as_c_text(task), kTaskCopySize - 1);
  // The address begins at the first scheme marker of either kind.
  constexpr std::string_view kHttpsScheme = "https://";
  const std::size_t start = std::min(copy.find(kHttpScheme), copy.find(kHttpsScheme));
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = copy.find(kRecordSeparator, start + kHttpScheme.size());
  const std::string_view address =
      copy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);

  long level = read_leading_number(copy);
  if (level > INT_MAX) level = INT_MAX;
  if (level < INT_MIN) level = INT_MIN;
  TaskText out;
  out.level = static_cast<int>(level);
  if (out.level >= kInlineLevelOffset) {
    out.is_inline = true;
    out.level -= kInlineLevelOffset;
  }
  out.address = std::string(cut(address, kAddressSize - 1));
  return out;
}

RecordFields split_record(std::string_view record) {
  RecordFields fields;
  const std::size_t first = record.find(kRecordSeparator);
  if (first == std::string_view::npos) {
    fields.address = record;
    return fields;
  }
  fields.has_level = true;
  fields.level = record.substr(0, first);
  const std::string_view rest = record.substr(first + kRecordSeparator.size());
  const std::size_t second = rest.find(kRecordSeparator);
  if (second == std::string_view::npos) {
    fields.address = rest;
    return fields;
  }
  fields.address = rest.substr(0, second);
  fields.title = rest.substr(second + kRecordSeparator.size());
  return fields;
}

}  // namespace cartolane
