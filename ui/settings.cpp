// config.ini in the Windows profile format, read and written by our own
// small INI document class.
#include "ui/settings.hpp"

#include <climits>

#include "core/program.hpp"
#include "support/text.hpp"
#include "support/text_file.hpp"

namespace cartolane {

namespace {

constexpr std::string_view kSection = "conf";
constexpr const char* kFileName = "config.ini";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (is_blank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// "[name]" with blanks allowed around it; nullopt for any other line.
std::optional<std::string_view> section_name(std::string_view line) {
  line = trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trim(line.substr(1, close - 1));
}

// The key of a "key=value" line; nullopt for comments and other lines.
std::optional<std::string_view> key_of(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trim(line.substr(0, eq));
}

// The profile functions drop one pair of quotes around a value.
std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''))) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// A value is one line of the file: anything from the first line break on
// would become lines of its own.
std::string_view one_line(std::string_view value) {
  const std::size_t brk = value.find_first_of("\r\n");
  return brk == std::string_view::npos ? value : value.substr(0, brk);
}

// A whole number as the toolkit's integer reader takes it: optional blanks
// and sign, decimal digits, or hexadecimal after "$" or "0x"; nothing else
// may follow, and the value must fit 32 bits.
std::optional<int> read_whole_number(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * base + digit;
    if (value > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return std::nullopt;
  return static_cast<int>(value);
}

// More entries than any list would sensibly hold; the reader stops here.
constexpr int kMaxListEntries = 1000;

std::vector<std::string> read_list(const IniFile& ini, std::string_view key) {
  std::vector<std::string> out;
  for (int i = 1; i <= kMaxListEntries; ++i) {
    auto v = ini.read(kSection, std::string(key) + std::to_string(i));
    if (!v) break;
    if (!v->empty()) out.push_back(std::move(*v));
  }
  return out;
}

void write_list(IniFile& ini, std::string_view key, const std::vector<std::string>& list) {
  int n = 1;
  for (const std::string& entry : list) {
    if (entry.empty()) continue;
    ini.write(kSection, std::string(key) + std::to_string(n++), entry);
  }
  // Entries of a longer list saved before must not come back.
  for (; n <= kMaxListEntries; ++n) {
    const std::string name = std::string(key) + std::to_string(n);
    if (!ini.read(kSection, name)) break;
    ini.remove(kSection, name);
  }
}

}  // namespace

void IniFile::parse(std::string_view text) {
  m_lines.clear();
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    m_lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
}

bool IniFile::load(const std::string& path) {
  auto lines = read_text_lines(path);
  if (!lines) {
    m_lines.clear();
    return false;
  }
  m_lines = std::move(*lines);
  return true;
}

bool IniFile::save(const std::string& path) const { return write_text_lines(path, m_lines); }

std::optional<std::size_t> IniFile::line_of(std::string_view section, std::string_view key) const {
  bool inside = false;
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    if (auto name = section_name(m_lines[i])) {
      inside = equals_nocase(*name, section);
      continue;
    }
    if (!inside) continue;
    auto k = key_of(m_lines[i]);
    if (k && equals_nocase(*k, key)) return i + 1;
  }
  return std::nullopt;
}

std::optional<std::string> IniFile::read(std::string_view section, std::string_view key) const {
  bool inside = false;
  for (const std::string& line : m_lines) {
    if (auto name = section_name(line)) {
      inside = equals_nocase(*name, section);
      continue;
    }
    if (!inside) continue;
    auto k = key_of(line);
    if (k && equals_nocase(*k, key)) {
      const std::string_view value = trim(std::string_view(line).substr(line.find('=') + 1));
      return std::string(unquote(value));
    }
  }
  return std::nullopt;
}

