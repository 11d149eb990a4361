// The rows of the settings table and what is made from them: the checks,
// the help and the man page.
#include "ui/settings_table.hpp"

#include <cctype>
#include <cstdio>

#include "crawl/scope.hpp"
#include "net/tls.hpp"
#include "support/charset.hpp"
#include "support/text.hpp"
#include "ui/options.hpp"

namespace cartolane {

namespace {

using V = SettingValues;

// Switch values are stored and written as "1" or "0"; switch_on reads them back, and shown_default
// compares against "1" to print on or off.
std::string flag_text(bool on) { return on ? "1" : "0"; }

// A Switch's text: anything that reads as a whole number other than 0 is on.
bool switch_on(std::string_view text) { return read_decimal(text).value_or(0) != 0; }

// Joins list entries with '\n' and no trailing newline, so an empty list gives an empty string and
// a single entry comes back unchanged. It serves as get() for the Include and Exclude rows;
// callers that need each entry separately use the row's entries accessor instead.
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& entry : list) {
    if (!out.empty()) out += '\n';
    out += entry;
  }
  return out;
}

// Accepts only bytes 0x20 through 0x7e, so tabs and line breaks are refused. A byte of 0x80 or
// above fails either way: as a signed char it is negative and below 0x20, and as an unsigned char
// it is above 0x7e. An empty text passes.
bool printable_ascii(std::string_view text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// apply_option_text requires this of every Text and List value, whatever the row's own check says.
bool one_line(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

// Each TextCheck pairs a test with the Chinese and English wording that accepted_values shows
// after a refusal. The test may fill the optional string with a specific reason, which the refusal
// message puts in parentheses.
constexpr TextCheck kCharsetCheck = {
    [](std::string_view text, std::string*) { return charset_known(text); },
    "iconv 或浏览器认得的编码名，或 auto", "a charset name iconv or a browser knows, or auto"};
// The length bound and the printable-ASCII test together keep a line break or a non-ASCII byte out
// of the header value.
constexpr TextCheck kUserAgentCheck = {
    [](std::string_view text, std::string*) { return text.size() <= kMaxUserAgent && printable_ascii(text); },
    "不超过255个可打印ASCII字符", "at most 255 printable ASCII characters"};
constexpr TextCheck kCaFileCheck = {
    [](std::string_view text, std::string* why) {
      // An empty CaFile means no extra certificates, so it is accepted without asking
      // ca_file_problem.
      if (text.empty()) return true;
      // The problem text is also the verdict: an empty string accepts the file, and anything else
      // is the refusal, which is also handed back through why when the caller asked for a reason.
      std::string problem = ca_file_problem(std::string(text));
      if (why != nullptr) *why = problem;
      return problem.empty();
    },
    "一个含 PEM 证书的文件", "a file that holds PEM certificates"};
constexpr TextCheck kPatternCheck = {
    [](std::string_view text, std::string* why) {
      // The cheap tests come first and && stops at the first failure, so AddressPattern::compile
      // only sees a non-empty, bounded, single-line text; any reason it gives goes to why.
      return !text.empty() && text.size() <= kMaxPattern && one_line(text) && AddressPattern::compile(text, why);
    },
    "一行不超过1022字节的地址模式（re: 后为正则表达式）", "one line of at most 1022 bytes (after re:, a regular expression)"};
// Serves changes, dir and config, whose flags need a name. table_problems never applies this check
// to their designed empty value, because those rows have neither a key nor a control.
constexpr TextCheck kNotEmptyCheck = {[](std::string_view text, std::string*) { return !text.empty(); }, "非空的文字",
                                      "a text that is not empty"};

// A Choice row accepts exactly these first strings, compared case-sensitively in
// apply_option_text; the other two strings are the Chinese and English labels.
constexpr ChoiceItem kTitleItems[] = {
    {"page", "页面的 <title>", "the page's <title>"},
    {"link", "链接文字", "the link text"},
};
constexpr ChoiceItem kLastmodItems[] = {
    {"server", "服务器给出的修改时间", "Last-Modified from the server"},
    {"run", "本次生成的日期", "the date of this run"},
    {"none", "不写", "none"},
};
// The empty value follows the system. accepted_values leaves it out of the listed choices, yet
// apply_option_text still accepts an empty text because it matches this item.
constexpr ChoiceItem kLanguageItems[] = {
    {"", "跟随系统", "as the system"},
    {"zh", "中文", "中文"},
    {"en", "English", "English"},
};

// Frequencies are held as an index into kFrequencies, with -1 for none chosen, and the settings
// text is that index in decimal.
std::string freq_get(const V& v, std::size_t i) { return std::to_string(v.window.freq_index[i]); }
void freq_set(V& v, std::size_t i, std::string_view text) {
  // A text that is not a number becomes -1, and so does a number that frequency_text has no name
  // for. Through this setter, freq_index holds only -1 or a named index: "3" is kept when
  // frequency_text(3) is non-empty, while "42" becomes -1.
  const int index = read_decimal(text).value_or(-1);
  v.window.freq_index[i] = frequency_text(index).empty() ? -1 : index;
}

// The rows in the order of config.ini: the nine keys of the original window
// first, then the options added since. Rows without a key may sit anywhere.
const OptionRow kRows[] = {
    {"Threads", "threads", 't', OptionType::Number, "N", kMinThreads, kMaxThreads, {},
     "同时抓取的页面数", "pages fetched at once", nullptr, nullptr,
     Control::MainWindow, "editThreads", Group::Pace,
     [](const V& v) { return v.window.threads; }, [](V& v, std::string_view t) { v.window.threads = t; }},
    {"LinkDepth", "depth", 'd', OptionType::Number, "N", kMinDepth, kMaxDepth, {},
     "起始页面以下的链接层数", "link levels below the start pages", nullptr, nullptr,
     Control::MainWindow, "editLinkDepth", Group::Crawl,
     [](const V& v) { return v.window.link_depth; }, [](V& v, std::string_view t) { v.window.link_depth = t; }},
    {"Charset", "charset", 'c', OptionType::Text, "NAME", 0, 0, {},
     "未声明编码的页面所用编码（GBK、Big5、UTF-8 等，或 auto）",
     "the charset of pages that name none (GBK, Big5, UTF-8, ... or auto)", nullptr, nullptr,
     Control::MainWindow, "comboCharset", Group::Crawl,
     [](const V& v) { return v.window.charset; }, [](V& v, std::string_view t) { v.window.charset = t; },
     &kCharsetCheck},
    {"UrlsPerPage", "urls-per-page", 'n', OptionType::Number, "N", kMinUrlsPerPage, kMaxUrlsPerPage, {},
     "每个 HTML 网站地图页面的网址数", "addresses per HTML sitemap page", nullptr, nullptr,
     Control::MainWindow, "editUrlsPerPage", Group::Output,
     [](const V& v) { return v.window.urls_per_page; }, [](V& v, std::string_view t) { v.window.urls_per_page = t; }},
    {"Freq1", "freq1", 0, OptionType::Frequency, "NAME", -1, 6, {},
     "一级链接的更新频率", "change frequency of first-level links", nullptr, nullptr,
     Control::MainWindow, "comboFreq1", Group::Output,
     [](const V& v) { return freq_get(v, 0); }, [](V& v, std::string_view t) { freq_set(v, 0, t); }},
    {"Freq2", "freq2", 0, OptionType::Frequency, "NAME", -1, 6, {},
     "二级链接的更新频率", "change frequency of second-level links", nullptr, nullptr,
     Control::MainWindow, "comboFreq2", Group::Output,
     [](const V& v) { return freq_get(v, 1); }, [](V& v, std::string_view t) { freq_set(v, 1, t); }},
    {"Freq3", "freq3", 0, OptionType::Frequency, "NAME", -1, 6, {},
     "更深链接的更新频率", "change frequency of deeper links", nullptr, nullptr,
     Control::MainWindow, "comboFreq3", Group::Output,
     [](const V& v) { return freq_get(v, 2); }, [](V& v, std::string_view t) { freq_set(v, 2, t); }},
    {"HideResult", "hide-results", 0, OptionType::Switch, "", 0, 0, {},
     "不显示找到的页面", "do not show the found pages", nullptr, nullptr,
     Control::MainWindow, "chkboxHideResult", Group::Output,
     [](const V& v) { return flag_text(v.window.hide_results); },
     [](V& v, std::string_view t) { v.window.hide_results = switch_on(t); }, nullptr, true},
    {"Compress", "compress", 0, OptionType::Switch, "", 0, 0, {},
     "用 gzip 压缩 XML 网站地图文件", "gzip the XML sitemap files", nullptr, nullptr,
     Control::MainWindow, "radioCompress", Group::Output,
     [](const V& v) { return flag_text(v.window.compress); },
     [](V& v, std::string_view t) { v.window.compress = switch_on(t); }, nullptr, true},
    {"", "subdomains", 's', OptionType::Switch, "", 0, 0, {},
     "子域名属于本网站", "sub-domains of the site belong to it", nullptr, nullptr,
     Control::MainWindow, "cbSubdomain", Group::Crawl,
     [](const V& v) { return flag_text(v.window.allow_subdomains); },
     [](V& v, std::string_view t) { v.window.allow_subdomains = switch_on(t); }, nullptr, true},
    {"Verify", "verify", 0, OptionType::Switch, "", 0, 0, {},
     "只列出能正常访问的页面（逐个检查地址）", "list only pages that answer (check every address)", nullptr, nullptr,
     Control::CheckBox, "chkVerify", Group::Crawl,
     [](const V& v) { return flag_text(v.window.verify); },
     [](V& v, std::string_view t) { v.window.verify = switch_on(t); }, nullptr, true},
    {"MaxPages", "max-pages", 'm', OptionType::Number, "N", 0, kMaxPagesLimit, {},
     "列出 N 个页面后停止（0 为不限）；发出 10 x N 个请求后也停止，未列出的页面不会使抓取无休止",
     "stop at N listed pages (0: no limit), and after 10 x N requests, so pages left out cannot make the crawl "
     "endless",
     nullptr, nullptr,
     Control::NumberEdit, "editMaxPages", Group::Crawl,
     [](const V& v) { return v.window.max_pages; }, [](V& v, std::string_view t) { v.window.max_pages = t; }},
    {"Include", "include", 'i', OptionType::List, "PATTERN", 0, 0, {},
     "只抓取匹配的网址（可重复）。模式：/路径 匹配路径和查询，* 为通配符，末尾自带 *（-x /library/）；"
     "http://… 或 https://… 匹配整个网址；re:… 为正则表达式。起始网址总会抓取",
     "crawl only addresses that match (repeatable). PATTERN: /path matches the path and query, * a wildcard, a * "
     "implied at the end (-x /library/); http://... or https://... the whole address; re:... a regular "
     "expression. Start addresses are always crawled",
     nullptr, nullptr,
     Control::PatternList, "memoInclude", Group::Crawl,
     [](const V& v) { return joined(v.window.include_patterns); },
     [](V& v, std::string_view t) { v.window.include_patterns.emplace_back(t); }, &kPatternCheck, false,
     [](const V& v) -> const std::vector<std::string>& { return v.window.include_patterns; },
     [](V& v) { v.window.include_patterns.clear(); }},
    {"Exclude", "exclude", 'x', OptionType::List, "PATTERN", 0, 0, {},
     "不抓取匹配的网址（可重复；模式同 --include）", "leave out addresses that match (repeatable; patterns as for --include)", nullptr, nullptr,
     Control::PatternList, "memoExclude", Group::Crawl,
     [](const V& v) { return joined(v.window.exclude_patterns); },
     [](V& v, std::string_view t) { v.window.exclude_patterns.emplace_back(t); }, &kPatternCheck, false,
     [](const V& v) -> const std::vector<std::string>& { return v.window.exclude_patterns; },
     [](V& v) { v.window.exclude_patterns.clear(); }},
    {"CaFile", "ca-file", 0, OptionType::Text, "FILE", 0, 0, {},
     "另外信任 FILE 中的 CA 证书（PEM）", "also trust the CA certificate(s) in FILE (PEM)", "无", "none",
     Control::FileEdit, "editCaFile", Group::Connection,
     [](const V& v) { return v.window.ca_file; }, [](V& v, std::string_view t) { v.window.ca_file = t; },
     &kCaFileCheck},
    {"", "insecure", 0, OptionType::Switch, "", 0, 0, {},
     "完全不检查证书（不安全）", "do not check certificates at all (unsafe)", nullptr, nullptr,
     Control::None, "", Group::Connection,
     [](const V& v) { return flag_text(v.window.insecure); },
     [](V& v, std::string_view t) { v.window.insecure = switch_on(t); }},
    {"Timeout", "timeout", 'T', OptionType::Number, "SECONDS", kMinTimeoutSeconds, kMaxTimeoutSeconds, {},
     "等待一个应答的秒数", "time allowed for one reply, in seconds", nullptr, nullptr,
     Control::NumberEdit, "editTimeout", Group::Connection,
     [](const V& v) { return v.window.timeout_seconds; },
     [](V& v, std::string_view t) { v.window.timeout_seconds = t; }},
    {"UserAgent", "user-agent", 'U', OptionType::Text, "TEXT", 0, 0, {},
     "User-Agent 请求头", "the User-Agent header", "Cartolane/<版本>", "Cartolane/<version>",
     Control::LineEdit, "editUserAgent", Group::Connection,
     [](const V& v) { return v.window.user_agent; }, [](V& v, std::string_view t) { v.window.user_agent = t; },
     &kUserAgentCheck},
    {"IgnoreRobots", "ignore-robots", 0, OptionType::Switch, "", 0, 0, {},
     "不遵守 robots.txt（不推荐）", "do not obey robots.txt (not recommended)", nullptr, nullptr,
     Control::CheckBox, "chkIgnoreRobots", Group::Crawl,
     [](const V& v) { return flag_text(v.window.ignore_robots); },
     [](V& v, std::string_view t) { v.window.ignore_robots = switch_on(t); }, nullptr, true},
    {"Titles", "titles", 0, OptionType::Choice, "page|link", 0, 0, kTitleItems,
     "页面标题：页面的 <title> 或链接文字", "a page's title: its <title> or the link text", nullptr, nullptr,
     Control::ChoiceBox, "comboTitles", Group::Output,
     [](const V& v) { return v.window.titles; }, [](V& v, std::string_view t) { v.window.titles = t; }},
    {"Lastmod", "lastmod", 0, OptionType::Choice, "server|run|none", 0, 0, kLastmodItems,
     "lastmod：服务器的 Last-Modified、本次运行的日期，或不写",
     "lastmod: the server's Last-Modified, the run's date, or none", nullptr, nullptr,
     Control::ChoiceBox, "comboLastmod", Group::Output,
     [](const V& v) { return v.window.lastmod; }, [](V& v, std::string_view t) { v.window.lastmod = t; }},
    {"Language", "lang", 0, OptionType::Choice, "zh|en", 0, 0, kLanguageItems,
     "信息的语言（窗口重新启动后生效）", "language of the messages (the window after a restart)",
     "取自 LANGUAGE、LC_ALL、LC_MESSAGES 或 LANG", "from LANGUAGE, LC_ALL, LC_MESSAGES or LANG",
     Control::ChoiceBox, "comboLanguage", Group::Program,
     [](const V& v) { return v.window.language; }, [](V& v, std::string_view t) { v.window.language = t; }},
    {"", "resume", 0, OptionType::Switch, "", 0, 0, {},
     "继续这些起始地址上次未完成的抓取", "go on with the unfinished crawl of these start addresses", nullptr, nullptr,
     Control::None, "", Group::Crawl,
     [](const V& v) { return flag_text(v.window.resume); },
     [](V& v, std::string_view t) { v.window.resume = switch_on(t); }},
    {"", "fresh", 0, OptionType::Switch, "", 0, 0, {},
     "不使用以前抓取此网站得知的内容（抓取完成后替换之）",
     "ignore what earlier crawls of the site learnt (replaced when this crawl completes)", nullptr, nullptr,
     Control::None, "", Group::Crawl,
     [](const V& v) { return flag_text(v.window.fresh); },
     [](V& v, std::string_view t) { v.window.fresh = switch_on(t); }},
    {"", "write-partial", 0, OptionType::Switch, "", 0, 0, {},
     "抓取停止时仍按已找到的页面写入网站地图", "a stopped crawl still writes the sitemap of what it found", nullptr,
     nullptr, Control::None, "", Group::Output,
     [](const V& v) { return flag_text(v.window.write_partial); },
     [](V& v, std::string_view t) { v.window.write_partial = switch_on(t); }},
    {"", "changes", 0, OptionType::Text, "FILE", 0, 0, {},
     "写入与上次完整抓取相比的更改：每行 added|changed|removed|failing<TAB>地址",
     "write what changed since the last complete crawl: one added|changed|removed|failing<TAB>address line each",
     "无", "none", Control::None, "", Group::Output,
     [](const V& v) { return v.program.changes; }, [](V& v, std::string_view t) { v.program.changes = t; },
     &kNotEmptyCheck},
    {"", "quiet", 'q', OptionType::Switch, "", 0, 0, {},
     "只打印错误和总结", "print only errors and the summary", nullptr, nullptr,
     Control::None, "", Group::Program,
     [](const V& v) { return flag_text(v.program.quiet); },
     [](V& v, std::string_view t) { v.program.quiet = switch_on(t); }},
    {"", "dir", 'o', OptionType::Text, "DIR", 0, 0, {},
     "程序目录", "the program folder", "本程序所在的目录", "the folder of this program",
     Control::None, "", Group::Program,
     [](const V& v) { return v.program.dir; }, [](V& v, std::string_view t) { v.program.dir = t; },
     &kNotEmptyCheck},
    {"", "config", 0, OptionType::Text, "FILE", 0, 0, {},
     "从 FILE 读取设置，而不是程序目录中的 config.ini",
     "read the settings from FILE instead of the program folder's config.ini", "程序目录/config.ini",
     "<program folder>/config.ini", Control::None, "", Group::Program,
     [](const V& v) { return v.program.config; }, [](V& v, std::string_view t) { v.program.config = t; },
     &kNotEmptyCheck},
    {"", "save-config", 0, OptionType::Switch, "", 0, 0, {},
     "把读到的设置与给出的选项写入设置文件后退出，不抓取",
     "write the settings read and the options given to the settings file and exit without crawling",
     nullptr, nullptr, Control::None, "", Group::Program,
     [](const V& v) { return flag_text(v.program.save_config); },
     [](V& v, std::string_view t) { v.program.save_config = switch_on(t); }},
    {"", "version", 'V', OptionType::Switch, "", 0, 0, {},
     "显示版本", "show the version", nullptr, nullptr, Control::None, "", Group::Program,
     [](const V& v) { return flag_text(v.program.version); },
     [](V& v, std::string_view t) { v.program.version = switch_on(t); }},
    {"", "help", 'h', OptionType::Switch, "", 0, 0, {},
     "显示本说明", "show this text", nullptr, nullptr, Control::None, "", Group::Program,
     [](const V& v) { return flag_text(v.program.help); },
     [](V& v, std::string_view t) { v.program.help = switch_on(t); }},
};

// Quotes a value for a refusal message and writes each control byte (below 0x20, and 0x7f) as \xNN
// in uppercase hex, so "a\tb" becomes 'a\x09b'. Bytes of 0x80 and above pass through, so UTF-8
// text stays readable. The 8-byte buffer holds the four characters and the terminator.
std::string quoted(std::string_view value) {
  std::string shown;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown.push_back(c);
    }
  }
  return "'" + shown + "'";
}

