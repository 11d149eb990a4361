// Found-page records as the window's table shows them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cartolane {

struct ResultRow {
  int level = 0;
  std::string address;  // as stored: the encoded form
  std::string title;
  std::string answer;      // what the site answered, when known
  bool is_answer = false;  // only the answer is new: the title is not known here
};

// "level||address||title" (the title may itself hold "||"); nullopt for a
// line that is not a record.
std::optional<ResultRow> read_result_line(std::string_view line);

// The address for reading: each %XX escape decoded where the decoded bytes
// form valid UTF-8 that is not a control character, space or one of the
// characters that must stay escaped for the address to mean the same
// (%25 '%', %2F '/', %3F '?', %23 '#', ...). Anything else stays as it is.
std::string decode_address_for_display(std::string_view address);

}  // namespace cartolane
