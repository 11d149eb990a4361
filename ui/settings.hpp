// config.ini: section conf, the keys of the settings table (the nine keys
// of the original window first), Windows profile format (CR LF lines, other
// lines kept).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/window_values.hpp"
#include "ui/settings_table.hpp"

namespace cartolane {

// A small INI document that keeps every line it does not change.
class IniFile {
 public:
  // Lines of text (LF or CR LF); a missing file gives an empty document.
  void parse(std::string_view text);
  bool load(const std::string& path);  // false when the file does not exist
  bool save(const std::string& path) const;  // CR LF line ends

  std::optional<std::string> read(std::string_view section, std::string_view key) const;
  // The line (from 1) that read() takes the key's value from.
  std::optional<std::size_t> line_of(std::string_view section, std::string_view key) const;
  // Replaces the key's value in place, or appends the key (and the section).
  void write(std::string_view section, std::string_view key, std::string_view value);
  // Drops the key's line from the section; nothing when it is not there.
  void remove(std::string_view section, std::string_view key);
  std::string text() const;  // LF line ends

 private:
  std::vector<std::string> m_lines;
};

// How a settings file is read. AsTyped (the window): a text is taken as it
// is typed and checked when it is used, a number that cannot be read counts
// as absent, and an absent key gives the designed value. Checked (the
// command line): every key present must hold a value its flag would
// accept; an absent key leaves the value as it is.
enum class SettingsRead { AsTyped, Checked };

// Reads the keys of the settings table from path into values. A list
// (Include, Exclude) is one key per entry, numbered from 1 (Include1=...,
// Include2=...): any single-line pattern survives the profile format
// unchanged. Returns one message per refused value, naming the file, the
// line, the key and what is accepted (Checked only). A missing file changes
// nothing.
std::vector<std::string> read_settings_file(const std::string& path, SettingValues& values, SettingsRead mode);
// Writes every keyed value of the table into path, keeping the file's
// other lines; false when it cannot be written.
bool write_settings_file(const std::string& path, const SettingValues& values);

// config_dir() + "config.ini" (the program folder, or the XDG folder of an
// installed program).
std::string settings_path();

// The window's load and save of settings_path().
void load_settings(WindowValues& values);
bool save_settings(const WindowValues& values);

}  // namespace cartolane