// Compares without regard to case, so "Daily" and "daily" give the same index; returns nullopt
// when no name matches.
std::optional<int> frequency_by_name(std::string_view name) {
  for (std::size_t i = 0; i < kFrequencies.size(); ++i) {
    if (equals_nocase(name, kFrequencies[i])) return static_cast<int>(i);
  }
  return std::nullopt;
}

// The designed value of a row as the help shows it.
std::string shown_default(const OptionRow& row, Language language) {
  // A row's own shown default text wins. Otherwise the value is read from a default-constructed
  // SettingValues: switches print on or off, frequencies print the name for their index, and other
  // types print the stored text as it is.
  const bool zh = language == Language::Chinese;
  if (row.shown_default_zh != nullptr) return zh ? row.shown_default_zh : row.shown_default_en;
  const SettingValues designed;
  const std::string value = row.get(designed);
  switch (row.type) {
    case OptionType::Switch:
      return value == "1" ? (zh ? "是" : "on") : (zh ? "否" : "off");
    case OptionType::Frequency:
      return std::string(frequency_text(read_decimal(value).value_or(-1)));
    default:
      return value;
  }
}

// Program switches (help, version, quiet and the like) and lists never show a default. For other
// rows the English default decides for both languages, so the help in either language shows or
// hides the brackets alike.
bool has_default(const OptionRow& row) {
  if (row.group == Group::Program && row.type == OptionType::Switch) return false;
  if (row.type == OptionType::List) return false;
  return !shown_default(row, Language::English).empty();
}

