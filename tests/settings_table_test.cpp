/*
 * Checks the option table that ties flags, config keys and window fields together. Every row is
 * given a non-designed value as its flag would give it, and that value must show up in the
 * CrawlOptions built from it or in SettingValues, then survive a settings-file round trip when the
 * row has a key. Further tests require unique keys, flags and letters, help in both languages and
 * man-page entries, and check how window texts are parsed and how refusals are worded.
 */
#include "ui/settings_table.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "core/program.hpp"
#include "net/fetch.hpp"
#include "ui/crawl_options.hpp"
#include "ui/settings.hpp"
#include "tests/process_state.hpp"
#include "tests/test_pki.hpp"
#include "tests/testkit.hpp"

namespace cartolane {
namespace {

// Restores the language on scope exit, also when a failed assertion returns early.
class InLanguage {
 public:
  explicit InLanguage(Language l) : m_saved(current_language()) { set_current_language(l); }
  ~InLanguage() { set_current_language(m_saved); }
  InLanguage(const InLanguage&) = delete;
  InLanguage& operator=(const InLanguage&) = delete;

 private:
  Language m_saved;
};

// Every row of the table, walked to the code that uses it: a value other
// than the designed one, given as its flag would give it, must change what
// the engine is told (or, for the command line's own flags, what the
// command line reads), and a keyed value must survive config.ini. A row
// without an entry here fails the test, so no option can be added or lost
// without a wire.
struct Wire {
  std::string value;  // a value that is not the designed one
  // Takes both arguments because the command line's own rows land in SettingValues rather than in
  // CrawlOptions.
  std::function<bool(const SettingValues&, const CrawlOptions&)> reached;
};

// A CA certificate of a test CA, made once.
const std::string& ca_file() {
  // Built on first use and kept for the process; dir is constructed before pki, which writes into
  // it, and is destroyed after it.
  static const testkit::TempDir dir;
  static const testkit::TestPki pki(dir.path());
  static const std::string path = pki.ca_cert().string();
  return path;
}

// Keyed by flag without dashes; each check must fail for the designed values, which the test
// asserts.
const std::map<std::string, Wire>& wires() {
  static const std::map<std::string, Wire> table = {
      {"threads", {"7", [](const SettingValues&, const CrawlOptions& o) { return o.thread_count == 7; }}},
      {"depth", {"5", [](const SettingValues&, const CrawlOptions& o) { return o.link_depth == 5; }}},
      {"charset",
       {"Big5", [](const SettingValues&, const CrawlOptions& o) {
          // The charset has to reach both the crawl and the output.
          return o.charset == "Big5" && o.output.charset == "Big5";
        }}},
      {"urls-per-page", {"25", [](const SettingValues&, const CrawlOptions& o) { return o.output.urls_per_page == 25; }}},
      {"freq1", {"hourly", [](const SettingValues&, const CrawlOptions& o) { return o.output.freq[0] == "hourly"; }}},
      {"freq2", {"weekly", [](const SettingValues&, const CrawlOptions& o) { return o.output.freq[1] == "weekly"; }}},
      {"freq3", {"never", [](const SettingValues&, const CrawlOptions& o) { return o.output.freq[2] == "never"; }}},
      {"hide-results", {"1", [](const SettingValues&, const CrawlOptions& o) { return o.hide_results; }}},
      {"compress", {"0", [](const SettingValues&, const CrawlOptions& o) { return !o.output.compress; }}},
      {"subdomains", {"1", [](const SettingValues&, const CrawlOptions& o) { return o.allow_subdomains; }}},
      {"verify", {"0", [](const SettingValues&, const CrawlOptions& o) { return !o.verify; }}},
      {"max-pages", {"40", [](const SettingValues&, const CrawlOptions& o) { return o.max_pages == 40; }}},
      {"include",
       {"*/docs/*", [](const SettingValues&, const CrawlOptions& o) {
          // Patterns are checked by matching a sample address, so a change in how the text is
          // compiled still shows; "re:" selects a regular expression.
          return o.patterns.include.size() == 1 && o.patterns.include[0].matches("http://h/docs/a");
        }}},
      {"exclude",
       {"re:.*[.]pdf$", [](const SettingValues&, const CrawlOptions& o) {
          return o.patterns.exclude.size() == 1 && o.patterns.exclude[0].matches("http://h/a.pdf");
        }}},
      {"ca-file",
       {ca_file(), [](const SettingValues&, const CrawlOptions& o) { return o.transport.ca_file == ca_file(); }}},
      {"insecure", {"1", [](const SettingValues&, const CrawlOptions& o) { return o.transport.insecure; }}},
      {"timeout", {"30", [](const SettingValues&, const CrawlOptions& o) { return o.transport.deadline_seconds == 30; }}},
      {"user-agent",
       {"Probe/2", [](const SettingValues&, const CrawlOptions& o) {
          // As the fetcher sends it.
          return request_text("GET", "/", "h", "", o.transport.user_agent).find("\r\nUser-Agent: Probe/2\r\n") !=
                 std::string::npos;
        }}},
      {"ignore-robots", {"1", [](const SettingValues&, const CrawlOptions& o) { return o.ignore_robots; }}},
      {"titles", {"link", [](const SettingValues&, const CrawlOptions& o) { return o.titles == TitleSource::Link; }}},
      {"lastmod", {"none", [](const SettingValues&, const CrawlOptions& o) { return o.output.lastmod == LastmodMode::None; }}},
      {"resume", {"1", [](const SettingValues&, const CrawlOptions& o) { return o.state_use == StateUse::Resume; }}},
      {"fresh", {"1", [](const SettingValues&, const CrawlOptions& o) { return o.state_use == StateUse::Fresh; }}},
      {"write-partial", {"1", [](const SettingValues&, const CrawlOptions& o) { return o.write_partial; }}},
      // The command line's own: read by the command line itself.
      {"changes", {"/tmp/ch.txt", [](const SettingValues& v, const CrawlOptions&) { return v.program.changes == "/tmp/ch.txt"; }}},
      {"lang", {"en", [](const SettingValues& v, const CrawlOptions&) { return v.window.language == "en"; }}},
      {"quiet", {"1", [](const SettingValues& v, const CrawlOptions&) { return v.program.quiet; }}},
      {"dir", {"/tmp/x", [](const SettingValues& v, const CrawlOptions&) { return v.program.dir == "/tmp/x"; }}},
      {"config", {"/tmp/c.ini", [](const SettingValues& v, const CrawlOptions&) { return v.program.config == "/tmp/c.ini"; }}},
      {"save-config", {"1", [](const SettingValues& v, const CrawlOptions&) { return v.program.save_config; }}},
      {"version", {"1", [](const SettingValues& v, const CrawlOptions&) { return v.program.version; }}},
      {"help", {"1", [](const SettingValues& v, const CrawlOptions&) { return v.program.help; }}},
  };
  return table;
}

// The fixture supplies m_dir, a temporary directory for the settings file.
class SettingsTable : public testkit::ProcessStateTest {};

TEST_F(SettingsTable, EveryOptionReachesTheCodeThatUsesIt) {
  std::string why;
  const SettingValues designed;
  // plain is what the designed defaults give; every wire must read false on it.
  const std::optional<CrawlOptions> plain = crawl_options_from(designed.window, &why);
  ASSERT_TRUE(plain) << why;
  for (const OptionRow& row : option_table()) {
    const std::string flag(row.flag);
    const auto wire = wires().find(flag);
    ASSERT_NE(wire, wires().end()) << "--" << flag << " has no wire in this test";
    SettingValues values;
    // The value goes through the same text path a flag takes; refused holds the refusal text, if
    // any.
    const std::optional<std::string> refused = apply_option_text(row, wire->second.value, values);
    // *refused is only evaluated when the assertion fails, that is, when it holds a value.
    ASSERT_FALSE(refused) << flag << ": " << *refused;
    const std::optional<CrawlOptions> options = crawl_options_from(values.window, &why);
    ASSERT_TRUE(options) << flag << ": " << why;
    EXPECT_TRUE(wire->second.reached(values, *options)) << "--" << flag << " does not reach its consumer";
    // Without this check, a wire whose value equals the default would pass the previous check
    // without proving anything.
    EXPECT_FALSE(wire->second.reached(designed, *plain)) << "--" << flag << " is already so by default";

    // A keyed value comes back from config.ini as it went in.
    if (row.key.empty()) continue;
    const std::string path = m_dir.dir() + "wire.ini";
    ASSERT_TRUE(write_settings_file(path, values));
    SettingValues read;
    // Checked reading returns a list of problems, so an empty list means the file read cleanly;
    // both sides are then compared through the row's getter.
    EXPECT_TRUE(read_settings_file(path, read, SettingsRead::Checked).empty()) << flag;
    EXPECT_EQ(row.get(read), row.get(values)) << row.key;
    // Removed so that the next row writes a fresh file.
    std::filesystem::remove(path);
  }
  // Every row has already found a wire, so equal sizes leave no wire without a row.
  EXPECT_EQ(wires().size(), option_table().size());
}

// Keys and letters are optional per row but must be unique where present; flags are required and
// unique, and list rows need both an entries and a clear hook.
TEST(SettingsTableRows, KeysFlagsAndLettersAreEachUsedOnceAndEveryRowIsHelped) {
  std::set<std::string> keys;
  std::set<std::string> flags;
  std::set<char> letters;
  for (const OptionRow& row : option_table()) {
    if (!row.key.empty()) {
      EXPECT_TRUE(keys.insert(std::string(row.key)).second) << row.key;
    }
    ASSERT_FALSE(row.flag.empty()) << row.key;
    EXPECT_TRUE(flags.insert(std::string(row.flag)).second) << row.flag;
    if (row.letter != 0) {
      EXPECT_TRUE(letters.insert(row.letter).second) << row.letter;
    }
    EXPECT_NE(std::string(row.help_zh), "") << row.flag;
    EXPECT_NE(std::string(row.help_en), "") << row.flag;
    if (row.control != Control::None) {
      EXPECT_FALSE(row.control_name.empty()) << row.flag;
    }
    if (row.type == OptionType::List) {
      EXPECT_TRUE(row.entries != nullptr && row.clear != nullptr) << row.flag;
    }
    // Every option is in both helps and in the man page.
    for (Language language : {Language::Chinese, Language::English}) {
      EXPECT_NE(help_text(language).find("--" + std::string(row.flag)), std::string::npos) << row.flag;
    }
    // troff writes each hyphen as \-, so "--max-pages" is searched as \-\-max\-pages.
    std::string in_troff = "\\-\\-";
    for (char c : row.flag) in_troff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(man_page().find(in_troff), std::string::npos) << row.flag;
  }
}

// The nine keys of the original window open config.ini, in its order.
TEST(SettingsTableRows, TheNineOriginalKeysComeFirstInTheirOrder) {
  // Keys are taken in table order, skipping rows without one.
  std::vector<std::string> keys;
  for (const OptionRow& row : option_table()) {
    if (!row.key.empty()) keys.emplace_back(row.key);
  }
  ASSERT_GE(keys.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 9),
            (std::vector<std::string>{"Threads", "LinkDepth", "Charset", "UrlsPerPage", "Freq1", "Freq2", "Freq3",
                                      "HideResult", "Compress"}));
}

// The window's texts are read as the original window read them: a number
// outside the range falls back, a leading number counts.
TEST(CrawlOptionsFrom, WindowTextsAreReadAsTheOriginalWindowReadThem) {
  // Traced: 500 threads is out of range and gives 2, "7abc" counts as 7, 0 per page gives 10000,
  // -3 pages gives 0, and frequency indexes -1, 6 and 0 give "", "never" and "always".
  WindowSnapshot values = designed_snapshot();
  values.threads = "500";
  values.link_depth = "7abc";
  values.urls_per_page = "0";
  values.max_pages = "-3";
  values.freq_index = {-1, 6, 0};
  std::string why;
  const std::optional<CrawlOptions> options = crawl_options_from(values, &why);
  ASSERT_TRUE(options) << why;
  EXPECT_EQ(options->thread_count, 2);
  EXPECT_EQ(options->link_depth, 7);
  EXPECT_EQ(options->output.urls_per_page, 10000);
  EXPECT_EQ(options->max_pages, 0);
  EXPECT_EQ(options->output.freq, (std::array<std::string, 3>{"", "never", "always"}));

  // A pattern that does not compile refuses the whole snapshot, and why begins with the pattern
  // and ": ".
  values.exclude_patterns = {"re:(unclosed"};
  EXPECT_FALSE(crawl_options_from(values, &why));
  EXPECT_TRUE(why.starts_with("re:(unclosed: ")) << why;
}

TEST(CrawlOptionsFrom, TransportTakesTheWindowValues) {
  WindowSnapshot values;
  values.ca_file = "/etc/ssl/private-ca.pem";
  values.insecure = true;
  values.user_agent = "Probe/2";
  // Spaces around the number are accepted; empty, zero, negative, non-numeric and suffixed texts
  // fall back to kDeadlineSeconds.
  values.timeout_seconds = " 30 ";
  TransportOptions options = transport_options_from(values);
  EXPECT_EQ(options.ca_file, "/etc/ssl/private-ca.pem");
  EXPECT_TRUE(options.insecure);
  EXPECT_EQ(options.user_agent, "Probe/2");
  EXPECT_EQ(options.deadline_seconds, 30);
  for (const char* bad : {"", "0", "-5", "abc", "12s"}) {
    values.timeout_seconds = bad;
    EXPECT_EQ(transport_options_from(values).deadline_seconds, kDeadlineSeconds) << bad;
  }
}

TEST(SettingsTableRows, RefusalsNameTheValueAndWhatIsAccepted) {
  const InLanguage en(Language::English);
  SettingValues values;
  // Returns "<accepted>" when no refusal comes back; values is shared, so accepted texts stay
  // applied for later checks.
  const auto refusal = [&](std::string_view flag, std::string_view value) {
    return apply_option_text(*option_by_flag(flag), value, values).value_or("<accepted>");
  };
  EXPECT_EQ(refusal("threads", "0"), "'0' is not accepted; accepted: 1 - 100");
  EXPECT_EQ(refusal("threads", "100"), "<accepted>");
  // rfind at position 0 only tests that the refusal begins with this text.
  EXPECT_EQ(refusal("freq1", "sometimes").rfind("'sometimes' is not accepted; accepted: always, hourly", 0), 0u);
  EXPECT_EQ(refusal("freq1", "Weekly"), "<accepted>");
  // "Weekly" was accepted regardless of case and stored as index 3 of the first frequency.
  EXPECT_EQ(values.window.freq_index[0], 3);
  EXPECT_EQ(refusal("lastmod", "yesterday"), "'yesterday' is not accepted; accepted: server, run, none");
  // A control byte is shown as \x01 in the refusal, not as the raw byte.
  EXPECT_EQ(refusal("user-agent", "bad\x01"), "'bad\\x01' is not accepted; accepted: at most 255 printable ASCII characters");
  EXPECT_EQ(refusal("include", ""), "'' is not accepted; accepted: one line of at most 1022 bytes (after re:, a regular expression)");
}

}  // namespace
}  // namespace cartolane
