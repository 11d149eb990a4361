// config.ini: section conf, nine keys, Windows profile format (CR LF lines,
// other lines kept). Works on the window values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/window_values.hpp"

namespace cartolane {

// A small INI document that keeps every line it does not change.
class IniFile {
 public:
  // Lines of text (LF or CR LF); a missing file gives an empty document.
  void parse(std::string_view text);
  bool load(const std::string& path);  // false when the file does not exist
  bool save(const std::string& path) const;  // CR LF line ends

  std::optional<std::string> read(std::string_view section, std::string_view key) const;
  // Replaces the key's value in place, or appends the key (and the section).
  void write(std::string_view section, std::string_view key, std::string_view value);
  // Drops the key's line from the section; nothing when it is not there.
  void remove(std::string_view section, std::string_view key);
  std::string text() const;  // LF line ends

 private:
  std::vector<std::string> m_lines;
};

// Load and save the settings from and to config_dir + "config.ini": the
// nine keys of the original window, then the options added since. A list
// (Include, Exclude) is one key per entry, numbered from 1 (Include1=...,
// Include2=...): any single-line pattern survives the profile format
// unchanged, with no separator that a pattern could contain.
void load_settings(WindowValues& values);
bool save_settings(const WindowValues& values);

}  // namespace cartolane