// Only Number rows get a range, appended directly after the help text: a row with min 1 and max 10
// gives ", 1 to 10" in English or "，1 到 10" in Chinese.
std::string range_words(const OptionRow& row, Language language) {
  const bool zh = language == Language::Chinese;
  if (row.type != OptionType::Number) return {};
  return (zh ? "，" : ", ") + std::to_string(row.min) + (zh ? " 到 " : " to ") + std::to_string(row.max);
}

// Gives "-t, --threads N" for a row with a letter, or four spaces then "--insecure" without one.
// "-t, " is also four characters, so every long flag starts in the same column.
std::string flag_column(const OptionRow& row) {
  std::string col = row.letter != 0 ? std::string("-") + row.letter + ", " : "    ";
  col += "--";
  col += row.flag;
  if (!row.value_name.empty()) col += " " + std::string(row.value_name);
  return col;
}

// Each row line begins with a two-space indent, so the help texts actually start at kFlagColumn +
// 2.
constexpr std::size_t kFlagColumn = 23;  // where the help's texts begin
constexpr std::size_t kHelpWidth = 79;   // a terminal's 80 columns, less one

// Columns text takes on a terminal: a character of three or more UTF-8
// bytes (CJK) takes two.
std::size_t columns(std::string_view text) {
  // Reads the sequence length from the lead byte: one below 0x80, two below 0xE0 (a stray
  // continuation byte also counts here), three below 0xF0, else four. Sequences of three or more
  // bytes take two columns, so "页面" is 6 bytes and 4 columns. If the text ends inside a sequence,
  // i passes size and the loop stops.
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t len = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    n += len >= 3 ? 2 : 1;
    i += len;
  }
  return n;
}