void IniFile::write(std::string_view section, std::string_view key, std::string_view value) {
  std::string entry(key);
  entry += '=';
  entry += one_line(value);

  bool inside = false;
  std::optional<std::size_t> last_of_section;  // last non-empty line of the section
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    const std::string& line = m_lines[i];
    if (auto name = section_name(line)) {
      if (inside) break;  // the section ended; a later one of the same name is not read either
      inside = equals_nocase(*name, section);
      if (inside) last_of_section = i;
      continue;
    }
    if (!inside) continue;
    if (!trim(line).empty()) last_of_section = i;
    auto k = key_of(line);
    if (k && equals_nocase(*k, key)) {
      m_lines[i] = std::move(entry);
      return;
    }
  }
  if (last_of_section) {
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(*last_of_section + 1), std::move(entry));
    return;
  }
  m_lines.push_back("[" + std::string(section) + "]");
  m_lines.push_back(std::move(entry));
}

void IniFile::remove(std::string_view section, std::string_view key) {
  bool inside = false;
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    if (auto name = section_name(m_lines[i])) {
      if (inside) return;
      inside = equals_nocase(*name, section);
      continue;
    }
    if (!inside) continue;
    auto k = key_of(m_lines[i]);
    if (k && equals_nocase(*k, key)) {
      m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

std::string IniFile::text() const {
  std::string out;
  for (const std::string& line : m_lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string settings_path() { return config_dir() + kFileName; }

std::vector<std::string> read_settings_file(const std::string& path, SettingValues& values, SettingsRead mode) {
  std::vector<std::string> problems;
  IniFile ini;
  if (file_info(path.c_str()).modified == 0) return problems;
  if (!ini.load(path)) return problems;

  const SettingValues designed;
  for (const OptionRow& row : option_table()) {
    if (row.key.empty()) continue;
    if (row.type == OptionType::List) {
      const std::vector<std::string> entries = read_list(ini, row.key);
      if (mode == SettingsRead::Checked && entries.empty()) continue;
      row.clear(values);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string key = std::string(row.key) + std::to_string(i + 1);
        if (mode == SettingsRead::AsTyped) {
          row.set(values, entries[i]);
        } else if (auto refused = apply_option_text(row, entries[i], values)) {
          problems.push_back(path + ":" + std::to_string(ini.line_of(kSection, key).value_or(0)) + ": " + key +
                             ": " + *refused);
        }
      }
      continue;
    }
    const std::optional<std::string> value = ini.read(kSection, row.key);
    if (mode == SettingsRead::Checked) {
      if (!value) continue;
      if (auto refused = apply_option_text(row, *value, values)) {
        problems.push_back(path + ":" + std::to_string(ini.line_of(kSection, row.key).value_or(0)) + ": " +
                           std::string(row.key) + ": " + *refused);
      }
      continue;
    }
    // As typed: numbers the profile functions cannot read count as absent.
    const std::optional<int> number = value ? read_whole_number(*value) : std::nullopt;
    switch (row.type) {
      case OptionType::Switch:
        row.set(values, number ? (*number != 0 ? "1" : "0") : row.get(designed));
        break;
      case OptionType::Frequency:
        // A fixed list given an index it does not have chooses nothing.
        row.set(values, number ? std::to_string(*number) : row.get(designed));
        break;
      default:
        row.set(values, value ? *value : row.get(designed));
        break;
    }
  }
  return problems;
}

bool write_settings_file(const std::string& path, const SettingValues& values) {
  IniFile ini;
  ini.load(path);  // a missing file starts an empty document
  for (const OptionRow& row : option_table()) {
    if (row.key.empty()) continue;
    if (row.type == OptionType::List) {
      write_list(ini, row.key, row.entries(values));
    } else {
      ini.write(kSection, row.key, row.get(values));
    }
  }
  return ini.save(path);
}

void load_settings(WindowValues& values) {
  SettingValues read;
  read.window = values.snapshot();
  read_settings_file(settings_path(), read, SettingsRead::AsTyped);
  // No key turns certificate checks off: only the command line can.
  read.window.insecure = false;
  values.set(std::move(read.window));
}

bool save_settings(const WindowValues& values) {
  SettingValues written;
  written.window = values.snapshot();
  return write_settings_file(settings_path(), written);
}

}  // namespace cartolane
