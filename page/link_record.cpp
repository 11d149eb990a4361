// The crawl's link records.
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
  // The cut counts bytes, so it can fall anywhere inside the address or the title.
  if (record.size() > kRecordSize - 1) record.resize(kRecordSize - 1);
  return record;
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