// text after an indent of indent columns, broken at spaces so that no
// line passes kHelpWidth where a space allows; each line ends in '\n'.
std::string wrapped(std::string_view text, std::size_t indent) {
  // Greedy wrapping: a word joins the current line while used + 1 + its width stays within
  // kHelpWidth; otherwise the line is closed and a new one starts after indent spaces. The first
  // line gets no indent here because the caller has already written the flag column before it. A
  // non-empty line always takes the next word, so a word longer than a whole line still passes
  // kHelpWidth.
  std::string out;
  std::string line;
  std::size_t used = indent;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // Each space after the first in a run yields an empty word that adds one space to a non-empty
    // line, so "a  b" keeps its double space; spaces at the start of a line are dropped.
    if (word.empty()) {  // a run of spaces is kept within a line
      if (!line.empty()) {
        line += ' ';
        ++used;
      }
      continue;
    }
    const std::size_t width = columns(word);
    if (!line.empty() && used + 1 + width > kHelpWidth) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
      used = indent;
    }
    if (!line.empty()) {
      line += ' ';
      ++used;
    }
    line += word;
    used += width;
  }
  // The last line is always written, so an empty text still gives a lone "\n".
  return out + line + "\n";
}

// The man page's text: troff's special characters taken literally.
std::string troff(std::string_view text) {
  // Backslash becomes \e and every hyphen becomes \-, so flags print as minus signs. A '.' or '\''
  // at the start of a line gets \& in front, so troff does not read it as a request. line_start is
  // true before the first character and after each '\n' of the input.
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (line_start && (c == '.' || c == '\'')) {
      out += "\\&";
      out.push_back(c);
    } else {
      out.push_back(c);
    }
    line_start = c == '\n';
  }
  return out;
}

}  // namespace

