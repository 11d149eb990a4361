// Opening an address or a folder in the desktop: xdg-open started with
// posix_spawnp and an argument vector (never a shell), not waited for.
#pragma once

#include <functional>
#include <string>

namespace cartolane {

// Starts the desktop's opener for target; false when it could not be started.
bool open_in_desktop(const std::string& target);

// Tests replace the opener; null restores xdg-open.
void set_desktop_opener(std::function<bool(const std::string&)> opener);

// The address in a pane line: from the first "http://" or "https://" (any case); with
// cut_at_separator, up to the next "||". "" when the line has none. The
// line is first cut to 510 bytes.
std::string address_in_line(const std::string& line, bool cut_at_separator);

}  // namespace cartolane
