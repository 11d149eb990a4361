#include "support/language.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <string>

#include "core/channels.hpp"
#include "tests/testkit.hpp"

namespace cartolane {
namespace {

class LanguageGuard {
 public:
  LanguageGuard() : m_saved(current_language()) {}
  ~LanguageGuard() { set_current_language(m_saved); }
  LanguageGuard(const LanguageGuard&) = delete;
  LanguageGuard& operator=(const LanguageGuard&) = delete;

 private:
  Language m_saved;
};

// The locale chooses the language; zh* is Chinese, all else English.
TEST(Language, ChosenFromTheLocaleVariablesInTheirOrder) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    Language expected;
  };
  const Case cases[] = {
      {"", "", "", "", Language::English},
      {"", "", "", "C", Language::English},
      {"", "", "", "zh_CN.UTF-8", Language::Chinese},
      {"", "", "", "zh_TW.Big5", Language::Chinese},
      {"", "", "", "en_US.UTF-8", Language::English},
      {"", "", "", "de_DE.UTF-8", Language::English},
      {"", "en_GB.UTF-8", "", "zh_CN.UTF-8", Language::English},   // LC_ALL before LANG
      {"", "", "zh_CN.UTF-8", "en_US.UTF-8", Language::Chinese},   // LC_MESSAGES before LANG
      {"", "zh_CN.UTF-8", "en_US.UTF-8", "", Language::Chinese},   // LC_ALL before LC_MESSAGES
      {"zh_CN:en", "", "", "en_US.UTF-8", Language::Chinese},      // LANGUAGE first
      {"en:zh_CN", "", "", "zh_CN.UTF-8", Language::English},
      {"zh_CN", "", "", "C", Language::English},                   // LANGUAGE is ignored under C
  };
  for (const Case& c : cases) {
    EXPECT_EQ(language_from_locale(c.language, c.lc_all, c.lc_messages, c.lang), c.expected)
        << c.language << "|" << c.lc_all << "|" << c.lc_messages << "|" << c.lang;
  }
}

TEST(Language, NamesOfTheSettingAndTheFlag) {
  EXPECT_EQ(language_from_name("zh"), Language::Chinese);
  EXPECT_EQ(language_from_name("ZH_cn"), Language::Chinese);
  EXPECT_EQ(language_from_name("en"), Language::English);
  EXPECT_EQ(language_from_name("en_US.UTF-8"), Language::English);
  EXPECT_EQ(language_from_name(""), std::nullopt);
  EXPECT_EQ(language_from_name("fr"), std::nullopt);
  EXPECT_EQ(language_from_name("english"), std::nullopt);
  EXPECT_EQ(language_code(Language::Chinese), "zh");
  EXPECT_EQ(language_code(Language::English), "en");
}

// Every English entry takes the same arguments as its Chinese id, so a
// translated line is formatted as safely as the original.
TEST(MessageCatalogue, EveryEntryKeepsTheConversionSpecifiers) {
  ASSERT_FALSE(message_catalogue().empty());
  for (const CatalogueEntry& entry : message_catalogue()) {
    EXPECT_EQ(conversion_specifiers(entry.english), conversion_specifiers(entry.chinese)) << entry.english;
    EXPECT_STRNE(entry.english, entry.chinese);
  }
}

TEST(MessageCatalogue, SpecifierReaderSeesFlagsAndLengthsAndSkipsPercentPercent) {
  EXPECT_EQ(conversion_specifiers("a %d b %s"), "%d %s ");
  EXPECT_EQ(conversion_specifiers("%-10.3f %llu %%"), "%-10.3f %llu ");
  EXPECT_EQ(conversion_specifiers("100%% done"), "");
  EXPECT_NE(conversion_specifiers("%d %s"), conversion_specifiers("%s %d"));
}

TEST(MessageCatalogue, EnglishLooksTheFormatUpAndUnknownIdsPassThrough) {
  const LanguageGuard guard;
  const char* known = "获取URL完成。";
  const char* unknown = "新的消息 %d";
  set_current_language(Language::English);
  EXPECT_STREQ(localized_format(known), "Crawl finished.");
  EXPECT_EQ(localized_format(unknown), unknown);
  set_current_language(Language::Chinese);
  EXPECT_EQ(localized_format(known), known);
}

// The channels format the English line where the caller passed the
// Chinese id: both front ends and the log speak one language.
TEST(MessageCatalogue, ChannelsFormatTheLookedUpFormat) {
  const LanguageGuard guard;
  auto sink = std::make_shared<CapturingSink>();
  install_message_sink(sink);
  set_current_language(Language::English);
  log_message("成功: %d字节\n", 42);
  log_message("网站: %s", "%d%s not a format");
  set_current_language(Language::Chinese);
  log_message("成功: %d字节\n", 42);
  install_message_sink(nullptr);
  const std::vector<std::string> lines = sink->log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Done: 42 bytes");
  EXPECT_EQ(lines[1], "Site: %d%s not a format");
  EXPECT_EQ(lines[2], "成功: 42字节");
}

// The C escapes a format literal may use, read back to bytes.
std::string unescape(std::string_view literal) {
  std::string out;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\' || i + 1 == literal.size()) {
      out.push_back(literal[i]);
      continue;
    }
    const char c = literal[++i];
    out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
  }
  return out;
}

// A log line in Chinese with no English form would reach an English
// window in Chinese: every format the engine logs is in the catalogue.
TEST(MessageCatalogue, EveryChineseLogFormatOfTheProgramHasAnEnglishForm) {
  namespace fs = std::filesystem;
  const fs::path root = testkit::fixtures().parent_path().parent_path();
  constexpr std::string_view kCall = "log_message(";
  std::size_t formats = 0;
  for (const char* folder : {"support", "core", "page", "net", "store", "output", "crawl", "ui", "app"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (entry.path().extension() != ".cpp") continue;
      const std::string text = testkit::slurp(entry.path());
      for (std::size_t at = text.find(kCall); at != std::string::npos; at = text.find(kCall, at + 1)) {
        // The literal that opens the call, if it opens with one.
        std::size_t i = at + kCall.size();
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
        if (i >= text.size() || text[i] != '"') continue;
        std::size_t end = ++i;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? std::size_t{2} : std::size_t{1};
        const std::string format = unescape(std::string_view(text).substr(i, end - i));
        const bool chinese = std::any_of(format.begin(), format.end(),
                                         [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (!chinese) continue;
        ++formats;
        EXPECT_NE(english_format(format), nullptr) << entry.path().filename() << ": " << format;
      }
    }
  }
  EXPECT_GT(formats, 20u);  // the scan found the program's log calls
}

}  // namespace
}  // namespace cartolane