// kRows has static storage, so the span and the pointers returned by the lookups below stay valid
// for the whole run.
std::span<const OptionRow> option_table() { return kRows; }

// Keys match without regard to case, so "threads" in a file finds Threads. Rows with an empty key
// are never matched, even by an empty key, and the first row in table order wins.
const OptionRow* option_by_key(std::string_view key) {
  for (const OptionRow& row : kRows) {
    if (!row.key.empty() && equals_nocase(row.key, key)) return &row;
  }
  return nullptr;
}

// Long flags match exactly and case-sensitively; the empty-flag test stops an empty argument from
// matching a row that has no flag.
const OptionRow* option_by_flag(std::string_view flag) {
  for (const OptionRow& row : kRows) {
    if (!row.flag.empty() && row.flag == flag) return &row;
  }
  return nullptr;
}

// Letter 0 marks a row with no short form, so asking for 0 gives nullptr. Case matters: 't' is
// threads and 'T' is timeout.
const OptionRow* option_by_letter(char letter) {
  for (const OptionRow& row : kRows) {
    if (row.letter != 0 && row.letter == letter) return &row;
  }
  return nullptr;
}

// The final return covers a Group value outside the listed enumerators.
std::string_view group_name(Group group, Language language) {
  const bool zh = language == Language::Chinese;
  switch (group) {
    case Group::Program: return zh ? "常规" : "General";
    case Group::Crawl: return zh ? "抓取" : "Crawl";
    case Group::Pace: return zh ? "速度" : "Pace";
    case Group::Output: return zh ? "输出" : "Output";
    case Group::SearchEngines: return zh ? "搜索引擎" : "Search engines";
    case Group::Connection: return zh ? "连接" : "Connection";
  }
  return {};
}

