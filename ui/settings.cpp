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

std::string settings_path() { return config_dir() + kFileName; }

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

void load_settings(WindowValues& values) {
  IniFile ini;
  if (file_info(settings_path().c_str()).modified == 0) return;
  if (!ini.load(settings_path())) return;

  const auto text = [&](std::string_view key, std::string fallback) {
    auto v = ini.read(kSection, key);
    return v ? *v : fallback;
  };
  const auto number = [&](std::string_view key, int fallback) {
    auto v = ini.read(kSection, key);
    if (!v) return fallback;
    return read_whole_number(*v).value_or(fallback);
  };

  const WindowSnapshot designed = designed_snapshot();
  values.update([&](WindowSnapshot& s) {
    s.threads = text("Threads", designed.threads);
    s.link_depth = text("LinkDepth", designed.link_depth);
    s.charset = text("Charset", designed.charset);
    s.urls_per_page = text("UrlsPerPage", designed.urls_per_page);
    const char* keys[3] = {"Freq1", "Freq2", "Freq3"};
    for (std::size_t i = 0; i < 3; ++i) {
      const int index = number(keys[i], designed.freq_index[i]);
      // A fixed list given an index it does not have chooses nothing.
      s.freq_index[i] = frequency_text(index).empty() ? -1 : index;
    }
    s.hide_results = number("HideResult", designed.hide_results ? 1 : 0) != 0;
    s.compress = number("Compress", designed.compress ? 1 : 0) != 0;

    s.verify = number("Verify", designed.verify ? 1 : 0) != 0;
    s.max_pages = text("MaxPages", designed.max_pages);
    s.include_patterns = read_list(ini, "Include");
    s.exclude_patterns = read_list(ini, "Exclude");
    s.ca_file = text("CaFile", designed.ca_file);
    s.timeout_seconds = text("Timeout", designed.timeout_seconds);
    s.user_agent = text("UserAgent", designed.user_agent);
    s.ignore_robots = number("IgnoreRobots", designed.ignore_robots ? 1 : 0) != 0;
    s.titles = text("Titles", designed.titles);
    s.lastmod = text("Lastmod", designed.lastmod);
    s.language = text("Language", designed.language);
    // No key turns certificate checks off: only the command line can.
    s.insecure = false;
  });
}

bool save_settings(const WindowValues& values) {
  const WindowSnapshot s = values.snapshot();
  IniFile ini;
  ini.load(settings_path());  // a missing file starts an empty document
  ini.write(kSection, "Threads", s.threads);
  ini.write(kSection, "LinkDepth", s.link_depth);
  ini.write(kSection, "Charset", s.charset);
  ini.write(kSection, "UrlsPerPage", s.urls_per_page);
  const char* keys[3] = {"Freq1", "Freq2", "Freq3"};
  for (std::size_t i = 0; i < 3; ++i) ini.write(kSection, keys[i], std::to_string(s.freq_index[i]));
  ini.write(kSection, "HideResult", s.hide_results ? "1" : "0");
  ini.write(kSection, "Compress", s.compress ? "1" : "0");
  ini.write(kSection, "Verify", s.verify ? "1" : "0");
  ini.write(kSection, "MaxPages", s.max_pages);
  write_list(ini, "Include", s.include_patterns);
  write_list(ini, "Exclude", s.exclude_patterns);
  ini.write(kSection, "CaFile", s.ca_file);
  ini.write(kSection, "Timeout", s.timeout_seconds);
  ini.write(kSection, "UserAgent", s.user_agent);
  ini.write(kSection, "IgnoreRobots", s.ignore_robots ? "1" : "0");
  ini.write(kSection, "Titles", s.titles);
  ini.write(kSection, "Lastmod", s.lastmod);
  ini.write(kSection, "Language", s.language);
  return ini.save(settings_path());
}

}  // namespace cartolane