// Numbers show "min - max". Frequencies list the names of kFrequencies plus their index range.
// Choices list their non-empty values. Text and lists use their check's wording in the language
// pick selects, or "one line of text" when they have no check.
std::string accepted_values(const OptionRow& row) {
  switch (row.type) {
    case OptionType::Number:
      return std::to_string(row.min) + " - " + std::to_string(row.max);
    case OptionType::Switch:
      return pick("0（否）或 1（是）", "0 (off) or 1 (on)");
    case OptionType::Frequency: {
      std::string out;
      for (std::string_view f : kFrequencies) out += (out.empty() ? "" : ", ") + std::string(f);
      return out + pick("（文件中为序号 -1 到 6）", " (in the file their index, -1 to 6)");
    }
    case OptionType::Choice: {
      std::string out;
      for (const ChoiceItem& c : row.choices) {
        if (c.value.empty()) continue;
        out += (out.empty() ? "" : ", ") + std::string(c.value);
      }
      return out;
    }
    case OptionType::Text:
    case OptionType::List:
      return row.check != nullptr ? pick(row.check->chinese, row.check->english) : pick("一行文字", "one line of text");
  }
  return {};
}

// Tests one text against the row's type and stores it through row.set only when it passes, so
// values stays unchanged on refusal. Returns nullopt on success, or a message such as "'abc' is
// not accepted; accepted: 1 - 10".
std::optional<std::string> apply_option_text(const OptionRow& row, std::string_view value, SettingValues& values) {
  std::string fault;
  // refuse is built only when needed and reads fault at that point, so a reason filled in by a
  // check's accepts call appears in parentheses.
  const auto refuse = [&] {
    return quoted(value) + (fault.empty() ? "" : " (" + fault + ")") + pick(" 不可用；可用：", " is not accepted; accepted: ") +
           accepted_values(row);
  };
  switch (row.type) {
    case OptionType::Number: {
      const std::optional<int> n = read_decimal(value);
      if (!n || *n < row.min || *n > row.max) return refuse();
      break;
    }
    case OptionType::Switch:
      // Any decimal is accepted and stored as typed; switch_on later treats everything but 0 as
      // on, so "2" is kept as "2" and reads as on.
      if (!read_decimal(value)) return refuse();
      break;
    case OptionType::Frequency: {
      // A name such as "weekly" is turned into its index text before set, so a frequency is stored
      // as a number in every case. A number must lie within the row's -1 to 6 range, and freq_set
      // still turns an index without a name into -1.
      if (const std::optional<int> index = frequency_by_name(value)) {
        row.set(values, std::to_string(*index));
        return std::nullopt;
      }
      const std::optional<int> n = read_decimal(value);
      if (!n || *n < row.min || *n > row.max) return refuse();
      break;
    }
    case OptionType::Choice: {
      bool known = false;
      // The comparison is exact, so "Page" is refused for titles, while the empty Language item
      // lets "" through for lang.
      for (const ChoiceItem& c : row.choices) known = known || c.value == value;
      if (!known) return refuse();
      break;
    }
    case OptionType::Text:
    case OptionType::List:
      // The single-line test applies to every Text and List value; the row's check runs only after
      // it passes.
      if (!one_line(value) || (row.check != nullptr && !row.check->accepts(value, &fault))) return refuse();
      break;
  }
  row.set(values, value);
  return std::nullopt;
}

// Re-checks the current value of every row that has a settings key or a window control by running
// it through apply_option_text, so values itself is never changed. A list is checked entry by
// entry, giving one message per bad pattern and none for an empty list. Each message starts with
// the key, or with --flag when the row has no key.
std::vector<std::string> table_problems(const SettingValues& values) {
  std::vector<std::string> problems;
  for (const OptionRow& row : kRows) {
    if (row.key.empty() && row.control == Control::None) continue;
    if (row.type == OptionType::Switch) continue;  // always a value of its own
    if (row.type == OptionType::Frequency) continue;  // -1 chooses nothing
    const std::string name = row.key.empty() ? "--" + std::string(row.flag) : std::string(row.key);
    const std::vector<std::string> entries =
        row.type == OptionType::List ? row.entries(values) : std::vector<std::string>{row.get(values)};
    for (const std::string& entry : entries) {
      // A fresh scratch for each entry keeps list entries appended by earlier checks from piling
      // up.
      SettingValues scratch;
      if (auto refused = apply_option_text(row, entry, scratch)) problems.push_back(name + ": " + *refused);
    }
  }
  return problems;
}

// Builds the --help text: an introduction, then one section per group in this fixed order holding
// every row that has a flag, then notes on --no- forms and exit status. A group with no such rows
// is left out. Each row is its flag column padded to kFlagColumn + 2, followed by the wrapped help
// text, the number range and, where has_default allows, the default in brackets.
std::string help_text(Language language) {
  const bool zh = language == Language::Chinese;
  std::string out = zh ? "用法: cartolane-cli [选项] [起始网址...]\n"
                         "\n"
                         "从起始网址抓取网站，并在程序目录中写入网站地图文件夹 sitemap（HTML 页面）\n"
                         "和 sitemapxml（Sitemaps 0.9 文件与 index.xml）。没有给出起始网址时，使用\n"
                         "程序目录中 seeds.txt 的各行。设置先取自程序目录中的 config.ini（与窗口\n"
                         "共用），命令行选项优先。\n"
                       : "Usage: cartolane-cli [OPTIONS] [START_ADDRESS...]\n"
                         "\n"
                         "Crawls a web site from its start addresses and writes the sitemap folders\n"
                         "'sitemap' (HTML pages) and 'sitemapxml' (Sitemaps 0.9 files and index.xml)\n"
                         "into the program folder. Without start addresses, the lines of seeds.txt in\n"
                         "the program folder are used. Settings come from the program folder's\n"
                         "config.ini (shared with the window); options given here win.\n";
  for (Group group : {Group::Crawl, Group::Pace, Group::Output, Group::SearchEngines, Group::Connection,
                      Group::Program}) {
    std::string section;
    for (const OptionRow& row : kRows) {
      if (row.group != group || row.flag.empty()) continue;
      std::string line = "  " + flag_column(row);
      // Flag columns are ASCII, so bytes equal columns. "  " plus "--lastmod server|run|none" with
      // its four-space lead is 31 characters, more than the 25 before the text, so it takes a line
      // of its own and the text starts on the next line; "  -t, --threads N" (17) is padded to 25
      // instead.
      if (line.size() + 1 > kFlagColumn + 2) {
        section += line + "\n";
        line = std::string(kFlagColumn + 2, ' ');
      } else {
        line.resize(kFlagColumn + 2, ' ');
      }
      std::string text = zh ? row.help_zh : row.help_en;
      text += range_words(row, language);
      if (has_default(row)) text += "  [" + shown_default(row, language) + "]";
      section += line + wrapped(text, kFlagColumn + 2);
      // The frequency names are printed once, after freq3, the last of the three frequency rows,
      // and this line is the same in both languages.
      if (row.type == OptionType::Frequency && row.flag == "freq3") {
        section += std::string(kFlagColumn + 2, ' ') + "NAME: always hourly daily weekly monthly yearly never\n";
      }
    }
    if (section.empty()) continue;
    out += "\n" + std::string(group_name(group, language)) + (zh ? "（方括号内为默认值）:\n" : " (defaults in brackets):\n");
    out += section;
  }
  out += zh ? "\n"
              "每个开关选项都有关闭它的 --no- 形式（如 --no-compress、--no-verify）。\n"
              "进度写到 stderr，找到的页面写到 stdout。Ctrl-C 停止抓取，仍按已找到的页面\n"
              "写入网站地图；再按一次 Ctrl-C 退出。\n"
              "退出状态：至少抓取到一个页面并写入网站地图时为 0；没有起始页面能抓取、有文件\n"
              "无法写入或运行被拒绝时为 1；选项、取值或设置文件错误时为 2。\n"
            : "\n"
              "Each on/off option has a --no- form that turns it off (--no-compress,\n"
              "--no-verify, ...).\n"
              "Progress goes to stderr, found pages to stdout. Ctrl-C stops the crawl and\n"
              "still writes the sitemap of what was found; a second Ctrl-C closes.\n"
              "Exit status: 0 when the sitemap was written from at least one fetched page;\n"
              "1 when no start page could be fetched, a file could not be written or the\n"
              "run was refused; 2 for a bad option, value or settings file.\n";
  return out;
}

// Builds a man page from the same rows and group order as help_text, always in English. It adds
// --no- forms for negatable rows, the frequency names on each frequency row and the settings key
// of each keyed row, then FILES and EXIT STATUS sections. Requests and font escapes are written
// literally, and the text between them goes through troff().
std::string man_page(std::string_view version) {
  const Language en = Language::English;
  // The version goes through troff() like any other text, since it sits inside a quoted .TH
  // argument.
  std::string out =
      ".TH CARTOLANE\\-CLI 1 \"\" \"" + troff("cartolane-cli " + std::string(version)) + "\" \"User Commands\"\n"
      ".SH NAME\n"
      "cartolane\\-cli \\- crawl a web site and write its sitemap\n"
      ".SH SYNOPSIS\n"
      ".B cartolane\\-cli\n"
      "[\\fIOPTIONS\\fR] [\\fISTART_ADDRESS\\fR...]\n"
      ".SH DESCRIPTION\n" +
      troff("Crawls a web site from its start addresses and writes the sitemap folders "
            "'sitemap' (HTML pages) and 'sitemapxml' (Sitemaps 0.9 files and index.xml) into the program "
            "folder. Without start addresses, the lines of seeds.txt in the program folder are used. "
            "Settings come from the program folder's config.ini (shared with the window program); "
            "options given on the command line win.") +
      "\n";
  for (Group group : {Group::Crawl, Group::Pace, Group::Output, Group::SearchEngines, Group::Connection,
                      Group::Program}) {
    std::string section;
    for (const OptionRow& row : kRows) {
      if (row.group != group || row.flag.empty()) continue;
      section += ".TP\n";
      std::string head;
      // This part does not go through troff(), so the hyphen is written already escaped as \-.
      if (row.letter != 0) head += "\\fB\\-" + std::string(1, row.letter) + "\\fR, ";
      head += "\\fB" + troff("--" + std::string(row.flag)) + "\\fR";
      if (row.negatable) head += ", \\fB" + troff("--no-" + std::string(row.flag)) + "\\fR";
      if (!row.value_name.empty()) head += " \\fI" + troff(row.value_name) + "\\fR";
      section += head + "\n";
      // Each row's text ends in a period, and the Default, NAME and Settings key sentences follow
      // only where they apply.
      std::string text = std::string(row.help_en) + range_words(row, en) + ".";
      if (has_default(row)) text += " Default: " + shown_default(row, en) + ".";
      if (row.type == OptionType::Frequency) text += " NAME: always, hourly, daily, weekly, monthly, yearly or never.";
      if (!row.key.empty()) text += " Settings key: " + std::string(row.key) + ".";
      section += troff(text) + "\n";
    }
    if (section.empty()) continue;
    std::string heading(group_name(group, en));
    // Each byte is converted through unsigned char before toupper, so a negative char never
    // reaches it; "Search engines" becomes the heading "SEARCH ENGINES OPTIONS".
    for (char& c : heading) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out += ".SH " + troff(heading) + " OPTIONS\n" + section;
  }
  // The FILES entries are fixed troff markup, with only their prose escaped.
  out += ".SH FILES\n.TP\n.I config.ini\n" +
         troff("In the program folder, section [conf]: the settings keys named above, one per line "
               "(Include1=..., Include2=... for lists). A value the program cannot accept stops the run "
               "with the file, line, key and the accepted values.") +
         "\n.TP\n.I seeds.txt\n" + troff("Start addresses, one per line, when none is given.") + "\n";
  out += ".SH EXIT STATUS\n" +
         troff("0 when the sitemap was written from at least one fetched page; 1 when no start page could be "
               "fetched, a file could not be written or the run was refused; 2 for a bad option, value or "
               "settings file; 130 when closed by a second Ctrl-C before the sitemap was written.") +
         "\n";
  return out;
}

}  // namespace cartolane
